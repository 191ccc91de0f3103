#include "gfx/pixel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

using namespace tb::gfx;

TEST(PixelHelpers, Converters32) {
    // format 12 with bytes r, g, b, x from the top decodes to 0, r, g, b
    EXPECT_EQ(DecodePixel32(RGBA32, 0x11223344), 0x00112233u);
    // ARGB a, r, g, b to format 11 gives b, g, r, 0
    EXPECT_EQ(EncodePixel32(BGRA32, 0xAA112233), 0x33221100u);
    EXPECT_EQ(EncodePixel32(ABGR32, 0xAA112233), 0x00332211u);
    EXPECT_EQ(EncodePixel32(ARGB32, 0xAA112233), 0xAA112233u);
    EXPECT_EQ(EncodePixel32(RGB16, 0xAA112233), 0xAA112233u);
    for (uint32_t f = ARGB32; f <= ABGR32; f++) {
        const uint32_t v = 0x00A1B2C3;
        EXPECT_EQ(DecodePixel32(f, EncodePixel32(f, v)), v) << f;
        // the 32-bit pixel converter agrees with the ARGB conversion of the format table
        EXPECT_EQ(EncodePixel32(f, v), ARGBToPixel(v, f, false)) << f;
    }
}

TEST(PixelHelpers, Converters16) {
    EXPECT_EQ(EncodePixel16(BGR15, 0xF800), 0x001Fu);
    EXPECT_EQ(DecodePixel16(RGB15, 0x7FFF), 0xFFDFu);
    EXPECT_EQ(EncodePixel16(RGB16, 0x1234), 0x1234u);
    EXPECT_EQ(EncodePixel16(RGB24, 0x1234), 0x1234u);
    for (uint32_t f = 0; f <= BGR16SW; f++) {
        for (uint32_t p = 0; p < 0x10000; p += 7) {
            const uint32_t kept = f <= BGR15SW ? p & ~0x20u : p;  // 15-bit formats lose the low green bit
            ASSERT_EQ(DecodePixel16(f, EncodePixel16(f, p)), kept) << f;
            // agrees with the ARGB route through the format table
            const uint32_t argb = uint32_t{R16(p)} << 16 | G16(p) << 8 | B16(p);
            ASSERT_EQ(EncodePixel16(f, p), ARGBToPixel(argb, f, false)) << f;
        }
    }
}

TEST(PixelHelpers, UnpackAndPack) {
    for (uint32_t f = 0; f < 14; f++) {
        if (f == RGB24 || f == BGR24) continue;
        uint32_t store = 0xDEADBEEF;
        const uint8_t in[3] = {0xFF, 0x84, 0x13};
        PackRGB(&store, f, in);
        uint8_t out[3];
        UnpackRGB(&store, f, out);
        const uint32_t rb = f <= BGR16SW ? 0xF8 : 0xFF;
        const uint32_t gb = f <= BGR15SW ? 0xF8 : f <= BGR16SW ? 0xFC : 0xFF;
        EXPECT_EQ(out[0], 0xFF & rb) << f;
        EXPECT_EQ(out[1], 0x84 & gb) << f;
        EXPECT_EQ(out[2], 0x13 & rb) << f;
    }
    uint32_t store = 0x12345678;
    const uint8_t in[3] = {1, 2, 3};
    PackRGB(&store, RGB24, in);
    EXPECT_EQ(store, 0x12345678u);  // 24-bit codes write nothing
}

TEST(PixelHelpers, IntSqrt) {
    EXPECT_EQ(IntSqrt(0), 0);
    EXPECT_EQ(IntSqrt(255), 15);
    EXPECT_EQ(IntSqrt(65535), 255);
    EXPECT_EQ(IntSqrt(2147483647), 46340);
    EXPECT_EQ(IntSqrt(-5), -1);
    for (int32_t n = 0; n < (1 << 20); n++) {
        const int32_t r = IntSqrt(n);
        ASSERT_TRUE(int64_t{r} * r <= n && int64_t{r + 1} * (r + 1) > n) << n;
    }
    std::mt19937 rng(3);
    for (int i = 0; i < 100000; i++) {
        const int32_t n = static_cast<int32_t>(rng() & 0x7FFFFFFF);
        const int32_t r = IntSqrt(n);
        ASSERT_TRUE(int64_t{r} * r <= n && int64_t{r + 1} * (r + 1) > n) << n;
    }
}

