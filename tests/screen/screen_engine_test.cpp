// The screen engine on its own, on the headless back-end, with no script
// machine at all: a display is made, opened, changed, resized and closed by
// typed calls with C++ option readers; without the display library's script
// side a display needing a backfill fails cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <variant>

#include "scene/records/display.h"
#include "scene/present/display_library.h"
#include "scene/present/display_option_keys.h"
#include "scene/present/display_options.h"
#include "scene/present/screen.h"
#include "scene/present/screen_scripts.h"
#include "scene/present/window_ops.h"
#include "scene/pictures/bgpic.h"
#include "scene/layering/bgpic_free.h"
#include "scene/pictures/brush.h"
#include "scene/layers/video_hooks.h"
#include "gfx/coords.h"
#include "kernel/runtime_state.h"
#include "kernel/value_table.h"
#include "platform/headless_backend.h"
#include "platform/window_backend.h"
#include "support/backend_choice.h"

namespace tb::test {
namespace {

using display::DisplayOptions;
using display::DisplayRecord;
using kernel::ObjectID;

class ScreenEngineTest : public ::testing::Test {
protected:
    tb::test::BackendChoice backend_;
    void SetUp() override {
        kernel::CloseRuntimeState(nullptr);
        ASSERT_EQ(kernel::InitRuntimeState(), 0u);
        ASSERT_TRUE(backend_.Select("headless"));
        platform::SetHeadlessScreen(320, 240);
        layers::GetVideoHooks() = layers::VideoHooks{};
        display::InstallScreenServices();
        ASSERT_EQ(display::OpenDisplayState(), 0u);
        ASSERT_EQ(display::RegisterDisplayLists(), 0u);
        ASSERT_EQ(display::InstalledScreenScripts(), nullptr);
    }
    void TearDown() override {
        display::Displays().currentDisplay = nullptr;
        display::CloseDisplayLibrary();
        image::CloseBGPicLibrary();
        image::CloseBrushLibrary();
        layers::GetVideoHooks() = layers::VideoHooks{};
        platform::ResetHeadless();
        ASSERT_TRUE(backend_.Restore());
        kernel::CloseRuntimeState(nullptr);
    }

