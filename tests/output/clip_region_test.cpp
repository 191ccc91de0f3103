// Clip regions as script objects.
#include "gfx/bitmap.h"
#include "gfx/blit.h"
#include "scene/records/attribute_numbers.h"
#include "scene/compositor/safe_blt.h"
#include "output_fixture.h"
#include "scene/records/display.h"

namespace tb::display {}
namespace tb::layers {}

namespace tb::output::test {

using namespace tb::gfx;
using namespace tb::display;
using namespace tb::layers;
namespace {

// Takes clip regions through creation, selection and release with the script commands, then
// transforms private copies by direct calls. The command tests make a box through Box, fetch it
// through Find and compare the region, the picture's active region and the text words; a layer
// pointing at a region shows what release does while it is in use. The transform tests need
// neither a display nor commands: they hand local ClipRegion structs to TransformClipRegion and
// free each copy it returns with FreePrivateClipRegion.
class ClipRegionTest : public OutputTest {
protected:
    // A negative id is passed as nil and asks for an automatic handle, which the call answers with
    // one result; a numbered region gives no results.
    uint32_t Box(double id, double x, double y, double w, double h) {
        return Call(CmdCreateClipRegion, [&] {
            if (id < 0) Nil(); else Num(id);
            Num(kClipBox); Num(x); Num(y); Num(w); Num(h);
        });
    }
    ClipRegion* Find(int32_t id) {
        kernel::ObjectID oid{id, nullptr};
        ClipRegion* r = nullptr;
        (void)FindClipRegion(&oid, &r, 0);  // r stays null when not found
        return r;
    }
    ClipRegion* Active() const { return display->bgpic->clipRegion; }
};

TEST_F(ClipRegionTest, BoxPositionsResolveAgainstThePicture) {
    struct Case {
        double x, y, w, h;
        // Expected corner. Centring gives (640 - 100) / 2 = 270 and (480 - 100) / 2 = 190, the far
        // edges 640 - 100 = 540 and 480 - 100 = 380. An amount added to a special value is an
        // offset: 270 + 10 = 280.
        int32_t ex, ey;
    } cases[] = {
        {-100000, -100000, 100, 100, 270, 190},   // CENTER, CENTER on 640 x 480
        {-80000, -60000, 100, 100, 540, 380},     // RIGHT, BOTTOM
        {-100000 + 10, 5, 100, 100, 280, 5},
        {-50, -20, 100, 100, -50, -20},           // a plain box keeps its negative position
    };
    int id = 1;
    for (const Case& c : cases) {
        ASSERT_EQ(Box(id, c.x, c.y, c.w, c.h), 0u);
        ClipRegion* r = Find(id++);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->x, c.ex);
        EXPECT_EQ(r->y, c.ey);
        EXPECT_EQ(r->mask, nullptr);
    }
}

TEST_F(ClipRegionTest, SpecialPositionsResolveInsideTheActiveRegion) {
    // Without a reference size: the current picture (640 x 480)...
    EXPECT_EQ(ResolveX(CENTER, 16, 0, 0.0), 312);
    EXPECT_EQ(ResolveY(BOTTOM, 16, 0, 0.0), 464);
    // ...or the active clip region, from its corner.
    ASSERT_EQ(Box(1, 100, 50, 200, 100), 0u);
    ASSERT_EQ(Call(CmdSetClipRegion, [&] { Num(1); }), 0u);
    // Centred in the region: 100 + (200 - 16) / 2 = 192, not the 312 of the whole picture.
    EXPECT_EQ(ResolveX(CENTER, 16, 0, 0.0), 192);
    EXPECT_EQ(ResolveY(TOP + 3, 16, 0, 0.0), 53);
    // A reference size of its own ignores both.
    EXPECT_EQ(ResolveX(CENTER, 100, 640, 0.0), 270);
    ASSERT_EQ(Call(CmdSetClipRegion, [&] { Num(0); }), 0u);
}

TEST_F(ClipRegionTest, BoxesOutsideThePictureOrWithoutSizeAreRefused) {
    EXPECT_EQ(Box(1, -200, 0, 100, 100), ERR_WRONGUSAGE);  // wholly left
    // The last row is -100 + 100 - 1 = -1, so nothing of the box lies in the picture.
    EXPECT_EQ(Box(1, 0, -100, 100, 100), ERR_WRONGUSAGE);  // ends above
    EXPECT_EQ(Box(1, 0, 0, 0, 100), ERR_WRONGUSAGE);
    EXPECT_EQ(Box(1, 0, 0, 100, -5), ERR_WRONGUSAGE);
    EXPECT_EQ(Call(CmdCreateClipRegion, [&] { Num(1); Num(99); Num(0); Num(0); Num(1); Num(1); }),
              uint32_t(ERR_WRONGUSAGE));
    EXPECT_EQ(FirstClipRegion(), nullptr);
}

TEST_F(ClipRegionTest, SetClipRegionMovesTheTextAreaAndChecksTheBounds) {
    ASSERT_EQ(Box(1, 100, 50, 200, 100), 0u);
    ASSERT_EQ(Call(CmdSetClipRegion, [&] { Num(1); }), 0u);
    EXPECT_EQ(Active(), Find(1));
    EXPECT_EQ(TextWord(kTextCursorX), 100);
    // The cursor's x takes the region's left edge, but its y is 0 and not the region's 50.
    EXPECT_EQ(TextWord(kTextCursorY), 0);
    EXPECT_EQ(TextWord(kTextMarginLeft), 100);
    // Margins are inclusive: 100 + 200 - 1 = 299, and 640 - 1 = 639 once no region is set.
    EXPECT_EQ(TextWord(kTextMarginRight), 299);

    // Creation accepts a box that reaches 600 + 100 = 700; the picture's right edge at 640 is
    // enforced on selection, and a refused selection keeps the region set before.
    ASSERT_EQ(Box(2, 600, 0, 100, 10), 0u);  // sticks out on the right
    EXPECT_EQ(Call(CmdSetClipRegion, [&] { Num(2); }), ERR_WRONGCLIPREG);
    EXPECT_EQ(Active(), Find(1));

    ASSERT_EQ(Call(CmdSetClipRegion, [&] { Num(-1); }), 0u);
    EXPECT_EQ(Active(), nullptr);
    EXPECT_EQ(TextWord(kTextMarginRight), 639);

    display->output.outputType = kOutMask;
    EXPECT_EQ(Call(CmdSetClipRegion, [&] { Num(1); }), ERR_WRONGUSAGE);
    // The output type is checked before the region is looked up: 9 does not exist, yet the error
    // is the same as for region 1.
    EXPECT_EQ(Call(CmdSetClipRegion, [&] { Num(9); }), ERR_WRONGUSAGE);
    display->output.outputType = kOutDisplay;
    EXPECT_EQ(Call(CmdSetClipRegion, [&] { Num(9); }), ERR_FINDCLIPREGION);
    EXPECT_EQ(tb::GetErrorNumArg(), 9);
}

TEST_F(ClipRegionTest, AutomaticHandlesAndReplacementById) {
    ASSERT_EQ(Box(-1, 0, 0, 10, 10), 1u);
    void* h = lastPointer;
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(Call(CmdGetAttribute, [&] { Num(kernel::OBJ_CLIPREGION); Ptr(h); Num(ATTRWIDTH); }), 1u);
    EXPECT_EQ(Result(), 10);
    // The same number again replaces the region.
    ASSERT_EQ(Box(3, 0, 0, 10, 10), 0u);
    ASSERT_EQ(Box(3, 5, 6, 20, 30), 0u);
    // The automatic region and number 3; the second Box call with 3 added none.
    EXPECT_EQ(kernel::CountObjectsOfType(kernel::OBJ_CLIPREGION), 2u);
    EXPECT_EQ(Find(3)->width, 20);
    ASSERT_EQ(Call(CmdFreeClipRegion, [&] { Ptr(h); }), 0u);
    EXPECT_EQ(Call(CmdFreeClipRegion, [&] { Ptr(h); }), ERR_FINDARRAY);
}

TEST_F(ClipRegionTest, FreeingARegionALayerUsesOrphansIt) {
    ASSERT_EQ(Box(4, 0, 0, 10, 10), 0u);
    ClipRegion* r = Find(4);
    ASSERT_EQ(Call(CmdSetClipRegion, [&] { Num(4); }), 0u);
    // A layer of the display's picture is drawn through the region.
    layers::tbLayer* layer = AddLayer(display->bgpic, kernel::OBJ_BRUSH, MakeBrush(RecordTest::Num(8)));
    layer->original->clipRegion = r;
    // Releases the number and the active selection, but the record stays allocated as an orphan
    // while the layer points at it. That is why r can still be read below.
    ASSERT_EQ(Call(CmdFreeClipRegion, [&] { Num(4); }), 0u);
    EXPECT_EQ(Active(), nullptr);
    EXPECT_EQ(Find(4), nullptr);
    EXPECT_EQ(r->orphaned, 1);
    EXPECT_EQ(FirstClipRegion(), r);
    FreeOrphanedClipRegions();
    EXPECT_EQ(FirstClipRegion(), r);  // still used
    // Dropping the last reference is what lets the next sweep free the region; r must not be used
    // after that.
    layer->original->clipRegion = nullptr;
    FreeOrphanedClipRegions();
    EXPECT_EQ(FirstClipRegion(), nullptr);
    RemoveLayer(layer);
}

TEST_F(ClipRegionTest, ClosingTheLibraryTakesTheRegionsOffTheLayers) {
    ASSERT_EQ(Box(4, 0, 0, 10, 10), 0u);
    layers::tbLayer* layer = AddLayer(display->bgpic, kernel::OBJ_BRUSH, MakeBrush(RecordTest::Num(8)));
    layer->original->clipRegion = Find(4);
    // Clears the layer's pointer itself instead of leaving an orphan, so the layer does not keep
    // the address of a freed region.
    FreeAllClipRegions();
    EXPECT_EQ(FirstClipRegion(), nullptr);
    EXPECT_EQ(layer->original->clipRegion, nullptr);
    RemoveLayer(layer);
}

TEST_F(ClipRegionTest, ShapeCopiesTheBrushMaskAndCropsANegativeOrigin) {
    image::BrushNode* brush = nullptr;
    MakeBrush(RecordTest::Num(5), 0xFF0000, 32, 16, &brush);
    ASSERT_NE(brush, nullptr);
    brush->mask = AllocMask(nullptr, 32, 16, true, nullptr, 0);
    ASSERT_NE(brush->mask, nullptr);
    FillMaskRect(brush->mask, 8, 0, 8, 16, MASKVISIBLE);  // columns 8..15 visible
    EXPECT_EQ(Call(CmdCreateClipRegion, [&] { Num(1); Num(kClipShape); Num(6); Num(0); Num(0); }),
              uint32_t(ERR_FINDBRUSH));
    // An x of -8 cuts eight columns off: 32 - 8 = 24 remain, and the visible columns 8 to 15 of
    // the brush become 0 to 7 of the region.
    ASSERT_EQ(Call(CmdCreateClipRegion, [&] { Num(1); Num(kClipShape); Num(5); Num(-8); Num(0); }), 0u);
    ClipRegion* r = Find(1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->x, 0);
    EXPECT_EQ(r->width, 24);
    EXPECT_EQ(r->height, 16);
    ASSERT_NE(r->mask, nullptr);
    EXPECT_NE(r->mask, brush->mask);
    EXPECT_EQ(ReadBitmapPixel(r->mask, 0, 3, true), 1u);
    EXPECT_EQ(ReadBitmapPixel(r->mask, 8, 3, true), 0u);
    EXPECT_GE(BlitWorkPlaneSize(), 240000u);

    // A brush without a mask cannot shape one.
    MakeBrush(RecordTest::Num(6), 0xFF0000, 32, 16);
    EXPECT_EQ(Call(CmdCreateClipRegion, [&] { Num(2); Num(kClipShape); Num(6); Num(0); Num(0); }),
              uint32_t(ERR_NOMASKBRUSH));
}

}  // namespace
}  // namespace tb::output::test

