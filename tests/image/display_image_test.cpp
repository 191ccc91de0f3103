// Putting brushes and BGPic parts on the output: placement with the anchor,
// parts and their bounds, transforms, transparency, drawing into a selected
// brush or mask, and layers.
#include <cstdlib>

#include "scene/redirect/redirect.h"
#include "scene/pictures/planes.h"
#include "scene/put/display_image.h"
#include "kernel/args.h"
#include "layers/engine/engine_fixture.h"
#include "scene/layering/layer_engine.h"
#include "scene/layering/layer_output.h"
#include "scene/layers/video_hooks.h"
#include "libs/brush/brush_bindings.h"
#include "vm/auxlib.h"

namespace tb::test {
namespace {

using libs::CmdDisplayBrush;
using libs::CmdDisplayBrushPart;

// Drawn counts whatever differs from this colour, so a brush pixel of the same green would go
// unnoticed. The blending tests also read its green channel to see how much of the background
// shines through.
constexpr uint32_t kBackground = 0x00FF00;

// A current 32 x 24 display with layers off; drawing lands in its window
// bitmap (screenBitmap).
class DisplayImageTest : public RecordTest {
protected:
    void SetUp() override {
        RecordTest::SetUp();
        layers::ResetDisplayTagTemplates();
        d = MakeDisplay(Num(1), true);
        d->output.outputType = display::kOutputDisplay;
        d->screenBitmap = gfx::AllocColorBitmap(W, H, 0, nullptr);
        // The picture gets the size of the window bitmap, so a position means the same in both,
        // and 32 is the first column outside either.
        ASSERT_EQ(image::ResizeBGPic(d->bgpic, W, H, 0), 0u);
        Clear();
        display::Displays().outputBGPic = d->bgpic;
    }
    void TearDown() override {
        // The output picture is process-wide state, so it is reset before the base class takes its
        // records down.
        display::Displays().outputBGPic = nullptr;
        RecordTest::TearDown();
    }
    void Clear() { gfx::FillBitmapRect(d->screenBitmap, 0, 0, W, H, kBackground); }
    uint32_t At(int32_t x, int32_t y) { return Pixel(d->screenBitmap, x, y); }
    // The bounding box of pixels that differ from the background.
    struct Box {
        // The default is the empty box. A width of 0 is how the tests say that nothing was drawn.
        int32_t x = -1, y = -1, w = 0, h = 0;
    };
    // The limits start inside out and close in on each differing pixel. A 6 x 4 brush at (10, 5)
    // gives x1 = 10 and x2 = 15, so the width is 15 - 10 + 1 = 6. Holes inside the box are not
    // noticed, which is why tests also look at single pixels.
    Box Drawn() {
        int32_t x1 = W, y1 = H, x2 = -1, y2 = -1;
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x)
                if (At(x, y) != kBackground) {
                    x1 = std::min(x1, x), y1 = std::min(y1, y);
                    x2 = std::max(x2, x), y2 = std::max(y2, y);
                }
        // x2 is still -1 when no pixel differed. Without this return the width would come out as
        // -1 - 32 + 1 = -32.
        if (x2 < 0) return {};
        return {x1, y1, x2 - x1 + 1, y2 - y1 + 1};
    }
    // Pushes a table of number fields.
    void PushTags(std::initializer_list<std::pair<const char*, double>> fields) {
        // SetTable takes the key and value off the stack, so after each round the table is on top
        // again and ends up as the next argument.
        vm::NewTable(L);
        for (const auto& [key, value] : fields) {
            vm::PushString(L, key);
            vm::PushNumber(L, value);
            vm::SetTable(L, -3);
        }
    }
    // Returns the error code of the command. With no fields the tags argument is left out
    // altogether, unless withTags asks for an empty table.
    uint32_t Show(ObjectID id, int32_t x, int32_t y, std::initializer_list<std::pair<const char*, double>> tags = {},
                   bool withTags = false) {
        return Call(CmdDisplayBrush, [&] {
            PushID(id);
            vm::PushNumber(L, x);
            vm::PushNumber(L, y);
            if (withTags || tags.size()) PushTags(tags);
        });
    }
    // The arguments go in the order of the script command: position in the brush, position on the
    // output, then size.
    uint32_t Part(ObjectID id, int32_t sx, int32_t sy, int32_t x, int32_t y, int32_t w, int32_t h) {
        return Call(CmdDisplayBrushPart, [&] {
            PushID(id);
            for (int32_t v : {sx, sy, x, y, w, h}) vm::PushNumber(L, v);
        });
    }
    // An id with a handle is passed as that pointer, and otherwise as its number, the two forms in
    // which a script can name an object.
    void PushID(ObjectID id) {
        if (id.handle)
            vm::PushPointer(L, id.handle);
        else
            vm::PushNumber(L, id.id);
    }

