/*
 * Runs the picture effects on small bitmaps and checks exact pixels where the result is known, and
 * ranges or colour counts where it isn't. Most effects change a bitmap in place and the test reads
 * pixels back; shadows and distortions hand new planes to the test, which then has to free them.
 * Each test builds its own bitmaps, so the tests share no state.
 */
#include "gfx/image_effects.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "common/error_codes.h"
#include "gfx/blit.h"
#include "gfx/distort.h"
#include "gfx/pixel.h"

using namespace tb::gfx;

namespace {

BitmapHandle* Filled(int32_t w, int32_t h, uint32_t argb) {
    BitmapHandle* bm = AllocColorBitmap(w, h, 0, nullptr);
    FillBitmapRect(bm, 0, 0, w, h, argb);
    return bm;
}

// The final false selects a colour read; mask bits go through the same function with true.
uint32_t At(BitmapHandle* bm, int32_t x, int32_t y) { return ReadBitmapPixel(bm, x, y, false); }

}  // namespace

TEST(ImageEffects, GammaTablesAndGammaImage) {
    uint8_t t[256];
    BuildGammaTable(t, 1.0);
    for (int i = 0; i < 256; i++) EXPECT_EQ(t[i], i);
    BuildGammaTable(t, 2.2);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[255], 255);
    EXPECT_GT(t[64], 64);
    BuildGammaTable(t, 0);
    EXPECT_EQ(t[200], 0);

    EXPECT_EQ(GammaImage(nullptr, 4, 4, 1.0, 1.0, 1.0), 0);  // nothing to do: no lock taken
    // One factor other than 1.0 is enough to need the pixels, so the null bitmap now fails at the
    // lock.
    EXPECT_EQ(GammaImage(nullptr, 4, 4, 2.0, 1.0, 1.0), tb::ERR_LOCKBMAP);
    BitmapHandle* bm = Filled(3, 2, 0x00404040);
    ASSERT_EQ(GammaImage(bm, 3, 2, 2.0, 1.0, 2.0), 0);
    BuildGammaTable(t, 2.0);
    // Green has factor 1.0 and keeps 0x40, hence the literal 0x4000; red and blue go through the
    // table for 2.0.
    EXPECT_EQ(At(bm, 2, 1), static_cast<uint32_t>(t[0x40]) << 16 | 0x4000 | t[0x40]);
    ASSERT_EQ(GammaImage(bm, 3, 2, -1.0, 1.0, 1.0), 0);  // a negative gamma is 0: the channel goes black
    EXPECT_EQ(At(bm, 0, 0) >> 16, 0u);
    FreeColorBitmap(bm);
}

TEST(ImageEffects, ModulateAndContrast) {
    EXPECT_EQ(ModulateImage(nullptr, 4, 4, 1.0, 1.0, 1.0), 0);
    BitmapHandle* bm = Filled(2, 2, 0x00FF8040);
    ASSERT_EQ(ModulateImage(bm, 2, 2, -3.0, 1.0, 1.0), 0);  // brightness below 0 passes 0
    EXPECT_EQ(At(bm, 1, 1), 0u);
    FillBitmapRect(bm, 0, 0, 2, 2, 0x00303030);
    ASSERT_EQ(ContrastImage(bm, 2, 2, true, 0, nullptr), 0);
    EXPECT_EQ(At(bm, 0, 0), 0x303030u);
    // The fourth argument repeats the step: 0 left 0x30 alone above, while 3 rounds push this dark
    // grey further down.
    ASSERT_EQ(ContrastImage(bm, 2, 2, true, 3, nullptr), 0);
    EXPECT_LT(At(bm, 0, 0) & 0xFF, 0x30u);
    FreeColorBitmap(bm);
}

