// Lines, coverage and polygon masks. The pen writes its current opacity to
// an alpha plane, which shows what each plot was given.
#include "gfx/raster/lines.h"

#include <gtest/gtest.h>

#include <vector>

namespace tb::gfx {
namespace {

constexpr uint8_t kUntouched = 0xEE;

struct Canvas {
    int w, h;
    std::vector<uint32_t> px;
    std::vector<uint8_t> alpha;
    Pen pen;
    Canvas(int w_ = 16, int h_ = 16) : w(w_), h(h_), px(size_t(w_) * h_, 0), alpha(size_t(w_) * h_, kUntouched) {
        pen.pixels = reinterpret_cast<uint8_t*>(px.data());
        pen.modulo = uint32_t(w);
        pen.bytesPerPixel = 4;
        pen.alphaData = alpha.data();
        pen.alphaBytesPerRow = uint32_t(w);
        pen.penPixel = 0x00FF00;
        pen.clip = 1;
        pen.clipWidth = w;
        pen.clipHeight = h;
    }
    int a(int x, int y) const { return alpha[size_t(y) * w + x]; }
    int touched() const {
        int n = 0;
        for (uint8_t v : alpha) n += v != kUntouched;
        return n;
    }
};

TEST(Lines, AntiAliasedHorizontalAndShallow) {
    Canvas c;
    DrawLineAA(&c.pen, 0, 0, 10, 0);
    for (int x = 0; x <= 10; ++x) {
        EXPECT_EQ(c.a(x, 0), 255) << x;
        EXPECT_EQ(c.a(x, 1), 0) << x;
    }
    EXPECT_EQ(c.touched(), 22);

    Canvas d;
    DrawLineAA(&d.pen, 0, 0, 2, 1);
    EXPECT_EQ(d.a(0, 0), 255);
    EXPECT_EQ(d.a(0, 1), 0);
    EXPECT_EQ(d.a(1, 0), 127);
    EXPECT_EQ(d.a(1, 1), 128);
    EXPECT_EQ(d.a(2, 1), 255);
    EXPECT_EQ(d.a(2, 2), 0);
    EXPECT_EQ(d.touched(), 6);

    // Reversed end points and y-major lines give the same pixels.
    Canvas e;
    DrawLineAA(&e.pen, 2, 1, 0, 0);
    EXPECT_EQ(e.alpha, d.alpha);
    Canvas f;
    DrawLineAA(&f.pen, 0, 0, 1, 2);
    EXPECT_EQ(f.a(0, 1), 127);
    EXPECT_EQ(f.a(1, 1), 128);
}

TEST(Lines, AntiAliasedBaseOpacityAndSinglePoint) {
    Canvas c;
    c.pen.baseOpacity = 128;
    DrawLineAA(&c.pen, 0, 3, 4, 3);
    EXPECT_EQ(c.a(2, 3), 128);
    EXPECT_EQ(c.a(2, 4), 0);
    Canvas p;
    p.pen.baseOpacity = 77;
    DrawLineAA(&p.pen, 5, 5, 5, 5);
    EXPECT_EQ(p.a(5, 5), 77);
    EXPECT_EQ(p.touched(), 1);
}

TEST(Lines, AntiAliasedFarOutsideCoordinates) {
    // Beyond 16 bits: still a straight line through the clip rectangle, and
    // only the clipped range is walked.
    Canvas c;
    DrawLineAA(&c.pen, -2000000000, 7, 2000000000, 7);
    for (int x = 0; x < 16; ++x) EXPECT_EQ(c.a(x, 7), 255) << x;
    EXPECT_EQ(c.touched(), 32);
}

TEST(Lines, ThickLines) {
    Canvas one;
    DrawThickLine(&one.pen, 0, 5, 5, 5);
    for (int x = 0; x <= 5; ++x) EXPECT_NE(one.a(x, 5), kUntouched);
    EXPECT_EQ(one.touched(), 6);

    Canvas three;
    three.pen.thickness = 3;
    three.pen.opacity = 200;
    DrawThickLine(&three.pen, 0, 5, 5, 5);
    for (int x = 0; x <= 5; ++x)
        for (int y : {4, 5, 6}) EXPECT_EQ(three.a(x, y), 200) << x << "," << y;
    EXPECT_EQ(three.touched(), 18);

    Canvas zero;
    zero.pen.thickness = 0;
    DrawThickLine(&zero.pen, 3, 0, 3, 9);
    EXPECT_EQ(zero.touched(), 10);

    // A diagonal of thickness 2: spans of t / cos 45 = 2 pixels, offset -1.
    Canvas diag;
    diag.pen.thickness = 2;
    DrawThickLine(&diag.pen, 2, 2, 6, 6);
    for (int k = 2; k <= 6; ++k) {
        EXPECT_NE(diag.a(k, k - 1), kUntouched) << k;
        EXPECT_NE(diag.a(k, k), kUntouched) << k;
    }
    EXPECT_EQ(diag.touched(), 10);

    // A huge thickness is cut to the clip rectangle.
    Canvas big;
    big.pen.thickness = 2000000000;
    DrawThickLine(&big.pen, 0, 8, 3, 8);
    EXPECT_EQ(big.touched(), 4 * 16);
}

TEST(Lines, CoverageSolidAndScaled) {
    const uint8_t cov[2 * 3] = {0, 255, 1, 128, 0, 9};
    Canvas s;
    s.pen.opacity = 90;
    PlotCoverage(cov, 4, 4, &s.pen, 3, 2, 3, 1);
    EXPECT_EQ(s.a(4, 4), kUntouched);
    EXPECT_EQ(s.a(5, 4), 90);
    EXPECT_EQ(s.a(6, 4), 90);
    EXPECT_EQ(s.a(4, 5), 90);
    EXPECT_EQ(s.touched(), 4);
    Canvas g;
    PlotCoverage(cov, 4, 4, &g.pen, 3, 2, 3, 0);
    EXPECT_EQ(g.a(5, 4), 255);
    EXPECT_EQ(g.a(6, 4), 1);
    EXPECT_EQ(g.a(4, 5), 128);
    g.pen.baseOpacity = 100;
    PlotCoverage(cov, 0, 0, &g.pen, 3, 2, 3, 0);
    EXPECT_EQ(g.a(1, 0), 100);
    EXPECT_EQ(g.a(0, 1), 50);
}

struct Mask {
    int w, h, bpr;
    std::vector<uint8_t> data;  // with a guard row above and below
    Mask(int w_, int h_) : w(w_), h(h_), bpr(((w_ + 15) / 16) * 2 + 2), data(size_t(bpr) * (h_ + 2), 0) {}
    uint8_t* rows() { return data.data() + bpr; }
    bool bit(int x, int y) const { return (data[size_t(y + 1) * bpr + x / 8] >> (7 - x % 8)) & 1; }
    int count() const {
        int n = 0;
        for (uint8_t v : data) n += __builtin_popcount(v);
        return n;
    }
};

TEST(Lines, PolygonSquareFillsItsLastRow) {
    Mask m(8, 8);
    const int32_t pts[] = {0, 0, 4, 0, 4, 4, 0, 4};
    int32_t scratch[4];
    ScanPolygonToMask(m.rows(), m.bpr, m.w, m.h, scratch, pts, 4);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(m.bit(x, y), x <= 4 && y <= 4) << x << "," << y;

    Mask flat(8, 8);
    const int32_t line[] = {0, 3, 5, 3, 7, 3};
    ScanPolygonToMask(flat.rows(), flat.bpr, flat.w, flat.h, scratch, line, 3);
    EXPECT_EQ(flat.count(), 0);
}

TEST(Lines, PolygonNeverClearsBits) {
    Mask m(16, 4);
    m.rows()[0] = 0x01;  // bit 7 already set
    // A rectangle over a mask with a bit already set: the bit stays, the
    // span ends at the right edge.
    const int32_t ring[] = {0, 0, 12, 0, 12, 3, 0, 3};
    int32_t scratch[8];
    ScanPolygonToMask(m.rows(), m.bpr, m.w, m.h, scratch, ring, 4);
    EXPECT_TRUE(m.bit(7, 0));
    EXPECT_TRUE(m.bit(12, 1));
    EXPECT_FALSE(m.bit(13, 1));
}

TEST(Lines, PolygonIsClippedToTheMask) {
    Mask m(10, 6);
    const int32_t tri[] = {-50, -40, 200, 2, 3, 90};
    int32_t scratch[3];
    ScanPolygonToMask(m.rows(), m.bpr, m.w, m.h, scratch, tri, 3);
    // Guard rows and the bits past the width stay clear.
    for (int k = 0; k < m.bpr; ++k) {
        EXPECT_EQ(m.data[k], 0);
        EXPECT_EQ(m.data[size_t(m.h + 1) * m.bpr + k], 0);
    }
    for (int y = 0; y < m.h; ++y)
        for (int x = m.w; x < m.bpr * 8; ++x) EXPECT_FALSE(m.bit(x, y)) << x << "," << y;
    EXPECT_TRUE(m.bit(0, 0));
    EXPECT_TRUE(m.bit(9, 5));

    // Entirely outside: nothing at all, and no endless row walk.
    Mask n(10, 6);
    const int32_t far[] = {-2000000000, -2000000000, 2000000000, -2000000000, 0, -1000};
    ScanPolygonToMask(n.rows(), n.bpr, n.w, n.h, scratch, far, 3);
    EXPECT_EQ(n.count(), 0);
}

}  // namespace
}  // namespace tb::gfx
