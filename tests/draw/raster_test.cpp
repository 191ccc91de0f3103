// The coverage rasteriser against references written here from the rules it
// follows: Bresenham lines in closed form, even-odd spans evaluated per row
// with the truncated 16.16 slope, and the edge cases of its geometry.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "draw/raster.h"

namespace tb::draw {
namespace {

// Compares the rasteriser's coverage masks with sets of pixels computed by slower, independent
// reference functions. Mask owns a coverage mask for one scope, and Covered turns its nonzero
// bytes into a set that can be compared directly. ReferenceFill joins the even-odd spans of each
// row with the outline, whose edges go through ReferenceClippedLine and from there to
// ReferenceLine. Shapes without a reference, such as anti-aliased lines and thick strokes, are
// checked at chosen pixels instead.
struct Mask {
    CoverageMask* m = nullptr;
    uint8_t* px = nullptr;
    int32_t stride = 0;
    Mask(int32_t w, int32_t h) { m = CreateCoverageMask(w, h, &px, &stride); }
    ~Mask() { FreeCoverageMask(m); }
    // Rows are stride bytes apart, which can be more than the width: a mask 13 wide has a stride
    // of 16.
    uint8_t at(int32_t x, int32_t y) const { return px[size_t(y) * stride + x]; }
    std::set<std::pair<int, int>> Covered() const {
        std::set<std::pair<int, int>> s;
        for (int y = 0; y < m->height; ++y)
            for (int x = 0; x < m->width; ++x)
                if (at(x, y)) s.insert({x, y});
        return s;
    }
};

// An 8-connected line in closed form: pixel i along the major axis sits
// floor((2 i minor + major - 1) / (2 major)) steps along the minor axis.
std::set<std::pair<int, int>> ReferenceLine(int x0, int y0, int x1, int y1) {
    // Ties round toward the starting end, so the ends are put in left to right order to give the
    // same pixels whichever way the line is passed.
    if (x1 < x0) std::swap(x0, x1), std::swap(y0, y1);
    const int dx = x1 - x0, dy = y1 - y0;
    const int adx = std::abs(dx), ady = std::abs(dy);
    const bool xMajor = adx >= ady;
    const int major = xMajor ? adx : ady, minor = xMajor ? ady : adx;
    const int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    std::set<std::pair<int, int>> s;
    for (int i = 0; i <= major; ++i) {
        // An exact half stays on the lower step. From (0,0) to (4,2), i = 1 gives 7 / 8 = 0 and i
        // = 2 gives 11 / 8 = 1, so the pixels are (0,0), (1,0), (2,1), (3,1) and (4,2). A single
        // point has major 0 and must skip the division.
        const int m = major ? int((2LL * i * minor + major - 1) / (2LL * major)) : 0;
        if (xMajor)
            s.insert({x0 + i * sx, y0 + m * sy});
        else
            s.insert({x0 + m * sx, y0 + i * sy});
    }
    return s;
}

// The outline of a fill: each edge clipped to the mask by moving outside
// ends to the border along the edge (truncating), then the closed form;
// an end still outside draws nothing.
std::set<std::pair<int, int>> ReferenceClippedLine(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int w, int h) {
    // One bit per border crossed: 1 left, 2 right, 4 above, 8 below. Two ends sharing a bit lie
    // beyond the same border, so the edge cannot touch the mask.
    auto code = [&](int64_t x, int64_t y) {
        return (x < 0 ? 1 : 0) | (x > w - 1 ? 2 : 0) | (y < 0 ? 4 : 0) | (y > h - 1 ? 8 : 0);
    };
    int c0 = code(x0, y0), c1 = code(x1, y1);
    if (c0 & c1) return {};
    // toY takes its slope from the original ends, so moving the first end does not alter the
    // result for the second. Its divisor cannot be zero: a horizontal edge outside the rows shares
    // a bit and has already returned.
    const int64_t ox0 = x0, oy0 = y0, ox1 = x1, oy1 = y1;
    auto toY = [&](int64_t* x, int64_t* y, int c) {
        const int64_t ty = (c & 4) ? 0 : h - 1;
        *x += (ox1 - ox0) * (ty - *y) / (oy1 - oy0);
        *y = ty;
    };
    // Rows are clipped before columns, and the order matters because each step truncates. In a 40
    // by 40 mask, (-10,-5) to (50,10) first becomes (10,0) to (50,10); then the right end moves to
    // x = 39 with y = 10 - 110 / 40 = 8.
    if (c0 & 12) toY(&x0, &y0, c0);
    if (c1 & 12) toY(&x1, &y1, c1);
    // Moving an end to a row border changes its x, so the side bits are computed again. Ends now
    // beyond the same side return here, which also keeps toX from dividing by zero.
    c0 = code(x0, 0) & 3, c1 = code(x1, 0) & 3;
    if (c0 & c1) return {};
    auto toX = [&](int64_t* x, int64_t* y, int c) {
        const int64_t tx = (c & 1) ? 0 : w - 1;
        *y += (tx - *x) * (y1 - y0) / (x1 - x0);
        *x = tx;
    };
    if (c0) toX(&x0, &y0, c0);
    if (c1) toX(&x1, &y1, c1);
    if (code(x0, y0) || code(x1, y1)) return {};
    return ReferenceLine(int(x0), int(y0), int(x1), int(y1));
}

// Even-odd rows: each non-horizontal edge crosses row y (top <= y < bottom)
// at x_top * 65536 + slope * (y - top), slope truncated; pairs of sorted
// crossings fill ceil(a) .. floor(b). The outline lines are added.
std::set<std::pair<int, int>> ReferenceFill(const std::vector<RasterPoint>& p, int w, int h) {
    std::set<std::pair<int, int>> s;
    const size_t n = p.size();
    for (size_t i = 0; i < n; ++i) {
        // Point 0 is paired with the last point, which closes the polygon.
        const RasterPoint a = p[i == 0 ? n - 1 : i - 1], b = p[i];
        for (auto q : ReferenceClippedLine(a.x, a.y, b.x, b.y, w, h)) s.insert(q);
    }
    for (int y = 0; y < h; ++y) {
        std::vector<int64_t> xs;
        for (size_t i = 0; i < n; ++i) {
            RasterPoint a = p[i == 0 ? n - 1 : i - 1], b = p[i];
            if (a.y == b.y) continue;
            if (a.y > b.y) std::swap(a, b);
            // The bottom row of an edge is excluded, so a vertex where one edge ends and the next
            // continues downward counts once and the crossings in a row stay even in number.
            if (y < a.y || y >= b.y) continue;
            // For the edge (20,2) to (38,36) this is 18 * 65536 / 34 = 34695, with the fraction
            // dropped. The error grows with each row, so the reference must truncate as well to
            // match the spans.
            const int64_t slope = (int64_t(b.x) - a.x) * 65536 / (int64_t(b.y) - a.y);
            xs.push_back(int64_t(a.x) * 65536 + slope * (y - a.y));
        }
        std::sort(xs.begin(), xs.end());
        for (size_t k = 0; k + 1 < xs.size(); k += 2) {
            // Adding 65535 before the shift rounds up, and the plain shift rounds down. When no
            // pixel centre lies between the crossings, lo exceeds hi and the pair fills nothing.
            const int64_t lo = (xs[k] + 65535) >> 16, hi = xs[k + 1] >> 16;
            for (int64_t x = std::max<int64_t>(lo, 0); x <= std::min<int64_t>(hi, w - 1); ++x) s.insert({int(x), y});
        }
    }
    return s;
}

TEST(Raster, MaskRecordAndErrors) {
    uint8_t* px = nullptr;
    int32_t stride = 0;
    CoverageMask* m = CreateCoverageMask(13, 5, &px, &stride);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->tag, kCoverageMaskTag);
    EXPECT_EQ(stride, 16);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(px) % 32, 0u);
    for (int i = 0; i < 16 * 5; ++i) EXPECT_EQ(px[i], 0);
    RasterizeLine(m, 0, 0, 10, 0, 0, 256);
    EXPECT_EQ(RasterLastError(), RERR_RANGE);
    RasterizePolygon(m, nullptr, 3, 0, 0);
    EXPECT_EQ(RasterLastError(), RERR_MISSING);
    const RasterPoint pts[2] = {{0, 0}, {3, 3}};
    RasterizePolygon(m, pts, 2, 0, 300);
    EXPECT_EQ(RasterLastError(), RERR_BADARG);
    RasterizePolygon(m, pts, -1, 0, 0);
    EXPECT_EQ(RasterLastError(), RERR_RANGE);
    for (int i = 0; i < 16 * 5; ++i) EXPECT_EQ(px[i], 0) << "failed calls leave the mask";
    FreeCoverageMask(m);
    EXPECT_EQ(CreateCoverageMask(-1, 4, nullptr, nullptr), nullptr);
    EXPECT_EQ(RasterLastError(), RERR_NEGSIZE);
    // 70000 * 70000 is 4.9 billion, more than 32 bits can hold.
    EXPECT_EQ(CreateCoverageMask(70000, 70000, nullptr, nullptr), nullptr);
    EXPECT_EQ(RasterLastError(), RERR_RANGE);
}

