// Scaler and affine resampling: the scaling tables, nearest and bilinear
// cases, masks and alpha channels, exact quarter-turn rotations and refused
// singular matrices.
#include "gfx/raster/scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gfx/raster/geometry.h"

namespace tb::gfx {
namespace {

// Seeding inside the function makes each call repeatable for the same seed, whatever ran before
// it.
std::vector<uint32_t> RandomPixels(size_t n, unsigned seed) {
    std::vector<uint32_t> v(n);
    srand(seed);
    // The shift binds tighter than the xor, so one draw moved up by 8 is mixed with a second. Bits
    // therefore reach the top byte too, which is what lets later tests see whether a mode keeps or
    // clears it.
    for (auto& p : v) p = uint32_t(rand()) << 8 ^ uint32_t(rand());
    return v;
}

// Builds a block over packed 4-byte rows. The block keeps raw pointers into both vectors, so they
// must outlive it and must not be resized, and dst must already hold dw * dh pixels. Smooth stays
// at its default, so a caller gets nearest sampling unless it sets the flag.
ScaleBlock Block32(const std::vector<uint32_t>& src, int sw, int sh, std::vector<uint32_t>& dst, int dw, int dh) {
    ScaleBlock b;
    b.srcPixels = reinterpret_cast<const uint8_t*>(src.data());
    b.destPixels = reinterpret_cast<uint8_t*>(dst.data());
    b.srcWidth = sw;
    b.srcHeight = sh;
    b.destWidth = dw;
    b.destHeight = dh;
    // The modulo counts pixels, not bytes, so a packed picture uses its width here whatever the
    // pixel size.
    b.srcModulo = sw;
    b.destModulo = dw;
    b.format = 10;
    b.bytesPerPixel = 4;
    return b;
}

TEST(Scale, BilinearTablesAndRampFromThePart) {
    // Left column black, right column white, 2x2 -> 4x2.
    const std::vector<uint32_t> src = {0x000000, 0xFFFFFF, 0x000000, 0xFFFFFF};
    std::vector<uint32_t> dst(8, 0xDEADBEEF);
    ScaleTables t;
    // This has to come before the pointers are copied into the block. It is given only the
    // destination size, so the entries checked below, which depend on the source size as well, are
    // there only after ScaleBitmap has run.
    ASSERT_EQ(EnsureScaleTables(4, 2, &t), 0);
    ScaleBlock b = Block32(src, 2, 2, dst, 4, 2);
    b.smooth = 1;
    b.xFractions = t.xFractions;
    b.xSteps = t.xSteps;
    b.yFractions = t.yFractions;
    b.ySteps = t.ySteps;
    ScaleBitmap(&b);
    // The step is ((2 - 1) << 16) / 4 = 16384. Column 4 reaches 65536, which carries into a step
    // of 1 with fraction 0. That is one entry more than the width.
    const int32_t fracs[5] = {0, 16384, 32768, 49152, 0}, steps[5] = {0, 0, 0, 0, 1};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(t.xFractions[i], fracs[i]) << i;
        EXPECT_EQ(t.xSteps[i], steps[i]) << i;
    }
    // ((2 - 1) << 16) / 2 = 32768 for the rows.
    EXPECT_EQ(t.yFractions[1], 32768);
    // Each value is 255 * fraction >> 16, cut and not rounded: 255 * 16384 >> 16 = 63 (from
    // 63.75), then 127 and 191. Multiplying by 0x010101 below copies the grey into three channels
    // and expects a zero top byte.
    const uint32_t grey[4] = {0, 63, 127, 191};
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 4; ++i) EXPECT_EQ(dst[j * 4 + i], grey[i] * 0x010101u) << i << "," << j;

    // The tables only grow.
    int32_t* before = t.xSteps;
    // A smaller request must keep the same buffer and its capacity, which the pointer comparison
    // shows.
    ASSERT_EQ(EnsureScaleTables(3, 1, &t), 0);
    EXPECT_EQ(t.xSteps, before);
    EXPECT_EQ(t.widthCapacity, 4);
    // Growing may move the tables, so the pointers held by b must not be used from here on.
    ASSERT_EQ(EnsureScaleTables(100, 1, &t), 0);
    EXPECT_EQ(t.widthCapacity, 100);
    FreeScaleTableSet(&t);
}

