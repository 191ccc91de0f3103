// CreateDisplay and SetDisplayAttributes without a window: the display's own
// picture painted from its fill description (colour, gradient, texture),
// repainted when the fill changes, and the fill option errors.
#include "image/record_fixture.h"

#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "scene/present/screen.h"
#include "gfx/blit.h"
#include "scene/pictures/bgpic.h"
#include "common/error_codes.h"
#include "platform/x11/connection.h"
#include "support/test_support.h"
#include "libs/display/display_bindings.h"

namespace tb::test {
namespace {

using display::DisplayRecord;
using Value = std::variant<double, std::string>;
using Fields = std::vector<std::pair<std::string, Value>>;

// Runs the display commands through the script machine without opening a window: Create and
// SetAttributes push an option table and hand back the command's error code, and the tests then
// read the DisplayRecord and its picture directly. SetAttributes names no display, so a test first
// makes one current with SelectDisplayCore and sets currentDisplay back to null before it ends.
class CreateFillTest : public RecordTest {
protected:
    void SetUp() override {
        RecordTest::SetUp();
        display::InstallScreenServices();
        ASSERT_EQ(libs::OpenDisplayLibrary(L), 0u);
    }
    // Leaves one new table on top of the stack. A value must be a double or a string to pick its
    // alternative of the variant, which is why the tests write integer colours as 0xFF0000 * 1.0.
    void PushTable(const Fields& fields) {
        vm::NewTable(L);
        for (const auto& [key, value] : fields) {
            vm::PushString(L, key.c_str());
            if (auto* n = std::get_if<double>(&value)) vm::PushNumber(L, *n);
            else vm::PushString(L, std::get<std::string>(value).c_str());
            // The key and the value lie above the table, so it is third from the top. SetTable
            // takes both off again, and -3 stays right for the next field.
            vm::SetTable(L, -3);
        }
    }
    // The command reads the id first and the option table second, so the pushing order matters.
    uint32_t Create(int32_t id, const Fields& fields) {
        return Call(libs::CmdCreateDisplay, [&] {
            vm::PushNumber(L, id);
            PushTable(fields);
        });
    }
    uint32_t SetAttributes(const Fields& fields) {
        return Call(libs::CmdSetDisplayAttributes, [&] { PushTable(fields); });
    }
    // Gives null when no display has the id, which the error tests use to show that a refused
    // command left nothing behind.
    DisplayRecord* Find(int32_t id) {
        ObjectID oid{id, nullptr};
        DisplayRecord* d = nullptr;
        (void)display::FindDisplay(&oid, &d);  // not found: d stays null
        return d;
    }
    // Shift 16 is red, 8 is green and 0 is blue: for 0xFF0000 a shift of 16 gives 255 and a shift
    // of 0 gives 0.
    static int Channel(uint32_t c, int shift) { return int((c >> shift) & 0xFF); }
};

TEST_F(CreateFillTest, GradientFillPaintsTheDisplaysPicture) {
    // Angle 0 runs from the top (start colour) to the bottom (end colour).
    ASSERT_EQ(Create(1, {{"width", 8.0}, {"height", 64.0}, {"fillstyle", 2.0}, {"gradientstartcolor", 0xFF0000 * 1.0},
                         {"gradientendcolor", 0x0000FF * 1.0}}),
              0u);
    DisplayRecord* d = Find(1);
    ASSERT_NE(d, nullptr);
    image::BGPicNode* bg = d->bgpic;
    ASSERT_NE(bg, nullptr);
    EXPECT_EQ(d->ownsBGPic, 1);
    EXPECT_EQ(bg->kind, 1u);  // regenerated from its fill when scaled
    EXPECT_EQ(bg->fill.style, uint32_t(image::FILL_GRADIENT));
    EXPECT_EQ(bg->fill.gradient.startColour & 0xFFFFFF, 0xFF0000u);
    // Column 4 is read in the first, the last and the middle row. Row 32 of 64 is about halfway,
    // so red and blue should both be near 128; the tolerance of 16 leaves room for how the steps
    // are rounded.
    const uint32_t top = Pixel(bg->shown.bitmap, 4, 0), bottom = Pixel(bg->shown.bitmap, 4, 63),
                   mid = Pixel(bg->shown.bitmap, 4, 32);
    EXPECT_GT(Channel(top, 16), 240);
    EXPECT_LT(Channel(top, 0), 16);
    EXPECT_GT(Channel(bottom, 0), 240);
    EXPECT_LT(Channel(bottom, 16), 16);
    EXPECT_NEAR(Channel(mid, 16), 128, 16);
    EXPECT_NEAR(Channel(mid, 0), 128, 16);
    // The colour changes only from top to bottom, so the two ends of one row must match exactly.
    EXPECT_EQ(Pixel(bg->shown.bitmap, 0, 20), Pixel(bg->shown.bitmap, 7, 20));

    // A changed fill repaints the picture: here only the end colour.
    EXPECT_EQ(display::SelectDisplayCore(d, 1), ERR_NONE);
    // Only one gradient option is given; the style and the start colour have to come from the fill
    // kept in the picture.
    ASSERT_EQ(SetAttributes({{"gradientendcolor", 0x00FF00 * 1.0}}), 0u);
    // The picture is repainted in place: the node stays the same, so pointers to it remain good
    // after a fill change.
    EXPECT_EQ(d->bgpic, bg);
    const uint32_t newBottom = Pixel(bg->shown.bitmap, 4, 63);
    EXPECT_GT(Channel(newBottom, 8), 240);
    EXPECT_LT(Channel(newBottom, 0), 16);
    // The display's screen picture has to follow as well, not just the background's own planes.
    EXPECT_EQ(Pixel(d->screenBitmap, 4, 63), newBottom);
    // Options that do not touch the fill keep the gradient.
    ASSERT_EQ(SetAttributes({{"title", std::string("Other")}}), 0u);
    EXPECT_EQ(Pixel(bg->shown.bitmap, 4, 63), newBottom);
    EXPECT_EQ(bg->fill.gradient.endColour & 0xFFFFFF, 0x00FF00u);
    // Displays() is shared state that outlives the test body, so the selection is dropped before
    // teardown.
    display::Displays().currentDisplay = nullptr;
}

TEST_F(CreateFillTest, ColourAndTextureFillsAndTheirChanges) {
    ObjectID brush = MakeBrush(Num(3), 0xFF0000, 2, 2);
    image::BrushNode* b = Brush(brush);
    // The brush is made uneven on purpose: with two equal columns the texture offset checked below
    // could not be seen.
    gfx::FillBitmapRect(b->bitmap, 1, 0, 1, 2, 0x0000FF);  // columns red, blue
    ASSERT_EQ(Create(1, {{"width", 8.0}, {"height", 4.0}, {"color", 0x102030 * 1.0}}), 0u);
    DisplayRecord* d = Find(1);
    // A plain colour gives kind 0, where the gradient above gives kind 1.
    EXPECT_EQ(d->bgpic->kind, 0u);
    EXPECT_EQ(Pixel(d->bgpic->shown.bitmap, 7, 3), 0x102030u);
    EXPECT_EQ(display::SelectDisplayCore(d, 1), ERR_NONE);
    // With texturex 1, picture column x shows brush column (x + 1) % 2: column 0 takes brush
    // column 1, which is blue, and column 1 takes brush column 0, which is red.
    ASSERT_EQ(SetAttributes({{"fillstyle", 3.0}, {"texturebrush", 3.0}, {"texturex", 1.0}}), 0u);
    image::BGPicNode* bg = d->bgpic;
    // Tiled from offset 1: the blue column comes first.
    EXPECT_EQ(Pixel(bg->shown.bitmap, 0, 0), 0x0000FFu);
    EXPECT_EQ(Pixel(bg->shown.bitmap, 1, 0), 0xFF0000u);
    // The fill holds a texture bitmap only while its style is the texture; the return to a colour
    // below must clear it.
    EXPECT_NE(bg->fill.textureBitmap, nullptr);
    // Back to a colour: the texture copy goes.
    ASSERT_EQ(SetAttributes({{"fillstyle", 1.0}, {"color", 0x00FF00 * 1.0}}), 0u);
    EXPECT_EQ(Pixel(bg->shown.bitmap, 0, 0), 0x00FF00u);
    EXPECT_EQ(bg->fill.textureBitmap, nullptr);
    display::Displays().currentDisplay = nullptr;
}

TEST_F(CreateFillTest, FillOptionErrors) {
    // Styles 0 and 4 lie just outside the accepted 1 to 3. The other cases use a valid style and
    // fail on a later option, when more of the display may already have been made.
    struct Case {
        Fields fields;
        uint32_t error;
    } cases[] = {
        {{{"fillstyle", 0.0}}, ERR_WRONGUSAGE},
        {{{"fillstyle", 4.0}}, ERR_WRONGUSAGE},
        {{{"fillstyle", 3.0}, {"texturebrush", 99.0}}, ERR_FINDBRUSH},
        {{{"fillstyle", 2.0}, {"gradientcolors", 5.0}}, ERR_TABEXPECTED},
        {{{"fillstyle", 2.0}, {"gradientstyle", 3.0}, {"gradientbalance", 2.0}}, ERR_WRONGUSAGE},
    };
    for (const Case& c : cases) {
        // The first and last option are both printed, because "fillstyle" alone would not tell the
        // cases apart.
        EXPECT_EQ(Create(1, c.fields), c.error) << c.fields[0].first << " " << c.fields.back().first;
        // Each round uses id 1 again, so a display or picture left by a failed command would show
        // here and spoil the next round.
        EXPECT_EQ(Find(1), nullptr);
        EXPECT_EQ(CountBGPics(), 0);
    }
}

TEST_F(CreateFillTest, ReplacingTheCurrentDisplayIsRefusedAndLeavesIt) {
    ASSERT_EQ(Create(1, {{"width", 50.0}, {"height", 40.0}, {"color", 0x112233 * 1.0}}), 0u);
    DisplayRecord* d = Find(1);
    EXPECT_EQ(display::SelectDisplayCore(d, 1), ERR_NONE);
    // An id that is in use can't be created anew while its display is the current one. The refusal
    // must come before anything is changed: the same record, width 50 and the old colour are
    // checked below.
    EXPECT_EQ(Create(1, {{"width", 70.0}}), ERR_FREEADISPLAY);
    EXPECT_EQ(Find(1), d);
    EXPECT_EQ(d->width, 50);
    EXPECT_EQ(Pixel(d->bgpic->shown.bitmap, 0, 0), 0x112233u);
    // Monitor numbers start at 1.
    EXPECT_EQ(Create(2, {{"monitor", 0.0}}), ERR_MONITORRANGE);
    EXPECT_EQ(Find(2), nullptr);
    display::Displays().currentDisplay = nullptr;
}

TEST_F(CreateFillTest, ScalingSwitchedOnAndOffByAttributes) {
    ASSERT_EQ(Create(1, {{"width", 40.0}, {"height", 30.0}}), 0u);
    DisplayRecord* d = Find(1);
    image::BGPicNode* bg = d->bgpic;
    EXPECT_EQ(display::SelectDisplayCore(d, 1), ERR_NONE);
    // Auto scaling: the window takes the scale size, the picture keeps its own.
    ASSERT_EQ(SetAttributes({{"scalemode", 1.0}, {"scalewidth", 80.0}, {"scaleheight", 90.0}}), 0u);
    // The factors are the scale size over the picture's own size: 80 / 40 = 2 across and 90 / 30 =
    // 3 down.
    EXPECT_EQ(d->width, 80);
    EXPECT_EQ(d->height, 90);
    EXPECT_EQ(bg->ownWidth, 40);
    EXPECT_DOUBLE_EQ(d->scale.scaleFactorX, 2.0);
    EXPECT_DOUBLE_EQ(d->scale.scaleFactorY, 3.0);
    // Off again: back to the picture's size.
    ASSERT_EQ(SetAttributes({{"scalemode", 0.0}}), 0u);
    EXPECT_EQ(d->width, 40);
    EXPECT_EQ(d->height, 30);
    // Switching off clears the stored scale size as well as the flag, so no old size is left over
    // for the next mode.
    EXPECT_EQ(d->scale.scaleWidth, 0);
    EXPECT_EQ(d->scale.autoScale, 0);
    // Layer scaling: the picture's shown planes are made at the scale size.
    ASSERT_EQ(SetAttributes({{"scalemode", 2.0}, {"scalewidth", 20.0}, {"scaleheight", 15.0}}), 0u);
    EXPECT_EQ(d->output.layersOn, 1);
    EXPECT_EQ(d->width, 20);
    // Unlike auto scaling, this mode changes the shown planes: they become 20 wide while the own
    // planes stay 40, which gives the factor 20 / 40 = 0.5.
    EXPECT_EQ(bg->shownWidth, 20);
    EXPECT_EQ(bg->ownWidth, 40);
    EXPECT_DOUBLE_EQ(d->scale.scaleFactorX, 0.5);
    ASSERT_EQ(SetAttributes({{"scalemode", 0.0}}), 0u);
    EXPECT_EQ(d->width, 40);
    EXPECT_EQ(bg->shownWidth, 40);
    // Without scaling, shown and own are one and the same bitmap, not two of equal size.
    EXPECT_EQ(bg->shown.bitmap, bg->own.bitmap);
    display::Displays().currentDisplay = nullptr;
}

// A display test with an X server (monitor geometry for resizes).
class CreateFillX11Test : public CreateFillTest {
protected:
    // As a member, the server is constructed before SetUp runs and destroyed after TearDown.
    XvfbServer server{"800x600x24"};
    void SetUp() override {
        TB_SKIP_WITHOUT_XVFB();
        ASSERT_TRUE(server.ok());
        // The variable is set before the base SetUp, so that X connections made from there on go
        // to the test's own server. The 1 replaces a value already in the environment.
        setenv("DISPLAY", server.display().c_str(), 1);
        CreateFillTest::SetUp();
    }
    // GoogleTest calls TearDown even when SetUp skipped the test, so the skip condition has to be
    // checked again here.
    void TearDown() override {
        if (!XvfbAvailable()) return;  // skipped before SetUp made anything
        CreateFillTest::TearDown();
        // Connections are closed after the base teardown but before the server member is
        // destroyed.
        platform::CloseAllDisplayConnections();
    }
};

TEST_F(CreateFillX11Test, ClosedDisplayHooksHearANewSizeOnce) {
    ASSERT_EQ(Create(1, {{"width", 40.0}, {"height", 30.0}}), 0u);
    DisplayRecord* d = Find(1);
    EXPECT_EQ(display::SelectDisplayCore(d, 1), ERR_NONE);
    std::vector<std::pair<int32_t, int32_t>> sizes;
    display::DisplayHook hook;
    hook.userData = &sizes;
    // The lambda captures nothing and reaches the list through userData. For a size message the
    // data are two int32_t values, width then height; other messages are ignored, so the list
    // holds size changes only.
    hook.callback = [](display::DisplayHook*, uint32_t message, const void* data, void* user) {
        if (message != display::kMsgSize) return;
        const auto* wh = static_cast<const int32_t*>(data);
        static_cast<std::vector<std::pair<int32_t, int32_t>>*>(user)->push_back({wh[0], wh[1]});
    };
    d->callbacks.hooks = &hook;
    EXPECT_EQ(SetAttributes({{"width", 60.0}}), 0u);
    EXPECT_EQ(SetAttributes({{"title", std::string("same size")}}), 0u);
    // The hook lives on this function's stack and has to be taken off the display before the
    // function returns.
    d->callbacks.hooks = nullptr;
    // Only the width was given, so the height 30 comes from the display. The title change adds no
    // second entry, because the size stayed the same.
    EXPECT_EQ(sizes, (std::vector<std::pair<int32_t, int32_t>>{{60, 30}}));
    EXPECT_EQ(d->bgpic->ownWidth, 60);
    display::Displays().currentDisplay = nullptr;
}

TEST(ScreenRegions, ScaledThroughTheDisplaysFactors) {
    display::DisplayRecord d;
    d.scale.scaleFactorX = 2.0;
    d.scale.scaleFactorY = 0.5;
    const display::ScreenRegion given[2] = {{14, 3, 4, 5, 6}, {14, 0, 0, 1, 1}};
    display::ScreenRegion used[2];
    // The edges are scaled, not the width and height. The first region covers columns 3 to 7 and
    // rows 4 to 9: x becomes 3 * 2 = 6, y becomes 4 * 0.5 = 2, and the last row 9 * 0.5 = 4.5
    // rounds to 4.
    display::ScaleRegions(&d, given, used, 2);
    EXPECT_EQ(used[0].type, 14u);
    EXPECT_EQ(used[0].x, 6);
    EXPECT_EQ(used[0].y, 2);
    EXPECT_EQ(used[0].width, 9);   // round(7 * 2) - 6 + 1
    EXPECT_EQ(used[0].height, 3);  // round(9 * 0.5) - 2 + 1, to even
    // A region of one pixel keeps size 1 under both factors: its first and last pixel are both 0,
    // and 0 - 0 + 1 = 1.
    EXPECT_EQ(used[1].width, 1);
    EXPECT_EQ(used[1].height, 1);
}

// Cls puts the background on the screen picture: a copy only when one of
// them was written since the last, and every write shows up in the next.
TEST(ShowBackground, CopiesOnlyWhatChanged) {
    // Both records are built by hand with just the fields this test needs; the shown size must
    // agree with the size of the bitmaps.
    display::DisplayRecord d;
    image::BGPicNode bg;
    bg.shownWidth = 32;
    bg.shownHeight = 16;
    bg.shown.bitmap = gfx::AllocColorBitmap(32, 16, 0, nullptr);
    d.screenBitmap = gfx::AllocColorBitmap(32, 16, 0, nullptr);
    ASSERT_NE(bg.shown.bitmap, nullptr);
    ASSERT_NE(d.screenBitmap, nullptr);
    // The two pictures start in different colours, so the first copy can be seen in a pixel.
    gfx::FillBitmapRect(bg.shown.bitmap, 0, 0, 32, 16, 0x0000FF);
    gfx::FillBitmapRect(d.screenBitmap, 0, 0, 32, 16, 0xFF0000);
    display::ShowBackgroundOnScreen(&d, &bg);
    EXPECT_EQ(gfx::ReadBitmapPixel(d.screenBitmap, 5, 5, false) & 0xFFFFFF, 0x0000FFu);
    // Nothing written: the screen is left alone.
    const uint64_t shown = gfx::BitmapWriteStamp(d.screenBitmap);
    display::ShowBackgroundOnScreen(&d, &bg);
    EXPECT_EQ(gfx::BitmapWriteStamp(d.screenBitmap), shown);
    // Each case writes one pixel of the target and names what the screen must show afterwards:
    // green on the screen is covered by the blue background again, while white in the background
    // comes through.
    struct Case {
        const char* what;
        gfx::BitmapHandle* target;
        uint32_t colour;
        uint32_t expected;
    } cases[] = {
        {"screen drawn on", d.screenBitmap, 0x00FF00, 0x0000FF},
        {"background drawn into", bg.shown.bitmap, 0xFFFFFF, 0xFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gfx::SetBitmapPixel(c.target, 5, 5, c.colour, false);
        display::ShowBackgroundOnScreen(&d, &bg);
        EXPECT_EQ(gfx::ReadBitmapPixel(d.screenBitmap, 5, 5, false) & 0xFFFFFF, c.expected);
    }
    // A new picture of the same size is copied although nothing was written.
    gfx::BitmapHandle* other = gfx::AllocColorBitmap(32, 16, 0, nullptr);
    ASSERT_NE(other, nullptr);
    gfx::FillBitmapRect(other, 0, 0, 32, 16, 0x123456);
    // The new bitmap was allocated while the old one still existed, so its handle is sure to
    // differ from the old one.
    gfx::FreeColorBitmap(bg.shown.bitmap);
    bg.shown.bitmap = other;
    display::ShowBackgroundOnScreen(&d, &bg);
    EXPECT_EQ(gfx::ReadBitmapPixel(d.screenBitmap, 0, 0, false) & 0xFFFFFF, 0x123456u);
    gfx::FreeColorBitmap(bg.shown.bitmap);
    gfx::FreeColorBitmap(d.screenBitmap);
    // The records are destroyed after this line and must not keep pointers to bitmaps already
    // freed.
    bg.shown.bitmap = d.screenBitmap = nullptr;
}

}  // namespace
}  // namespace tb::test