TEST(PixelHelpers, GaussianWidths) {
    EXPECT_EQ(GaussianWidth1D(2.3, 99.0), 7);
    EXPECT_EQ(GaussianWidth1D(0, 0), 1);
    EXPECT_EQ(GaussianWidth2D(1.0, 0), 3);
    EXPECT_EQ(GaussianWidth2D(0, 0), 1);
    // sigma-derived widths are odd and grow with sigma
    int last = 1;
    for (double s : {0.5, 1.0, 2.0, 4.0}) {
        const int w1 = GaussianWidth1D(0, s), w2 = GaussianWidth2D(0, s);
        EXPECT_EQ(w1 % 2, 1);
        EXPECT_EQ(w2 % 2, 1);
        EXPECT_GE(w1, last);
        last = w1;
    }
}

TEST(PixelHelpers, PadCopy) {
    const uint32_t src[2][4] = {{1, 2, 3, 0}, {4, 5, 6, 0}};
    uint32_t rowLength = 0;
    uint32_t* p = PadCopy32(&src[0][0], 3, 2, 4, 4, nullptr, &rowLength);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(rowLength, 8u);
    const uint32_t expect[6][7] = {{1, 1, 1, 2, 3, 3, 3}, {1, 1, 1, 2, 3, 3, 3}, {1, 1, 1, 2, 3, 3, 3},
                                   {4, 4, 4, 5, 6, 6, 6}, {4, 4, 4, 5, 6, 6, 6}, {4, 4, 4, 5, 6, 6, 6}};
    for (int r = 0; r < 6; r++)
        for (int c = 0; c < 7; c++) EXPECT_EQ(p[r * rowLength + c], expect[r][c]) << r << "," << c;
    std::free(p);

    const uint8_t bytes[2] = {9, 8};
    uint8_t* q = PadCopy8(bytes, 2, 1, 2, 2, nullptr, &rowLength);
    EXPECT_EQ(rowLength, 4u);  // 4 bytes is already a multiple of 4 for 8-bit planes
    EXPECT_EQ(q[0], 9);
    EXPECT_EQ(q[3], 8);
    std::free(q);
    uint16_t w16[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint16_t* r16 = PadCopy16(w16, 8, 1, 8, 0, nullptr, &rowLength);
    EXPECT_EQ(rowLength, 12u);  // 8 becomes 12 (strictly greater)
    std::free(r16);
    EXPECT_EQ(PadCopy32(&src[0][0], 0, 2, 4, 4, nullptr, &rowLength), nullptr);
}

TEST(PixelHelpers, GradientWalkerPad) {
    const GradientStop stops[2] = {{0, 0, 0, 0}, {32768, 0xFF00, 0xFF00, 0xFF00}};
    GradientWalker w;
    w.stops = stops;
    w.count = 2;
    w.repeat = kRepeatPad;
    EXPECT_EQ(WalkerColour32(&w, -1), 0u);
    EXPECT_EQ(WalkerColour32(&w, -100000), 0u);
    EXPECT_EQ(WalkerColour32(&w, 32768), 0xFFFFFFu);
    EXPECT_EQ(WalkerColour32(&w, 1 << 30), 0xFFFFFFu);
    EXPECT_EQ(WalkerColour32(&w, 0), 0u);
    const uint32_t mid = WalkerColour32(&w, 16384);
    EXPECT_NEAR(static_cast<int>((mid >> 8) & 0xFF), 128, 2);
    EXPECT_EQ(mid & 0xFF, (mid >> 16) & 0xFF);
    EXPECT_EQ(WalkerColour16(&w, 40000), 0xFFFFu);
}

TEST(PixelHelpers, GradientWalkerReflect) {
    const GradientStop stops[2] = {{0, 0, 0, 0}, {65536, 0xFF00, 0, 0}};
    GradientWalker w;
    w.stops = stops;
    w.count = 2;
    w.repeat = kRepeatReflect;
    // rising over the first period, falling over the second
    const uint32_t a = WalkerColour32(&w, 16384) >> 16;
    const uint32_t b = WalkerColour32(&w, 65536 + 49152) >> 16;
    EXPECT_NEAR(static_cast<int>(a), 64, 2);
    EXPECT_NEAR(static_cast<int>(b), 64, 2);
    EXPECT_GT(WalkerColour32(&w, 65536 + 1000) >> 16, 240u);
}

TEST(PixelHelpers, PlotPenPixel) {
    uint32_t px[4] = {0x00FFFFFF, 0, 0, 0};
    uint8_t mask[2] = {0, 0};
    Pen pen;
    pen.pixels = reinterpret_cast<uint8_t*>(px);
    pen.modulo = 2;
    pen.bytesPerPixel = 4;
    pen.format = ARGB32;
    pen.penPixel = 0xFF0000;
    pen.red = 255;
    pen.maskData = mask;
    pen.maskBytesPerRow = 1;
    // opacity 0: colour unchanged, mask mode still applied
    pen.opacity = 0;
    pen.maskMode = MASKXOR;
    PlotPenPixel(&pen, 0, 0);
    EXPECT_EQ(px[0], 0x00FFFFFFu);
    EXPECT_EQ(mask[0], 0x80);
    // opacity 128 over white: red stays 255, green and blue halve
    pen.opacity = 128;
    pen.maskMode = MASKVISIBLE;
    PlotPenPixel(&pen, 0, 0);
    EXPECT_EQ(px[0], 0x00FF7F7Fu);
    EXPECT_EQ(mask[0], 0x80);
    // full opacity writes the pen pixel raw
    pen.opacity = 255;
    PlotPenPixel(&pen, 1, 1);
    EXPECT_EQ(px[3], 0xFF0000u);
    EXPECT_EQ(mask[1], 0x40);
    // clipping: outside the rectangle or on a clear clip-mask bit nothing happens
    const uint8_t clipMask[1] = {0x40};
    pen.clip = 1;
    pen.clipX = 0;
    pen.clipY = 0;
    pen.clipWidth = 2;
    pen.clipHeight = 1;
    pen.clipMask = clipMask;
    pen.clipMaskBytesPerRow = 1;
    pen.penPixel = 0x123456;
    PlotPenPixel(&pen, 0, 0);
    PlotPenPixel(&pen, 1, 1);
    EXPECT_EQ(px[0], 0x00FF7F7Fu);
    PlotPenPixel(&pen, 1, 0);
    EXPECT_EQ(px[1], 0x123456u);

    // 2-byte destination with an output alpha plane: written as it is, alpha = opacity
    uint16_t p16[2] = {0, 0};
    uint8_t alpha[2] = {0, 0};
    Pen pen16;
    pen16.pixels = reinterpret_cast<uint8_t*>(p16);
    pen16.modulo = 2;
    pen16.bytesPerPixel = 2;
    pen16.format = RGB16;
    pen16.penPixel = 0xF800;
    pen16.red = 255;
    pen16.opacity = 100;
    pen16.alphaData = alpha;
    pen16.alphaBytesPerRow = 2;
    PlotPenPixel(&pen16, 1, 0);
    EXPECT_EQ(p16[1], 0xF800);
    EXPECT_EQ(alpha[1], 100);
    pen16.alphaData = nullptr;
    pen16.opacity = 128;
    PlotPenPixel(&pen16, 0, 0);
    EXPECT_EQ(p16[0], PackRGB16(127, 0, 0));
}

TEST(PixelHelpers, KeyColourMask) {
    const uint32_t px[2][10] = {{0xFF000000, 1, 2, 0x00000000, 4, 5, 6, 7, 8, 0x7F000000}, {}};
    std::vector<uint8_t> mask(4, 0xAA);
    KeyColourMask32(&px[0][0], mask.data(), 10, 1, 2, 0, 10, 0x00FFFFFF);
    EXPECT_EQ(mask[0], 0b01101111);
    EXPECT_EQ(mask[1] & 0xC0, 0x80);
    const uint16_t p16[3] = {5, 6, 5};
    uint8_t m16 = 0;
    KeyColourMask16(p16, &m16, 3, 1, 1, 5, 3);
    EXPECT_EQ(m16, 0x40);
}

TEST(PixelHelpers, LevelsAndContrast) {
    uint32_t hist[256] = {};
    hist[10] = 5;
    hist[20] = 5;
    hist[200] = 5;
    hist[250] = 5;
    uint8_t black, white;
    FindLevels(hist, 4, 4, 4, 5, &black, &white);
    EXPECT_EQ(black, 10);
    EXPECT_EQ(white, 10);  // the running sum from the top first exceeds 20 - 4 at level 10
    uint8_t r = 128, g = 128, b = 128;
    ContrastStep(1, &r, &g, &b);
    EXPECT_EQ(r, g);
    EXPECT_EQ(g, b);
    uint8_t r2 = 40, g2 = 40, b2 = 40;
    ContrastStep(1, &r2, &g2, &b2);
    EXPECT_LT(r2, 40);  // dark greys get darker
    uint8_t r3 = 200, g3 = 100, b3 = 50;
    ContrastStep(-1, &r3, &g3, &b3);
    EXPECT_GT(r3, g3);
    EXPECT_GT(g3, b3);
}

TEST(PixelHelpers, GaussianWidthsOfHugeSigmasEndQuickly) {
    const int w1 = GaussianWidth1D(0, 5000);
    const int w2 = GaussianWidth2D(0, 5000);
    // the 1-D end weight falls below 1/255 of the sum near 255 taps whatever
    // the sigma; the 2-D rule grows with the square root of sigma
    EXPECT_NEAR(w1, 253, 4);
    EXPECT_NEAR(w2, 1785, 10);
    EXPECT_EQ(w1 % 2, 1);
    EXPECT_EQ(GaussianWidth1D(1e12, 0), 20001);  // radii are bounded before they overflow
}