TEST(Scale, NearestRepeatsAndSkips) {
    const std::vector<uint32_t> row4 = {1, 2, 3, 4}, row8 = {10, 11, 12, 13, 14, 15, 16, 17};
    std::vector<uint32_t> out8(8), out4(4);
    // No tables and no smooth flag: the source index is the whole part of i * 4 / 8, so each pixel
    // appears twice. In the shrinking case below the step is 2, which picks indexes 0, 2, 4 and 6.
    ScaleBlock up = Block32(row4, 4, 1, out8, 8, 1);
    ScaleBitmap(&up);
    EXPECT_EQ(out8, (std::vector<uint32_t>{1, 1, 2, 2, 3, 3, 4, 4}));
    ScaleBlock down = Block32(row8, 8, 1, out4, 4, 1);
    ScaleBitmap(&down);
    EXPECT_EQ(out4, (std::vector<uint32_t>{10, 12, 14, 16}));

    // 3 rows to 2: fy = 1.5, rows 0 and 1. 2-byte pixels the same way.
    const std::vector<uint16_t> col = {7, 8, 9};
    std::vector<uint16_t> two(2);
    // Filled in by hand because Block32 takes only 4-byte pixels. It is a single column, so the
    // modulo of 1 moves down one row at a time.
    ScaleBlock rows;
    rows.srcPixels = reinterpret_cast<const uint8_t*>(col.data());
    rows.destPixels = reinterpret_cast<uint8_t*>(two.data());
    rows.srcWidth = rows.destWidth = rows.srcModulo = rows.destModulo = 1;
    rows.srcHeight = 3;
    rows.destHeight = 2;
    rows.format = 4;
    rows.bytesPerPixel = 2;
    ScaleBitmap(&rows);
    EXPECT_EQ(two, (std::vector<uint16_t>{7, 8}));
}

