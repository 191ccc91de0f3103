// Image operations on real bitmaps, masks and alpha channels.
#include "gfx/raster/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/error_codes.h"
#include "gfx/bitmap.h"

namespace tb::gfx {
namespace {

// Owns a colour bitmap filled with repeatable random colours and frees it at the end of the scope.
// A copy would free the handle twice. The cast to 32-bit pixels needs a 4-byte default format, so
// a test that changes the default has to restore it. The same size and seed give the same picture.
struct Bmp {
    BitmapHandle* h;
    Bmp(int w, int hgt, unsigned seed = 1) : h(AllocColorBitmap(w, hgt, 0, nullptr)) {
        EXPECT_NE(h, nullptr);
        LockInfo li;
        // The checks here are EXPECT because the ASSERT macros return from the function, which
        // GoogleTest doesn't allow in a constructor.
        EXPECT_TRUE(LockBitmapPixels(h, 0, &li));
        srand(seed);
        for (int y = 0; y < hgt; ++y)
            for (int x = 0; x < w; ++x)
                reinterpret_cast<uint32_t*>(li.pixels)[size_t(y) * li.modulo + x] = uint32_t(rand()) & 0xFFFFFF;
        UnlockBitmapPixels(&li);
    }
    ~Bmp() { FreeColorBitmap(h); }
};

// Returns the raw stored value in the bitmap's own format. The modulo of a 4-byte bitmap counts
// pixels, not bytes, so it is applied after the cast.
uint32_t Pixel(BitmapHandle* h, int x, int y) {
    LockInfo li;
    LockBitmapPixels(h, kLockRead, &li);
    const uint32_t v = reinterpret_cast<uint32_t*>(li.pixels)[size_t(y) * li.modulo + x];
    UnlockBitmapPixels(&li);
    return v;
}

void SetPixel(BitmapHandle* h, int x, int y, uint32_t v) {
    LockInfo li;
    LockBitmapPixels(h, 0, &li);
    reinterpret_cast<uint32_t*>(li.pixels)[size_t(y) * li.modulo + x] = v;
    UnlockBitmapPixels(&li);
}

// For a mask the modulo counts bytes, and the leftmost pixel is the high bit: x = 3 is 0x10 in
// byte 0.
bool MaskBitOf(BitmapHandle* m, int x, int y) {
    LockInfo li;
    LockBitmapPixels(m, kLockRead, &li);
    const bool b = (li.pixels[size_t(y) * li.modulo + x / 8] >> (7 - x % 8)) & 1;
    UnlockBitmapPixels(&li);
    return b;
}

uint8_t AlphaOf(BitmapHandle* a, int x, int y) {
    LockInfo li;
    LockBitmapPixels(a, kLockRead, &li);
    const uint8_t v = li.pixels[size_t(y) * li.modulo + x];
    UnlockBitmapPixels(&li);
    return v;
}

// Locks with flags 0, as the writing helpers here do, while the reading ones pass kLockRead. The
// unlock must follow before another call uses the plane.
void SetAlpha(BitmapHandle* a, int x, int y, uint8_t v) {
    LockInfo li;
    LockBitmapPixels(a, 0, &li);
    li.pixels[size_t(y) * li.modulo + x] = v;
    UnlockBitmapPixels(&li);
}

TEST(ImageOps, ScaleToNothingLeavesTheOutputs) {
    Bmp b(4, 4);
    BitmapHandle* sentinel = reinterpret_cast<BitmapHandle*>(0x1234);
    BitmapHandle *ob = sentinel, *om = sentinel, *oa = sentinel;
    // The new width is not given and is therefore 0. That counts as success with nothing to do, so
    // the three output handles must keep their values. The sentinel is compared but never
    // dereferenced.
    EXPECT_EQ(ScaleImage({.bitmap = b.h, .width = 4, .height = 4, .newHeight = 5, .outBitmap = &ob, .outMask = &om,
                          .outAlpha = &oa}),
              0);
    EXPECT_EQ(ob, sentinel);
    EXPECT_EQ(om, sentinel);
    EXPECT_EQ(oa, sentinel);
}

TEST(ImageOps, ScaleWithPlanes) {
    Bmp b(6, 4);
    BitmapHandle* mask = AllocMask(b.h, 6, 4, true, nullptr, 0);
    BitmapHandle* mo = nullptr;
    BitmapHandle* bo = nullptr;
    // Mask bit (3, 1) only; the 4 x 2 rectangle at (2, 1) doubles.
    LockInfo li;
    LockBitmapPixels(mask, 0, &li);
    // Row 1, bit 3. Relative to the rectangle at (2, 1) this is pixel (1, 0), which doubles to
    // columns 2 and 3 of rows 0 and 1. The comparison also needs the other bits to start clear.
    li.pixels[li.modulo * 1] = 0x10;
    UnlockBitmapPixels(&li);
    ASSERT_EQ(ScaleImage({.bitmap = b.h, .mask = mask, .x = 2, .y = 1, .width = 4, .height = 2, .newWidth = 8,
                          .newHeight = 4, .outBitmap = &bo, .outMask = &mo}),
              0);
    ASSERT_NE(bo, nullptr);
    ASSERT_NE(mo, nullptr);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            // Doubling without smoothing repeats pixels: x = 5 comes from source column 2 + 5 / 2
            // = 4.
            EXPECT_EQ(Pixel(bo, x, y), Pixel(b.h, 2 + x / 2, 1 + y / 2)) << x << "," << y;
            EXPECT_EQ(MaskBitOf(mo, x, y), x / 2 == 1 && y / 2 == 0) << x << "," << y;
        }
    // A rectangle outside the source is refused, not read.
    BitmapHandle* bad = nullptr;
    // Columns 4 to 7 are asked for, but the bitmap is 6 wide. The error must come before an output
    // is stored, so the handle stays null.
    EXPECT_EQ(ScaleImage({.bitmap = b.h, .x = 4, .width = 4, .height = 4, .newWidth = 8, .newHeight = 8, .smooth = 1,
                          .outBitmap = &bad}),
              ERR_ARGS);
    EXPECT_EQ(bad, nullptr);
    // The scaled bitmap and mask belong to the caller, who frees each with the function for its
    // kind.
    FreeColorBitmap(bo);
    FreeMask(mo);
    FreeMask(mask);
}

TEST(ImageOps, AffineGivesAMaskAndRotatesExactly) {
    Bmp b(5, 3);
    // The four numbers work as x' = m[0] * x + m[2] * y and y' = m[1] * x + m[3] * y. The negative
    // y' values are shifted back to start at 0, so output (0, 0) shows source (4, 0).
    const double quarter[4] = {0, -1, 1, 0};  // (x, y) -> (y, -x)
    BitmapHandle *ob = nullptr, *om = nullptr, *oa = nullptr;
    int32_t w = 0, h = 0;
    ASSERT_EQ(AffineTransformImage({.bitmap = b.h, .width = 5, .height = 3, .matrix = quarter, .outBitmap = &ob,
                                    .outMask = &om, .outAlpha = &oa, .outWidth = &w, .outHeight = &h}),
              0);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 5);
    ASSERT_NE(om, nullptr);  // a new mask although the source has none
    EXPECT_EQ(oa, nullptr);
    for (int Y = 0; Y < 5; ++Y)
        for (int X = 0; X < 3; ++X) {
            EXPECT_TRUE(MaskBitOf(om, X, Y));
            EXPECT_EQ(Pixel(ob, X, Y), Pixel(b.h, 4 - Y, X)) << X << "," << Y;
        }
    FreeColorBitmap(ob);
    FreeMask(om);