    static constexpr int32_t W = 32, H = 24;
    display::DisplayRecord* d = nullptr;
};

TEST_F(DisplayImageTest, TopLeftCornerOrAnchorAtThePosition) {
    MakeBrush(Num(1), kRed, 6, 4);
    ASSERT_EQ(Show(Num(1), 10, 5), 0u);
    Box b = Drawn();
    EXPECT_EQ(b.x, 10);
    EXPECT_EQ(b.y, 5);
    EXPECT_EQ(b.w, 6);
    EXPECT_EQ(b.h, 4);
    EXPECT_EQ(At(10, 5), kRed);

    Clear();
    // The anchor is a fraction of the size, taken off the position: 10 - 0.5 * 6 = 7 and 5 - 0.5 *
    // 4 = 3.
    ASSERT_EQ(Show(Num(1), 10, 5, {{"anchorx", 0.5}, {"anchory", 0.5}}), 0u);
    b = Drawn();
    EXPECT_EQ(b.x, 7) << "the centre lands on (10, 5)";
    EXPECT_EQ(b.y, 3);
    EXPECT_EQ(b.w, 6);

    Clear();
    // At 1.0 the whole size comes off: 10 - 6 = 4 and 5 - 4 = 1.
    ASSERT_EQ(Show(Num(1), 10, 5, {{"anchorx", 1.0}, {"anchory", 1.0}}), 0u);
    b = Drawn();
    EXPECT_EQ(b.x, 4);
    EXPECT_EQ(b.y, 1);

    Clear();
    // Only columns 29 to 31 and rows 22 and 23 lie on the 32 x 24 bitmap, which leaves 3 x 2
    // pixels and is no error.
    ASSERT_EQ(Show(Num(1), 29, 22), 0u) << "cut at the picture's edge";
    b = Drawn();
    EXPECT_EQ(b.w, 3);
    EXPECT_EQ(b.h, 2);

    // A hidden tag has no effect with layers off.
    Clear();
    ASSERT_EQ(Show(Num(1), 0, 0, {{"hidden", 1}}), 0u);
    EXPECT_EQ(At(0, 0), kRed);
}

TEST_F(DisplayImageTest, ArgumentAndLookupErrors) {
    MakeBrush(Num(1), kRed, 6, 4);
    EXPECT_EQ(Show(Num(9), 0, 0), ERR_FINDBRUSH);
    // Only the id and x are given, so y is missing.
    EXPECT_EQ(Call(CmdDisplayBrush, [&] {
                  vm::PushNumber(L, 1);
                  vm::PushNumber(L, 0);
              }),
              uint32_t(ERR_MISSINGPARAMTR));
    EXPECT_EQ(Call(CmdDisplayBrush,
                   [&] {
                       for (int i = 0; i < 3; ++i) vm::PushNumber(L, 1);
                       vm::PushNumber(L, 7);
                   }),
              uint32_t(ERR_TABEXPECTED))
        << "the tags must be a table";
    // Anchors run from 0 to 1. The value 1.0 was accepted in the test above, 1.5 is refused.
    EXPECT_EQ(Show(Num(1), 0, 0, {{"anchorx", 1.5}}), ERR_WRONGUSAGE);
    // The bitmap is not cleared between the calls, so this one look covers all of them.
    EXPECT_EQ(Drawn().w, 0) << "nothing drawn on any error";
}

TEST_F(DisplayImageTest, BrushPartsAndTheirBounds) {
    image::BrushNode* node = nullptr;
    MakeBrush(Num(1), kRed, 6, 4, &node);
    // The colour tells where a part was read from: a part that starts at column 3 must show blue
    // at its first pixel, while one wrongly read from column 0 would show red.
    gfx::FillBitmapRect(node->bitmap, 3, 0, 3, 4, kBlue);  // right half blue

    // The start must lie inside the 6 x 4 brush, so column 6 and row 4 are out of range, while a
    // size that reaches too far is merely cut. From (3, 1) a 10 x 10 part keeps 6 - 3 = 3 columns
    // and 4 - 1 = 3 rows. Negative starts and sizes below 1 have error codes of their own.
    struct Case {
        int32_t sx, sy, w, h;
        uint32_t expected;
        int32_t drawnW, drawnH;
    } cases[] = {
        {3, 0, 3, 4, 0, 3, 4},
        {3, 1, 10, 10, 0, 3, 3},  // cut to what is left of the brush
        {6, 0, 1, 1, ERR_COORDSRANGE, 0, 0},
        {0, 4, 1, 1, ERR_COORDSRANGE, 0, 0},
        {-1, 0, 2, 2, ERR_NEGCOORDS, 0, 0},
        {0, 0, 0, 2, ERR_BADDIMENSIONS, 0, 0},
        {0, 0, 2, -1, ERR_BADDIMENSIONS, 0, 0},
    };
    for (const Case& c : cases) {
        Clear();
        EXPECT_EQ(Part(Num(1), c.sx, c.sy, 2, 2, c.w, c.h), c.expected) << c.sx << "," << c.sy;
        const Box b = Drawn();
        EXPECT_EQ(b.w, c.drawnW) << c.sx << "," << c.sy;
        EXPECT_EQ(b.h, c.drawnH) << c.sx << "," << c.sy;
        // An empty box has no position to compare, so this is checked only for parts that were
        // drawn.
        if (!c.expected) {
            EXPECT_EQ(b.x, 2);
            EXPECT_EQ(At(2, 2), kBlue);
        }
    }
    node->kind = 1;  // a vector brush has no parts
    // Only the kind was changed and the bitmap is still there, so the refusal comes from the kind
    // alone, and drawing the brush whole still works.
    EXPECT_EQ(Part(Num(1), 0, 0, 0, 0, 2, 2), ERR_BRUSHTYPE);
    EXPECT_EQ(Show(Num(1), 0, 0), 0u) << "but is drawn whole";
}

TEST_F(DisplayImageTest, TransformsThroughTheTags) {
    image::BrushNode* node = nullptr;
    MakeBrush(Num(1), kRed, 6, 4, &node);
    gfx::SetBitmapPixel(node->bitmap, 0, 0, kBlue, false);

    // Without an anchor the top left corner stays at the position, and the size becomes 6 * 2 by 4
    // * 2.
    ASSERT_EQ(Show(Num(1), 4, 4, {{"scalex", 2}, {"scaley", 2}}), 0u);
    Box b = Drawn();
    EXPECT_EQ(b.x, 4);
    EXPECT_EQ(b.y, 4);
    EXPECT_EQ(b.w, 12);
    EXPECT_EQ(b.h, 8);
    // A plain draw after the scaled one must not find a brush left at the scaled size.
    EXPECT_EQ(Show(Num(1), 0, 0), 0u);
    EXPECT_EQ(image::FirstBrush()->width, 6) << "the brush itself is unchanged";

    Clear();
    // The anchor applies to the scaled size: 16 - 12 / 2 = 10 and 12 - 8 / 2 = 8. With the size of
    // the brush itself x would be 13.
    ASSERT_EQ(Show(Num(1), 16, 12, {{"scalex", 2}, {"scaley", 2}, {"anchorx", 0.5}, {"anchory", 0.5}}), 0u);
    b = Drawn();
    EXPECT_EQ(b.x, 10) << "scaled about the anchor, which stays on (16, 12)";
    EXPECT_EQ(b.y, 8);
    EXPECT_EQ(b.w, 12);

    Clear();
    // Only the size of the box is checked, not where the turned brush lands.
    ASSERT_EQ(Show(Num(1), 10, 5, {{"rotate", 90}}), 0u);
    b = Drawn();
    EXPECT_EQ(b.w, 4) << "a quarter turn swaps the sides";
    EXPECT_EQ(b.h, 6);
}

TEST_F(DisplayImageTest, TransparencyBlendsWithoutChangingTheBrush) {
    image::BrushNode* node = nullptr;
    MakeBrush(Num(1), 0xFF0000, 4, 4, &node);
    // A transparency of 128 leaves an opacity of 255 - 128 = 127, so red comes to about 127 and
    // 128 of the green background remains. The margin of 2 allows for rounding.
    ASSERT_EQ(Show(Num(1), 0, 0, {{"transparency", 128}}), 0u);
    const uint32_t c = At(1, 1);
    EXPECT_NEAR(Channel(c, 16), 127, 2);
    EXPECT_NEAR(Channel(c, 8), 128, 2);
    // An alpha channel left on the brush would make every later draw transparent as well.
    EXPECT_EQ(node->alpha, nullptr) << "the brush keeps its planes";
    EXPECT_EQ(node->mask, nullptr);

    // Through a mask: invisible pixels stay invisible.
    node->mask = gfx::AllocMask(node->bitmap, 4, 4, true, nullptr, 0);
    // The new mask hides everything, and filling with 0 makes pixels visible. Columns 0 and 1 are
    // therefore shown, while 2 and 3 stay hidden.
    gfx::FillMaskRect(node->mask, 0, 0, 2, 4, 0);
    Clear();
    // The part starts at column 1, so output column 0 is brush column 1, which is visible, and
    // output column 1 is brush column 2, which is hidden.
    ASSERT_EQ(Part(Num(1), 1, 0, 0, 0, 3, 4), 0u);
    EXPECT_EQ(At(0, 0), kRed);
    EXPECT_EQ(At(1, 0), kBackground);
    Clear();
    // Part pushes no tags, so this call builds its arguments by hand.
    ASSERT_EQ(Call(CmdDisplayBrushPart,
                   [&] {
                       vm::PushNumber(L, 1);
                       for (int32_t v : {1, 0, 0, 0, 3, 4}) vm::PushNumber(L, v);
                       PushTags({{"transparency", 128}});
                   }),
              0u);
    EXPECT_NEAR(Channel(At(0, 0), 16), 127, 2);
    EXPECT_EQ(At(1, 0), kBackground) << "the mask still cuts the part";

    // With a scale the copy itself gets the transparency.
    Clear();
    // At double width brush column 2 covers output columns 4 and 5, so (5, 0) lies in the hidden
    // half and must stay background.
    ASSERT_EQ(Show(Num(1), 0, 0, {{"scalex", 2}, {"scaley", 1}, {"transparency", 128}}), 0u);
    EXPECT_NEAR(Channel(At(0, 0), 16), 127, 2);
    EXPECT_EQ(At(5, 0), kBackground);

    // A hardware brush cannot be blended.
    node->hardware = 1;
    d->output.outputIsVideoBitmap = 1;
    EXPECT_EQ(Show(Num(1), 0, 0, {{"transparency", 128}}), ERR_HWBRUSHFUNC);
    // Both flags were set by hand on ordinary software objects, so they are put back before
    // TearDown runs.
    d->output.outputIsVideoBitmap = 0;
    node->hardware = 0;
}

TEST_F(DisplayImageTest, DrawingTheSelectedBrushEndsTheSelection) {
    MakeBrush(Num(1), kRed, 4, 4);
    MakeBrush(Num(2), kBlue, 8, 8);
    const ObjectID two = Num(2);
    ASSERT_EQ(output::SelectOutput(kernel::OBJ_BRUSH, &two, display::kOutputBrush, 0, 0, 0), 0u);
    ASSERT_EQ(Show(Num(1), 2, 2), 0u) << "drawn into the selected brush";
    // The drawing goes to the bitmap of the selected brush, at the same position it would have had
    // on the display.
    EXPECT_EQ(Pixel(Brush(Num(2))->bitmap, 2, 2), kRed);
    EXPECT_EQ(Drawn().w, 0) << "not on the display";
    EXPECT_EQ(display::Displays().outputBGPic->selectionPrepared, 1u);

    // Brush 2 is both source and target here. The selection has to end first, or the brush would
    // be drawn into itself and never reach the display.
    ASSERT_EQ(Show(Num(2), 0, 0), 0u);
    EXPECT_EQ(d->output.outputType, uint32_t(display::kOutputDisplay)) << "the selection ended first";
    // The red drawn earlier is part of brush 2 by now and arrives with it, which shows that ending
    // the selection kept the drawing.
    EXPECT_EQ(At(2, 2), kRed);
    EXPECT_EQ(At(0, 0), kBlue);
}

TEST_F(DisplayImageTest, DrawingIntoASelectedMaskMakesTheMask) {
    MakeBrush(Num(1), kRed, 2, 2);
    image::BrushNode* target = nullptr;
    MakeBrush(Num(2), kBlue, 8, 8, &target);
    // The brush gets an alpha channel but no mask, so the test can see one take the place of the
    // other.
    target->alpha = gfx::AllocAlphaChannel(8, 8, true, nullptr, 0);
    const ObjectID two = Num(2);
    ASSERT_EQ(output::SelectOutput(kernel::OBJ_BRUSH, &two, display::kOutputMask, 0, 0, 0), 0u);
    ASSERT_EQ(Show(Num(1), 1, 1), 0u);
    ASSERT_NE(target->mask, nullptr) << "made, all visible";
    EXPECT_EQ(target->alpha, nullptr) << "a mask replaces the alpha channel";
    // The mask did not exist when the output was selected, so the display's pointer has to be
    // brought up to date once it is made.
    EXPECT_EQ(d->output.outputMask, target->mask);
    // The 2 x 2 brush covers only (1, 1) to (2, 2), so (7, 7) still has the value the mask was
    // made with, and 1 is visible.
    EXPECT_EQ(gfx::ReadBitmapPixel(target->mask, 7, 7, true), 1u);
    // The display still points at the mask of the brush, so the selection is ended before the
    // records are taken down.
    ASSERT_EQ(output::EndSelectOutput(d, 0), 0u);
}

TEST_F(DisplayImageTest, ApplyGlobalAlphaOnEachKindOfPlanes) {
    struct Case {
        bool mask, alpha;
    } cases[] = {{false, false}, {true, false}, {false, true}};
    for (const Case& c : cases) {
        gfx::BitmapHandle* mask = nullptr;
        gfx::BitmapHandle* alpha = nullptr;
        if (c.mask) {
            mask = gfx::AllocMask(nullptr, 4, 2, true, nullptr, 0);
            // Filling with 0 makes the left two columns visible, and the right two stay hidden.
            gfx::FillMaskRect(mask, 0, 0, 2, 2, 0);
        }
        if (c.alpha) {
            alpha = gfx::AllocAlphaChannel(4, 2, true, nullptr, 0);
            gfx::FillAlphaRect(alpha, 0, 0, 4, 2, 200);
        }
        // The call gets the addresses of both handles because it may replace them. It makes an
        // alpha channel where there was none and sets the mask handle to null after merging it.
        ASSERT_EQ(image::ApplyGlobalAlpha(&alpha, &mask, 4, 2, 100), 0u);
        ASSERT_NE(alpha, nullptr);
        EXPECT_EQ(mask, nullptr) << "the mask went into the alpha channel";
        const auto* data = reinterpret_cast<const uint8_t*>(gfx::QueryBitmapAttr(alpha, gfx::kAttrAlphaData));
        const auto bpr = uint32_t(gfx::QueryBitmapAttr(alpha, gfx::kAttrAlphaBytesPerRow));
        const uint32_t inside = data[0];
        // Column 3 of the second row, which is in the hidden half when there is a mask. The row
        // length is asked for because rows may be wider than the 4 pixels.
        const uint32_t outside = data[bpr + 3];
        if (c.alpha) {
            // An existing alpha value is scaled, not replaced: 200 * 100 / 255 is 78.
            EXPECT_NEAR(int(inside), 200 * 100 / 255, 1);
        } else {
            EXPECT_EQ(inside, 100u);
            // Hidden pixels become fully transparent and must not be lifted to 100. Without a mask
            // all pixels count as visible.
            EXPECT_EQ(outside, c.mask ? 0u : 100u);
        }
        gfx::FreeAlphaChannel(alpha);
    }
}

TEST_F(DisplayImageTest, PartsOfPicturesHandedBack) {
    image::BGPicNode* pic = d->bgpic;
    gfx::FillBitmapRect(pic->shown.bitmap, 4, 2, 3, 3, kRed);
    display::DisplayImageArgs args;
    args.type = layers::LAYER_BGPICPART;
    // Number -1 without a handle stands for the current output picture, which SetUp made the one
    // of this display.
    args.id = ObjectID{-1, nullptr};
    args.x = args.y = -1;
    args.width = W;
    args.height = H;
    gfx::BitmapHandle* out = nullptr;
    int32_t owned = -1;
    // With a place for the bitmap given, the image is handed back instead of drawn.
    args.outBitmap = &out;
    args.outOwned = &owned;
    // An ASSERT inside the lambda leaves only the lambda. The outer one checks that the protected
    // call itself came back without an error.
    ASSERT_EQ(Protected([&] { ASSERT_EQ(display::DisplayImageObject(args), 0u); }), 0u);
    EXPECT_EQ(out, pic->shown.bitmap) << "the whole picture as it is";
    // Zero means that the bitmap still belongs to the picture, so the caller must not free it.
    EXPECT_EQ(owned, 0);

    args.sourceX = 4;
    args.sourceY = 2;
    args.width = 3;
    args.height = 2;
    ASSERT_EQ(Protected([&] { ASSERT_EQ(display::DisplayImageObject(args), 0u); }), 0u);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(owned, 1) << "a copy of the part";
    EXPECT_EQ(out->width, 3);
    EXPECT_EQ(out->height, 2);
    // The last pixel of the part is (4 + 2, 2 + 1) = (6, 3) in the picture, inside the red square.
    EXPECT_EQ(Pixel(out, 2, 1), kRed);
    // The copy was marked as owned, so freeing it is up to the caller.
    gfx::FreeColorBitmap(out);
    EXPECT_EQ(Drawn().w, 0) << "nothing drawn";

    // Drawn: the part at the target position, -1 meaning the source's.
    args.outBitmap = nullptr;
    args.outOwned = nullptr;
    ASSERT_EQ(Protected([&] { ASSERT_EQ(display::DisplayImageObject(args), 0u); }), 0u);
    EXPECT_EQ(At(4, 2), kRed);
    args.x = 20;
    args.y = 20;
    ASSERT_EQ(Protected([&] { ASSERT_EQ(display::DisplayImageObject(args), 0u); }), 0u);
    // The last pixel of the 3 x 2 part at (20, 20) is at (20 + 2, 20 + 1).
    EXPECT_EQ(At(22, 21), kRed);
    // Column 32 is the first one outside the picture, so there is nothing left to cut the part to.
    args.sourceX = W;
    EXPECT_EQ(Protected([&] { EXPECT_EQ(display::DisplayImageObject(args), ERR_COORDSRANGE); }), 0u);
}

TEST_F(DisplayImageTest, VideoFramesNeedTheVideo) {
    gfx::BitmapHandle* frame = gfx::AllocColorBitmap(4, 4, 0, nullptr);
    gfx::FillBitmapRect(frame, 0, 0, 4, 4, kBlue);
    display::DisplayImageArgs args;
    args.type = layers::LAYER_VIDEO;
    args.id = Num(3);
    // The caller supplies the frame itself, yet the id must still name a known video. Without the
    // hook the call fails although there is a bitmap to draw.
    args.bitmap = frame;
    args.x = 5;
    args.y = 6;
    args.width = 4;
    args.height = 4;
    EXPECT_EQ(Protected([&] { EXPECT_EQ(display::DisplayImageObject(args), ERR_FINDVIDEO); }), 0u);
    // Stands in for the video module and reports 4 x 4 for whatever id it is asked about.
    layers::GetVideoHooks().videoFrameSize = [](const ObjectID*, uint32_t, int32_t* w, int32_t* h) {
        *w = *h = 4;
        return ERR_NONE;
    };
    EXPECT_EQ(Protected([&] { EXPECT_EQ(display::DisplayImageObject(args), 0u); }), 0u);
    // The hooks are shared by the whole process, so a hook left here would make videos appear to
    // exist in later tests.
    layers::GetVideoHooks().videoFrameSize = nullptr;
    EXPECT_EQ(At(5, 6), kBlue);
    // The last pixel of the frame, (5 + 3, 6 + 3).
    EXPECT_EQ(At(8, 9), kBlue);
    // Drawing the frame did not take it over, so the test frees it.
    gfx::FreeColorBitmap(frame);
}

TEST_F(DisplayImageTest, ARotatedVectorBrushDrawsWithLayersOff) {
    image::BrushNode* node = nullptr;
    MakeBrush(Num(1), kRed, 4, 2, &node);
    node->kind = 1;
    node->transformedVector = 1;
    // With layers on, the same two flags lead to ERR_TFVBRUSH. Here no layer has to be made and
    // the brush is simply drawn.
    EXPECT_EQ(Show(Num(1), 0, 0), 0u);
    EXPECT_EQ(At(3, 1), kRed);
}

// Layers on: the image becomes a layer of the current picture.
class DisplayImageLayersTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        layers::ResetDisplayTagTemplates();
        display::Displays().outputBGPic = bg;
    }
    void TearDown() override {
        display::Displays().outputBGPic = nullptr;
        EngineTest::TearDown();
    }
    // The callback pushes the tags table as the fourth argument. A null one leaves the argument
    // out.
    uint32_t Show(ObjectID id, int32_t x, int32_t y, const std::function<void()>& tags = nullptr) {
        return Call(CmdDisplayBrush, [&] {
            vm::PushNumber(L, id.id);
            vm::PushNumber(L, x);
            vm::PushNumber(L, y);
            if (tags) tags();
        });
    }
};