TEST(Scale, NearestScalesMaskAndAlphaOnlyMaskWithoutPixels) {
    // A 13-pixel-wide mask row starting at bit offset 3, doubled to 26.
    const uint8_t srcMask[4] = {0b00010110, 0b01101100, 0b10000000, 0};
    // Starting from all ones means that a zero in the result must have been written, and that a
    // write past the width can be noticed.
    std::vector<uint8_t> dstMask(4, 0xFF);
    ScaleBlock b;
    b.srcMask = srcMask;
    b.destMask = dstMask.data();
    // The source offset applies to mask bits as well: columns 3 to 15 are read, so the row begins
    // in the middle of a byte.
    b.srcX = 3;
    b.srcWidth = 13;
    b.srcHeight = 1;
    b.destWidth = 26;
    b.destHeight = 1;
    b.srcMaskBytesPerRow = b.destMaskBytesPerRow = 4;
    ScaleBitmap(&b);  // no source pixels: only the mask
    for (int i = 0; i < 26; ++i) {
        // Bits are numbered from the high end of each byte. For i = 0, sx is 3 and 0b00010110 >> 4
        // ends in 1; for i = 2, sx is 4 and the bit is 0.
        const int sx = 3 + i / 2;
        const bool want = (srcMask[sx >> 3] >> (7 - (sx & 7))) & 1;
        EXPECT_EQ(bool((dstMask[i >> 3] >> (7 - (i & 7))) & 1), want) << i;
    }
    // 26 bits fill three bytes and the top two bits of the fourth, so the low six bits must keep
    // their starting ones.
    EXPECT_EQ(dstMask[3] & 0x3F, 0x3F);  // bits past the width untouched

    const std::vector<uint32_t> px = {1, 2, 3, 4};
    const uint8_t alpha[4] = {10, 20, 30, 40};
    std::vector<uint32_t> out(2);
    std::vector<uint8_t> outAlpha(4, 0);
    // Two columns shrink to one, so only source column 0 is taken, from both rows.
    ScaleBlock c = Block32(px, 2, 2, out, 1, 2);
    c.srcAlpha = alpha;
    c.destAlpha = outAlpha.data();
    c.srcAlphaBytesPerRow = 2;
    // The alpha rows are wider than the one-pixel picture, so row 1 begins at index 2 and index 1
    // is padding.
    c.destAlphaBytesPerRow = 2;
    ScaleBitmap(&c);
    EXPECT_EQ(out, (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(outAlpha[0], 10);
    EXPECT_EQ(outAlpha[2], 30);
}

TEST(Scale, ThreeBytePicturesOnlyBilinear) {
    // Channels of a 3x2 RGB24 picture and the same as ARGB32: the bilinear
    // results must agree channel for channel (vector and generic paths).
    const std::vector<uint32_t> argb = RandomPixels(6, 7);
    std::vector<uint8_t> rgb(18);
    // Stores red, green and blue in that byte order and drops the random top byte, which the
    // 3-byte format has no room for.
    for (int i = 0; i < 6; ++i) {
        rgb[3 * i] = uint8_t(argb[i] >> 16);
        rgb[3 * i + 1] = uint8_t(argb[i] >> 8);
        rgb[3 * i + 2] = uint8_t(argb[i]);
    }
    std::vector<uint8_t> out24(7 * 5 * 3, 0x5A);
    ScaleBlock b;
    b.srcPixels = rgb.data();
    b.destPixels = out24.data();
    b.srcWidth = 3;
    b.srcHeight = 2;
    b.destWidth = 7;
    b.destHeight = 5;
    // Still counted in pixels: a modulo of 3 is 9 bytes per row here.
    b.srcModulo = 3;
    b.destModulo = 7;
    b.format = 8;
    b.bytesPerPixel = 3;
    ScaleBitmap(&b);  // nearest: 3-byte pixels are not touched
    EXPECT_TRUE(std::all_of(out24.begin(), out24.end(), [](uint8_t v) { return v == 0x5A; }));
    // The same block runs again with only the mode changed, so the filler bytes checked above are
    // now overwritten.
    b.smooth = 1;
    ScaleBitmap(&b);
    std::vector<uint32_t> out32(35);
    ScaleBlock c = Block32(argb, 3, 2, out32, 7, 5);
    c.smooth = 1;
    ScaleBitmap(&c);
    for (int i = 0; i < 35; ++i) {
        // The sources have random top bytes, so this shows that bilinear output clears that byte
        // and does not interpolate it.
        EXPECT_EQ(out32[i] >> 24, 0u);
        EXPECT_EQ(uint32_t(out24[3 * i]) << 16 | uint32_t(out24[3 * i + 1]) << 8 | out24[3 * i + 2], out32[i]) << i;
    }
}

// The vector path (4-byte pixels, rows cached between destination rows)
// against the generic per-pixel path on 3-byte pixels, across more than one
// column chunk, shrinking and growing.
TEST(Scale, BilinearVectorPathMatchesTheGenericPath) {
    // The first size shrinks both ways. The second grows 11 rows to 23, so neighbouring
    // destination rows often need the same pair of source rows, which exercises the row cache.
    for (const auto& [sw, sh, dw, dh] : {std::array<int, 4>{1500, 9, 1100, 5}, std::array<int, 4>{37, 11, 1300, 23}}) {
        const std::vector<uint32_t> argb = RandomPixels(size_t(sw) * sh, unsigned(sw));
        std::vector<uint8_t> rgb(argb.size() * 3);
        for (size_t i = 0; i < argb.size(); ++i) {
            rgb[3 * i] = uint8_t(argb[i] >> 16);
            rgb[3 * i + 1] = uint8_t(argb[i] >> 8);
            rgb[3 * i + 2] = uint8_t(argb[i]);
        }
        std::vector<uint32_t> out32(size_t(dw) * dh);
        std::vector<uint8_t> out24(out32.size() * 3);
        ScaleBlock a = Block32(argb, sw, sh, out32, dw, dh);
        a.smooth = 1;
        ScaleBitmap(&a);
        // The copy keeps the sizes, the smooth flag and the modulos. The modulos stay right
        // because they count pixels; only the pointers and the pixel format have to change.
        ScaleBlock c = a;
        c.srcPixels = rgb.data();
        c.destPixels = out24.data();
        c.format = 8;
        c.bytesPerPixel = 3;
        ScaleBitmap(&c);
        for (size_t i = 0; i < out32.size(); ++i)
            ASSERT_EQ(uint32_t(out24[3 * i]) << 16 | uint32_t(out24[3 * i + 1]) << 8 | out24[3 * i + 2], out32[i])
                << sw << "x" << sh << " pixel " << i;
    }
}

TEST(Scale, BilinearFormatsAgreeAndStayInsideOnePixelSources) {
    // A one-pixel-wide, one-row source: neighbours are the pixel itself.
    const std::vector<uint32_t> one = {0x00123456};
    std::vector<uint32_t> out(12);
    // With one source pixel the step is (1 - 1) << 16 = 0 in both directions, so every destination
    // pixel samples position 0 with fraction 0.
    ScaleBlock b = Block32(one, 1, 1, out, 4, 3);
    b.smooth = 1;
    ScaleBitmap(&b);
    for (uint32_t v : out) EXPECT_EQ(v, 0x123456u);

    // BGRA32 gives the ARGB result in its own byte order, alpha 0.
    const std::vector<uint32_t> src = RandomPixels(5 * 4, 9);
    std::vector<uint32_t> bgra(src.size()), outA(9 * 7), outB(9 * 7);
    // Reversing the bytes turns 0x00123456 into 0x56341200, the same colour in the other order.
    // Swapping the result back lets it be compared with the ARGB output directly.
    for (size_t i = 0; i < src.size(); ++i) bgra[i] = __builtin_bswap32(src[i]);
    ScaleBlock a = Block32(src, 5, 4, outA, 9, 7);
    a.smooth = 1;
    ScaleBitmap(&a);
    ScaleBlock c = Block32(bgra, 5, 4, outB, 9, 7);
    c.smooth = 1;
    c.format = 11;
    ScaleBitmap(&c);
    for (size_t i = 0; i < outA.size(); ++i) EXPECT_EQ(__builtin_bswap32(outB[i]), outA[i]) << i;

    // 2-byte RGB16 bilinear works on the widened channels.
    const std::vector<uint16_t> s16 = {0x0000, 0xFFFF};
    // The two source pixels are black and white. White widens to 248 for the 5-bit channels and
    // 252 for the 6-bit one, because the low bits are filled with zeros.
    std::vector<uint16_t> d16(3);
    ScaleBlock e;
    e.srcPixels = reinterpret_cast<const uint8_t*>(s16.data());
    e.destPixels = reinterpret_cast<uint8_t*>(d16.data());
    e.srcWidth = 2;
    e.srcHeight = 1;
    e.destWidth = 3;
    e.destHeight = 1;
    e.srcModulo = 2;
    e.destModulo = 3;
    e.format = 4;
    e.bytesPerPixel = 2;
    e.smooth = 1;
    ScaleBitmap(&e);
    // step 65536 / 3 = 21845: pixel 1 at fraction 21845 -> red and blue
    // 248 * 21845 >> 16 = 82, green 252 * 21845 >> 16 = 83.
    EXPECT_EQ(d16[0], 0);
    // Cutting matters for green: a third of 252 is 84, but the step was rounded down, so the
    // product gives 83, and dropping its low two bits leaves 80. Red and blue keep 80 of 82.
    // Packed, the pixel is 0x528A.
    EXPECT_EQ(d16[1], ((82u & 0xF8) << 8) | ((83u & 0xFC) << 3) | (82u >> 3));
}

TEST(Scale, BilinearMaskIsNearestAlphaIsInterpolated) {
    const std::vector<uint32_t> px(4, 0);
    const uint8_t mask[4] = {0x80, 0, 0x40, 0};  // rows of 2 bytes: (0,0) and (1,1) visible
    const uint8_t alpha[4] = {0, 255, 0, 255};
    std::vector<uint32_t> out(4 * 2);
    std::vector<uint8_t> dmask(2 * 2, 0), dalpha(4 * 2, 0);
    ScaleBlock b = Block32(px, 2, 2, out, 4, 2);
    // In this mode colour and alpha are blended, while a mask bit is copied from the source pixel
    // at the whole part of the position.
    b.smooth = 1;
    b.srcMask = mask;
    b.destMask = dmask.data();
    b.srcMaskBytesPerRow = 2;
    b.destMaskBytesPerRow = 2;
    ScaleBitmap(&b);
    EXPECT_EQ(dmask[0], 0xF0);  // row 0: x step 16384, source columns 0, 0, 0, 0 -> bit (0, 0)
    EXPECT_EQ(dmask[2], 0xF0);  // row 1: y step 32768, still source row 0
    // The mask pair is detached before the alpha pair is attached, so each run handles one kind of
    // plane.
    b.srcMask = nullptr;
    b.destMask = nullptr;
    b.srcAlpha = alpha;
    b.destAlpha = dalpha.data();
    b.srcAlphaBytesPerRow = 2;
    b.destAlphaBytesPerRow = 4;
    ScaleBitmap(&b);
    EXPECT_EQ(dalpha[0], 0);
    // The same ramp as for colours: 255 * 16384 >> 16 = 63, and three quarters of the way 191.
    EXPECT_EQ(dalpha[1], 63);
    EXPECT_EQ(dalpha[3], 191);
}

// ---- affine ----


AffineBlock MakeAffine(const void* src, int sw, int sh, uint32_t bpp, uint32_t fmt, const double* m, std::vector<uint8_t>& dest,
                       int dw, int dh, std::vector<uint8_t>& mask) {
    // The block points into dest, mask and the matrix m, so all three must outlive it, and the two
    // vectors must not be resized afterwards. They are sized here before their addresses are
    // taken.
    AffineBlock b;
    b.srcPixels = static_cast<const uint8_t*>(src);
    b.srcWidth = sw;
    b.srcHeight = sh;
    b.srcModulo = sw;
    // 0xCC marks bytes that were not written, and the zeroed mask marks pixels that were not
    // covered. The tests rely on both start values.
    dest.assign(size_t(dw) * dh * bpp, 0xCC);
    mask.assign(size_t((dw + 15) / 16 * 2) * dh, 0);
    b.destPixels = dest.data();
    b.destMask = mask.data();
    // Mask rows are rounded up to whole 16-bit units: a width of 8 gives (8 + 15) / 16 * 2 = 2
    // bytes. It must match the size used for the allocation above.
    b.destMaskBytesPerRow = (dw + 15) / 16 * 2;
    b.destWidth = dw;
    b.destHeight = dh;
    b.destModulo = dw;
    b.matrix = m;
    b.format = fmt;
    b.bytesPerPixel = bpp;
    return b;
}

TEST(Affine, OutputSizeCasesFromThePart) {
    int32_t w, h;
    double mx, my;
    const double id[4] = {1, 0, 0, 1}, rot[4] = {0, -1, 1, 0}, quarter[4] = {0.25, 0, 0, 0.25};
    // The two minimum outputs are optional, as the null arguments show.
    AffineOutputSize(id, 10, 10, &w, &h, nullptr, nullptr);
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 10);
    // A point maps to (m[0] * x + m[2] * y, m[1] * x + m[3] * y), here (y, -x). For 10 by 20 that
    // spans 0 to 20 across and -10 to 0 down, hence the swapped size and the minimum of -10.
    AffineOutputSize(rot, 10, 20, &w, &h, &mx, &my);
    EXPECT_EQ(w, 20);
    EXPECT_EQ(h, 10);
    EXPECT_EQ(mx, 0.0);
    EXPECT_EQ(my, -10.0);
    // A quarter of 10 is 2.5, and the expected size is 2, so the half pixel is not rounded up.
    AffineOutputSize(quarter, 10, 10, &w, &h, nullptr, nullptr);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
}

// Quarter turns through a layer-style matrix (m00 = cos a, m01 = -sin a,
// m10 = sin a, m11 = cos a) are exact copies, in both modes and pixel sizes.
TEST(Affine, QuarterTurnsAreExact) {
    // Unequal sides make a swapped width and height show up at 90 and 270 degrees.
    const int sw = 7, sh = 5;
    const std::vector<uint32_t> src32 = RandomPixels(sw * sh, 11);
    std::vector<uint16_t> src16(src32.size());
    for (size_t i = 0; i < src32.size(); ++i) src16[i] = uint16_t(src32[i]);
    for (int deg : {0, 90, 180, 270}) {
        const double a = deg * 3.14159265358979323846 / 180.0;
        // For these angles cos and sin give values very near 0 that are not exactly 0, so exact
        // copies also require the resampler to tolerate tiny errors in the matrix.
        const double m4[4] = {std::cos(a), -std::sin(a), std::sin(a), std::cos(a)};
        int32_t dw, dh;
        double minX, minY;
        AffineOutputSize(m4, sw, sh, &dw, &dh, &minX, &minY);
        // Subtracting the minimum moves the turned picture to start at (0, 0). At 90 degrees y
        // runs from -7 to 0, so the offset is 7 and the output is 5 by 7.
        const double m[6] = {m4[0], m4[1], m4[2], m4[3], -minX, -minY};
        for (uint32_t bpp : {4u, 2u})
            for (uint32_t smooth : {0u, 1u}) {
                std::vector<uint8_t> dest, mask;
                const void* src = bpp == 4 ? static_cast<const void*>(src32.data()) : src16.data();
                AffineBlock b = MakeAffine(src, sw, sh, bpp, bpp == 4 ? 10 : 4, m, dest, dw, dh, mask);
                b.smooth = smooth;
                AffineResample(&b);
                for (int Y = 0; Y < dh; ++Y)
                    for (int X = 0; X < dw; ++X) {
                        // This is the inverse of the turn, worked out in whole pixels. At 90
                        // degrees, destination (0, 0) comes from source (6, 0), the right end of
                        // the top row.
                        int x = X, y = Y;  // source pixel of (X, Y)
                        if (deg == 90) x = sw - 1 - Y, y = X;
                        if (deg == 180) x = sw - 1 - X, y = sh - 1 - Y;
                        if (deg == 270) x = Y, y = sh - 1 - X;
                        uint32_t got, want;
                        // Nearest copies all four bytes, while bilinear clears the top one, so the
                        // expected value depends on the mode.
                        if (bpp == 4) {
                            std::memcpy(&got, &dest[(size_t(Y) * dw + X) * 4], 4);
                            want = smooth ? src32[y * sw + x] & 0xFFFFFF : src32[y * sw + x];
                        } else {
                            uint16_t g16;
                            std::memcpy(&g16, &dest[(size_t(Y) * dw + X) * 2], 2);
                            got = g16;
                            const uint32_t p = src16[y * sw + x];
                            // The three channel masks together cover all 16 bits, so both modes
                            // expect the pixel unchanged.
                            want = smooth ? (p & 0xF800) | (p & 0x7E0) | (p & 0x1F) : p;
                        }
                        ASSERT_EQ(got, want) << deg << " deg, bpp " << bpp << " smooth " << smooth << " at " << X << "," << Y;
                        // The turned picture fills the whole output, so every mask bit must be
                        // set.
                        ASSERT_TRUE((mask[size_t(Y) * b.destMaskBytesPerRow + X / 8] >> (7 - X % 8)) & 1);
                    }
            }
    }
}

TEST(Affine, SingularMatricesDrawNothing) {
    const std::vector<uint32_t> src = RandomPixels(16, 3);
    // In order: dependent rows (1 * 4 - 2 * 2 = 0), all zeros, NaN and infinity in the linear
    // part, NaN only in the offset, and a determinant of 1e-18, which is too small though not
    // zero.
    const double cases[][6] = {{1, 2, 2, 4, 0, 0}, {0, 0, 0, 0, 0, 0}, {NAN, 0, 0, 1, 0, 0},
                               {1, 0, 0, INFINITY, 0, 0}, {1, 0, 0, 1, NAN, 0}, {1e-9, 0, 0, 1e-9, 0, 0}};
    for (size_t k = 0; k < std::size(cases); ++k) {
        const double* m = cases[k];
        std::vector<uint8_t> dest, mask;
        AffineBlock b = MakeAffine(src.data(), 4, 4, 4, 10, m, dest, 8, 8, mask);
        // Both modes share one destination, since neither may write to it.
        for (uint32_t smooth : {0u, 1u}) {
            b.smooth = smooth;
            AffineResample(&b);
            EXPECT_TRUE(std::all_of(dest.begin(), dest.end(), [](uint8_t v) { return v == 0xCC; }));
            EXPECT_TRUE(std::all_of(mask.begin(), mask.end(), [](uint8_t v) { return v == 0; }));
        }
        // Case 4 has an identity linear part and NaN only in the offset. It must draw nothing, but
        // no claim is made about the invertibility check.
        if (k != 4) {
            EXPECT_FALSE(AffineMatrixInvertible(m)) << k;
        }
    }
}

TEST(Affine, IdentityCopiesInsideAndLeavesTheRest) {
    const std::vector<uint32_t> src = RandomPixels(12, 5);
    // The last two entries are the offset, so the 4 by 3 picture lands on columns 2 to 5 and rows
    // 1 to 3.
    const double m[6] = {1, 0, 0, 1, 2, 1};
    std::vector<uint8_t> dest, mask;
    AffineBlock b = MakeAffine(src.data(), 4, 3, 4, 10, m, dest, 8, 6, mask);
    AffineResample(&b);
    for (int Y = 0; Y < 6; ++Y)
        for (int X = 0; X < 8; ++X) {
            const bool inside = X >= 2 && X < 6 && Y >= 1 && Y < 4;
            uint32_t got;
            std::memcpy(&got, &dest[(size_t(Y) * 8 + X) * 4], 4);
            EXPECT_EQ(bool((mask[size_t(Y) * 2 + X / 8] >> (7 - X % 8)) & 1), inside) << X << "," << Y;
            // The source is indexed only when the pixel is inside, so the subtraction never gives
            // a negative index. Nearest mode keeps the top byte, so whole pixels are compared.
            EXPECT_EQ(got, inside ? src[(Y - 1) * 4 + X - 2] : 0xCCCCCCCCu) << X << "," << Y;
        }
}

TEST(Affine, BilinearMaskedNeighbourhoods) {
    // 2x2 source, only (1, 0) visible; scaled up 4x so that samples fall
    // between the pixels.
    const std::vector<uint32_t> src = {0x111111, 0xABCDEF, 0x222222, 0x333333};
    const uint8_t srcMask[4] = {0x40, 0, 0x00, 0};
    const double m[6] = {4, 0, 0, 4, 0, 0};
    std::vector<uint8_t> dest, mask;
    AffineBlock b = MakeAffine(src.data(), 2, 2, 4, 10, m, dest, 8, 8, mask);
    b.srcMask = srcMask;
    b.srcMaskBytesPerRow = 2;
    b.smooth = 1;
    // Sets the bits that MakeAffine cleared, so a clear bit at the end must have been written by
    // the resampler. Filling in place leaves the block's pointer valid.
    std::fill(mask.begin(), mask.end(), 0xFF);
    AffineResample(&b);
    uint32_t px;
    // (6, 1): neighbours (1,0),(1,0),(1,1),(1,1) clamped: one visible colour.
    std::memcpy(&px, &dest[(1 * 8 + 6) * 4], 4);
    // The colour comes through unmixed: masked neighbours add nothing and do not darken it towards
    // 0x333333.
    EXPECT_EQ(px, 0xABCDEFu);
    // (1, 7): neighbours (0,1) and (1,1) area: all masked out -> unwritten, bit clear.
    std::memcpy(&px, &dest[(7 * 8 + 0) * 4], 4);
    // The pixel read is column 0 of the last row, which lies over source (0, 1).
    EXPECT_EQ(px, 0xCCCCCCCCu);
    EXPECT_EQ((mask[7 * 2] >> 7) & 1, 0);
}

TEST(Affine, AlphaSourceGivesAlphaOutput) {
    const std::vector<uint32_t> src = {1, 2, 3, 4};
    const uint8_t alpha[4] = {200, 100, 50, 0};
    const double m[6] = {0, 1, -1, 0, 2, 0};  // quarter turn the other way
    // Alpha rows are 4 bytes apart for a picture 2 wide, so row 1 begins at index 4.
    std::vector<uint8_t> dest, mask, dalpha(4 * 2, 0);
    AffineBlock b = MakeAffine(src.data(), 2, 2, 4, 10, m, dest, 2, 2, mask);
    // Without a mask, the alpha plane is the only extra output.
    b.destMask = nullptr;
    b.srcAlpha = alpha;
    b.srcAlphaBytesPerRow = 2;
    b.destAlpha = dalpha.data();
    b.destAlphaBytesPerRow = 4;
    AffineResample(&b);
    // (x, y) -> (2 - y, x): dest (1, 0) <- source (0, 0); (0, 0) <- (0, 1).
    EXPECT_EQ(dalpha[1], 200);
    // Source (0, 1) has alpha 50. The next check follows source (1, 0), with alpha 100, to
    // destination (1, 1).
    EXPECT_EQ(dalpha[0], 50);
    EXPECT_EQ(dalpha[4 + 1], 100);
    uint32_t px;
    // Byte offset 4 is pixel (1, 0), so the colour must have moved together with its alpha of 200.
    std::memcpy(&px, &dest[4], 4);
    EXPECT_EQ(px, 1u);
}

}  // namespace
}  // namespace tb::gfx