    // A half turn of a 2x2 part with an alpha channel gives an alpha channel.
    BitmapHandle* alpha = AllocAlphaChannel(5, 3, true, nullptr, 0);
    // (1, 1) is the top left pixel of the part to be turned. The half turn takes it to the bottom
    // right, which is again (1, 1) in the 2 x 2 result.
    SetAlpha(alpha, 1, 1, 200);
    const double half[4] = {-1, 0, 0, -1};
    // The handles still hold freed results. Clearing them makes the later null check on the mask
    // meaningful: a source with alpha gives an alpha channel and no mask.
    ob = om = oa = nullptr;
    ASSERT_EQ(AffineTransformImage({.bitmap = b.h, .alpha = alpha, .x = 1, .y = 1, .width = 2, .height = 2,
                                    .matrix = half, .smooth = 1, .outBitmap = &ob, .outMask = &om, .outAlpha = &oa,
                                    .outWidth = &w, .outHeight = &h}),
              0);
    EXPECT_EQ(om, nullptr);
    ASSERT_NE(oa, nullptr);
    EXPECT_EQ(AlphaOf(oa, 1, 1), 200);
    EXPECT_EQ(Pixel(ob, 1, 1), Pixel(b.h, 1, 1));
    EXPECT_EQ(Pixel(ob, 0, 0), Pixel(b.h, 2, 2));
    FreeColorBitmap(ob);
    FreeAlphaChannel(oa);
    FreeAlphaChannel(alpha);
}