TEST_F(DisplayImageLayersTest, AddsALayerAndDrawsIt) {
    MakeBrush(Num(5), kRed, 4, 3);
    ASSERT_EQ(Show(Num(5), 2, 1), 0u);
    // Layers are numbered from 1, so the new one is fetched with index 1, not 0.
    ASSERT_EQ(layers::CountLayers(bg), 1);
    layers::tbLayer* layer = layers::GetLayerByIndex(bg, 1);
    EXPECT_EQ(layer->type, uint32_t(layers::LAYER_BRUSH));
    EXPECT_EQ(layer->source.id, 5);
    EXPECT_EQ(layer->original->left, 2);
    EXPECT_EQ(layer->original->top, 1);
    EXPECT_EQ(layer->original->bitmap, nullptr) << "the layer shows the brush by id";
    EXPECT_EQ(Shown(2, 1), kRed) << "drawn at once";
    // Shown looks at the window, where the drawing landed at once. Compose builds the picture from
    // its layers again, so the checks after it prove that the layer holds the image too. The brush
    // covers columns 2 to 5, which makes (6, 3) the first pixel beside it.
    Compose();
    EXPECT_EQ(At(5, 3), kRed);
    EXPECT_EQ(At(6, 3), kGreen);
}

TEST_F(DisplayImageLayersTest, HiddenLayersAreNotDrawn) {
    MakeBrush(Num(5), kRed, 4, 3);
    ASSERT_EQ(Show(Num(5), 2, 1, [&] {
                  vm::NewTable(L);
                  vm::PushString(L, "hidden");
                  vm::PushNumber(L, 1);
                  vm::SetTable(L, -3);
              }),
              0u);
    // Hiding a layer does not prevent it from being made, it only keeps it off the output.
    ASSERT_EQ(layers::CountLayers(bg), 1);
    EXPECT_EQ(layers::GetLayerByIndex(bg, 1)->hidden, 1);
    EXPECT_NE(Shown(2, 1), kRed);
}

