// Background pictures as displays show them, without a window: rendering a
// picture's area with its layers, image layers with source offsets, the
// shown planes at a display's scale size, and the on-screen sprite queries.
#include "layers/engine/engine_fixture.h"

#include "scene/present/screen.h"
#include "scene/compositor/sprite_areas.h"
#include "scene/pictures/onscreen_sprite.h"
#include "common/error_codes.h"
#include "scene/layering/layer_engine.h"

namespace tb::test {
namespace {

using namespace layers;

// Drives the display functions directly and compares bitmap pixels, sizes and status codes with
// values worked out by hand. The tests share the fixture's display `d` and its picture `bg`, and
// build further pictures and layers with the two helpers here. Functions that hand out a bitmap
// are checked for which bitmap it is, because that decides whether the test must free it. Layers
// put on pictures other than `bg` are destroyed in TearDown, before the base class cleans up.
class ShowBGPicTest : public EngineTest {
protected:
    void TearDown() override {
        for (image::BGPicNode* b = image::FirstBGPic(); b; b = b->Next())
            if (b != bg) layers::DestroyLayerList(b);
        EngineTest::TearDown();
    }
    // A picture of w x h: left half `left`, right half `right`.
    ObjectID TwoColourBGPic(ObjectID id, uint32_t left, uint32_t right, int32_t w = 16, int32_t h = 12) {
        // Fills the whole picture with the left colour first, so only the right half needs
        // painting over. With an odd width the right half gets the extra column: w = 5 gives 2
        // left and 3 right.
        id = MakeBGPic(id, left, w, h);
        image::BGPicNode* b = BGPic(id);
        gfx::FillBitmapRect(b->shown.bitmap, w / 2, 0, w - w / 2, h, right);
        return id;
    }
    tbLayer* BrushLayerOn(image::BGPicNode* pic, ObjectID brush, int32_t x, int32_t y) {
        image::BrushNode* b = Brush(brush);
        tbLayer* layer = AddLayer(pic, LAYER_BRUSH, brush);
        // The frame is filled in by hand: the three position fields of each axis must agree, and
        // the source size equals the drawn size, so the brush appears unscaled at (x, y).
        LayerFrame* f = layer->original;
        f->x = f->left = f->anchorLeft = x;
        f->y = f->top = f->anchorTop = y;
        f->width = f->srcWidth = b->width;
        f->height = f->srcHeight = b->height;
        return layer;
    }
};

TEST_F(ShowBGPicTest, RenderAreaOfTheShownPictureUsesTheComposedBitmap) {
    BrushLayer(MakeBrush(Num(1), kRed, 4, 4), 2, 2);
    gfx::BitmapHandle* out = nullptr;
    // Starts at -1 so that the 0 expected below proves the call wrote it.
    int32_t allocated = -1;
    ASSERT_EQ(display::RenderBGPicArea(bg, 0, 0, W, H, &out, &allocated), 0u);
    EXPECT_EQ(out, d->composeBitmap);
    EXPECT_EQ(allocated, 0);
    EXPECT_EQ(Pixel(out, 3, 3), kRed);
    EXPECT_EQ(Pixel(out, 8, 8), kGreen);
}

TEST_F(ShowBGPicTest, RenderAreaOfAnotherPictureIsAnOwnSizeBitmapOfThatArea) {
    ObjectID other = TwoColourBGPic(Num(7), kWhite, kBlue, 20, 10);
    image::BGPicNode* pic = BGPic(other);
    BrushLayerOn(pic, MakeBrush(Num(1), kRed, 4, 4), 12, 2);
    gfx::BitmapHandle* out = nullptr;
    int32_t allocated = 0;
    // The area covers 10..17 x 0..5, but the bitmap has the full 20 x 10 size, so pixels are read
    // at picture coordinates. The brush covers 12..15 x 2..5, which puts (13, 3) on red and (17,
    // 5), the area's last corner, on blue.
    ASSERT_EQ(display::RenderBGPicArea(pic, 10, 0, 8, 6, &out, &allocated), 0u);
    ASSERT_EQ(allocated, 1);
    EXPECT_EQ(out->width, 20);
    EXPECT_EQ(out->height, 10);
    EXPECT_EQ(Pixel(out, 10, 0), kBlue);
    EXPECT_EQ(Pixel(out, 13, 3), kRed);
    EXPECT_EQ(Pixel(out, 17, 5), kBlue);
    // An allocated result of 1 means the caller owns the bitmap. With 0 it is the display's own
    // and must not be freed.
    gfx::FreeColorBitmap(out);
    // The display's own composed picture is untouched.
    EXPECT_EQ(Pixel(d->composeBitmap, 0, 0), 0x123456u);
}

TEST_F(ShowBGPicTest, RenderAreaOnALayerScaledDisplayWorksAtOwnSize) {
    BrushLayer(MakeBrush(Num(1), kRed, 4, 4), 2, 2);
    d->scale.layerScale = 1;
    d->scale.scaleWidth = 2 * W;
    d->scale.scaleHeight = 2 * H;
    // The scale fields must be set before this call, which derives the factors from them: 2 * W
    // over the picture's own W gives 2.0.
    ASSERT_EQ(display::ScaleBGPicToDisplay(d, bg, 1), 0u);
    EXPECT_EQ(bg->shownWidth, 2 * W);
    EXPECT_EQ(bg->shownHeight, 2 * H);
    EXPECT_EQ(bg->ownWidth, W);
    EXPECT_DOUBLE_EQ(d->scale.scaleFactorX, 2.0);
    EXPECT_DOUBLE_EQ(d->scale.scaleFactorY, 2.0);
    EXPECT_EQ(d->screenBitmap->width, 2 * W);
    EXPECT_EQ(d->composeBitmap->height, 2 * H);
    EXPECT_EQ(Pixel(bg->shown.bitmap, 2 * W - 1, 2 * H - 1), kGreen);

    gfx::BitmapHandle* out = nullptr;
    int32_t allocated = 0;
    ASSERT_EQ(display::RenderBGPicArea(bg, 0, 0, W, H, &out, &allocated), 0u);
    // The same picture came back as the compose bitmap in the unscaled case. Here the shown planes
    // are doubled, so an own-size rendering needs a new bitmap.
    ASSERT_EQ(allocated, 1);
    EXPECT_EQ(out->width, W);
    EXPECT_EQ(Pixel(out, 2, 2), kRed);
    // The brush covers 2..5 at own size but would cover 4..11 if doubled, so red at (2, 2) and
    // green at (6, 6) rule out a scaled result.
    EXPECT_EQ(Pixel(out, 5, 5), kRed);
    EXPECT_EQ(Pixel(out, 6, 6), kGreen);
    gfx::FreeColorBitmap(out);

    // Back at the own size: the shown planes are the own planes again.
    gfx::BitmapHandle *mask = nullptr, *alpha = nullptr;
    d->scale.scaleWidth = W;
    d->scale.scaleHeight = H;
    ASSERT_EQ(display::UpdateDisplayScaleForBGPic(d, bg, &mask, &alpha), 0u);
    EXPECT_EQ(bg->shownWidth, W);
    EXPECT_DOUBLE_EQ(d->scale.scaleFactorX, 1.0);
    EXPECT_EQ(mask, nullptr);
    EXPECT_EQ(alpha, nullptr);
}

TEST_F(ShowBGPicTest, AutoScaleGivesTheScaledMaskForTheWindowShape) {
    image::BGPicNode* pic = BGPic(MakeBGPic(Num(5), kBlue, 8, 8));
    pic->loaded.mask = gfx::AllocMask(nullptr, 8, 8, true, nullptr, 0);
    // Columns 0..3 get a different value from 4..7. At a horizontal factor of 2 that edge moves to
    // between columns 7 and 8, which is where the scaled mask is read.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 4; ++x) gfx::SetBitmapPixel(pic->loaded.mask, x, y, 0, true);
    // All three plane sets point to one mask, so there is a single allocation behind them.
    pic->shown.mask = pic->own.mask = pic->loaded.mask;
    d->scale.autoScale = 1;
    d->scale.scaleWidth = 16;
    d->scale.scaleHeight = 4;
    gfx::BitmapHandle *mask = nullptr, *alpha = nullptr;
    ASSERT_EQ(display::UpdateDisplayScaleForBGPic(d, pic, &mask, &alpha), 0u);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(alpha, nullptr);
    // 16 / 8 gives 2.0 and 4 / 8 gives 0.5; the axes scale independently.
    EXPECT_DOUBLE_EQ(d->scale.scaleFactorX, 2.0);
    EXPECT_DOUBLE_EQ(d->scale.scaleFactorY, 0.5);
    EXPECT_EQ(mask->width, 16);
    EXPECT_TRUE(gfx::ReadBitmapPixel(mask, 7, 2, true));
    EXPECT_FALSE(gfx::ReadBitmapPixel(mask, 8, 2, true));
    gfx::FreeMask(mask);
    // The picture itself keeps its planes.
    EXPECT_EQ(pic->shownWidth, 8);
    // Neither scaling: factors 1.
    d->scale.autoScale = 0;
    ASSERT_EQ(display::UpdateDisplayScaleForBGPic(d, pic, &mask, &alpha), 0u);
    EXPECT_DOUBLE_EQ(d->scale.scaleFactorX, 1.0);
    EXPECT_DOUBLE_EQ(d->scale.scaleFactorY, 1.0);
}

TEST_F(ShowBGPicTest, ImageLayerShowsThePartAtItsSourceOffset) {
    ObjectID part = TwoColourBGPic(Num(3), kWhite, kBlue, 16, 12);
    tbLayer* layer = nullptr;
    // The right (blue) half's left 4 columns, drawn at (1, 1).
    ASSERT_EQ(display::InsertImageLayer({.type = LAYER_BGPICPART, .id = &part, .sourceX = 8, .x = 1, .y = 1,
                                         .width = 4, .height = 3},
                                        &layer),
              0u);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->original->srcX, 8);
    EXPECT_EQ(layer->original->srcY, 0);
    EXPECT_EQ(layer->original->srcWidth, 4);
    EXPECT_EQ(layer->original->srcHeight, 3);
    Compose();
    // The layer covers 1..4 x 1..3, so (4, 3) is its last pixel, while (5, 1) and (1, 4) lie just
    // outside. White anywhere in it would mean the source offset was ignored.
    EXPECT_EQ(At(0, 0), kGreen);
    EXPECT_EQ(At(1, 1), kBlue);
    EXPECT_EQ(At(4, 3), kBlue);
    EXPECT_EQ(At(5, 1), kGreen);
    EXPECT_EQ(At(1, 4), kGreen);

