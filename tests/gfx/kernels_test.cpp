/*
 * Checks the pixel kernels on small buffers with results worked out by hand, and on random rows
 * where the 2-byte kernels must match the 4-byte ones. A test fills a block or argument list with
 * pointers, offsets and sizes, runs the kernel and compares memory. Row lengths count pixels in
 * pixel planes and bytes in alpha and mask planes. The blocks own nothing, so the buffers must
 * outlive the call, and the kernels write in place, so a test that needs the old pixels copies
 * them first.
 */
#include "gfx/kernels.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "gfx/pixel.h"

using namespace tb::gfx;

namespace {

// One modulo serves source, destination and alpha, so the three planes must have equally long
// rows; alpha can share the number because it has one byte per pixel. The empty initialiser leaves
// the offsets at 0 and destAlpha null, and callers set those fields afterwards if they need them.
AlphaBlitBlock Block32(const uint32_t* src, uint32_t* dst, const uint8_t* alpha, int w, int h, uint32_t modulo,
                       uint32_t format = ARGB32) {
    AlphaBlitBlock b{};
    b.srcPixels = reinterpret_cast<const uint8_t*>(src);
    b.dstPixels = reinterpret_cast<uint8_t*>(dst);
    b.srcModulo = b.dstModulo = modulo;
    b.alpha = alpha;
    b.alphaBytesPerRow = modulo;
    b.w = w;
    b.h = h;
    b.format = format;
    return b;
}

}  // namespace

TEST(AlphaBlit, BlendAlpha32Cases) {
    // The blend divides by 256 through a shift, so 255 * 128 >> 8 is 127, and a weight of 255
    // would only reach 255 * 255 >> 8 = 254. Full alpha therefore needs its own exact copy, which
    // the last row checks with the top byte included. Real blends leave that byte at 0.
    struct Case {
        uint32_t src, dst;
        uint8_t a;
        uint32_t expect;
    } cases[] = {
        {0xFFFF0000, 0xFF000000, 128, 0x007F0000},   // red at 128 over black: red 127, alpha 0
        {0xFF000000, 0xFFFFFFFF, 1, 0x00FEFEFE},     // black at 1 over white: 254
        {0x12345678, 0xAABBCCDD, 0, 0xAABBCCDD},     // a = 0 leaves d untouched, alpha included
        {0x12345678, 0xAABBCCDD, 255, 0x12345678},   // a = 255 copies the raw source
    };
    for (const Case& c : cases) {
        uint32_t s = c.src, d = c.dst;
        uint8_t a = c.a;
        AlphaBlitBlock b = Block32(&s, &d, &a, 1, 1, 1);
        BlendAlpha32(&b);
        EXPECT_EQ(d, c.expect) << std::hex << c.src << " over " << c.dst << " at " << int(c.a);
    }
}

TEST(AlphaBlit, BlendAlpha16RawCopyAndSkip) {
    uint16_t s[3] = {0x1234, 0xF800, 0xFFFF};
    uint16_t d[3] = {0xABCD, 0x0000, 0x0000};
    uint8_t a[3] = {0, 255, 128};
    AlphaBlitBlock b{};
    b.srcPixels = reinterpret_cast<const uint8_t*>(s);
    b.dstPixels = reinterpret_cast<uint8_t*>(d);
    b.srcModulo = b.dstModulo = 3;
    b.alpha = a;
    b.alphaBytesPerRow = 3;
    b.w = 3;
    b.h = 1;
    b.format = RGB16;
    BlendAlpha16(&b);
    EXPECT_EQ(d[0], 0xABCD);
    EXPECT_EQ(d[1], 0xF800);
    // White in 5-6-5 widens to 248, 252, 248: the low bits stay 0 and are not filled from the high
    // ones, so the halves are 124 and 126 and not 127.
    EXPECT_EQ(d[2], PackRGB16(124, 126, 124));  // 248 * 128 >> 8, 252 * 128 >> 8
}