TEST_F(DisplayImageLayersTest, APartOfAPictureWithItsLayers) {
    // A second picture with a red layer; the part rendered with its layers
    // becomes a layer with a bitmap of its own.
    MakeBrush(Num(5), kRed, 4, 3);
    ASSERT_EQ(Show(Num(5), 0, 0), 0u);
    display::DisplayImageArgs args;
    args.type = layers::LAYER_BGPICPART;
    args.id = ObjectID{-1, nullptr};
    args.sourceX = 1;
    args.sourceY = 1;
    args.x = 8;
    args.y = 6;
    args.width = 4;
    args.height = 4;
    // The red pixels exist only in the layer, not in the picture's own bitmap, so without this
    // flag the part would come out green.
    args.renderLayers = 1;
    ASSERT_EQ(Protected([&] { ASSERT_EQ(display::DisplayImageObject(args), 0u); }), 0u);
    // The part is a layer of the same picture, added behind the one it was rendered from.
    ASSERT_EQ(layers::CountLayers(bg), 2);
    layers::tbLayer* part = layers::GetLayerByIndex(bg, 2);
    EXPECT_EQ(part->type, uint32_t(layers::LAYER_BGPICPART));
    ASSERT_NE(part->original->bitmap, nullptr);
    EXPECT_EQ(part->original->srcX, 0) << "its own bitmap starts at the part";
    // An output pixel minus (8, 6) plus (1, 1) gives its place in the picture, so (11, 7) shows
    // (4, 2), one column past the 4 pixel wide layer.
    Compose();
    EXPECT_EQ(At(8, 6), kRed);      // (1, 1) of the picture: the red layer
    EXPECT_EQ(At(11, 7), kGreen);   // (4, 2): beyond the layer
}