namespace tb::output::test {
namespace {

// Layers' private copies of regions under their matrices.
using TransformClipRegionTest = ::testing::Test;

TEST_F(TransformClipRegionTest, PlainBoxesUnderDiagonalAndRotatingMatrices) {
    ClipRegion box;
    box.x = 10, box.y = 20, box.width = 30, box.height = 40;
    const double scale[4] = {2.0, 0.0, 0.0, 0.5};
    // Position and size are both multiplied: x 10 * 2 = 20, y 20 * 0.5 = 10, width 30 * 2 = 60,
    // height 40 * 0.5 = 20.
    ClipRegion* scaled = TransformClipRegion(&box, scale, scale, 0, 0, 0.0, 0.0);
    ASSERT_NE(scaled, nullptr);
    EXPECT_EQ(scaled->isPrivate, 1);
    EXPECT_EQ(scaled->x, 20);
    EXPECT_EQ(scaled->y, 10);
    EXPECT_EQ(scaled->width, 60);
    EXPECT_EQ(scaled->height, 20);
    EXPECT_EQ(scaled->mask, nullptr);
    FreePrivateClipRegion(scaled);

    // A quarter turn: the copy is a shape of the turned size, filled.
    box.x = 60;  // turned about its corner it still lies right of 0
    const double turn[4] = {0.0, 1.0, -1.0, 0.0};
    ClipRegion* turned = TransformClipRegion(&box, turn, turn, 0, 0, 0.0, 0.0);
    ASSERT_NE(turned, nullptr);
    EXPECT_EQ(turned->width, 40);
    EXPECT_EQ(turned->height, 30);
    ASSERT_NE(turned->mask, nullptr);
    // The turn sends the 40 rows to columns -39 to 0 from the corner, so the left edge is 60 - 39
    // = 21.
    EXPECT_EQ(turned->x, 21);
    EXPECT_EQ(ReadBitmapPixel(turned->mask, 20, 15, true), 1u);
    FreePrivateClipRegion(turned);

    // Moved left of the picture, the shape is cropped.
    box.x = 10;
    ClipRegion* cropped = TransformClipRegion(&box, turn, turn, 0, 0, 0.0, 0.0);
    ASSERT_NE(cropped, nullptr);
    EXPECT_EQ(cropped->x, 0);
    // The left edge would be 10 - 39 = -29; the 29 columns left of 0 are cut and 40 - 29 = 11
    // remain.
    EXPECT_EQ(cropped->width, 11);
    FreePrivateClipRegion(cropped);
}

TEST_F(TransformClipRegionTest, ShapedRegionsGoThroughThePlaneTransform) {
    ClipRegion shaped;
    shaped.x = 4, shaped.y = 4, shaped.width = 16, shaped.height = 8;
    shaped.mask = AllocMask(nullptr, 16, 8, true, nullptr, 0);
    FillMaskRect(shaped.mask, 0, 0, 4, 8, MASKVISIBLE);
    const double identity[4] = {1.0, 0.0, 0.0, 1.0};
    ClipRegion* copy = TransformClipRegion(&shaped, identity, identity, 0, 0, 0.0, 0.0);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->mask, nullptr);
    EXPECT_NE(copy->mask, shaped.mask);
    EXPECT_EQ(copy->width, 16);
    EXPECT_EQ(ReadBitmapPixel(copy->mask, 3, 5, true), 1u);
    // The edge between visible and hidden stays between columns 3 and 4; doubling the width below
    // moves it between 7 and 8.
    EXPECT_EQ(ReadBitmapPixel(copy->mask, 4, 5, true), 0u);
    FreePrivateClipRegion(copy);

    // Doubled in width: the shape goes along.
    const double stretch[4] = {2.0, 0.0, 0.0, 1.0};
    copy = TransformClipRegion(&shaped, stretch, stretch, 0, 0, 0.0, 0.0);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->mask, nullptr);
    EXPECT_EQ(copy->width, 32);
    EXPECT_EQ(copy->height, 8);
    EXPECT_EQ(ReadBitmapPixel(copy->mask, 7, 5, true), 1u);
    EXPECT_EQ(ReadBitmapPixel(copy->mask, 8, 5, true), 0u);
    FreePrivateClipRegion(copy);

    // Plain boxes are scaled without a mask.
    ClipRegion box;
    box.width = 10, box.height = 10;
    ClipRegion* plain = TransformClipRegion(&box, stretch, stretch, 0, 0, 0.0, 0.0);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->width, 20);
    FreePrivateClipRegion(plain);
    // The copies had masks of their own, so this one is still the test's to free.
    FreeMask(shaped.mask);
}

}  // namespace
}  // namespace tb::output::test