// Every 2-byte format blends like the 4-byte kernel on the widened channels,
// cut back to the format's bits.
TEST(AlphaBlit, TwoByteKernelsAgreeWithFourByteKernels) {
    // The fixed seed gives the same pixels on every run, so a failing format and pixel number can
    // be reproduced.
    std::mt19937 rng(11);
    const int n = 256;
    // The loop needs the 2-byte formats to be numbered without gaps from 0 to BGR16SW; a new
    // format has to keep that range intact to be tested here.
    for (uint32_t f = 0; f <= BGR16SW; f++) {
        std::vector<uint16_t> s16(n), d16(n), d16b(n);
        std::vector<uint32_t> s32(n), d32(n), d32b(n);
        std::vector<uint8_t> a(n), da(n);
        for (int i = 0; i < n; i++) {
            s16[i] = static_cast<uint16_t>(ARGBToPixel(rng(), f, false));
            d16[i] = static_cast<uint16_t>(ARGBToPixel(rng(), f, false));
            // The wide pixels come from the already reduced 2-byte ones, so both kernels start
            // from the same channel values. Widening the raw random number would leave low bits
            // that the 2-byte kernel never sees.
            s32[i] = PixelToARGB(s16[i], f, false);
            d32[i] = PixelToARGB(d16[i], f, false);
            // The first two pixels are pinned to 0 and 255, so the skip and the raw copy are
            // exercised whatever the generator returns.
            a[i] = static_cast<uint8_t>(i == 0 ? 0 : i == 1 ? 255 : rng());
            da[i] = static_cast<uint8_t>(rng());
        }
        // The first pair of kernels overwrites d16 and d32, so the second pair gets these copies
        // of the untouched destinations.
        d16b = d16;
        d32b = d32;
        AlphaBlitBlock b16{};
        b16.srcPixels = reinterpret_cast<const uint8_t*>(s16.data());
        b16.dstPixels = reinterpret_cast<uint8_t*>(d16.data());
        b16.srcModulo = b16.dstModulo = n;
        b16.alpha = a.data();
        b16.destAlpha = da.data();
        b16.alphaBytesPerRow = b16.destAlphaBytesPerRow = n;
        b16.w = n;
        b16.h = 1;
        b16.format = f;
        AlphaBlitBlock b32 = Block32(s32.data(), d32.data(), a.data(), n, 1, n);
        b32.destAlpha = da.data();
        b32.destAlphaBytesPerRow = n;
        BlendAlpha16(&b16);
        BlendAlpha32(&b32);
        for (int i = 0; i < n; i++)
            ASSERT_EQ(d16[i], ARGBToPixel(d32[i], f, false)) << "format " << f << " pixel " << i;
        // Only the destination is redirected; source, alpha, destination alpha and sizes stay as
        // set for the first pair.
        b16.dstPixels = reinterpret_cast<uint8_t*>(d16b.data());
        b32.dstPixels = reinterpret_cast<uint8_t*>(d32b.data());
        BlendOverAlpha16(&b16);
        BlendOverAlpha32(&b32);
        for (int i = 0; i < n; i++)
            ASSERT_EQ(d16b[i], ARGBToPixel(d32b[i], f, false)) << "over, format " << f << " pixel " << i;
    }
}

TEST(AlphaBlit, FourByteFormatsConvertThroughARGB) {
    for (uint32_t f = ARGB32; f <= ABGR32; f++) {
        // Red over blue at 128 must give 255 * 128 >> 8 = 127 in both channels for every byte
        // order. The check goes through DecodePixel32 and masks off the top byte, so it looks at
        // colour alone.
        uint32_t s = EncodePixel32(f, 0xFF0000), d = EncodePixel32(f, 0x0000FF);
        uint8_t a = 128;
        AlphaBlitBlock b = Block32(&s, &d, &a, 1, 1, 1, f);
        BlendAlpha32(&b);
        EXPECT_EQ(DecodePixel32(f, d) & 0xFFFFFF, 0x7F007Fu) << f;
    }
}

TEST(AlphaBlit, CopyWhereAlphaAndClippedRectangles) {
    // 4x3 destination; a 2x2 rectangle at (1, 1) from source (0, 0)
    std::vector<uint32_t> src(12), dst(12, 0xEEEEEEEE);
    for (int i = 0; i < 12; i++) src[i] = 0x100 + i;
    // In rows of 4, entries 0 and 5 are the pixels (0, 0) and (1, 1). Moved by (1, 1) they land at
    // destination indexes 5 and 10 and carry 0x100 and 0x105. The values 7 and 9 don't weight
    // anything: this kernel copies wherever alpha isn't 0.
    std::vector<uint8_t> alpha = {7, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0};
    AlphaBlitBlock b = Block32(src.data(), dst.data(), alpha.data(), 2, 2, 4);
    b.dx = 1;
    b.dy = 1;
    CopyWhereAlpha32(&b);
    const std::vector<uint32_t> expect = {0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE,  //
                                          0xEEEEEEEE, 0x100,      0xEEEEEEEE, 0xEEEEEEEE,  //
                                          0xEEEEEEEE, 0xEEEEEEEE, 0x105,      0xEEEEEEEE};
    EXPECT_EQ(dst, expect);
    // zero and negative sizes write nothing
    for (auto [w, h] : {std::pair{0, 2}, {2, 0}, {-1, 5}}) {
        // The case -1 matters because a negative width turned into an unsigned count would become
        // huge and run far past the 12 pixels.
        std::vector<uint32_t> d2(12, 1);
        AlphaBlitBlock z = Block32(src.data(), d2.data(), alpha.data(), w, h, 4);
        BlendAlpha32(&z);
        CopyWhereAlpha32(&z);
        FillPixels32(reinterpret_cast<uint8_t*>(d2.data()), 4, 0, 0, w, h, 5);
        EXPECT_EQ(d2, std::vector<uint32_t>(12, 1));
    }
}