TEST_F(DisplayImageLayersTest, TransformedBrushesBecomeTransformedLayers) {
    MakeBrush(Num(5), kRed, 4, 3);
    ASSERT_EQ(Show(Num(5), 1, 1, [&] {
                  vm::NewTable(L);
                  vm::PushString(L, "scalex");
                  vm::PushNumber(L, 2);
                  vm::SetTable(L, -3);
              }),
              0u);
    ASSERT_EQ(layers::CountLayers(bg), 1);
    layers::tbLayer* layer = layers::GetLayerByIndex(bg, 1);
    // Only "scalex" was given, so the width doubles to 8 and the height stays. The layer covers
    // columns 1 to 8, and (9, 2) is already background.
    EXPECT_EQ(layer->transform.m11, 2.0);
    EXPECT_EQ(layer->current->width, 8);
    Compose();
    EXPECT_EQ(At(8, 2), kRed);
    EXPECT_EQ(At(9, 2), kGreen);

    // A vector brush rotated in itself cannot be a layer; turned through the
    // tags it can.
    Brush(Num(5))->kind = 1;
    Brush(Num(5))->transformedVector = 1;
    EXPECT_EQ(Show(Num(5), 0, 0), ERR_TFVBRUSH);
    // The refused brush must not leave a half-made layer in the list.
    EXPECT_EQ(layers::CountLayers(bg), 1);
    Brush(Num(5))->transformedVector = 0;
    EXPECT_EQ(Show(Num(5), 0, 0), 0u);
    EXPECT_EQ(layers::CountLayers(bg), 2);
}