TEST(Raster, BresenhamMatchesClosedForm) {
    // The fixed seed makes a failing line repeatable.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> c(0, 63);
    for (int k = 0; k < 300; ++k) {
        Mask m(64, 64);
        const int x0 = c(rng), y0 = c(rng), x1 = c(rng), y1 = c(rng);
        raster_detail::LineBresenham(m.m, x0, y0, x1, y1, 8);
        ASSERT_EQ(m.Covered(), ReferenceLine(x0, y0, x1, y1)) << x0 << "," << y0 << " " << x1 << "," << y1;
    }
}

TEST(Raster, EvenOddFillMatchesRowReference) {
    const std::vector<std::vector<RasterPoint>> polygons = {
        {{0, 0}, {9, 0}, {9, 9}, {0, 9}},                          // square 0..9
        {{20, 2}, {38, 36}, {2, 14}, {38, 14}, {2, 36}},           // self-crossing star
        {{3, 5}, {30, 5}, {12, 5}},                                // all horizontal
        {{5, 1}, {35, 8}, {20, 30}, {33, 38}, {1, 25}},            // concave
        {{-10, -5}, {50, 10}, {10, 60}},                           // partly outside
    };
    for (const auto& p : polygons) {
        Mask m(40, 40);
        RasterizePolygon(m.m, p.data(), int32_t(p.size()), 0, 0);
        EXPECT_EQ(RasterLastError(), 0);
        EXPECT_EQ(m.Covered(), ReferenceFill(p, 40, 40)) << "polygon starting " << p[0].x << "," << p[0].y;
    }
    std::mt19937 rng(11);
    // Points reach five pixels beyond each side of the 40 by 40 mask, so clipping is exercised
    // too; the polygons have 3 to 8 points.
    std::uniform_int_distribution<int> c(-5, 44);
    for (int k = 0; k < 200; ++k) {
        std::vector<RasterPoint> p(3 + k % 6);
        for (auto& q : p) q = {c(rng), c(rng)};
        Mask m(40, 40);
        RasterizePolygon(m.m, p.data(), int32_t(p.size()), 0, 0);
        ASSERT_EQ(m.Covered(), ReferenceFill(p, 40, 40)) << "random polygon " << k;
    }
}