// The over blend keeps a faint source's colour over a transparent pixel.
TEST(AlphaBlit, BlendOverAlpha) {
    // Weights here are shares of the combined alpha and not of 256. At 128 over an opaque pixel,
    // red becomes 255 * 128 / 255 = 128 and blue keeps the remaining 127, where BlendAlpha32 gives
    // 127 for both. Over a transparent pixel the destination has no share, so the source colour
    // comes through undimmed.
    struct Case {
        uint32_t src, dst;
        uint8_t a, da;
        uint32_t expect;
    } cases[] = {
        {0x00000064, 0x00000000, 1, 0, 0x00000064},      // outA 1, k 0: the source channel 100
        {0x00FF0000, 0x000000FF, 128, 255, 0x0080007F},  // over an opaque pixel: the plain mix
        {0x11223344, 0x55667788, 255, 30, 0x11223344},   // a = 255 copies
        {0x11223344, 0x55667788, 0, 30, 0x55667788},     // a = 0 leaves
        {0x00FF0000, 0x000000FF, 128, 0, 0x00FF0000},    // over a transparent pixel: the source
    };
    for (const Case& c : cases) {
        uint32_t s = c.src, d = c.dst;
        uint8_t a = c.a, da = c.da;
        AlphaBlitBlock b = Block32(&s, &d, &a, 1, 1, 1);
        b.destAlpha = &da;
        b.destAlphaBytesPerRow = 1;
        BlendOverAlpha32(&b);
        EXPECT_EQ(d, c.expect) << std::hex << c.src << " a " << int(c.a) << " da " << int(c.da);
        EXPECT_EQ(da, c.da);  // the destination alpha plane is only read
    }
}

namespace {
// Describes a single row, so w can stand for every row length. The source pointer stays null,
// which makes the kernel paint with the pen; a test that wants a source image sets srcPixels and
// srcModulo itself. The caller passes a null destAlpha for modes that have no destination alpha to
// update.
ColorAlphaBlock ColorBlock(uint32_t* dst, const uint8_t* alpha, uint8_t* destAlpha, int w, uint32_t pen,
                           uint32_t mode) {
    ColorAlphaBlock b{};
    b.dstPixels = reinterpret_cast<uint8_t*>(dst);
    b.dstModulo = static_cast<uint32_t>(w);
    b.w = w;
    b.h = 1;
    b.alpha = alpha;
    b.alphaBytesPerRow = static_cast<uint32_t>(w);
    b.destAlpha = destAlpha;
    b.destAlphaBytesPerRow = static_cast<uint32_t>(w);
    b.format = ARGB32;
    b.penColour = pen;
    b.mode = mode;
    b.opacity = 255;
    return b;
}
}  // namespace

TEST(ColorThroughAlpha, Modes) {
    {  // mode 4: coverage 0..64
        // Coverage is multiplied by 4 to get the factor: 32 becomes 128, and 255 * 128 >> 8 is
        // 127. Full coverage, 64, copies the pen exactly. 65 would be 260, which is cut to a byte
        // and leaves 4, so the pixel gets 255 * 4 >> 8 = 3.
        uint32_t d[4] = {0xFF000000, 0, 0, 0xFFFFFFFF};
        const uint8_t a[4] = {64, 32, 65, 0};
        ColorAlphaBlock b = ColorBlock(d, a, nullptr, 4, 0xFF0000, 4);
        ColorThroughAlpha32(&b);
        EXPECT_EQ(d[0], 0xFF0000u);
        EXPECT_EQ(d[1], 0x7F0000u);  // factor 128
        EXPECT_EQ(d[2], 0x030000u);  // 65 wraps to factor 4
        EXPECT_EQ(d[3], 0xFFFFFFFFu);
    }
    {  // mode 0 copies where a != 0; modes above 4 act as 0
        uint32_t d[2] = {1, 2};
        const uint8_t a[2] = {1, 0};
        ColorAlphaBlock b = ColorBlock(d, a, nullptr, 2, 0x123456, 9);
        ColorThroughAlpha32(&b);
        EXPECT_EQ(d[0], 0x123456u);
        EXPECT_EQ(d[1], 2u);
    }
    {  // mode 1 with a source image: the pen is the source pixel
        uint32_t d[2] = {0, 0};
        // The top byte 0xAA tells the two paths apart: alpha 255 copies the source pixel whole,
        // while alpha 128 blends and leaves the top byte 0. No red from the pen may show up.
        const uint32_t src[2] = {0xAA00FF00, 0x0000FF00};
        const uint8_t a[2] = {255, 128};
        ColorAlphaBlock b = ColorBlock(d, a, nullptr, 2, 0xFF0000, 1);
        b.srcPixels = reinterpret_cast<const uint8_t*>(src);
        b.srcModulo = 2;
        ColorThroughAlpha32(&b);
        EXPECT_EQ(d[0], 0xAA00FF00u);
        EXPECT_EQ(d[1], 0x00007F00u);
    }
    {  // mode 2: a = 255 over a pixel with alpha blends, no exact copy
        uint32_t d[3] = {0, 0x00FFFFFF, 0x00FFFFFF};
        uint8_t da[3] = {200, 0, 9};
        const uint8_t a[3] = {255, 100, 0};
        ColorAlphaBlock b = ColorBlock(d, a, da, 3, 0xFF0000, 2);
        b.opacity = 200;
        ColorThroughAlpha32(&b);
        EXPECT_EQ(d[0], 0xFE0000u);
        // Coverage first closes the gap to 255: 55 * 255 >> 8 is 54, so 200 rises to 254. The
        // opacity then scales the sum, 200 * 254 / 255 = 199, so the stored alpha can end up
        // slightly below its old value.
        EXPECT_EQ(da[0], 200 * (200 + ((55 * 255) >> 8)) / 255);
        EXPECT_EQ(d[1], 0xFF0000u);  // da 0: the pen is copied
        EXPECT_EQ(da[1], 200 * 100 / 255);
        EXPECT_EQ(d[2], 0x00FFFFFFu);
        EXPECT_EQ(da[2], 9);
    }
    {  // mode 3: factor and new alpha from the 16-bit coverage buffer
        uint32_t d[3] = {0x00FFFFFF, 0, 0x00000000};
        uint8_t da[3] = {0, 100, 50};
        // Coverage is 16 bits wide and may exceed 255. Over a transparent pixel 300 copies the
        // pen, but the new alpha has to fit a byte and wraps to 300 - 256 = 44. Coverage 0 leaves
        // colour and alpha as they were.
        const uint16_t cov[3] = {300, 128, 0};
        ColorAlphaBlock b = ColorBlock(d, nullptr, da, 3, 0x0000FF, 3);
        b.coverage = cov;
        b.coverageRowLength = 3;
        ColorThroughAlpha32(&b);
        EXPECT_EQ(d[0], 0x0000FFu);
        EXPECT_EQ(da[0], (255 * 300 / 255) & 0xFF);
        EXPECT_EQ(d[1], 0x00007Fu);
        // The factor 28 is 128 - 100, the gap between coverage and old alpha, and not the gap to
        // 255 as in mode 2. Closing it by 28 * 128 >> 8 = 14 gives 114, which the opacity of 255
        // leaves unchanged.
        EXPECT_EQ(da[1], 255 * (100 + ((28 * 128) >> 8)) / 255);
        EXPECT_EQ(d[2], 0u);
        EXPECT_EQ(da[2], 50);
    }
}