TEST_F(DisplayImageLayersTest, AtAPositionTheNewLayerReplacesTheOldOne) {
    MakeBrush(Num(5), kRed, 4, 3);
    MakeBrush(Num(6), kBlue, 2, 2);
    ASSERT_EQ(Show(Num(5), 0, 0), 0u);
    ASSERT_EQ(Show(Num(5), 8, 0), 0u);
    // Paints the window in a colour found in neither brush, so direct drawing would show.
    gfx::FillBitmapRect(window, 0, 0, W, H, 0x123456);
    display::DisplayImageArgs args;
    args.type = layers::LAYER_BRUSH;
    args.id = Num(6);
    args.x = 1;
    args.y = 1;
    args.insertPosition = 1;
    // With this flag position 1 means taking the place of layer 1. A plain insert would move the
    // old layers up and make three.
    args.flags = display::DIO_ATPOSITION;
    layers::tbLayer* made = nullptr;
    args.outLayer = &made;
    ASSERT_EQ(Protected([&] { ASSERT_EQ(display::DisplayImageObject(args), 0u); }), 0u);
    ASSERT_EQ(layers::CountLayers(bg), 2);
    EXPECT_EQ(layers::GetLayerByIndex(bg, 1), made);
    EXPECT_EQ(made->source.id, 6);
    // The second layer keeps its number and its position, so only the first was exchanged.
    EXPECT_EQ(layers::GetLayerByIndex(bg, 2)->original->left, 8);
    EXPECT_EQ(Shown(1, 1), 0x123456u) << "no direct drawing";
}