    // Changes read the way the display library reads a table: regions kept,
    // then the checks after reading.
    static display::DisplayOptionsReader Change(void (*edit)(DisplayOptions*), DisplayRecord* d) {
        return [edit, d](DisplayOptions* o, bool* scaleGiven) {
            *scaleGiven = false;
            std::memcpy(o->dragRegionsGiven, o->dragRegions, sizeof o->dragRegions);
            std::memcpy(o->sizeRegionsGiven, o->sizeRegions, sizeof o->sizeRegions);
            edit(o);
            return display::FinishDisplayOptions(o, d);
        };
    }
    static DisplayRecord* Make(int32_t id, void (*edit)(DisplayOptions*)) {
        DisplayRecord* d = nullptr;
        EXPECT_EQ(display::CreateDisplay(ObjectID{id, nullptr},
                                         [edit](DisplayRecord* self, DisplayOptions* o) {
                                             edit(o);
                                             return display::FinishDisplayOptions(o, self);
                                         },
                                         &d),
                  0u);
        return d;
    }
    static platform::PlatformDisplay* Window(DisplayRecord* d) {
        return static_cast<platform::PlatformDisplay*>(d->win.window);
    }
    static uint32_t FramePixel(DisplayRecord* d, int32_t x, int32_t y) {
        return platform::HeadlessPixel(Window(d), x, y) & 0xFFFFFF;
    }
    static void ExpectFrame(DisplayRecord* d, int32_t w, int32_t h, uint32_t colour) {
        platform::HeadlessFrame frame;
        ASSERT_TRUE(platform::ReadHeadlessFrame(Window(d), &frame));
        EXPECT_EQ(frame.width, w);
        EXPECT_EQ(frame.height, h);
        EXPECT_EQ(FramePixel(d, 0, 0), colour);
        EXPECT_EQ(FramePixel(d, w - 1, h - 1), colour);
    }
    static int CountBGPics() {
        int n = 0;
        for (image::BGPicNode* b = image::FirstBGPic(); b; b = b->Next()) ++n;
        return n;
    }
};

TEST_F(ScreenEngineTest, ADisplayLivesItsWholeLifeWithoutAScriptState) {
    DisplayRecord* d = Make(1, [](DisplayOptions* o) {
        o->width = 48;
        o->height = 32;
        o->fillColor = 0x336699;
        o->flags |= display::DISPF_BORDERLESS;
    });
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(display::OpenDisplayWindow(d, 2), 0u);
    ASSERT_EQ(d->state, display::DISPSTATE_OPEN);
    ExpectFrame(d, 48, 32, 0x336699);
    EXPECT_EQ(d->win.x, (320 - 48) / 2);

    // A new fill colour repaints the display's own picture and shows it.
    ASSERT_EQ(display::ApplyDisplayAttributes(d, Change([](DisplayOptions* o) { o->fillColor = 0x00FF00; }, d), 0),
              0u);
    ExpectFrame(d, 48, 32, 0x00FF00);
    // A new size resizes picture and window; the position is kept.
    ASSERT_EQ(display::ApplyDisplayAttributes(d, Change([](DisplayOptions* o) {
                                                  o->width = 64;
                                                  o->height = 40;
                                                  o->x = 5;
                                                  o->y = 6;
                                              },
                                              d),
                                              0),
              0u);
    EXPECT_EQ(d->width, 64);
    EXPECT_EQ(d->win.x, 5);
    EXPECT_EQ(d->win.y, 6);
    ExpectFrame(d, 64, 40, 0x00FF00);
    ASSERT_EQ(display::ResizeDisplay(d, display::kKeepPosition, display::kKeepPosition, 30, 20, 0, 0), 0u);
    ExpectFrame(d, 30, 20, 0x00FF00);

    platform::PlatformDisplay* window = Window(d);
    ASSERT_EQ(display::CloseDisplayWindow(d, 4), 0u);
    EXPECT_EQ(d->state, display::DISPSTATE_CLOSED);
    EXPECT_FALSE(platform::HeadlessWindowOpen(window));
    // And again: the record keeps what it was changed to.
    ASSERT_EQ(display::OpenDisplayWindow(d, 0), 0u);
    ExpectFrame(d, 30, 20, 0x00FF00);
}

// The backfill is made by the script's commands: with no script side the
// first of them is missing, and the display stays closed with nothing made
// for the backfill left behind.
TEST_F(ScreenEngineTest, WithoutTheScriptSideABackfillIsAMissingCommand) {
    DisplayRecord* d = Make(1, [](DisplayOptions* o) {
        o->width = 40;
        o->height = 30;
        o->screen.mode = 6;
    });
    ASSERT_NE(d, nullptr);
    const int pictures = CountBGPics();
    EXPECT_EQ(display::OpenDisplayWindow(d, 2), ERR_UNIMPLCMD);
    EXPECT_EQ(d->state, display::DISPSTATE_CLOSED);
    EXPECT_EQ(display::BackfillOf(d), nullptr);
    EXPECT_EQ(d->Next(), nullptr);
    EXPECT_EQ(CountBGPics(), pictures);
    EXPECT_EQ(d->win.backfillBGPic.handle, nullptr);
}


// Option tables as values: each key absent, a value, or the error its
// reading gave; the table fails at the first key whose reading or check
// fails, and a display that fails to be made leaves nothing behind.
TEST_F(ScreenEngineTest, OptionKeysFailAtTheFirstKeyReachedAndLeaveNoDisplay) {
    auto give = [](display::OptionKey<int32_t>* key, int32_t v) {
        key->present = true;
        key->value = v;
    };
    display::DisplayOptionKeys k;
    k.given = k.isTable = true;
    give(&k.width, 40);
    give(&k.height, 30);
    k.bgpic.present = true;
    k.bgpic.value = ObjectID{99, nullptr};
    k.scrWidth.error = {.code = ERR_NUMTABLEARG, .arg = "scrwidth", .numArg = 0, .raised = true};
    layers::TagReadError readError;
    DisplayRecord* d = nullptr;
    // The picture is looked up before the screen keys are reached.
    EXPECT_EQ(display::CreateDisplayFromKeys(ObjectID{1, nullptr}, k, &d, &readError), ERR_FINDBGPIC);
    EXPECT_EQ(readError.code, ERR_NONE);
    // Without it, the broken screen width comes, raised.
    k.bgpic = {};
    EXPECT_EQ(display::CreateDisplayFromKeys(ObjectID{1, nullptr}, k, &d, &readError), ERR_NUMTABLEARG);
    EXPECT_TRUE(readError.raised);
    const ObjectID one{1, nullptr};
    EXPECT_NE(display::FindDisplay(&one, &d), ERR_NONE);
    EXPECT_EQ(CountBGPics(), 0);
    // A good table makes the display; its flags and title are taken.
    k.scrWidth = {};
    k.flags.values[0] = 1;  // "borderless"
    k.title.given = k.title.isString = true;
    k.title.text = "keys";
    k.title.length = 4;
    ASSERT_EQ(display::CreateDisplayFromKeys(one, k, &d, &readError), ERR_NONE);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->width, 40);
    EXPECT_NE(d->flags & display::DISPF_BORDERLESS, 0u);
    EXPECT_STREQ(d->win.title, "keys");
    // A scale width of 0 is refused before a later broken key is reached.
    display::DisplayOptionKeys change;
    change.isTable = true;
    give(&change.scaleWidth, 0);
    change.orientation.error = {.code = ERR_NUMTABLEARG, .arg = "orientation", .numArg = 0, .raised = true};
    readError = {};
    EXPECT_EQ(display::ApplyDisplayAttributeKeys(d, change, &readError), ERR_WRONGUSAGE);
    EXPECT_EQ(readError.code, ERR_NONE);
    EXPECT_EQ(display::DisplayModeByName("FullScreen"), 2);
    EXPECT_EQ(display::DisplayModeByName("nomode"), 0);
}

// The monitor and mode lists as the tables the commands return: one table
// per monitor or mode, in list order.
TEST_F(ScreenEngineTest, MonitorAndModeListsAreTables) {
    kernel::ValueTable monitors;
    ASSERT_EQ(display::MonitorsTable(&monitors), ERR_NONE);
    ASSERT_EQ(monitors.ItemCount(), 1);
    const auto& first = std::get<kernel::ValueTable>(monitors.Entries()[0].value);
    ASSERT_EQ(first.Entries().size(), 4u);
    EXPECT_EQ(first.Entries()[2].key, "width");
    EXPECT_EQ(std::get<double>(first.Entries()[2].value), 320.0);
    EXPECT_EQ(std::get<double>(first.Entries()[3].value), 240.0);
    kernel::ValueTable modes;
    EXPECT_EQ(display::DisplayModesTable(0, &modes), ERR_MONITORRANGE);
    EXPECT_EQ(display::DisplayModesTable(2, &modes), ERR_MONITORRANGE);
    EXPECT_EQ(modes.ItemCount(), 0);
    ASSERT_EQ(display::DisplayModesTable(1, &modes), ERR_NONE);
    ASSERT_GE(modes.ItemCount(), 1);
    double lastWidth = 0;
    for (const kernel::ValueTable::Entry& e : modes.Entries()) {
        const auto& mode = std::get<kernel::ValueTable>(e.value);
        ASSERT_EQ(mode.Entries().size(), 2u);
        EXPECT_EQ(mode.Entries()[0].key, "width");
        EXPECT_GE(std::get<double>(mode.Entries()[0].value), lastWidth) << "sorted by width";
        lastWidth = std::get<double>(mode.Entries()[0].value);
    }
}

// ChangeDisplaySize's size: the kept-aspect forms against the base, then
// the largest side a display may have.
TEST_F(ScreenEngineTest, ADisplaySizeKeepsTheAspectAndStaysWithinTheLargestSide) {
    constexpr int32_t kKeep = gfx::KEEPASPRAT;
    const struct {
        int32_t baseW, baseH, w, h;
        ErrorCode err;
        int32_t outW, outH;
    } cases[] = {
        {100, 50, 200, kKeep, ERR_NONE, 200, 100},
        {100, 50, kKeep, 10, ERR_NONE, 20, 10},
        {100, 50, kKeep, kKeep, ERR_WRONGUSAGE, 0, 0},
        {100, 50, 0, 10, ERR_BADDIMENSIONS, 0, 0},
        {100, 50, display::kMaxDisplaySide, 10, ERR_NONE, display::kMaxDisplaySide, 10},
        {100, 50, display::kMaxDisplaySide + 1, 10, ERR_WRONGUSAGE, 0, 0},
        // The side the aspect gives counts too.
        {2, 1, kKeep, 10000, ERR_WRONGUSAGE, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        int32_t w = c.w, h = c.h;
        ASSERT_EQ(display::ResolveDisplaySize(c.baseW, c.baseH, &w, &h), c.err);
        if (c.err) continue;
        EXPECT_EQ(w, c.outW);
        EXPECT_EQ(h, c.outH);
    }
}

}  // namespace
}  // namespace tb::test