TEST(MaskKernels, ColourAndCopyThroughMaskAtAnyBit) {
    // 20 pixels starting at mask column 3 cover a partial byte, whole bytes and a tail
    const int w = 20;
    // Mask columns 3 to 22 use the last five bits of the first byte, all of the second, where
    // every bit is set, and seven bits of the third, where none is. The set bits of the fourth
    // byte lie past the run and must have no effect.
    std::vector<uint8_t> mask = {0b10110101, 0xFF, 0x00, 0b01000001};
    std::vector<uint32_t> dst(w, 0), src(w + 3);
    for (int i = 0; i < w + 3; i++) src[i] = 1000 + i;
    // The values are positional: 3 is the first mask column, 4 the mask bytes per row, and the w
    // after it the destination row length. Changing the field order in the struct would silently
    // shift their meaning.
    MaskColorBlock mc{mask.data(), reinterpret_cast<uint8_t*>(dst.data()), 3, 0, 0, 0, w, 1, 4, w, 0xABC};
    ColorThroughMask32(&mc);
    MaskCopyBlock cp{};
    std::vector<uint32_t> dst2(w, 0);
    cp.srcPixels = reinterpret_cast<const uint8_t*>(src.data());
    cp.dstPixels = reinterpret_cast<uint8_t*>(dst2.data());
    cp.mask = mask.data();
    // sx moves source and mask together, so destination pixel i takes source column i + 3 when
    // mask bit i + 3 is set. That is why src needs w + 3 entries.
    cp.sx = 3;
    cp.w = w;
    cp.h = 1;
    cp.srcModulo = w + 3;
    cp.maskBytesPerRow = 4;
    cp.dstModulo = w;
    CopyThroughMask32(&cp);
    for (int i = 0; i < w; i++) {
        const int x = i + 3;
        const bool set = MaskBit(mask.data(), static_cast<uint32_t>(x));
        EXPECT_EQ(dst[i], set ? 0xABCu : 0u) << i;
        EXPECT_EQ(dst2[i], set ? src[x] : 0u) << i;
    }
    std::vector<uint16_t> d16(w, 0);
    MaskColorBlock m16{mask.data(), reinterpret_cast<uint8_t*>(d16.data()), 3, 0, 0, 0, w, 1, 4, w, 0x1234};
    ColorThroughMask16(&m16);
    for (int i = 0; i < w; i++) EXPECT_EQ(d16[i], MaskBit(mask.data(), i + 3) ? 0x1234 : 0) << i;
}