TEST(ImageOps, SingularMatrixIsRefused) {
    Bmp b(4, 4);
    // The determinant is 1 * 1 - 2 * 0.5 = 0, so the matrix can't be inverted to find source
    // pixels. In the next matrix the determinant is NaN, which compares unequal to 0 and would
    // slip past a plain test for zero.
    const double flat[4] = {1, 2, 0.5, 1};
    const double nan[4] = {NAN, 0, 0, 1};
    BitmapHandle* ob = reinterpret_cast<BitmapHandle*>(0x10);
    int32_t w = -7;
    EXPECT_EQ(
        AffineTransformImage(
            {.bitmap = b.h, .width = 4, .height = 4, .matrix = flat, .smooth = 1, .outBitmap = &ob, .outWidth = &w}),
        ERR_ARGS);
    EXPECT_EQ(
        AffineTransformImage({.bitmap = b.h, .width = 4, .height = 4, .matrix = nan, .outBitmap = &ob, .outWidth = &w}),
        ERR_ARGS);
    // On refusal neither the handle nor the width is written, so a caller's earlier values survive
    // the error.
    EXPECT_EQ(ob, reinterpret_cast<BitmapHandle*>(0x10));
    EXPECT_EQ(w, -7);
}

TEST(ImageOps, CopyWithoutBitmapCopiesPlanesOnly) {
    BitmapHandle* mask = AllocMask(nullptr, 8, 2, true, nullptr, 0);
    BitmapHandle* alpha = AllocAlphaChannel(8, 2, true, nullptr, 0);
    LockInfo li;
    LockBitmapPixels(mask, 0, &li);
    li.pixels[li.modulo] = 0x0F;  // row 1: bits 4..7
    UnlockBitmapPixels(&li);
    SetAlpha(alpha, 5, 1, 99);
    BitmapHandle *ob = reinterpret_cast<BitmapHandle*>(0x10), *om = nullptr, *oa = nullptr;
    ASSERT_EQ(CopyImageRect({.mask = mask, .alpha = alpha, .x = 4, .y = 1, .width = 4, .height = 1, .outBitmap = &ob,
                             .outMask = &om, .outAlpha = &oa}),
              0);
    // With no source bitmap the output handle is set to null, not left alone as it is when scaling
    // to nothing.
    EXPECT_EQ(ob, nullptr);
    ASSERT_NE(om, nullptr);
    ASSERT_NE(oa, nullptr);
    // Source bits 4 to 7 become bits 0 to 3, so the copy has to shift within the byte. The alpha
    // byte moves from (5, 1) to (1, 0) in the same way.
    for (int x = 0; x < 4; ++x) EXPECT_TRUE(MaskBitOf(om, x, 0));
    EXPECT_EQ(AlphaOf(oa, 1, 0), 99);
    FreeMask(om);
    FreeAlphaChannel(oa);

    Bmp b(6, 6);
    ASSERT_EQ(CopyImageRect({.bitmap = b.h, .x = 2, .y = 3, .width = 3, .height = 2, .outBitmap = &ob}), 0);
    EXPECT_EQ(Pixel(ob, 2, 1), Pixel(b.h, 4, 4));
    FreeColorBitmap(ob);
    FreeMask(mask);
    FreeAlphaChannel(alpha);
}

TEST(ImageOps, TransparencyMaskIgnoresTheAlphaByte) {
    for (uint32_t format : {10u, 11u, 4u}) {
        // The default must be set before the allocation, since the new bitmap takes its format
        // from it; the check after the lock confirms that.
        SetDefaultPixelFormat(format);
        BitmapHandle* b = AllocColorBitmap(3, 1, 0, nullptr);
        ASSERT_NE(b, nullptr);
        LockInfo li;
        ASSERT_TRUE(LockBitmapPixels(b, 0, &li));
        ASSERT_EQ(li.format, format);
        const uint32_t key = ARGBToPixel(0x00FF8000, format, false);
        const uint32_t other = ARGBToPixel(0x00FF8008, format, false);
        if (li.bytesPerPixel == 4) {
            auto* p = reinterpret_cast<uint32_t*>(li.pixels);
            // The alpha byte (low for BGRA32, high for ARGB32) differs.
            p[0] = key | (format == 11 ? 0x7F : 0x7F000000u);
            p[1] = other;
            p[2] = key;
        } else {
            auto* p = reinterpret_cast<uint16_t*>(li.pixels);
            p[0] = uint16_t(key);
            p[1] = uint16_t(ARGBToPixel(0x000000FF, format, false));
            p[2] = uint16_t(key);
        }
        UnlockBitmapPixels(&li);
        // The key comes as ARGB with alpha 0xAA, which must not influence the match either. Pixels
        // equal to the key get a clear bit, others a set one.
        BitmapHandle* m = MakeTransparencyMask(b, 3, 1, 0xAAFF8000);
        ASSERT_NE(m, nullptr);
        EXPECT_FALSE(MaskBitOf(m, 0, 0)) << format;
        EXPECT_TRUE(MaskBitOf(m, 1, 0)) << format;
        EXPECT_FALSE(MaskBitOf(m, 2, 0)) << format;
        FreeMask(m);
        FreeColorBitmap(b);
    }
    // The default format is global state. Left changed, it would make the bitmaps of later tests
    // use another pixel size or byte order.
    SetDefaultPixelFormat(kPixelFormatUnset);
}

