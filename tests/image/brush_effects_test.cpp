// Brush effect commands: argument counts and checks, the refusal of the
// output target, copy-on-write for layers, and pixel checks per family
// (filters, geometry, colour, distortion, planes, single pixels).
#include "image/record_fixture.h"

#include <cmath>
#include <fstream>
#include <variant>

#include "gfx/adapter.h"
#include "gfx/coords.h"
#include "scene/layers/display_tags.h"
#include "gfx/pixel.h"
#include "libs/brush/brush_bindings.h"
#include "support/test_support.h"

namespace tb::test {
namespace {

using image::BrushNode;
using Cmd = uint32_t (*)(vm::ScriptState*);

// Empty tag that lets an Arg stand for a script nil. Push tests for the number and the string
// first and pushes nil for whatever is left.
struct Nil {};
using Arg = std::variant<double, const char*, Nil>;

// Runs each command through the script state L as a script call would and then looks at the brush
// node directly. Results stay on L's stack after a call, so a test reads them with GetNumberAt
// before it makes the next one.
class BrushEffectsTest : public RecordTest {
protected:
    // The default pixel format is global state, so it is read after the base set-up and before the
    // override; TearDown needs that value to put things back.
    void SetUp() override {
        RecordTest::SetUp();
        savedFormat = gfx::GetDefaultPixelFormat();
        gfx::SetDefaultPixelFormat(10);
    }
    // Undoes SetUp in reverse, with the base last. The transform hook is cleared here and not in
    // the test that installs it, so that a failed ASSERT, which leaves the test body early, can't
    // leave RenderGreen active for the next test.
    void TearDown() override {
        image::GetImageHandleOps().transform = nullptr;
        gfx::SetDefaultPixelFormat(savedFormat);
        RecordTest::TearDown();
    }
    // Numbers have to reach Arg as doubles, which is why constants are written double(0x00FF00):
    // the variant accepts no narrowing conversion from an integer. A string is held as a bare
    // pointer and must stay alive until the push; a temporary's c_str() written inside the Run
    // call does.
    void Push(const Arg& a) {
        if (auto* d = std::get_if<double>(&a)) vm::PushNumber(L, *d);
        else if (auto* s = std::get_if<const char*>(&a)) vm::PushString(L, *s);
        else vm::PushNil(L);
    }
    // Pushes the arguments in order inside Call's callback. The return value is either an error
    // code or the number of script results, so 0u means success with nothing returned and 2u means
    // two values on the stack.
    uint32_t Run(Cmd cmd, const std::vector<Arg>& args) {
        return Call(cmd, [&] {
            for (const Arg& a : args) Push(a);
        });
    }
    // Brush 1: w x h, left half red, right half blue, with an optional plane.
    BrushNode* Fixture(int32_t w = 8, int32_t h = 6, int plane = 0) {
        // The node is changed directly below, without going through commands, so each test starts
        // from known planes. The pointer is good until CloseBrushLibrary, after which a test has
        // to take a new one.
        BrushNode* node = nullptr;
        MakeBrush(Num(1), 0xFF0000, w, h, &node);
        // Writing the right width as w - w / 2 covers odd widths too: a width of 9 gives 4 red and
        // 5 blue columns. With the default 8, columns 0 to 3 are red and 4 to 7 blue.
        gfx::FillBitmapRect(node->bitmap, w / 2, 0, w - w / 2, h, 0x0000FF);
        if (plane == 1) {
            node->mask = gfx::AllocMask(node->bitmap, w, h, true, nullptr, 0);
            gfx::FillMaskRect(node->mask, 0, 0, w, h, gfx::MASKVISIBLE);
            // The mask was attached by hand, so the field that says where the transparency comes
            // from has to be set by hand as well.
            node->transparentColor = image::kKeyMaskCreated;
        } else if (plane == 2) {
            node->alpha = gfx::AllocAlphaChannel(w, h, true, nullptr, 0);
            // 200 is neither fully opaque nor fully transparent, so an effect that drops or resets
            // the alpha channel shows up in a snapshot.
            gfx::FillAlphaRect(node->alpha, 0, 0, w, h, 200);
        }
        return node;
    }
    // Every pixel of the colour bitmap (RGB) and of the plane the brush has.
    static std::vector<uint32_t> Snapshot(BrushNode* b) {
        // Size and plane flags come first, so brushes of another shape or with another plane
        // compare unequal even where their pixels agree. An 8x6 brush with alpha gives 4 + 48 * 2
        // = 100 entries, one without planes 52.
        std::vector<uint32_t> out{uint32_t(b->width), uint32_t(b->height), b->mask ? 1u : 0u, b->alpha ? 1u : 0u};
        for (int32_t y = 0; y < b->height; ++y)
            for (int32_t x = 0; x < b->width; ++x) {
                out.push_back(Pixel(b->bitmap, x, y));
                if (b->mask) out.push_back(gfx::ReadBitmapPixel(b->mask, x, y, true));
                if (b->alpha) out.push_back(AlphaAt(b, x, y));
            }
        return out;
    }
    // Reads the locked channel directly, stepping from row to row by modulo and not by the brush
    // width. A failed lock gives 999, which no alpha value from 0 to 255 can equal, so the
    // comparison in the caller fails visibly.
    static uint32_t AlphaAt(BrushNode* b, int32_t x, int32_t y) {
        gfx::LockInfo li;
        if (!gfx::LockBitmapPixels(b->alpha, gfx::kLockRead, &li)) return 999;
        const uint32_t v = li.pixels[size_t(y) * li.modulo + size_t(x)];
        gfx::UnlockBitmapPixels(&li);
        return v;
    }
    int savedFormat = 10;
};

// Minimum and maximum argument counts of every command.
TEST_F(BrushEffectsTest, ArgumentCountsAreChecked) {
    // Both limits are inclusive: a command has to accept min and max arguments and refuse one
    // fewer or one more.
    struct Row {
        const char* name;
        Cmd cmd;
        int min, max;
    };
    const Row rows[] = {
        {"ScaleBrush", libs::CmdScaleBrush, 3, 4},
        {"TintBrush", libs::CmdTintBrush, 3, 3},
        {"ReplaceColors", libs::CmdReplaceColors, 2, 2},
        {"InvertBrush", libs::CmdInvertBrush, 1, 1},
        {"FlipBrush", libs::CmdFlipBrush, 2, 2},
        {"MixBrush", libs::CmdMixBrush, 3, 3},
        {"BrushToGray", libs::CmdBrushToGray, 1, 1},
        {"RotateBrush", libs::CmdRotateBrush, 2, 5},
        {"SetBrushTransparency", libs::CmdSetBrushTransparency, 2, 2},
        {"SaveBrush", libs::CmdSaveBrush, 2, 5},
        {"DeleteAlphaChannel", libs::CmdDeleteAlphaChannel, 1, 1},
        {"CropBrush", libs::CmdCropBrush, 5, 5},
        {"InvertMask", libs::CmdInvertMask, 1, 1},
        {"InvertAlphaChannel", libs::CmdInvertAlphaChannel, 1, 1},
        {"FloodFill", libs::CmdFloodFill, 5, 5},
        {"DeleteMask", libs::CmdDeleteMask, 1, 1},
        {"TransformBrush", libs::CmdTransformBrush, 5, 6},
        {"TrimBrush", libs::CmdTrimBrush, 1, 1},
        {"RasterizeBrush", libs::CmdRasterizeBrush, 1, 1},
        {"BlurBrush", libs::CmdBlurBrush, 1, 3},
        {"EmbossBrush", libs::CmdEmbossBrush, 1, 2},
        {"EdgeBrush", libs::CmdEdgeBrush, 1, 2},
        {"SharpenBrush", libs::CmdSharpenBrush, 1, 2},
        {"SolarizeBrush", libs::CmdSolarizeBrush, 2, 2},
        {"GammaBrush", libs::CmdGammaBrush, 4, 4},
        {"ContrastBrush", libs::CmdContrastBrush, 2, 3},
        {"ModulateBrush", libs::CmdModulateBrush, 4, 4},
        {"SepiaToneBrush", libs::CmdSepiaToneBrush, 2, 2},
        {"CharcoalBrush", libs::CmdCharcoalBrush, 2, 2},
        {"SwirlBrush", libs::CmdSwirlBrush, 2, 2},
        {"PixelateBrush", libs::CmdPixelateBrush, 2, 2},
        {"BrushToMonochrome", libs::CmdBrushToMonochrome, 1, 2},
        {"ChangeBrushTransparency", libs::CmdChangeBrushTransparency, 2, 2},
        {"WaterRippleBrush", libs::CmdWaterRippleBrush, 1, 6},
        {"OilPaintBrush", libs::CmdOilPaintBrush, 2, 2},
        {"PerspectiveDistortBrush", libs::CmdPerspectiveDistortBrush, 9, 10},
        {"ArcDistortBrush", libs::CmdArcDistortBrush, 2, 6},
        {"PolarDistortBrush", libs::CmdPolarDistortBrush, 1, 8},
        {"BarrelDistortBrush", libs::CmdBarrelDistortBrush, 4, 12},
        {"ReadBrushPixel", libs::CmdReadBrushPixel, 3, 3},
        {"WriteBrushPixel", libs::CmdWriteBrushPixel, 4, 5},
        {"QuantizeBrush", libs::CmdQuantizeBrush, 1, 3},
        {"ReduceAlphaChannel", libs::CmdReduceAlphaChannel, 2, 2},
    };
    for (const Row& r : rows) {
        // One argument too few: ScaleBrush with a minimum of 3 is called with two. Commands whose
        // minimum is 1 are left out, since that would mean a call with no arguments. This test
        // makes no brush, so the count has to be checked before the brush is looked up, or another
        // error would come back.
        if (r.min > 1) {
            EXPECT_EQ(Run(r.cmd, std::vector<Arg>(size_t(r.min - 1), 1.0)), ERR_MISSINGPARAMTR) << r.name;
        }
        EXPECT_EQ(Run(r.cmd, std::vector<Arg>(size_t(r.max + 1), 1.0)), ERR_TOOMANYARGS) << r.name;
    }
}

// Checks that fail leave the brush exactly as it was.
TEST_F(BrushEffectsTest, RefusedCallsLeaveTheBrushUnchanged) {
    // The plane is passed on to Fixture: 0 for none, 1 for a mask, 2 for an alpha channel. The
    // error must match exactly, so a row also fixes which check answers first.
    struct Row {
        const char* what;
        Cmd cmd;
        std::vector<Arg> args;
        uint32_t error;
        int plane;
    };
    // Several values sit just past a limit of the 8x6 fixture: pixelate 9 is one more than the
    // width, crop x 8 and fill y 6 are the first column and row outside. The scale to 2000000000
    // still fits an int32, so it gets past the argument checks and fails as a bitmap. The
    // unsolvable perspective sends all four corners to one point.
    const Row rows[] = {
        {"both sizes keep the ratio", libs::CmdScaleBrush, {1.0, double(gfx::KEEPASPRAT), double(gfx::KEEPASPRAT)},
         ERR_WRONGUSAGE, 0},
        {"zero size", libs::CmdScaleBrush, {1.0, 0.0, 4.0}, ERR_BADDIMENSIONS, 0},
        {"pixelate above the width", libs::CmdPixelateBrush, {1.0, 9.0}, ERR_WRONGUSAGE, 0},
        {"pixelate below 1", libs::CmdPixelateBrush, {1.0, 0.0}, ERR_WRONGUSAGE, 0},
        {"transform a = 0", libs::CmdTransformBrush, {1.0, 0.0, 0.0, 0.0, 1.0}, ERR_WRONGUSAGE, 0},
        {"rotate scale 0", libs::CmdRotateBrush, {1.0, 45.0, 0.0}, ERR_WRONGUSAGE, 0},
        {"crop at negative x", libs::CmdCropBrush, {1.0, -1.0, 0.0, 2.0, 2.0}, ERR_NEGCOORDS, 0},
        {"crop past the edge", libs::CmdCropBrush, {1.0, 8.0, 0.0, 2.0, 2.0}, ERR_COORDSRANGE, 0},
        {"crop to no width", libs::CmdCropBrush, {1.0, 1.0, 1.0, 0.0, 2.0}, ERR_BADDIMENSIONS, 0},
        {"fill outside", libs::CmdFloodFill, {1.0, 3.0, 6.0, 0.0, 0.0}, ERR_COORDSRANGE, 0},
        {"fill at negative y", libs::CmdFloodFill, {1.0, 3.0, -2.0, 0.0, 0.0}, ERR_NEGCOORDS, 0},
        {"invert a missing mask", libs::CmdInvertMask, {1.0}, ERR_WRONGUSAGE, 2},
        {"invert a missing alpha", libs::CmdInvertAlphaChannel, {1.0}, ERR_WRONGUSAGE, 1},
        {"reduce without alpha", libs::CmdReduceAlphaChannel, {1.0, 100.0}, ERR_WRONGUSAGE, 1},
        {"reduce above 255", libs::CmdReduceAlphaChannel, {1.0, 300.0}, ERR_WRONGUSAGE, 2},
        {"unknown transparency kind", libs::CmdChangeBrushTransparency, {1.0, 5.0}, ERR_WRONGUSAGE, 2},
        {"quantize to 0 colours", libs::CmdQuantizeBrush, {1.0, 0.0}, ERR_WRONGUSAGE, 0},
        {"quantize to 257 colours", libs::CmdQuantizeBrush, {1.0, 257.0}, ERR_WRONGUSAGE, 0},
        {"contrast factor 0", libs::CmdContrastBrush, {1.0, 1.0, 0.0}, ERR_WRONGUSAGE, 0},
        {"negative oil radius", libs::CmdOilPaintBrush, {1.0, -1.0}, ERR_WRONGUSAGE, 0},
        {"raster brush rasterized", libs::CmdRasterizeBrush, {1.0}, ERR_WRONGUSAGE, 0},
        {"missing brush", libs::CmdInvertBrush, {7.0}, ERR_FINDBRUSH, 0},
        {"missing mix source", libs::CmdMixBrush, {1.0, 7.0, 100.0}, ERR_FINDBRUSH, 0},
        {"bad percent", libs::CmdTintBrush, {1.0, 0.0, "x%"}, ERR_PERCENTFORMAT, 0},
        {"perspective of a non-number", libs::CmdPerspectiveDistortBrush,
         {1.0, 0.0, 0.0, "a", 0.0, 8.0, 6.0, 0.0, 6.0}, ERR_NUMEXPECTED, 0},
        {"unsolvable perspective", libs::CmdPerspectiveDistortBrush,
         {1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, ERR_WRONGUSAGE, 0},
        {"scale beyond any bitmap", libs::CmdScaleBrush, {1.0, 2000000000.0, 2000000000.0}, ERR_BITMAP, 0},
        {"pair without a new colour", libs::CmdReplaceColors, {1.0, Nil{}}, ERR_WRONGUSAGE, 0},
    };
    for (const Row& r : rows) {
        BrushNode* b = Fixture(8, 6, r.plane);
        const auto before = Snapshot(b);
        uint32_t got;
        // An Arg can't hold a table, so this command's arguments are built by hand and the row's
        // own args are not used. The table gets index 0 alone: an old colour with no new one after
        // it.
        if (r.cmd == libs::CmdReplaceColors) {
            got = Call(r.cmd, [&] {
                vm::PushNumber(L, 1);
                vm::NewTable(L);
                vm::PushNumber(L, 0xFF0000);
                vm::RawSetIndex(L, -2, 0);
            });
        } else {
            got = Run(r.cmd, r.args);
        }
        EXPECT_EQ(got, r.error) << r.what;
        // The brush is looked up again by its id instead of through b, so the comparison covers
        // what the list holds now, even if a command had put another node there.
        EXPECT_EQ(Snapshot(Brush(Num(1))), before) << r.what;
        // Empties the library so that the next row builds brush 1 afresh and nothing carries over
        // from this one.
        image::CloseBrushLibrary();
    }
}

// Sets up by hand the state of a brush selected as output target, then ends it, and checks that
// the same command is refused first and accepted afterwards.
TEST_F(BrushEffectsTest, TheOutputTargetIsRefusedUntilTheSelectionEnds) {
    display::DisplayRecord* d = MakeDisplay(Num(1), true);
    Fixture();
    // The temporary node names brush 1 as the selected object. It is entered both in the display's
    // output and as the global output target, so the two agree as they would during a selection.
    image::BGPicNode* selection = image::NewTemporaryBGPicNode();
    selection->selectionType = kernel::OBJ_BRUSH;
    selection->selectionId = Num(1);
    d->output.selectionBGPic = selection;
    d->output.outputType = display::kOutputBrush;
    display::Displays().outputBGPic = selection;
    EXPECT_EQ(Run(libs::CmdInvertBrush, {1.0}), ERR_MODIFYABR);
    EXPECT_EQ(Run(libs::CmdScaleBrush, {1.0, 4.0, 4.0}), ERR_MODIFYABR);
    EXPECT_EQ(Pixel(Brush(Num(1))->bitmap), 0xFF0000u);
    // Reading a pixel is no change.
    EXPECT_EQ(Run(libs::CmdReadBrushPixel, {1.0, 0.0, 0.0}), 2u);
    // Changing the type does not touch the global target, which still points at the selection
    // node. UpdateOutputBGPic has to follow to bring it in line with the display before the
    // command can succeed.
    d->output.outputType = display::kOutputDisplay;
    display::UpdateOutputBGPic(d);
    EXPECT_EQ(Run(libs::CmdInvertBrush, {1.0}), 0u);
    // Inversion takes each channel from 255, so red 0xFF0000 becomes 0x00FFFF. This also shows
    // that the two refused calls above had no effect.
    EXPECT_EQ(Pixel(Brush(Num(1))->bitmap), 0x00FFFFu);
}

TEST_F(BrushEffectsTest, LayersKeepTheOldPixels) {
    Fixture();
    ObjectID pic = MakeBGPic(Num(5));
    // The layer has to exist before the effect runs: it refers to brush 1, and the command must
    // give it a copy of the old pixels before changing them.
    layers::tbLayer* layer = AddLayer(BGPic(pic), layers::LAYER_BRUSH, Num(1));
    EXPECT_EQ(Run(libs::CmdInvertBrush, {1.0}), 0u);
    EXPECT_EQ(Pixel(Brush(Num(1))->bitmap), 0x00FFFFu);
    ASSERT_NE(layer->source.handle, nullptr) << "the layer shows a hidden copy";
    // The layer's source now carries a handle instead of a plain number, and looking it up leads
    // to the copy. That copy is still red while brush 1 has become cyan, so scripts see the change
    // and the layer does not.
    BrushNode* shown = Brush(layer->source);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->hidden);
    EXPECT_EQ(Pixel(shown->bitmap), 0xFF0000u);
    RemoveLayer(layer);
}

TEST_F(BrushEffectsTest, Filters) {
    // A single white dot on black: blur spreads it, invert and grey act per pixel.
    BrushNode* b = nullptr;
    // The dot is in the middle of a 9x9 brush, 4 pixels from the corner on both axes. A small blur
    // must therefore reach the neighbour at (3, 4) and leave (0, 0) fully black.
    MakeBrush(Num(1), 0x000000, 9, 9, &b);
    gfx::SetBitmapPixel(b->bitmap, 4, 4, 0xFFFFFF, false);
    EXPECT_EQ(Run(libs::CmdBlurBrush, {1.0, 2.0, 1.0}), 0u);
    EXPECT_NE(Pixel(b->bitmap, 3, 4), 0u);
    // Light that spreads to the neighbours has to come from the dot, so its blue byte must fall
    // below 255.
    EXPECT_LT(Pixel(b->bitmap, 4, 4) & 0xFF, 0xFFu);
    EXPECT_EQ(Pixel(b->bitmap, 0, 0), 0u);

    image::CloseBrushLibrary();
    BrushNode* c = Fixture();
    EXPECT_EQ(Run(libs::CmdInvertBrush, {1.0}), 0u);
    EXPECT_EQ(Pixel(c->bitmap, 0, 0), 0x00FFFFu);
    EXPECT_EQ(Run(libs::CmdBrushToGray, {1.0}), 0u);
    const uint32_t g = Pixel(c->bitmap, 0, 0);
    // A grey pixel has equal channels. Red is compared with blue here and green with blue on the
    // next line, which together cover all three.
    EXPECT_EQ(g >> 16, g & 0xFF);
    EXPECT_EQ((g >> 8) & 0xFF, g & 0xFF);
    // Gamma 1.0 everywhere leaves the pixels alone.
    const auto before = Snapshot(c);
    EXPECT_EQ(Run(libs::CmdGammaBrush, {1.0, 1.0, 1.0, 1.0}), 0u);
    EXPECT_EQ(Snapshot(c), before);
    // Pixelate with a block of the whole width works.
    EXPECT_EQ(Run(libs::CmdPixelateBrush, {1.0, 6.0}), 0u);
}

// Every in-place effect runs with its arguments and keeps the brush's size;
// the ones with a simple outcome are checked for it.
TEST_F(BrushEffectsTest, EveryEffectRunsOnAFixture) {
    struct Row {
        const char* what;
        Cmd cmd;
        std::vector<Arg> args;
        // False means that no difference is demanded, not that the brush must stay the same.
        bool changes;  // the red/blue fixture must look different afterwards
    };
    // Gamma is an example of a row without a demanded change: the fixture's channels are all 0 or
    // 255, and a gamma curve maps both ends to themselves, so the result may look just like the
    // input.
    const Row rows[] = {
        {"emboss", libs::CmdEmbossBrush, {1.0, 1.0}, false},
        {"edge", libs::CmdEdgeBrush, {1.0}, true},
        {"sharpen", libs::CmdSharpenBrush, {1.0, 1.0}, false},
        {"solarize", libs::CmdSolarizeBrush, {1.0, "50%"}, true},
        {"gamma", libs::CmdGammaBrush, {1.0, 2.0, 1.0, 2.0}, false},
        {"contrast", libs::CmdContrastBrush, {1.0, 0.0, 2.0}, false},
        {"modulate", libs::CmdModulateBrush, {1.0, 0.5, 1.0, 1.0}, true},
        {"sepia", libs::CmdSepiaToneBrush, {1.0, 200.0}, true},
        {"charcoal", libs::CmdCharcoalBrush, {1.0, 1.0}, true},
        {"swirl", libs::CmdSwirlBrush, {1.0, 180.0}, true},
        {"ripple", libs::CmdWaterRippleBrush, {1.0, 4.0, 2.0, 0.0, 0.5, 0.5}, false},
        {"oil paint", libs::CmdOilPaintBrush, {1.0, 1.0}, false},
        {"monochrome", libs::CmdBrushToMonochrome, {1.0, 0.0}, true},
        {"quantize", libs::CmdQuantizeBrush, {1.0, 1.0, 0.0}, true},
    };
    for (const Row& r : rows) {
        // b is read again after the command, so these effects have to work on the existing node
        // and not replace it.
        BrushNode* b = Fixture(8, 6);
        const auto before = Snapshot(b);
        EXPECT_EQ(Run(r.cmd, r.args), 0u) << r.what;
        EXPECT_EQ(b->width, 8) << r.what;
        EXPECT_EQ(b->height, 6) << r.what;
        if (r.changes) {
            EXPECT_NE(Snapshot(b), before) << r.what;
        }
        if (r.cmd == libs::CmdQuantizeBrush) {
            // With one colour allowed, the red corner and the blue corner must end up the same.
            EXPECT_EQ(Pixel(b->bitmap, 0, 0), Pixel(b->bitmap, 7, 5));
        }
        if (r.cmd == libs::CmdBrushToMonochrome) {
            for (uint32_t p : {Pixel(b->bitmap, 0, 0), Pixel(b->bitmap, 7, 5)})
                EXPECT_TRUE(p == 0 || p == 0xFFFFFF) << std::hex << p;
        }
        image::CloseBrushLibrary();
    }
    // The other two distortions replace the planes too.
    BrushNode* b = Fixture(8, 6);
    // No smoothing option is passed, so the uncovered area is expected as a mask. The polar
    // distortion then runs on this result and so starts from a brush that already has a plane.
    EXPECT_EQ(Run(libs::CmdBarrelDistortBrush, {1.0, 0.0, 0.0, 0.0, 1.0}), 0u);
    EXPECT_GT(b->width, 0);
    EXPECT_NE(b->mask, nullptr);
    EXPECT_EQ(Run(libs::CmdPolarDistortBrush, {1.0}), 0u);
    EXPECT_GT(b->width, 0);
}

TEST_F(BrushEffectsTest, ColourChanges) {
    BrushNode* b = Fixture();
    // Tint at full level paints the colour.
    EXPECT_EQ(Run(libs::CmdTintBrush, {1.0, double(0x00FF00), "100%"}), 0u);
    EXPECT_EQ(Pixel(b->bitmap, 0, 0), 0x00FF00u);

    image::CloseBrushLibrary();
    b = Fixture();
    EXPECT_EQ(Call(libs::CmdReplaceColors,
                   [&] {
                       vm::PushNumber(L, 1);
                       vm::NewTable(L);
                       // The table is a flat list from index 0: old colour, new colour, and -1 as
                       // the end mark. RawSetIndex takes the value off the stack, so the table is
                       // back on top and -2 is right for it in every round.
                       const double values[] = {0xFF0000, 0x123456, -1};
                       for (int i = 0; i < 3; ++i) {
                           vm::PushNumber(L, values[i]);
                           vm::RawSetIndex(L, -2, i);
                       }
                   }),
              0u);
    EXPECT_EQ(Pixel(b->bitmap, 0, 0), 0x123456u);
    EXPECT_EQ(Pixel(b->bitmap, 7, 0), 0x0000FFu);
    // One pair without the -1: the index after it is not a number.
    EXPECT_EQ(Call(libs::CmdReplaceColors,
                   [&] {
                       // This list is blue to black with nothing at index 2, where the next old
                       // colour or the end mark is due.
                       vm::PushNumber(L, 1);
                       vm::NewTable(L);
                       vm::PushNumber(L, 0x0000FF);
                       vm::RawSetIndex(L, -2, 0);
                       vm::PushNumber(L, 0);
                       vm::RawSetIndex(L, -2, 1);
                   }),
              uint32_t(ERR_NUMTABLEARG));
    EXPECT_STREQ(kernel::GetErrorArg(), "colortable");
    // The pair itself was complete, so this pixel would now be black if pairs were applied as they
    // are read. The whole table has to be read and checked before the first pixel changes.
    EXPECT_EQ(Pixel(b->bitmap, 7, 0), 0x0000FFu);

    // Mix a green brush in at half level.
    MakeBrush(Num(2), 0x00FF00, 4, 4);
    // Brush 2 is 4x4 and covers columns 0 to 3 and rows 0 to 3 of the 8x6 brush, so the mix may
    // change nothing beyond that area.
    EXPECT_EQ(Run(libs::CmdMixBrush, {1.0, 2.0, "50%"}), 0u);
    // The pixel was 0x123456. Halfway to 0x00FF00 its green is about (0x34 + 0xFF) / 2, or 0x99,
    // well inside the limits below, which leave room for rounding.
    const uint32_t mixed = Pixel(b->bitmap, 0, 0);
    EXPECT_GT((mixed >> 8) & 0xFF, 0x40u);
    EXPECT_LT((mixed >> 8) & 0xFF, 0xC0u);
    EXPECT_LT(mixed >> 16, 0xFFu);
    EXPECT_EQ(Pixel(b->bitmap, 7, 5), 0x0000FFu) << "outside the common area";
}

TEST_F(BrushEffectsTest, FloodFillStopsAtTheBorderAndCompletesAMaze) {
    BrushNode* b = nullptr;
    MakeBrush(Num(1), 0xFFFFFF, 10, 10, &b);
    // The line runs over the full height and cuts the brush in two: columns 0 to 4 on the side of
    // the start point (1, 1), columns 6 to 9 on the other.
    gfx::DrawBitmapLine(b->bitmap, 5, 0, 5, 9, 0x000000);
    EXPECT_EQ(Run(libs::CmdFloodFill, {1.0, 1.0, 1.0, 0.0, double(0xFF0000)}), 0u);
    EXPECT_EQ(Pixel(b->bitmap, 0, 9), 0xFF0000u);
    EXPECT_EQ(Pixel(b->bitmap, 5, 3), 0x000000u);
    EXPECT_EQ(Pixel(b->bitmap, 6, 3), 0xFFFFFFu);

    // A serpentine corridor through a large brush.
    BrushNode* m = nullptr;
    // Walls stand on the odd columns, which leaves 600 corridors of 1200 pixels. Filling them
    // means following one path of about 720,000 pixels, far too long for a fill that recurses once
    // per pixel.
    const int32_t n = 1200;
    MakeBrush(Num(2), 0xFFFFFF, n, n, &m);
    for (int32_t x = 1; x < n; x += 2) {
        // The gap changes ends from wall to wall: x = 1 gives (1 / 2) % 2 = 0 and leaves the
        // bottom pixel open, x = 3 gives 1 and leaves the top one open. Each corridor must be
        // walked from end to end to reach the next.
        if ((x / 2) % 2) gfx::DrawBitmapLine(m->bitmap, x, 1, x, n - 1, 0x000000);
        else gfx::DrawBitmapLine(m->bitmap, x, 0, x, n - 2, 0x000000);
    }
    EXPECT_EQ(Run(libs::CmdFloodFill, {2.0, 0.0, 0.0, 0.0, double(0x00FF00)}), 0u);
    // Column n - 2 is the last corridor, so its middle turns green only if the fill got past all
    // the walls before it.
    EXPECT_EQ(Pixel(m->bitmap, n - 2, n / 2), 0x00FF00u);
}

TEST_F(BrushEffectsTest, Geometry) {
    BrushNode* b = Fixture(8, 6);
    // 50% of the width 8 is 4, and the height follows from the ratio: 6 * 4 / 8 = 3.
    EXPECT_EQ(Run(libs::CmdScaleBrush, {1.0, "50%", double(gfx::KEEPASPRAT)}), 0u);
    EXPECT_EQ(b->width, 4);
    EXPECT_EQ(b->height, 3);
    EXPECT_EQ(Pixel(b->bitmap, 0, 0), 0xFF0000u);
    EXPECT_EQ(Pixel(b->bitmap, 3, 0), 0x0000FFu);

    // A quarter turn swaps the sides.
    EXPECT_EQ(Run(libs::CmdRotateBrush, {1.0, 90.0}), 0u);
    EXPECT_EQ(b->width, 3);
    EXPECT_EQ(b->height, 4);
    EXPECT_NE(b->mask, nullptr) << "uncovered corners are transparent";

    image::CloseBrushLibrary();
    b = Fixture(8, 6);
    // The four numbers are a 2x2 matrix. 2, 0, 0, 1 doubles x and leaves y alone, so 8x6 becomes
    // 16x6.
    EXPECT_EQ(Run(libs::CmdTransformBrush, {1.0, 2.0, 0.0, 0.0, 1.0}), 0u);
    EXPECT_EQ(b->width, 16);
    EXPECT_EQ(b->height, 6);

    image::CloseBrushLibrary();
    b = Fixture(8, 6);
    EXPECT_EQ(Run(libs::CmdFlipBrush, {1.0, 1.0}), 0u);
    // The halves lie side by side, so blue at the left shows that the flip swapped left and right;
    // a flip of top and bottom would have left this pixel red.
    EXPECT_EQ(Pixel(b->bitmap, 0, 0), 0x0000FFu);
    // The crop is cut at the brush's edge.
    EXPECT_EQ(Run(libs::CmdCropBrush, {1.0, 2.0, 1.0, 100.0, 2.0}), 0u);
    // Starting at x = 2, 8 - 2 = 6 columns remain of the 100 asked for. After the flip columns 0
    // to 3 are blue and 4 to 7 red, so the crop begins with old column 2, blue, and ends with old
    // column 7, red.
    EXPECT_EQ(b->width, 6);
    EXPECT_EQ(b->height, 2);
    EXPECT_EQ(Pixel(b->bitmap, 0, 0), 0x0000FFu);
    EXPECT_EQ(Pixel(b->bitmap, 5, 0), 0xFF0000u);
}

TEST_F(BrushEffectsTest, TrimBrush) {
    BrushNode* b = Fixture(8, 6);
    // The two results are the x and y offset of the kept area in the old brush. An opaque brush
    // has nothing to cut and gives 0, 0 at its full size.
    EXPECT_EQ(Run(libs::CmdTrimBrush, {1.0}), 2u);
    EXPECT_EQ(vm::GetNumberAt(L, -2), 0.0);
    EXPECT_EQ(vm::GetNumberAt(L, -1), 0.0);
    EXPECT_EQ(b->width, 8);

    image::CloseBrushLibrary();
    b = Fixture(8, 6, 2);
    gfx::FillAlphaRect(b->alpha, 0, 0, 8, 6, 0);
    // With every pixel transparent there is no area to keep, so the command fails and the size
    // stays, instead of ending in an empty brush.
    EXPECT_EQ(Run(libs::CmdTrimBrush, {1.0}), ERR_TRANSBRUSH);
    EXPECT_EQ(b->width, 8);
    // A 3-pixel island at (5, 2).
    for (int i = 0; i < 3; ++i) gfx::FillAlphaRect(b->alpha, 5 + (i == 2), 2 + (i == 1), 1, 1, 9);
    // The island is (5, 2), (5, 3) and (6, 2), an L whose bounding box is 2x2. Its free corner (6,
    // 3) becomes (1, 1) and keeps alpha 0. Alpha 9 is enough for a pixel to count as visible.
    EXPECT_EQ(Run(libs::CmdTrimBrush, {1.0}), 2u);
    EXPECT_EQ(vm::GetNumberAt(L, -2), 5.0);
    EXPECT_EQ(vm::GetNumberAt(L, -1), 2.0);
    EXPECT_EQ(b->width, 2);
    EXPECT_EQ(b->height, 2);
    EXPECT_EQ(AlphaAt(b, 0, 0), 9u);
    EXPECT_EQ(AlphaAt(b, 1, 1), 0u);

    // Transparent edges on one side only: a mask that hides the three left
    // columns of a 10x10 brush cuts them and keeps every row.
    image::CloseBrushLibrary();
    b = Fixture(10, 10, 1);
    gfx::FillMaskRect(b->mask, 0, 0, 3, 10, gfx::MASKINVISIBLE);
    EXPECT_EQ(Run(libs::CmdTrimBrush, {1.0}), 2u);
    EXPECT_EQ(vm::GetNumberAt(L, -2), 3.0);
    EXPECT_EQ(vm::GetNumberAt(L, -1), 0.0);
    EXPECT_EQ(b->width, 7);
    EXPECT_EQ(b->height, 10);
    EXPECT_EQ(Pixel(b->bitmap, 1, 9), 0xFF0000u);  // the old column 4, last of the red half
    EXPECT_EQ(Pixel(b->bitmap, 2, 0), 0x0000FFu);  // the old column 5, first of the blue half
    EXPECT_EQ(gfx::ReadBitmapPixel(b->mask, 0, 0, true), 1u);  // the kept mask is all visible
}

TEST_F(BrushEffectsTest, DistortionsReplaceThePlanes) {
    BrushNode* b = Fixture(8, 6);
    // Corners mapped to twice their place: about twice the size, both halves kept.
    EXPECT_EQ(Run(libs::CmdPerspectiveDistortBrush, {1.0, 0.0, 0.0, 16.0, 0.0, 16.0, 12.0, 0.0, 12.0}), 0u);
    EXPECT_GE(b->width, 16);
    // The bounding box may be rounded outwards, so up to two extra pixels are accepted on each
    // axis.
    EXPECT_LE(b->width, 18);
    EXPECT_GE(b->height, 12);
    EXPECT_LE(b->height, 14);
    // At twice the size, (4, 6) comes from about (2, 3) in the red half and (12, 6) from about (6,
    // 3) in the blue one. Both are far enough from the seam for the colour to be exact.
    EXPECT_EQ(Pixel(b->bitmap, 4, 6), 0xFF0000u);
    EXPECT_EQ(Pixel(b->bitmap, 12, 6), 0x0000FFu);
    EXPECT_NE(b->mask, nullptr) << "option 0: the uncovered area goes through a mask";
    EXPECT_EQ(b->alpha, nullptr);

    image::CloseBrushLibrary();
    b = Fixture(8, 6);
    // The three nils hold the places of optional arguments so that the smoothing option can be
    // given as the last one.
    EXPECT_EQ(Run(libs::CmdArcDistortBrush, {1.0, 90.0, Nil{}, Nil{}, Nil{}, 1.0}), 0u);
    EXPECT_GT(b->width, 0);
    EXPECT_NE(b->alpha, nullptr) << "a smoothing option gives an alpha channel";
    EXPECT_EQ(b->mask, nullptr);
}

TEST_F(BrushEffectsTest, MaskAndAlphaPlanes) {
    BrushNode* b = Fixture(8, 6, 2);
    gfx::FillAlphaRect(b->alpha, 0, 0, 4, 6, 255);
    EXPECT_EQ(Run(libs::CmdReduceAlphaChannel, {1.0, "50%"}), 0u);
    // Half of 255 is 127.5, so the tolerance of 1 accepts either rounding. The inversion below
    // then gives 255 - 127 = 128, again within 1.
    EXPECT_NEAR(double(AlphaAt(b, 0, 0)), 127.0, 1.0);
    EXPECT_EQ(Run(libs::CmdInvertAlphaChannel, {1.0}), 0u);
    EXPECT_NEAR(double(AlphaAt(b, 0, 0)), 128.0, 1.0);
    gfx::FillAlphaRect(b->alpha, 0, 0, 8, 6, 255);
    // One pixel just below full alpha, to pin down where the change to a mask draws the line.
    gfx::FillAlphaRect(b->alpha, 0, 0, 1, 1, 254);
    // To a mask: only full alpha is visible; the alpha channel goes.
    EXPECT_EQ(Run(libs::CmdChangeBrushTransparency, {1.0, 28.0}), 0u);
    ASSERT_NE(b->mask, nullptr);
    EXPECT_EQ(b->alpha, nullptr);
    EXPECT_EQ(gfx::ReadBitmapPixel(b->mask, 0, 0, true), 0u);
    EXPECT_NE(gfx::ReadBitmapPixel(b->mask, 1, 0, true), 0u);
    // Inverting leaves (0, 0) as the one visible pixel, so the way back to alpha can be checked
    // with both values: 255 there and 0 at (1, 0).
    EXPECT_EQ(Run(libs::CmdInvertMask, {1.0}), 0u);
    EXPECT_NE(gfx::ReadBitmapPixel(b->mask, 0, 0, true), 0u);
    // Back to an alpha channel: 255 where visible.
    EXPECT_EQ(Run(libs::CmdChangeBrushTransparency, {1.0, 30.0}), 0u);
    EXPECT_EQ(b->mask, nullptr);
    EXPECT_EQ(AlphaAt(b, 0, 0), 255u);
    EXPECT_EQ(AlphaAt(b, 1, 0), 0u);
    EXPECT_EQ(Run(libs::CmdDeleteAlphaChannel, {1.0}), 0u);
    EXPECT_EQ(b->alpha, nullptr);

    // A key colour makes a mask; -1 removes it.
    EXPECT_EQ(Run(libs::CmdSetBrushTransparency, {1.0, double(0x0000FF)}), 0u);
    ASSERT_NE(b->mask, nullptr);
    // The colour is kept in the node beside the mask made from it, so removing the transparency
    // has to reset both. Here the key hides the blue half and leaves the red one visible.
    EXPECT_EQ(b->transparentColor, 0x0000FFu);
    EXPECT_NE(gfx::ReadBitmapPixel(b->mask, 0, 0, true), 0u);
    EXPECT_EQ(gfx::ReadBitmapPixel(b->mask, 7, 0, true), 0u);
    EXPECT_EQ(Run(libs::CmdSetBrushTransparency, {1.0, -1.0}), 0u);
    EXPECT_EQ(b->mask, nullptr);
    EXPECT_EQ(b->transparentColor, image::kNoKeyColor);
}

TEST_F(BrushEffectsTest, SinglePixels) {
    BrushNode* b = Fixture(8, 6, 2);
    EXPECT_EQ(Run(libs::CmdWriteBrushPixel, {1.0, 2.0, 3.0, double(0x445566), 17.0}), 0u);
    EXPECT_EQ(Run(libs::CmdReadBrushPixel, {1.0, 2.0, 3.0}), 2u);
    // The colour is pushed first and the transparency value last, so -2 is the colour and -1 the
    // alpha of 17 written above.
    EXPECT_EQ(vm::GetNumberAt(L, -2), double(0x445566));
    EXPECT_EQ(vm::GetNumberAt(L, -1), 17.0);
    // Outside the brush: no error, nothing written; reads give -1, -1.
    const auto before = Snapshot(b);
    // x = 8 is the first column outside a width of 8.
    EXPECT_EQ(Run(libs::CmdWriteBrushPixel, {1.0, 8.0, 0.0, 0.0}), 0u);
    EXPECT_EQ(Snapshot(b), before);
    EXPECT_EQ(Run(libs::CmdReadBrushPixel, {1.0, -1.0, 0.0}), 2u);
    EXPECT_EQ(vm::GetNumberAt(L, -2), -1.0);
    EXPECT_EQ(vm::GetNumberAt(L, -1), -1.0);
    // Without mask or alpha channel the second result is -1.
    MakeBrush(Num(2), 0x010203, 2, 2);
    EXPECT_EQ(Run(libs::CmdReadBrushPixel, {2.0, 1.0, 1.0}), 2u);
    EXPECT_EQ(vm::GetNumberAt(L, -2), double(0x010203));
    EXPECT_EQ(vm::GetNumberAt(L, -1), -1.0);
}

struct FakeRender {
    int calls = 0;
    double matrix[4] = {};
};
// RenderGreen has no parameter for test data, so its record has to be global. The test resets it
// before use.
FakeRender g_render;

// Takes the place of the vector renderer: it hands back a plain green bitmap of exactly the
// requested size and no planes. Green does not occur in the fixture, so a green brush proves that
// its pixels came from here. The bitmap passes to the caller, which puts it in the brush.
ErrorCode RenderGreen(image::ImageHandle*, const double m[4], double, double, int32_t w, int32_t h,
                      gfx::BitmapHandle** bitmap, gfx::BitmapHandle** mask, gfx::BitmapHandle** alpha) {
    ++g_render.calls;
    std::copy(m, m + 4, g_render.matrix);
    *bitmap = gfx::AllocColorBitmap(w, h, 0, nullptr);
    gfx::FillBitmapRect(*bitmap, 0, 0, w, h, 0x00FF00);
    *mask = nullptr;
    *alpha = nullptr;
    return ERR_NONE;
}

TEST_F(BrushEffectsTest, VectorBrushesAreRenderedAgainUntilRasterized) {
    image::GetImageHandleOps().transform = RenderGreen;
    g_render = FakeRender{};
    BrushNode* b = Fixture(8, 6);
    // Turns the raster fixture into a vector brush by setting its kind and giving it a non-null
    // image.
    b->kind = 1;
    b->image = reinterpret_cast<image::ImageHandle*>(b);  // never dereferenced without image ops
    // Pixel effects are refused for a vector brush, while scaling is allowed because the image can
    // be rendered again at the new size.
    EXPECT_EQ(Run(libs::CmdInvertBrush, {1.0}), ERR_BRUSHTYPE);
    EXPECT_EQ(Run(libs::CmdScaleBrush, {1.0, 16.0, 3.0}), 0u);
    EXPECT_EQ(g_render.calls, 1);
    // The scale reaches the renderer as the matrix diagonal: 16 / 8 = 2 for x and 3 / 6 = 0.5 for
    // y.
    EXPECT_DOUBLE_EQ(g_render.matrix[0], 2.0);
    EXPECT_DOUBLE_EQ(g_render.matrix[3], 0.5);
    EXPECT_EQ(b->width, 16);
    EXPECT_EQ(b->height, 3);
    EXPECT_EQ(b->transformedVector, 1);
    EXPECT_EQ(Pixel(b->bitmap, 0, 0), 0x00FF00u);

    EXPECT_EQ(Run(libs::CmdRasterizeBrush, {1.0}), 0u);
    // Rasterizing drops the link to the image and makes this an ordinary brush, so a second call
    // is refused.
    EXPECT_EQ(b->kind, 0);
    EXPECT_EQ(b->image, nullptr);
    EXPECT_EQ(Run(libs::CmdRasterizeBrush, {1.0}), ERR_WRONGUSAGE);
    EXPECT_EQ(Run(libs::CmdScaleBrush, {1.0, 4.0, 3.0}), 0u);
    EXPECT_EQ(g_render.calls, 1) << "the stored bitmap is scaled";
    EXPECT_EQ(b->width, 4);
}

TEST_F(BrushEffectsTest, SaveBrushWritesAnImageFile) {
    Fixture(8, 6, 2);
    TempDir dir;
    const std::string path = dir.file("b.png");
    EXPECT_EQ(Run(libs::CmdSaveBrush, {1.0, path.c_str(), Nil{}, 1.0}), 0u);
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    // A PNG file starts with the byte 0x89 followed by the letters PNG, hence the comparison from
    // the second byte.
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
}

// Whether a GIF file declares a transparent colour index.
bool GifHasTransparency(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t i = 0; i + 3 < bytes.size(); ++i)
        if (uint8_t(bytes[i]) == 0x21 && uint8_t(bytes[i + 1]) == 0xF9 && bytes[i + 2] == 4)
            return (bytes[i + 3] & 1) != 0;
    return false;
}

TEST_F(BrushEffectsTest, SaveBrushUsesTheKeyColourOnlyForInvisiblePixels) {
    // An opaque brush with black pixels keeps them as colour.
    BrushNode* b = nullptr;
    // Black is used for the opaque pixels so that a key colour applied without need would swallow
    // them.
    MakeBrush(Num(1), 0x000000, 4, 4, &b);
    gfx::SetBitmapPixel(b->bitmap, 0, 0, 0xFFFFFF, false);
    TempDir dir;
    EXPECT_EQ(Run(libs::CmdSaveBrush, {1.0, dir.file("a.gif").c_str(), Nil{}, 3.0}), 0u);
    EXPECT_FALSE(GifHasTransparency(dir.file("a.gif")));
    // With a mask the invisible pixels get the key colour.
    b->mask = gfx::AllocMask(b->bitmap, 4, 4, true, nullptr, 0);
    // Columns 0 and 1 are made visible. The other two keep the state they got from AllocMask, and
    // the test relies on that being invisible.
    gfx::FillMaskRect(b->mask, 0, 0, 2, 4, gfx::MASKVISIBLE);
    EXPECT_EQ(Run(libs::CmdSaveBrush, {1.0, dir.file("b.gif").c_str(), double(0x00FF00), 3.0}), 0u);
    EXPECT_TRUE(GifHasTransparency(dir.file("b.gif")));
}

// Script numbers that are not finite or far out of range end in an error or
// a harmless result, never in a crash, and the brush stays whole.
TEST_F(BrushEffectsTest, ExtremeNumbersAreHarmless) {
    const double nan = std::nan(""), inf = HUGE_VAL;
    struct Row {
        const char* what;
        Cmd cmd;
        std::vector<Arg> args;
    };
    // The large values differ in kind: 2e9 still fits an int32, 1e12 does not, and scale factors
    // of 1e5 would give sides of several hundred thousand pixels, so conversion, size arithmetic
    // and allocation are all put under strain.
    const Row rows[] = {
        {"blur nan", libs::CmdBlurBrush, {1.0, nan, nan}},
        {"blur huge", libs::CmdBlurBrush, {1.0, 1e9, 1e9}},
        {"blur inf", libs::CmdBlurBrush, {1.0, inf, inf}},
        {"emboss huge", libs::CmdEmbossBrush, {1.0, 1e9}},
        {"sharpen nan", libs::CmdSharpenBrush, {1.0, nan}},
        {"gamma nan", libs::CmdGammaBrush, {1.0, nan, inf, 1e300}},
        {"modulate nan", libs::CmdModulateBrush, {1.0, nan, inf, 1e300}},
        {"charcoal nan", libs::CmdCharcoalBrush, {1.0, nan}},
        {"charcoal huge", libs::CmdCharcoalBrush, {1.0, 1e9}},
        {"oil nan", libs::CmdOilPaintBrush, {1.0, nan}},
        {"oil huge", libs::CmdOilPaintBrush, {1.0, 1e9}},
        {"ripple nan", libs::CmdWaterRippleBrush, {1.0, 4.0, 2.0, 0.0, nan, nan}},
        {"ripple huge", libs::CmdWaterRippleBrush, {1.0, 2e9, 2e9, 2e9}},
        {"rotate nan", libs::CmdRotateBrush, {1.0, nan}},
        {"rotate inf", libs::CmdRotateBrush, {1.0, 10.0, inf}},
        {"rotate huge", libs::CmdRotateBrush, {1.0, 10.0, 1e5, 1e5}},
        {"transform nan", libs::CmdTransformBrush, {1.0, 1.0, nan, 0.0, 1.0}},
        {"arc nan", libs::CmdArcDistortBrush, {1.0, nan}},
        {"arc huge", libs::CmdArcDistortBrush, {1.0, 360.0, 0.0, 1e9, 1e9}},
        {"polar nan", libs::CmdPolarDistortBrush, {1.0, nan, nan}},
        {"barrel nan", libs::CmdBarrelDistortBrush, {1.0, nan, 0.0, 0.0, 1.0}},
        {"perspective nan", libs::CmdPerspectiveDistortBrush, {1.0, nan, 0.0, 8.0, 0.0, 8.0, 6.0, 0.0, 6.0}},
        {"perspective far", libs::CmdPerspectiveDistortBrush, {1.0, 0.0, 0.0, 1e9, 0.0, 1e9, 1e9, 0.0, 1e9}},
        {"swirl huge", libs::CmdSwirlBrush, {1.0, 1e12}},
        {"scale nan", libs::CmdScaleBrush, {1.0, nan, 4.0}},
    };
    for (const Row& r : rows) {
        Fixture(8, 6, 2);
        // The result is ignored on purpose, since an error and a success are both acceptable here.
        // What counts is the state of the brush afterwards.
        Run(r.cmd, r.args);
        BrushNode* b = Brush(Num(1));
        // An ASSERT and not an EXPECT, because the lines below dereference the node.
        ASSERT_NE(b, nullptr) << r.what;
        EXPECT_GT(b->width, 0) << r.what;
        EXPECT_GT(b->height, 0) << r.what;
        EXPECT_NE(b->bitmap, nullptr) << r.what;
        image::CloseBrushLibrary();
    }
}

}  // namespace
}  // namespace tb::test