TEST(CopyAndFill, RowsAndOverlap) {
    std::vector<uint32_t> buf(6 * 4);
    for (int i = 0; i < 24; i++) buf[i] = i;
    // move the top 3 rows down by one inside the same buffer
    CopyBlock b{reinterpret_cast<const uint8_t*>(buf.data()), reinterpret_cast<uint8_t*>(buf.data()), 0, 0, 0, 1, 4, 3, 6, 6};
    // Source rows 0 to 2 overlap destination rows 1 to 3. A plain copy from the top would
    // overwrite row 1 before reading it and repeat row 0 downwards, so the kernel has to keep each
    // row until it has been moved.
    CopyPixels32(&b);
    for (int y = 1; y < 4; y++)
        for (int x = 0; x < 4; x++) EXPECT_EQ(buf[y * 6 + x], static_cast<uint32_t>((y - 1) * 6 + x));
    std::vector<uint16_t> p16(5 * 3, 0);
    FillPixels16(reinterpret_cast<uint8_t*>(p16.data()), 5, 1, 1, 3, 2, 0xBEEF);
    int filled = 0;
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 5; x++) {
            const bool in = x >= 1 && x < 4 && y >= 1;
            EXPECT_EQ(p16[y * 5 + x], in ? 0xBEEF : 0);
            filled += in;
        }
    EXPECT_EQ(filled, 6);
}

TEST(ARGBToPixels, Formats) {
    // The 0x80 shows what happens to alpha: ARGB32 passes it on, while the three other byte orders
    // write 0 in its place. The block is reused with just dstFormat changed.
    const uint32_t argb[1] = {0x80112233};
    uint32_t out;
    ARGBConvertBlock b{argb, reinterpret_cast<uint8_t*>(&out), 0, 0, 0, 0, 1, 1, 1, 1, RGBA32};
    ARGBToPixels32(&b);
    EXPECT_EQ(out, 0x11223300u);
    b.dstFormat = ARGB32;
    ARGBToPixels32(&b);
    EXPECT_EQ(out, 0x80112233u);
    b.dstFormat = BGRA32;
    ARGBToPixels32(&b);
    EXPECT_EQ(out, 0x33221100u);
    b.dstFormat = ABGR32;
    ARGBToPixels32(&b);
    EXPECT_EQ(out, 0x00332211u);
    for (uint32_t f = 0; f <= BGR16SW; f++) {
        uint16_t o16;
        ARGBConvertBlock c{argb, reinterpret_cast<uint8_t*>(&o16), 0, 0, 0, 0, 1, 1, 1, 1, f};
        ARGBToPixels16(&c);
        EXPECT_EQ(o16, ARGBToPixel(argb[0], f, false)) << f;
    }
}

TEST(PlaneKernels, CombineAlphaPlanes) {
    // Mode 99 shows that unknown modes act as 0, a plain copy. Modes 1 to 3 leave d alone where s
    // is 0 and otherwise store s, 255 - s or 255. Modes 5 and 7 look at d instead and keep it at
    // 0. Mode 6 ignores s and stores the low byte of value, so 0x1F3 becomes 0xF3. Mode 8 reacts
    // to s = 255 only. Mode 9 accumulates coverage: 128 with 128 gives 192.
    struct Case {
        uint32_t mode;
        uint8_t s, d;
        uint32_t value;
        uint8_t expect;
    } cases[] = {
        {0, 10, 20, 0, 10},  {0, 0, 20, 0, 0},     {99, 7, 20, 0, 7},   {1, 0, 20, 0, 20},  {1, 5, 20, 0, 5},
        {2, 5, 20, 0, 250},  {2, 0, 20, 0, 20},    {3, 1, 20, 0, 255},  {4, 128, 9, 100, 50}, {5, 5, 0, 0, 0},
        {5, 5, 1, 0, 250},   {6, 1, 9, 0x1F3, 0xF3}, {7, 10, 0, 0, 0},  {7, 10, 3, 0, 10}, {7, 0, 3, 0, 0},
        {8, 254, 3, 0, 3},   {8, 255, 3, 0, 255},  {9, 128, 128, 0, 192}, {9, 0, 77, 0, 77}, {9, 255, 1, 0, 255},
    };
    for (const Case& c : cases) {
        uint8_t s = c.s, d = c.d;
        CombineAlphaBlock b{&s, 0, 0, &d, 0, 0, 1, 1, 1, 1, c.mode, c.value};
        CombineAlphaPlanes(&b);
        EXPECT_EQ(d, c.expect) << "mode " << c.mode << " s " << int(c.s) << " d " << int(c.d);
    }
}