TEST(Raster, SpecialShapes) {
    {
        Mask m(12, 12);
        // Row 9 gets no span, because the side edges stop before their bottom row; the outline
        // covers it.
        const RasterPoint sq[4] = {{0, 0}, {9, 0}, {9, 9}, {0, 9}};
        RasterizePolygon(m.m, sq, 4, 0, 0);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x) EXPECT_EQ(m.at(x, y), (x <= 9 && y <= 9) ? 255 : 0) << x << "," << y;
    }
    {
        // The centre of an even-odd star stays empty.
        Mask m(40, 40);
        // Row 22 is crossed near 9.4, 15.1, 24.9 and 30.6, so pixels 10 to 15 and 25 to 30 are
        // filled and 20 falls in the gap.
        const RasterPoint star[5] = {{20, 2}, {38, 36}, {2, 14}, {38, 14}, {2, 36}};
        RasterizePolygon(m.m, star, 5, 0, 0);
        EXPECT_EQ(m.at(20, 22), 0);
        EXPECT_EQ(m.at(20, 6), 255);
    }
    {
        // Only horizontal edges: the outline and no fill.
        Mask m(40, 10);
        const RasterPoint flat[3] = {{3, 5}, {30, 5}, {12, 5}};
        RasterizePolygon(m.m, flat, 3, 0, 0);
        std::set<std::pair<int, int>> expect;
        for (int x = 3; x <= 30; ++x) expect.insert({x, 5});
        EXPECT_EQ(m.Covered(), expect);
    }
}

TEST(Raster, AntiAliasedHorizontalLine) {
    Mask m(32, 24);
    // Coordinates are 16.16 fixed point: a line along row 10 from x = 5 to 20. It spreads into
    // rows 9 and 11 but no further, and fades at its ends.
    raster_detail::LineAA(m.m, 5LL << 16, 10LL << 16, 20LL << 16, 10LL << 16);
    for (int x = 6; x <= 19; ++x) {
        EXPECT_GT(m.at(x, 9), 0);
        EXPECT_GT(m.at(x, 10), m.at(x, 9));
        EXPECT_GT(m.at(x, 11), 0);
        EXPECT_EQ(m.at(x, 8), 0);
        EXPECT_EQ(m.at(x, 12), 0);
    }
    EXPECT_LT(m.at(5, 10), m.at(12, 10));
    EXPECT_LT(m.at(21, 10), m.at(12, 10));
    EXPECT_EQ(m.at(4, 10), 0);
}