TEST_F(DisplayImageLayersTest, DrawingIntoTheMaskOfASelectedLayerMakesTheMask) {
    MakeBrush(Num(5), kRed, 4, 3);
    MakeBrush(Num(6), kBlue, 1, 1);
    ASSERT_EQ(Show(Num(5), 0, 0), 0u);
    // For a layer selection this is the number of the layer, not of a brush.
    const ObjectID first = Num(1);
    ASSERT_EQ(output::SelectOutput(kernel::OBJ_LAYER, &first, display::kOutputMask, 0, 0, 0), 0u);
    ASSERT_EQ(Show(Num(6), 1, 1), 0u);
    layers::tbLayer* layer = layers::GetLayerByIndex(bg, 1);
    // The mask belongs to the brush that the layer shows, so it is looked up through the source of
    // the layer.
    image::BrushNode* shown = Brush(layer->source);
    ASSERT_NE(shown, nullptr);
    ASSERT_NE(shown->mask, nullptr) << "made for the drawing, all visible";
    EXPECT_EQ(d->output.outputMask, shown->mask);
    // The 1 x 1 brush touched only (1, 1), so the corner at (3, 2) still has the value the mask
    // was made with.
    EXPECT_EQ(gfx::ReadBitmapPixel(shown->mask, 3, 2, true), 1u);
    EXPECT_EQ(output::EndSelectOutput(d, 0), 0u);
}

}  // namespace
}  // namespace tb::test