TEST(PlaneKernels, AlphaToMaskBits) {
    const uint8_t alpha[4] = {255, 254, 0, 255};
    // Only 255 counts as covered, so the alpha row 255, 254, 0, 255 stands for the bits 1001.
    // MASKOR then turns 0100 into 1101, MASKXOR turns 1100 into 0101, and mode 6, which no kernel
    // branch claims, leaves the mask alone.
    struct Case {
        uint32_t mode;
        uint8_t before, after;
    } cases[] = {
        {MASKVISIBLE, 0b01100000, 0b10010000}, {MASKINVISIBLE, 0b10010000, 0b01100000},
        {MASKVANILLACOPY, 0b01100000, 0b10010000}, {MASKXOR, 0b11000000, 0b01010000},  // only alpha-255 bits toggle
        {MASKOR, 0b01000000, 0b11010000},  {MASKAND, 0b11110000, 0b10010000},
        {6, 0b10100000, 0b10100000},
    };
    for (const Case& c : cases) {
        // The shift moves the four tested bits to columns 2 to 5, where the rectangle lies. The
        // second byte holds 0x5A to reveal a write that runs past the first one.
        uint8_t mask[2] = {static_cast<uint8_t>(c.before >> 2), static_cast<uint8_t>(0x5A)};
        // the rectangle starts at mask column 2
        AlphaMaskRect r{0, 0, 2, 0, 4, 1};
        AlphaToMaskBits(alpha, mask, 4, 2, c.mode, &r);
        EXPECT_EQ(mask[0], c.after >> 2) << "mode " << c.mode;
        EXPECT_EQ(mask[1], 0x5A);
    }
}

TEST(PlaneKernels, MaskToAlphaFillScaleAndClip) {
    uint8_t alpha[2 * 8] = {};
    const uint8_t mask[2] = {0b10100000, 0b01000000};
    // The destination starts at column 1, so mask bits 0 and 2 of the first row land in alpha
    // columns 1 and 3, and bit 1 of the second row in column 2. Clear bits write nothing.
    SetAlphaWhereMask(mask, 0, 0, 1, 1, alpha, 0, 8, 3, 2, 77);
    EXPECT_EQ(alpha[1], 77);
    EXPECT_EQ(alpha[2], 0);
    EXPECT_EQ(alpha[3], 77);
    EXPECT_EQ(alpha[8 + 2], 77);
    FillAlphaBytes(alpha, 4, 1, 2, 1, 8, 9);
    EXPECT_EQ(alpha[8 + 4], 9);
    EXPECT_EQ(alpha[8 + 6], 0);
    uint8_t scaled[16];
    ScaleAlphaBytes(alpha, scaled, 128, 8, 2);
    // The scale works in 255ths and drops the fraction: 128 * 77 / 255 is 38.
    EXPECT_EQ(scaled[1], 128 * 77 / 255);

    // clip mask intersection, mask output with a blit mask and alpha output
    const uint8_t clip[1] = {0b11100000};
    const uint8_t blit[1] = {0b01100000};
    // Starting from all ones shows which bits the kernel writes: the low four lie beyond w = 4 and
    // must stay set.
    uint8_t out[1] = {0xFF};
    ClipMaskBlock b{};
    b.clipMask = clip;
    b.output = out;
    b.blitMask = blit;
    b.dstX = 1;  // clip column 1 onwards
    b.w = 4;
    b.h = 1;
    b.outBytesPerRowMask = 1;
    b.clipMaskBytesPerRow = 1;
    IntersectClipMask(&b);
    EXPECT_EQ(out[0], 0b01001111);  // clip bits 1, 1, 0, 0 and blit bits 0, 1, 1, 0
    const uint8_t a[4] = {10, 20, 30, 40};
    uint8_t outA[4] = {1, 1, 1, 1};
    // A non-null alpha switches the output from bits to bytes, which is why output and its row
    // length change too. The blit mask is still set but no longer counts: its first bit is 0, yet
    // outA[0] receives 10.
    b.alpha = a;
    b.alphaBytesPerRow = 4;
    b.output = outA;
    b.outBytesPerRowAlpha = 4;
    IntersectClipMask(&b);
    EXPECT_EQ(outA[0], 10);
    EXPECT_EQ(outA[1], 20);
    EXPECT_EQ(outA[2], 0);
    EXPECT_EQ(outA[3], 0);
}

namespace {
struct Grid {
    int w, h;
    std::vector<uint32_t> px;
    Grid(int w_, int h_, uint32_t v = 0) : w(w_), h(h_), px(static_cast<size_t>(w_) * h_, v) {}
    uint32_t& at(int x, int y) { return px[static_cast<size_t>(y) * w + x]; }
    // The area points straight into px, so the grid must stay alive and px must not be resized
    // while a fill uses it.
    FloodFillArea Area(uint32_t border, uint32_t fill) {
        return FloodFillArea{reinterpret_cast<uint8_t*>(px.data()), w, h, static_cast<uint32_t>(w), border, fill, 0, 0};
    }
};
constexpr uint32_t kBorder = 0x000001, kFill = 0x00FF00;
}  // namespace

TEST(FloodFill, StartOnBorderChangesNothing) {
    Grid g(5, 5);
    g.at(2, 2) = kBorder;
    const auto before = g.px;
    FloodFillArea a = g.Area(kBorder, kFill);
    FloodFillSpan32(&a, 2, 2, 0xFFFFFF);
    EXPECT_EQ(g.px, before);
    // These starts lie one step beyond each of the four edges. The bounds have to be checked
    // before the start pixel is read, or the read itself could leave the buffer.
    for (auto [x, y] : {std::pair{-1, 0}, {5, 0}, {0, -1}, {0, 5}}) FloodFillSpan32(&a, x, y, 0xFFFFFF);
    EXPECT_EQ(g.px, before);  // starts outside the area fill nothing
}