    // Own planes: a given bitmap is what the layer shows.
    gfx::BitmapHandle* own = gfx::AllocColorBitmap(2, 2, 0, nullptr);
    // Red occurs nowhere in the referenced picture, so finding it proves the given bitmap was
    // drawn instead.
    gfx::FillBitmapRect(own, 0, 0, 2, 2, kRed);
    ASSERT_EQ(display::InsertImageLayer(
                  {.type = LAYER_BGPICPART, .id = &part, .x = 10, .y = 10, .width = 2, .height = 2, .bitmap = own},
                  nullptr),
              0u);
    Compose();
    EXPECT_EQ(At(10, 10), kRed);
    EXPECT_EQ(At(11, 11), kRed);
}

TEST_F(ShowBGPicTest, SpriteOverlapUsesInclusiveRectangles) {
    image::OnScreenSprite sprite;
    sprite.x = 4, sprite.y = 4, sprite.width = 3, sprite.height = 2;  // covers 4..6 x 4..5
    bg->onScreenSprites = &sprite;
    // The edge cases differ by one pixel: a 4 x 4 rectangle at the origin ends at 3 and misses the
    // sprite, 5 x 5 reaches its corner (4, 4), and rectangles starting at column 7 or row 6 begin
    // just past it.
    struct Case {
        int32_t x, y, w, h, expected;
    } cases[] = {
        {0, 0, 4, 4, 0},  {0, 0, 5, 5, 1},  {6, 5, 1, 1, 1}, {7, 4, 2, 2, 0},
        {4, 6, 3, 3, 0},  {0, 0, 16, 12, 1}, {5, 0, 1, 12, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(display::SpritesOverlapRect(bg, c.x, c.y, c.w, c.h), c.expected) << c.x << "," << c.y;
    // The sprite lives on the stack, so it must be unlinked before the test returns or the picture
    // would keep a dangling pointer.
    bg->onScreenSprites = nullptr;
    EXPECT_EQ(display::SpritesOverlapRect(bg, 0, 0, 16, 12), 0);
    EXPECT_EQ(display::SpritesOverlapRect(nullptr, 0, 0, 16, 12), 0);
}

TEST_F(ShowBGPicTest, FreedClipRegionRefreshesOnlyTheSpritesThatUsedIt) {
    int regionA = 0, regionB = 0;  // only their addresses matter
    // The pointers serve purely as identities. This holds only while the refresh compares them and
    // does not read through them.
    auto* a = reinterpret_cast<display::ClipRegion*>(&regionA);
    auto* b = reinterpret_cast<display::ClipRegion*>(&regionB);
    image::OnScreenSprite first, second, third;
    first.x = 1, first.y = 1, first.width = 2, first.height = 2, first.clipRegion = a;
    second.x = 6, second.y = 2, second.width = 3, second.height = 3, second.clipRegion = b;
    third.x = 4, third.y = 5, third.width = 2, third.height = 2, third.clipRegion = a;
    first.next = &second;
    second.next = &third;
    bg->onScreenSprites = &first;

    int32_t unused = 0;
    // No sprite uses this region, so nothing may be redrawn and each pixel keeps its earlier
    // value.
    display::RefreshSpritesUsingClipRegion(reinterpret_cast<display::ClipRegion*>(&unused));
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) ASSERT_EQ(Shown(x, y), 0x123456u) << x << "," << y;

    display::RefreshSpritesUsingClipRegion(a);
    EXPECT_EQ(first.clipRegion, nullptr);
    EXPECT_EQ(third.clipRegion, nullptr);
    EXPECT_EQ(second.clipRegion, b);
    // The union of the two sprites: 1..5 x 1..6.
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            // One bounding rectangle is refreshed, not each sprite by itself: (3, 3) belongs to
            // neither sprite but turns green, while (6, 2), in the sprite using the other region,
            // stays untouched.
            const bool inside = x >= 1 && x <= 5 && y >= 1 && y <= 6;
            EXPECT_EQ(Shown(x, y), inside ? kGreen : 0x123456u) << x << "," << y;
        }
    bg->onScreenSprites = nullptr;
}

TEST_F(ShowBGPicTest, ComposedPictureIsTheWorkingBitmapWithoutLayers) {
    EXPECT_EQ(display::GetComposedBGPicBitmap(d, bg), d->screenBitmap);
    BrushLayer(MakeBrush(Num(1), kRed, 2, 2), 1, 1);
    gfx::BitmapHandle* composed = display::GetComposedBGPicBitmap(d, bg);
    EXPECT_EQ(composed, d->composeBitmap);
    EXPECT_EQ(Pixel(composed, 1, 1), kRed);
    EXPECT_EQ(Pixel(composed, 5, 5), kGreen);
}

TEST_F(ShowBGPicTest, TransitionHandsOutTheOldPictureAtTheNewSize) {
    BrushLayer(MakeBrush(Num(1), kRed, 8, 6), 0, 0);  // top-left quarter red
    ObjectID next = MakeBGPic(Num(4), kBlue, 8, 6);
    gfx::BitmapHandle *newPicture = nullptr, *oldPicture = nullptr;
    uint32_t err = 0;
    // There are two results to check: the one Protected returns, and the error code of ShowBGPic,
    // which the lambda stores in err.
    ASSERT_EQ(Protected([&] {
                  err = display::ShowBGPic({.id = next,
                                               .forTransition = true,
                                               .newOut = &newPicture,
                                               .oldOut = &oldPicture});
              }),
              0u);
    ASSERT_EQ(err, 0u);
    // The display already switches to the new picture and its size during this call, even though a
    // transition was asked for.
    EXPECT_EQ(d->bgpic, BGPic(next));
    EXPECT_EQ(d->width, 8);
    EXPECT_EQ(d->height, 6);
    ASSERT_NE(oldPicture, nullptr);
    ASSERT_NE(newPicture, nullptr);
    // The old picture, layers included, scaled by one half.
    EXPECT_EQ(oldPicture->width, 8);
    EXPECT_EQ(oldPicture->height, 6);
    // At half size the red quarter shrinks from 8 x 6 to 4 x 3, covering 0..3 x 0..2, so (1, 1) is
    // red and (6, 4) is green.
    EXPECT_EQ(Pixel(oldPicture, 1, 1), kRed);
    EXPECT_EQ(Pixel(oldPicture, 6, 4), kGreen);
    EXPECT_EQ(newPicture->width, 8);
    EXPECT_EQ(Pixel(newPicture, 7, 5), kBlue);
    // The new picture is a separate bitmap from the display's working one, so freeing it below
    // leaves the display intact.
    EXPECT_NE(newPicture, d->screenBitmap);
    gfx::FreeColorBitmap(newPicture);
    gfx::FreeColorBitmap(oldPicture);
    // Give the fixture its picture back for its own clean-up.
    ObjectID first{bg->header.id, bg->header.handle};
    ASSERT_EQ(Protected([&] { err = display::ShowBGPic({.id = first, .x = 0, .y = 0}); }), 0u);
    EXPECT_EQ(err, 0u);
}

}  // namespace
}  // namespace tb::test