TEST(ImageEffects, PixelateSwirlAndRipple) {
    BitmapHandle* bm = AllocColorBitmap(10, 40, 0, nullptr);
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 10; x++) SetBitmapPixel(bm, x, y, static_cast<uint32_t>(y * 10 + x) * 0x010203, false);
    // The reference is read back from the bitmap and not recomputed: the last pixel is 399 *
    // 0x010203, which needs more than 24 bits, so a stored value need not equal the written one.
    std::vector<uint32_t> before;
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 10; x++) before.push_back(At(bm, x, y));
    ASSERT_EQ(PixelateImage(bm, nullptr, nullptr, 10, 40, 1), 0);
    for (int y = 0, i = 0; y < 40; y++)
        for (int x = 0; x < 10; x++, i++) ASSERT_EQ(At(bm, x, y), before[static_cast<size_t>(i)]);
    ASSERT_EQ(PixelateImage(bm, nullptr, nullptr, 10, 40, 100), 0);  // blocks of 10
    for (int b = 0; b < 4; b++) {
        // A set drops equal colours, so a size of 1 means that all 100 pixels of the block agree.
        // The 40 rows give four such blocks, one below the other.
        std::set<uint32_t> colours;
        for (int y = 10 * b; y < 10 * b + 10; y++)
            for (int x = 0; x < 10; x++) colours.insert(At(bm, x, y));
        EXPECT_EQ(colours.size(), 1u) << "block " << b;
    }
    FreeColorBitmap(bm);

    // Each call starts from a fresh gradient in which every pixel differs, so two results can be
    // compared directly and any moved pixel shows.
    auto swirled = [](int degrees) {
        BitmapHandle* s = AllocColorBitmap(16, 16, 0, nullptr);
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) SetBitmapPixel(s, x, y, static_cast<uint32_t>(x * 16 + y), false);
        EXPECT_EQ(SwirlImage(s, nullptr, nullptr, 16, 16, degrees), 0);
        std::vector<uint32_t> out;
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) out.push_back(At(s, x, y));
        FreeColorBitmap(s);
        return out;
    };
    // The angle is clamped and not wrapped: 720 wrapped by 360 would be 0, and the next check
    // shows that 0 and 359 give different pictures.
    EXPECT_EQ(swirled(720), swirled(359));
    EXPECT_NE(swirled(359), swirled(0));

    BitmapHandle* r = Filled(20, 20, 0x00112233);
    EXPECT_EQ(WaterRippleImage(r, nullptr, nullptr, 20, 20, 4, 3, 0, 0.5, 2.0), 0);
    EXPECT_EQ(At(r, 10, 10), 0x112233u);  // a flat picture stays flat under any displacement
    FreeColorBitmap(r);
}

TEST(ImageEffects, ShadowAlpha) {
    // The margin of 5 goes on every side, so 10 becomes 10 + 2 * 5 = 20 and the shape covers
    // columns and rows 5 to 14. Offset 4 is therefore just outside it and offset 10 well inside.
    BitmapHandle* a = MakeShadowAlpha(nullptr, nullptr, 0, 0, 10, 10, 200, false, false, 5, 2);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->width, 20);
    EXPECT_EQ(a->height, 20);
    const auto* d = reinterpret_cast<const uint8_t*>(QueryBitmapAttr(a, kAttrAlphaData));
    const uint32_t bpr = static_cast<uint32_t>(QueryBitmapAttr(a, kAttrAlphaBytesPerRow));
    EXPECT_GT(d[10 * bpr + 10], 190);  // the middle of the shape keeps about the opacity
    EXPECT_GT(d[10 * bpr + 4], 0);     // the blur spreads beyond the shape's edge at 5
    EXPECT_LT(d[10 * bpr + 4], 200);
    EXPECT_EQ(d[0], 0);
    FreeAlphaChannel(a);

    BitmapHandle* mask = AllocMask(nullptr, 4, 4, true, nullptr, 0);
    SetBitmapPixel(mask, 1, 1, MASKVISIBLE, true);
    BitmapHandle* s = MakeShadowAlpha(nullptr, mask, 0, 0, 4, 4, 100, true, false, 0, 1);
    ASSERT_NE(s, nullptr);
    const auto* sd = reinterpret_cast<const uint8_t*>(QueryBitmapAttr(s, kAttrAlphaData));
    EXPECT_EQ(sd[1 * 4 + 1], 255);  // solid: every non-zero byte becomes 255
    FreeAlphaChannel(s);
    FreeMask(mask);
}