TEST(FloodFill, RingStopsAtBorderAndAlphaIsIgnored) {
    Grid g(9, 9, 0x7F000000);  // alpha differs from the colours but is masked off
    // The ring pixels are 0xAA000001 and the border is 0x000001, so they match only under the mask
    // 0xFFFFFF. Without the mask the fill would leak through the ring. Filled pixels get the whole
    // fill value, top byte included.
    for (int i = 2; i <= 6; i++) g.at(i, 2) = g.at(i, 6) = g.at(2, i) = g.at(6, i) = 0xAA000000 | kBorder;
    FloodFillArea a = g.Area(kBorder, kFill);
    FloodFillSpan32(&a, 4, 4, 0xFFFFFF);
    for (int y = 0; y < 9; y++)
        for (int x = 0; x < 9; x++) {
            const bool ring = (x >= 2 && x <= 6 && (y == 2 || y == 6)) || (y >= 2 && y <= 6 && (x == 2 || x == 6));
            const bool inside = x > 2 && x < 6 && y > 2 && y < 6;
            EXPECT_EQ(g.at(x, y), ring ? (0xAA000000 | kBorder) : inside ? kFill : 0x7F000000) << x << "," << y;
        }
}

TEST(FloodFill, FillColouredLineStopsVerticalSpread) {
    Grid g(6, 5);
    // A pixel that already has the fill colour counts as done, which also keeps the fill from
    // going over its own work. Row 2 therefore acts as a wall and rows 3 and 4 stay 0.
    for (int x = 0; x < 6; x++) g.at(x, 2) = kFill;
    FloodFillArea a = g.Area(kBorder, kFill);
    FloodFillSpan32(&a, 0, 0, 0xFFFFFF);
    for (int x = 0; x < 6; x++) {
        EXPECT_EQ(g.at(x, 0), kFill);
        EXPECT_EQ(g.at(x, 1), kFill);
        EXPECT_EQ(g.at(x, 3), 0u);
        EXPECT_EQ(g.at(x, 4), 0u);
    }
}

TEST(FloodFill, SubAreaAnd16BitPixels) {
    // No pixel has the border colour 0x1111, so only the edges of the area can stop the fill: 8 of
    // the 32 pixels change, although the rows in memory go on to column 7.
    std::vector<uint16_t> px(8 * 4, 0);
    // area covers columns 2..5, rows 1..2
    FloodFillArea a{reinterpret_cast<uint8_t*>(px.data()), 4, 2, 8, 0x1111, 0x2222, 2, 1};
    FloodFillSpan16(&a, 3, 1);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 8; x++) EXPECT_EQ(px[y * 8 + x], (x >= 2 && x <= 5 && y >= 1 && y <= 2) ? 0x2222 : 0) << x << "," << y;
}

// A one-pixel-wide serpentine corridor through a 1500 x 1500 area: every
// pixel of it is its own span and the spans chain end to end, a depth that
// no call stack holds.
TEST(FloodFill, LargeMazeWithoutStackOverflow) {
    const int n = 1500;
    Grid g(n, n);
    // Walls stand in the odd columns. The one at x = 1 opens at the bottom and the one at x = 3 at
    // the top, so the fill runs down column 0, up column 2 and so on through 750 columns of 1500
    // pixels.
    for (int x = 1; x < n; x += 2) {
        for (int y = 0; y < n; y++) g.at(x, y) = kBorder;
        g.at(x, (x / 2) % 2 == 0 ? n - 1 : 0) = 0;  // the gap alternates between bottom and top
    }
    FloodFillArea a = g.Area(kBorder, kFill);
    FloodFillSpan32(&a, 0, 0, 0xFFFFFF);
    size_t unfilled = 0;
    // Border and fill are both non-zero, so a 0 can only be a corridor pixel that the fill never
    // reached.
    for (uint32_t v : g.px) unfilled += v == 0;
    EXPECT_EQ(unfilled, 0u);
}

