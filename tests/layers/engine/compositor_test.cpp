// The compositor: small layer stacks recomposed and checked pixel by pixel,
// refusals, the fast refresh and the refresh of a removed layer's area.
#include "layers/engine/engine_fixture.h"

namespace tb::test {
namespace {

using namespace layers;

// Red covers columns and rows 2 to 5, blue 4 to 7, so the layer added later wins where both lie,
// at (4,4). The points (5,2) and (6,2) sit on either side of red's right edge, in a row above
// blue, and would show a rectangle that is one pixel too wide.
TEST_F(EngineTest, OpaqueStackDrawsBottomToTop) {
    ObjectID red = MakeBrush(Num(1), kRed, 4, 4), blue = MakeBrush(Num(2), kBlue, 4, 4);
    BrushLayer(red, 2, 2);
    BrushLayer(blue, 4, 4);
    Compose();
    EXPECT_EQ(At(0, 0), kGreen);
    EXPECT_EQ(At(2, 2), kRed);
    EXPECT_EQ(At(3, 3), kRed);
    EXPECT_EQ(At(4, 4), kBlue);
    EXPECT_EQ(At(5, 2), kRed);
    EXPECT_EQ(At(7, 7), kBlue);
    EXPECT_EQ(At(8, 8), kGreen);
    EXPECT_EQ(At(6, 2), kGreen);
}

TEST_F(EngineTest, MaskedAndTransparentLayers) {
    image::BrushNode* b = nullptr;
    ObjectID red = MakeBrush(Num(1), kRed, 4, 4, &b);
    // The fresh mask lets nothing through until bits are set, so the red brush shows in column 0
    // and the picture stays visible in columns 1 to 3.
    b->mask = gfx::AllocMask(nullptr, 4, 4, true, nullptr, 0);
    for (int y = 0; y < 4; ++y) gfx::SetBitmapPixel(b->mask, 0, y, 0, true);  // only column 0 visible
    BrushLayer(red, 0, 0);
    tbLayer* faint = BrushLayer(MakeBrush(Num(2), 0x000000, 4, 4), 8, 0);
    // Transparency runs against opacity: 128 gives level 255 - 128 = 127. Black at that level
    // leaves green at about 255 * 128 / 255 = 128, with a tolerance of 2 for rounding.
    faint->transparency = 128;
    Compose();
    EXPECT_EQ(At(0, 1), kRed);
    EXPECT_EQ(At(1, 1), kGreen);
    // Black at level 127 over green: green is roughly halved, nothing else.
    const uint32_t mixed = At(9, 1);
    EXPECT_EQ(Channel(mixed, 16), 0);
    EXPECT_NEAR(Channel(mixed, 8), 128, 2);
    EXPECT_EQ(Channel(mixed, 0), 0);
    // At 255 the level is 0, so the layer is still in the list but adds nothing to the picture.
    faint->transparency = 255;
    Compose();
    EXPECT_EQ(At(9, 1), kGreen);
}

// The four layers share one brush and differ in a single field each, so a missing red square can
// only come from that field. The last layer is left as it is and proves that the brush does draw.
TEST_F(EngineTest, HiddenDeferredAndRemovedLayersAreNotDrawn) {
    ObjectID red = MakeBrush(Num(1), kRed, 2, 2);
    BrushLayer(red, 0, 0)->hidden = 1;
    BrushLayer(red, 4, 0)->deferred = 1;
    BrushLayer(red, 8, 0)->type = LAYER_NOOBJECT;
    BrushLayer(red, 12, 0);
    Compose();
    for (int x : {0, 4, 8}) EXPECT_EQ(At(x, 0), kGreen) << x;
    EXPECT_EQ(At(12, 0), kRed);
}

// The image covers 4 to 7 on both axes, so a border of size 1 is the ring at 3 and 8, and 2 and 9
// stay green. The border lies outside the image and widens the bounds from 4 to 1 + 4 + 1 = 6.
TEST_F(EngineTest, BorderSurroundsTheImageAtItsOpacity) {
    tbLayer* layer = BrushLayer(MakeBrush(Num(1), kRed, 4, 4), 4, 4);
    layer->borderOn = 1;
    layer->borderSize = 1;
    layer->borderColor = kWhite;
    Compose();
    EXPECT_EQ(At(3, 3), kWhite);
    EXPECT_EQ(At(8, 8), kWhite);
    EXPECT_EQ(At(3, 6), kWhite);
    EXPECT_EQ(At(4, 4), kRed);
    EXPECT_EQ(At(2, 2), kGreen);
    EXPECT_EQ(At(9, 9), kGreen);
    int32_t x, y, w, h;
    GetLayerBounds(layer, layer->shown, &x, &y, &w, &h);
    EXPECT_EQ((std::vector<int32_t>{x, y, w, h}), (std::vector<int32_t>{3, 3, 6, 6}));

    // A colour with top byte 128 draws the border at opacity 127.
    FreeLayerBorderCache(layer);
    layer->borderColor = 0x80000000u;
    Compose();
    EXPECT_NEAR(Channel(At(3, 3), 8), 128, 2);
    EXPECT_EQ(At(4, 4), kRed);
}

TEST_F(EngineTest, ShadowIsOffsetByDirectionAndDrawnBelowTheImage) {
    tbLayer* layer = BrushLayer(MakeBrush(Num(1), kRed, 4, 4), 4, 4);
    // The shadow fields are set directly on the layer, which passes by the checks that
    // SetLayerShadowAt makes on such values.
    layer->shadowOn = 1;
    layer->shadowColor = kBlack;
    layer->shadowSize = 3;
    layer->shadowDir = 1;  // north-east: up and right
    layer->shadowRadius = 1.0;
    layer->shadowSigma = 0.5;
    int32_t x, y, w, h;
    GetShadowRect(layer, layer->shown, &x, &y, &w, &h);
    // The shadow is the image box widened by the radius on each side, 1 + 4 + 1 = 6, then moved by
    // the shadow size: 3 to the right and 3 up. That gives x = 6 and y = 0.
    EXPECT_EQ((std::vector<int32_t>{x, y, w, h}), (std::vector<int32_t>{4 - 1 + 3, 4 - 1 - 3, 6, 6}));
    Compose();
    EXPECT_EQ(At(4, 4), kRed);  // the image covers its own shadow
    // Inside the shadow, away from its blurred edge and from the image.
    EXPECT_LT(Channel(At(8, 2), 8), 64);
    EXPECT_EQ(At(1, 10), kGreen);
    GetLayerBounds(layer, layer->shown, &x, &y, &w, &h);
    // The bounds join the image at 4 to 7 with the shadow at columns 6 to 11 and rows 0 to 5.
    // Together they span columns 4 to 11 and rows 0 to 7, which is 8 by 8.
    EXPECT_EQ((std::vector<int32_t>{x, y, w, h}), (std::vector<int32_t>{4, 0, 8, 8}));
}

TEST_F(EngineTest, ClipRegionConfinesTheLayer) {
    display::ClipRegion region;
    region.x = 5;
    region.y = 5;
    region.width = 2;
    region.height = 2;
    tbLayer* layer = BrushLayer(MakeBrush(Num(1), kRed, 6, 6), 3, 3);
    // The frame holds a plain pointer to a region on this test's stack, so later changes to the
    // region take effect at the next Compose without touching the layer.
    layer->original->clipRegion = &region;
    Compose();
    EXPECT_EQ(At(4, 4), kGreen);
    EXPECT_EQ(At(5, 5), kRed);
    EXPECT_EQ(At(6, 6), kRed);
    EXPECT_EQ(At(7, 7), kGreen);
    // A shaped region: only its set bits let the layer through.
    region.mask = gfx::AllocMask(nullptr, 2, 2, true, nullptr, 0);
    // Mask bits count from the region's own corner, not the picture's: bit (1,1) of a region at
    // (5,5) is picture pixel (6,6).
    gfx::SetBitmapPixel(region.mask, 1, 1, 0, true);
    Compose();
    EXPECT_EQ(At(5, 5), kGreen);
    EXPECT_EQ(At(6, 6), kRed);
    // A layer that is both shaped and translucent must honour both: (5,5) stays fully masked,
    // while (6,6) becomes a mix that is neither pure red nor pure green.
    layer->transparency = 128;
    Compose();
    EXPECT_EQ(At(5, 5), kGreen);
    EXPECT_NE(At(6, 6), kRed);
    EXPECT_NE(At(6, 6), kGreen);
    gfx::FreeMask(region.mask);
    // The region goes out of scope when the test ends, but the layers are freed later, in
    // TearDown. The frame must let go of the pointer first.
    layer->original->clipRegion = nullptr;
}

TEST_F(EngineTest, RedrawRectRefusalsLeaveTheDestination) {
    BrushLayer(MakeBrush(Num(1), kRed, 4, 4), 0, 0);
    struct Case {
        int32_t x, y, w, h;
        bool dst;
        const char* message;
    } cases[] = {
        {0, 0, 0, 4, true, "ERROR! REDRAW CALLED WITH WIDTH/HEIGHT <= 0\n"},
        {-1, 0, 4, 4, true, "ERROR! REDRAW CALLED WITH NEGATIVE X/Y COORDINATES\n"},
        {0, 0, 4, 4, false, "ERROR! REDRAW CALLED WITHOUT DSTBM\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        // The third case passes a null destination with a valid rectangle, so the refusal can only
        // be about the bitmap. In each case the fixture's fill colour 0x123456 at (1,1) shows that
        // nothing was drawn, since a redraw would have left red there.
        RedrawRect(d, bg, c.dst ? d->composeBitmap : nullptr, c.x, c.y, c.w, c.h, 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        EXPECT_EQ(At(1, 1), 0x123456u);
    }
    // A rectangle reaching past the picture is cut to it.
    RedrawRect(d, bg, d->composeBitmap, 10, 8, 100, 100, 0);
    EXPECT_EQ(At(15, 11), kGreen);
    EXPECT_EQ(At(9, 7), 0x123456u);
}

TEST_F(EngineTest, RefreshDisplayRectPresentsOnlyInsideThePicture) {
    BrushLayer(MakeBrush(Num(1), kRed, 4, 4), 0, 0);
    // Column 16 is the first one past the picture, so nothing is left of this rectangle after
    // clipping and the window keeps its fill colour.
    RefreshDisplayRect(16, 0, 4, 4);
    EXPECT_EQ(Shown(0, 0), 0x123456u);
    // The part left of and above the picture is cut off, not shifted: -2 to 1 becomes 0 to 1, so
    // (2,2) must stay untouched.
    RefreshDisplayRect(-2, -2, 4, 4);
    EXPECT_EQ(Shown(0, 0), kRed);
    EXPECT_EQ(Shown(1, 1), kRed);
    EXPECT_EQ(Shown(2, 2), 0x123456u);
}

// The fast refresh must not draw over the shadow of a layer above whose
// image does not overlap.
TEST_F(EngineTest, FastRefreshKeepsAHigherLayersShadow) {
    image::BrushNode* b = nullptr;
    tbLayer* low = BrushLayer(MakeBrush(Num(1), kRed, 4, 4, &b), 0, 0);
    tbLayer* high = BrushLayer(MakeBrush(Num(2), kBlue, 4, 4), 6, 6);
    high->shadowOn = 1;
    high->shadowColor = kBlack;
    high->shadowSize = 4;
    // With size 4 and radius 1 the shadow starts at 6 - 1 - 4 = 1 and is 6 wide, so it covers 1 to
    // 6 on both axes. It darkens (3,3) of the low layer but leaves (0,0) free, although the images
    // themselves, at 0 to 3 and 6 to 9, never meet.
    high->shadowDir = 7;  // north-west, over the low layer
    high->shadowRadius = 1.0;
    high->shadowSigma = 0.5;
    RefreshDisplayRect(0, 0, W, H);
    const uint32_t shadowed = Shown(3, 3);
    EXPECT_NE(shadowed, kRed);
    EXPECT_EQ(IsLayerUncovered(bg, low), 0);
    // Painting into the brush's own bitmap changes what the low layer shows without telling the
    // compositor. The refresh that follows has to pick up the new pixels.
    gfx::FillBitmapRect(b->bitmap, 0, 0, 4, 4, kWhite);
    RefreshLayer(low, true);
    EXPECT_EQ(Shown(0, 0), kWhite);
    // Equality with the composed bitmap shows that the refresh went through composition here.
    // Presenting the image directly would have put plain white over the shadow.
    EXPECT_EQ(Shown(3, 3), Pixel(d->composeBitmap, 3, 3));
    EXPECT_NE(Shown(3, 3), kWhite);

    // Uncovered: the fast path presents the image itself.
    high->hidden = 1;
    EXPECT_EQ(IsLayerUncovered(bg, low), 1);
    gfx::FillBitmapRect(b->bitmap, 0, 0, 4, 4, kRed);
    RefreshLayer(low, true);
    EXPECT_EQ(Shown(3, 3), kRed);
}

TEST_F(EngineTest, FastRefreshWithShapedClipMarksTheRectangle) {
    display::ClipRegion region;
    region.width = W;
    region.height = H;
    region.mask = gfx::AllocMask(nullptr, W, H, true, nullptr, 0);
    // With every bit cleared, the region covers the whole picture and yet lets no pixel of the
    // layer through.
    gfx::FillMaskRect(region.mask, 0, 0, W, H, 0);
    tbLayer* layer = BrushLayer(MakeBrush(Num(1), kRed, 4, 4), 0, 0);
    layer->original->clipRegion = &region;
    // With this output type the refresh is recorded in the display's list and the window stays as
    // it was. The four free slots give the entry room without growing the list.
    d->output.outputType = display::kOutputBGPic;
    d->refreshList.rects = static_cast<DirtyRect*>(std::calloc(4, sizeof(DirtyRect)));
    d->refreshList.capacity = 4;
    RefreshLayer(layer, true);
    ASSERT_EQ(d->refreshList.count, 1);
    // Entries hold inclusive corners, so a layer 4 wide at column 0 ends at x2 = 3.
    EXPECT_EQ(d->refreshList.rects[0].x2, 3);
    EXPECT_EQ(Shown(0, 0), 0x123456u);
    layer->original->clipRegion = nullptr;
    gfx::FreeMask(region.mask);
}

}  // namespace
}  // namespace tb::test

namespace tb::test {
namespace {

using namespace layers;

// Every pixel of a small stack against a reference model: an opaque layer,
// a masked one, one with an alpha channel at a transparency, and one cut by
// a clip region, overlapping each other.
TEST_F(EngineTest, StackMatchesAReferenceModelEverywhere) {
    image::BrushNode* masked = nullptr;
    image::BrushNode* soft = nullptr;
    ObjectID red = MakeBrush(Num(1), kRed, 6, 5);
    ObjectID blue = MakeBrush(Num(2), kBlue, 5, 5, &masked);
    ObjectID white = MakeBrush(Num(3), kWhite, 4, 6, &soft);
    ObjectID black = MakeBrush(Num(4), kBlack, 5, 3);
    masked->mask = gfx::AllocMask(nullptr, 5, 5, true, nullptr, 0);
    soft->alpha = gfx::AllocAlphaChannel(4, 6, true, nullptr, 0);
    // A checkerboard puts set and cleared bits next to each other everywhere, so a mask read with
    // an offset of one pixel shows up as wrong colours across the whole overlap.
    auto maskBit = [](int x, int y) { return (x + y) % 2 == 0; };
    // The alpha values are either 0 or 255, so the reference needs no blending and can ask for
    // exact colours.
    auto alphaOf = [](int x, int y) { return uint8_t(x < 2 ? 255 : (y < 3 ? 0 : 255)); };
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            if (maskBit(x, y)) gfx::SetBitmapPixel(masked->mask, x, y, 0, true);
    {
        gfx::LockInfo li;
        ASSERT_TRUE(gfx::LockBitmapPixels(soft->alpha, 0, &li));
        // Rows are modulo entries apart, which need not equal the width of 4, so the index has to
        // use the modulo from the lock.
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 4; ++x) li.pixels[size_t(y) * li.modulo + size_t(x)] = alphaOf(x, y);
        gfx::UnlockBitmapPixels(&li);
    }
    BrushLayer(red, 1, 1);
    BrushLayer(blue, 4, 3);
    BrushLayer(white, 7, 2);
    tbLayer* cut = BrushLayer(black, 9, 6);
    display::ClipRegion region;
    region.x = 10, region.y = 7, region.width = 3, region.height = 5;
    cut->original->clipRegion = &region;
    Compose();
    auto inside = [](int x, int y, int l, int t, int w, int h) { return x >= l && y >= t && x < l + w && y < t + h; };
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            // The tests run in stacking order and each match overwrites the one before, as
            // painting does. At (10,7) white and then black match, so black is wanted; at (9,6)
            // black's rectangle matches but the clip region does not, so white stays.
            uint32_t want = kGreen;
            if (inside(x, y, 1, 1, 6, 5)) want = kRed;
            // Mask and alpha are looked up relative to their layer's corner. Picture pixel (5,4)
            // is mask position (1,1), an even sum, so blue; (5,3) is (1,0), so the red below
            // shows.
            if (inside(x, y, 4, 3, 5, 5) && maskBit(x - 4, y - 3)) want = kBlue;
            if (inside(x, y, 7, 2, 4, 6) && alphaOf(x - 7, y - 2) == 255) want = kWhite;
            if (inside(x, y, 9, 6, 5, 3) && inside(x, y, 10, 7, 3, 5)) want = kBlack;
            EXPECT_EQ(At(x, y), want) << x << "," << y;
        }
    }
    cut->original->clipRegion = nullptr;
}

}  // namespace
}  // namespace tb::test