TEST(ImageEffects, ConvolutionOfTheAlphaChannelAlone) {
    BitmapHandle* a = AllocAlphaChannel(9, 9, true, nullptr, 0);
    // One pixel of 255 in an empty plane makes the output show the kernel's own weights: 49 of 255
    // stay at the centre and 19 of 255 reach the diagonal neighbour. The null bitmap limits the
    // work to alpha.
    FillAlphaRect(a, 4, 4, 1, 1, 255);
    ASSERT_EQ(ApplyConvolution(98, nullptr, a, 9, 9, nullptr, 1, 1), 0);
    const auto* d = reinterpret_cast<const uint8_t*>(QueryBitmapAttr(a, kAttrAlphaData));
    const uint32_t bpr = static_cast<uint32_t>(QueryBitmapAttr(a, kAttrAlphaBytesPerRow));
    EXPECT_EQ(d[4 * bpr + 4], 49);
    EXPECT_EQ(d[3 * bpr + 3], 19);
    FreeAlphaChannel(a);
}

TEST(ImageEffects, DistortionMakesNewPlanes) {
    BitmapHandle* bm = Filled(8, 6, 0x00ABCDEF);
    // With the first three coefficients 0 and the last 1, the radius is scaled by 1 everywhere, so
    // each pixel maps onto itself and the corner (7, 5) must keep its colour and stay visible.
    const double identity[4] = {0, 0, 0, 1};
    BitmapHandle *ob = nullptr, *om = nullptr, *oa = nullptr;
    int32_t w = 0, h = 0;
    ASSERT_EQ(ApplyDistortion({.bitmap = bm, .width = 8, .height = 6, .method = kDistortBarrel, .count = 4,
                               .numbers = identity, .outBitmap = &ob, .outMask = &om, .outAlpha = &oa, .outWidth = &w,
                               .outHeight = &h}),
              0);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 6);
    ASSERT_NE(om, nullptr);  // no alpha and no smoothing: a mask
    EXPECT_EQ(oa, nullptr);
    EXPECT_EQ(At(ob, 7, 5), 0xABCDEFu);
    EXPECT_EQ(ReadBitmapPixel(om, 7, 5, true), 1u);
    FreeColorBitmap(ob);
    FreeMask(om);
    // The planes are freed, so the pointers are cleared before reuse; otherwise the null check on
    // om after the second call could see the old mask.
    ob = om = oa = nullptr;
    ASSERT_EQ(ApplyDistortion({.bitmap = bm, .width = 8, .height = 6, .method = kDistortBarrel, .count = 4,
                               .numbers = identity, .smooth = 1, .outBitmap = &ob, .outMask = &om, .outAlpha = &oa,
                               .outWidth = &w, .outHeight = &h}),
              0);
    EXPECT_EQ(om, nullptr);
    ASSERT_NE(oa, nullptr);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(QueryBitmapAttr(oa, kAttrAlphaData))[0], 255);
    FreeColorBitmap(ob);
    FreeAlphaChannel(oa);
    const double bad[3] = {1, 2, 3};
    // Barrel with three numbers is refused, and the cleared ob shows that a refused call hands out
    // no plane that would need freeing.
    ob = nullptr;
    EXPECT_EQ(ApplyDistortion({.bitmap = bm, .width = 8, .height = 6, .method = kDistortBarrel, .count = 3,
                               .numbers = bad, .outBitmap = &ob, .outMask = &om, .outAlpha = &oa, .outWidth = &w,
                               .outHeight = &h}),
              tb::ERR_WRONGUSAGE);
    EXPECT_EQ(ob, nullptr);
    FreeColorBitmap(bm);
}