TEST(Raster, FixedPointLinesKeepOffTheBorder) {
    Mask m(20, 20);
    raster_detail::LineFixed(m.m, -50LL << 16, -30LL << 16, 70LL << 16, 60LL << 16);
    raster_detail::LineFixed(m.m, 0, 10LL << 16, 19LL << 16, 10LL << 16);
    int inside = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            // Two pixels along each side must stay empty, even though both lines reach or pass the
            // borders.
            if (x < 2 || y < 2 || x > 17 || y > 17) {
                EXPECT_EQ(m.at(x, y), 0) << x << "," << y;
            }
            inside += m.at(x, y) != 0;
        }
    // Without this, drawing nothing at all would pass the border check.
    EXPECT_GT(inside, 20);
}

TEST(Raster, StrokesAndLines) {
    {
        // Widths 1 and -1 are thin lines: the closed outline only.
        const RasterPoint tri[3] = {{2, 2}, {20, 4}, {8, 18}};
        Mask a(24, 24), b(24, 24);
        RasterizePolygon(a.m, tri, 3, 0, 1);
        RasterizePolygon(b.m, tri, 3, 0, -1);
        EXPECT_EQ(a.Covered(), b.Covered());
        std::set<std::pair<int, int>> outline;
        // (i + 2) % 3 is the point before i, so the pairs are 2 to 0, 0 to 1 and 1 to 2.
        for (int i = 0; i < 3; ++i)
            for (auto q : ReferenceLine(tri[(i + 2) % 3].x, tri[(i + 2) % 3].y, tri[i].x, tri[i].y)) outline.insert(q);
        EXPECT_EQ(a.Covered(), outline);
    }
    {
        // A thick horizontal line: every edge of its quadrilateral ends on
        // the row it starts on (no division by a zero row count).
        Mask m(40, 20);
        RasterizeLine(m.m, 5, 10, 30, 10, 0, 3);
        for (int x = 5; x <= 30; ++x)
            for (int y = 9; y <= 11; ++y) EXPECT_EQ(m.at(x, y), 255) << x << "," << y;
        EXPECT_EQ(m.at(17, 7), 0);
        EXPECT_EQ(m.at(17, 13), 0);
        EXPECT_EQ(m.at(4, 10), 255) << "round cap of radius 3 >> 1";
        EXPECT_EQ(m.at(3, 10), 0);
    }
    {
        Mask m(40, 20);
        RasterizeLine(m.m, 5, 10, 30, 10, 1, 6);
        EXPECT_EQ(m.at(17, 10), 255);
        EXPECT_GT(m.at(17, 12), 0);
        EXPECT_EQ(m.at(17, 17), 0);
    }
    {
        // Width 2 strokes: quadrilaterals with round joins at the corners.
        Mask m(40, 40);
        const RasterPoint sq[4] = {{5, 5}, {30, 5}, {30, 30}, {5, 30}};
        // A width above 1 strokes the edges and leaves the middle, (17,17), empty, where width 0
        // would fill it.
        RasterizePolygon(m.m, sq, 4, 0, 4);
        EXPECT_EQ(m.at(17, 5), 255);
        EXPECT_EQ(m.at(17, 17), 0);
        EXPECT_EQ(m.at(5, 17), 255);
    }
}

TEST(Raster, HugeCoordinatesDoNotOverflow) {
    // Coordinates beyond 32767 pixels: 16.16 values in 32 bits would wrap.
    Mask m(40000, 10);
    ASSERT_NE(m.m, nullptr);
    // Both slanted sides move one pixel per row. At row 5 the span runs from 5 to 39995, at row 1
    // it ends at 39991, and at row 8 it starts at 8, hence the two empty pixels below.
    const RasterPoint quad[4] = {{0, 0}, {39990, 0}, {39999, 9}, {9, 9}};
    RasterizePolygon(m.m, quad, 4, 0, 0);
    EXPECT_EQ(m.at(20000, 5), 255);
    EXPECT_EQ(m.at(39995, 5), 255);
    EXPECT_EQ(m.at(39998, 1), 0);
    EXPECT_EQ(m.at(2, 8), 0);
    Mask far(16, 16);
    // The ends are 4 billion apart in x, so even their difference does not fit in 32 bits.
    const RasterPoint outside[3] = {{-2000000000, -5}, {2000000000, 3}, {0, 2000000000}};
    RasterizePolygon(far.m, outside, 3, 1, 0);
    RasterizeLine(far.m, -2000000000, 8, 2000000000, 8, 1, 1);
    EXPECT_GT(far.at(8, 8), 0);
}

}  // namespace
}  // namespace tb::draw