TEST(ImageOps, FlipMixFillAndReadBack) {
    Bmp b(4, 2);
    const uint32_t p00 = Pixel(b.h, 0, 0), p30 = Pixel(b.h, 3, 0), p01 = Pixel(b.h, 0, 1);
    ASSERT_EQ(FlipImage(b.h, nullptr, nullptr, 4, 2, 1), 0);
    EXPECT_EQ(Pixel(b.h, 3, 0), p00);
    EXPECT_EQ(Pixel(b.h, 0, 0), p30);
    // Turns the already mirrored image upside down. The old corner (0, 0) went to (3, 0) and now
    // reaches (3, 1), while (0, 1) arrives at (3, 0).
    ASSERT_EQ(FlipImage(b.h, nullptr, nullptr, 4, 2, 0), 0);
    EXPECT_EQ(Pixel(b.h, 3, 1), p00);
    EXPECT_EQ(Pixel(b.h, 3, 0), p01);

    // Both bitmaps use the default seed and size, so they start with equal contents until the two
    // pixels below are set.
    Bmp d(4, 4), s(4, 4);
    SetPixel(d.h, 1, 1, 0x000000);
    SetPixel(s.h, 0, 0, 0xFFFFFF);
    ASSERT_EQ(MixBitmaps({.destination = d.h, .source = s.h, .dx = 1, .dy = 1, .width = 1, .height = 1, .level = 128}),
              0);
    // s + ((255 - 128) * (d - s) >> 8) = 255 + (127 * -255 >> 8) = 128
    EXPECT_EQ(Pixel(d.h, 1, 1), 0x808080u);
    // A rectangle reaching outside both bitmaps is cut, not overrun.
    EXPECT_EQ(
        MixBitmaps({.destination = d.h, .source = s.h, .dx = -2, .dy = 3, .width = 100, .height = 100, .level = 255}),
        0);
    // Cutting two columns at the left also moves the source start by two: destination (0, 3)
    // receives source (2, 0). Level 255 copies it unchanged.
    EXPECT_EQ(Pixel(d.h, 0, 3), Pixel(s.h, 2, 0));

    // The rectangle spans -5 to 0 in both directions, so (0, 0) is the one pixel left after
    // cutting. Full opacity has to reach the exact colour there.
    ASSERT_EQ(FillRectBlended(d.h, -5, -5, 6, 6, 0xFFFFFF, 255), 0);
    EXPECT_EQ(Pixel(d.h, 0, 0) & 0xFFFFFF, 0xFFFFFFu);

    SetDefaultPixelFormat(12);
    BitmapHandle* v = AllocColorBitmap(2, 2, 0, nullptr);
    SetPixel(v, 1, 1, 0x11223344);
    uint32_t* buf = nullptr;
    // Starts at 5, so the 0 expected afterwards proves that the call wrote it.
    uint32_t extra = 5;
    ASSERT_EQ(ReadVideoBitmapRect(v, 1, 1, 1, 1, &extra, &buf), 0);
    EXPECT_EQ(buf[0], 0x44112233u);  // RGBA32 rotated right by 8 bits
    EXPECT_EQ(extra, 0u);
    // The reader allocates the buffer with new[] and hands it to the caller, who must release it
    // with delete[].
    delete[] buf;
    // Starting at (1, 1), a 2 x 2 rectangle reaches past the 2 x 2 bitmap. This is reported as an
    // error and not cut to fit, unlike the mix and the blended fill.
    EXPECT_EQ(ReadVideoBitmapRect(v, 1, 1, 2, 2, nullptr, &buf), ERR_READVIDEOPIXELS);
    FreeColorBitmap(v);
    SetDefaultPixelFormat(kPixelFormatUnset);
}

}  // namespace
}  // namespace tb::gfx