// A two-colour picture whose first pixel is white keeps white where it was
// white, whatever order the palette has.
TEST(ImageEffects, MonochromeAndQuantizeImage) {
    BitmapHandle* bm = Filled(8, 8, 0x00F0F0F0);
    FillBitmapRect(bm, 4, 0, 4, 8, 0x00101010);
    ASSERT_EQ(MonochromeImage(bm, 8, 8, true), 0);
    EXPECT_EQ(At(bm, 0, 0), 0xFFFFFFu);
    EXPECT_EQ(At(bm, 7, 7), 0u);
    // Now the first pixel is dark and the light area is the larger one, 48 pixels to 16. White
    // must still go to the light area, so neither the position nor the order of the colours may
    // decide it.
    FillBitmapRect(bm, 0, 0, 8, 8, 0x00F0F0F0);
    FillBitmapRect(bm, 0, 0, 2, 8, 0x00101010);
    ASSERT_EQ(MonochromeImage(bm, 8, 8, true), 0);
    EXPECT_EQ(At(bm, 0, 0), 0u);
    EXPECT_EQ(At(bm, 7, 7), 0xFFFFFFu);
    ASSERT_EQ(MonochromeImage(bm, 8, 8, false), 0);

    BitmapHandle* q = AllocColorBitmap(16, 16, 0, nullptr);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) SetBitmapPixel(q, x, y, static_cast<uint32_t>(x * 16) << 16 | static_cast<uint32_t>(y * 16), false);
    ASSERT_EQ(QuantizeImage(q, 16, 16, 4, false), 0);
    std::set<uint32_t> colours;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) colours.insert(At(q, x, y));
    // The source has 256 different colours and may keep 4 at most. The lower bound catches a
    // quantizer that flattens the gradient to a single colour.
    EXPECT_LE(colours.size(), 4u);
    EXPECT_GE(colours.size(), 2u);
    FreeColorBitmap(q);
    FreeColorBitmap(bm);
}

TEST(ImageEffects, CompositionsRun) {
    BitmapHandle* bm = AllocColorBitmap(12, 12, 0, nullptr);
    for (int y = 0; y < 12; y++)
        for (int x = 0; x < 12; x++) SetBitmapPixel(bm, x, y, static_cast<uint32_t>(x * 20) * 0x010101, false);
    EXPECT_EQ(SepiaImage(bm, 12, 12, 300), 0);
    const uint32_t c = At(bm, 6, 6);
    EXPECT_GE((c >> 16) & 0xFF, (c >> 8) & 0xFF);  // sepia: red over green over blue
    EXPECT_GE((c >> 8) & 0xFF, c & 0xFF);
    BitmapHandle* alpha = AllocAlphaChannel(12, 12, true, nullptr, 0);
    EXPECT_EQ(CharcoalImage(bm, alpha, 12, 12, 1, 1.0), 0);
    const uint32_t g = At(bm, 3, 3);
    EXPECT_EQ((g >> 16) & 0xFF, g & 0xFF);  // grey
    // The threshold 999 lies above any channel value, and the call must still succeed.
    EXPECT_EQ(SolarizeImage(bm, 12, 12, 999), 0);
    EXPECT_EQ(OilPaintImage(bm, 12, 12, 1e9), 0);  // absurd radii end in bounded time
    EXPECT_EQ(NormalizeImage(bm, 12, 12, nullptr), 0);
    // Unlike GammaImage with factors of 1.0, inversion reports the lock error for a null bitmap.
    EXPECT_EQ(InvertImage(nullptr, 1, 1, nullptr), tb::ERR_LOCKBMAP);
    FreeAlphaChannel(alpha);
    FreeColorBitmap(bm);
}