TEST(ExpandIndexed, HoldAndModifyAndBoundedPalette) {
    const uint32_t palette[16] = {0xFF000000, 0x00123456};
    uint32_t out[4];
    // The upper two bits choose the action and the lower four the value: 0x2F sets red to 0xFF,
    // 0x1F sets blue, 0x35 sets green to 0x55, and 0x01 loads palette entry 1. Each change builds
    // on the pixel before it, so the order matters. Loading reduces every channel to four bits and
    // doubles them: 0x12, 0x34, 0x56 become 0x11, 0x33, 0x55.
    const uint8_t ham6[4] = {0x2F, 0x1F, 0x01, 0x35};
    ExpandIndexedRows(ham6, out, palette, 16, 4, 1, 4, 6);
    EXPECT_EQ(out[0], 0x00FF0000u);  // red set from palette entry 0 (black)
    EXPECT_EQ(out[1], 0x00FF00FFu);
    EXPECT_EQ(out[2], 0x00113355u);  // reduce(0x123456)
    EXPECT_EQ(out[3], 0x00115555u);

    const uint32_t pal64[64] = {0xAA030303, 0x80FFFFFF};
    // Here six bits carry the value and the channel keeps its low two: red starts at 0xFF, and 1
    // << 2 | 3 gives 7. A palette load, the second pixel, copies the entry unreduced and keeps its
    // top byte 0x80; the modifying steps clear that byte.
    const uint8_t ham8[3] = {0x40 | 0x3F, 0x01, 0x80 | 0x01};
    ExpandIndexedRows(ham8, out, pal64, 64, 3, 1, 3, 8);
    EXPECT_EQ(out[0], 0x000303FFu);  // blue's top six bits = 63, low bits kept, alpha cleared
    EXPECT_EQ(out[1], 0x80FFFFFFu);
    EXPECT_EQ(out[2], 0x0007FFFFu);

    // indexes past the palette read as 0 instead of reading beyond it
    const uint8_t idx[4] = {0, 1, 2, 255};
    ExpandIndexedRows(idx, out, palette, 2, 4, 1, 4, 0);
    EXPECT_EQ(out[0], 0xFF000000u);
    EXPECT_EQ(out[1], 0x00123456u);
    EXPECT_EQ(out[2], 0u);
    EXPECT_EQ(out[3], 0u);
}

// The colour kernels in every 2-byte format match the 4-byte kernel on the
// widened channels, for every mode and with and without a source image.
TEST(ColorThroughAlpha, TwoByteKernelAgreesWithFourByteKernel) {
    std::mt19937 rng(17);
    const int n = 200;
    for (uint32_t f = 0; f <= BGR16SW; f++)
        for (uint32_t mode = 0; mode <= 5; mode++)
            for (bool withSource : {false, true}) {
                std::vector<uint16_t> d16(n), s16(n);
                std::vector<uint32_t> d32(n), s32(n);
                std::vector<uint8_t> a(n), da16(n), da32(n);
                std::vector<uint16_t> cov(n);
                for (int i = 0; i < n; i++) {
                    d16[i] = static_cast<uint16_t>(ARGBToPixel(rng(), f, false));
                    s16[i] = static_cast<uint16_t>(ARGBToPixel(rng(), f, false));
                    d32[i] = PixelToARGB(d16[i], f, false);
                    s32[i] = PixelToARGB(s16[i], f, false);
                    // 0 and 255 hit the skip and copy cases, and 64 is full coverage in mode 4,
                    // which random values would hit only by chance.
                    a[i] = static_cast<uint8_t>(i < 4 ? (i == 0 ? 0 : i == 1 ? 255 : 64) : rng());
                    // Every third destination alpha is 0, so the branch that copies the pen over a
                    // transparent pixel is covered. Both kernels get the same start value because
                    // each updates its own plane.
                    da16[i] = da32[i] = static_cast<uint8_t>(i % 3 == 0 ? 0 : rng());
                    // Values up to 299 include coverage above 255, where the new alpha wraps.
                    cov[i] = static_cast<uint16_t>(rng() % 300);
                }
                const uint32_t pen = rng() & 0xFFFFFF;
                ColorAlphaBlock b16{}, b32{};
                // Both blocks share the read-only planes and the sizes. Alpha and coverage are set
                // for every mode, and the kernel takes the one its mode needs.
                for (ColorAlphaBlock* b : {&b16, &b32}) {
                    b->dstModulo = n;
                    b->w = n;
                    b->h = 1;
                    b->alpha = a.data();
                    b->alphaBytesPerRow = n;
                    b->destAlphaBytesPerRow = n;
                    b->mode = mode;
                    b->opacity = 180;
                    b->coverage = cov.data();
                    b->coverageRowLength = n;
                    b->srcModulo = n;
                }
                b16.dstPixels = reinterpret_cast<uint8_t*>(d16.data());
                b16.destAlpha = da16.data();
                b16.format = f;
                b16.penColour = ARGBToPixel(pen, f, false);
                b32.dstPixels = reinterpret_cast<uint8_t*>(d32.data());
                b32.destAlpha = da32.data();
                b32.format = ARGB32;
                // The wide pen is made from the reduced one and not from pen itself, so both
                // kernels paint with equal channels.
                b32.penColour = PixelToARGB(b16.penColour, f, false);
                if (withSource) {
                    b16.srcPixels = reinterpret_cast<const uint8_t*>(s16.data());
                    b32.srcPixels = reinterpret_cast<const uint8_t*>(s32.data());
                }
                ColorThroughAlpha16(&b16);
                ColorThroughAlpha32(&b32);
                for (int i = 0; i < n; i++) {
                    ASSERT_EQ(d16[i], ARGBToPixel(d32[i], f, false))
                        << "format " << f << " mode " << mode << " source " << withSource << " pixel " << i;
                    // Destination alpha is one byte per pixel in both cases, so it has to match
                    // exactly, with no reduction as for the colours.
                    ASSERT_EQ(da16[i], da32[i]);
                }
            }
}
