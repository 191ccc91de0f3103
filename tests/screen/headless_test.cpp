// Displays on the headless window back-end: frames in memory and scripted
// input, no X server. What the window system's pump reports lands in the
// display records once (keys, buttons, pointer motion), drawing reaches the
// frame, the close gadget quits unless the script handles it, the desktop
// is read from the frames, and the pump walks the open windows in list
// order. With the event library open, a click reaches a button's handler
// and a timed wait pumps once more at its deadline.
#include "screen_fixture.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/bitmap.h"
#include "gfx/bitmap_lock.h"
#include "gfx/pixel_format.h"
#include "events/events.h"
#include "events/timed_wait.h"
#include "scene/pictures/buttons.h"
#include "libs/event/event_bindings.h"
#include "libs/support/event_loop.h"
#include "kernel/runtime_state.h"
#include "platform/display_link.h"
#include "platform/headless_backend.h"
#include "platform/window_backend.h"
#include "support/backend_choice.h"

namespace tb::test {
namespace {

using display::DisplayRecord;

class HeadlessTest : public ScreenFixture {
protected:
    tb::test::BackendChoice backend_;
    void SetUp() override {
        ASSERT_TRUE(backend_.Select("headless"));
        ScreenFixture::SetUp();
        kernel::Runtime().quitRequest = 0;
    }
    void TearDown() override {
        ScreenFixture::TearDown();
        platform::ResetHeadless();
        kernel::Runtime().quitRequest = 0;
        ASSERT_TRUE(backend_.Restore());
    }
    DisplayRecord* OpenOne(const ScreenFields& fields) {
        EXPECT_EQ(Create(1, fields), 0u);
        EXPECT_EQ(Open(1), 0u);
        DisplayRecord* d = Find(1);
        EXPECT_NE(d, nullptr);
        return d;
    }
    static platform::PlatformDisplay* Window(DisplayRecord* d) {
        return static_cast<platform::PlatformDisplay*>(d->win.window);
    }
    // One round of the pump; true when it asked the script to stop.
    bool Pump() {
        ErrorCode error = ERR_NONE;
        const bool stop = libs::CheckEvents(L, 0, &error);
        EXPECT_EQ(error, ERR_NONE);
        return stop;
    }
};

TEST_F(HeadlessTest, TheBackEndIsChosenByName) {
    EXPECT_STREQ(platform::SystemWindowBackend().name, "headless");
    EXPECT_FALSE(platform::SelectWindowBackend("wayland"));
    EXPECT_FALSE(platform::SelectWindowBackend(nullptr));
    EXPECT_STREQ(platform::SystemWindowBackend().name, "headless");
}

// An installed display adapter takes the windows over from the system's
// back-end; without one the system's is used again.
TEST_F(HeadlessTest, AnAdapterIsTheBackEndWhileInstalled) {
    static display::DisplayAdapter adapter;
    adapter.flags = display::kAdapterScalesBlits;
    display::Displays().displayAdapter = &adapter;
    EXPECT_STREQ(display::WindowBackendNow().name, "adapter");
    EXPECT_NE(display::WindowBackendNow().Caps() & platform::kBackendScalesPresents, 0u);
    display::Displays().displayAdapter = nullptr;
    EXPECT_STREQ(display::WindowBackendNow().name, "headless");
    EXPECT_EQ(display::WindowBackendNow().Caps() & platform::kBackendScalesPresents, 0u);
    EXPECT_NE(display::WindowBackendNow().Caps() & platform::kBackendDirectPresents, 0u);
}

TEST_F(HeadlessTest, OpeningPresentsThePictureAndDrawingReachesTheFrame) {
    MakeBGPic(Num(7), 0x336699, 40, 30);
    DisplayRecord* d = OpenOne({{"bgpic", 7.0}, {"borderless", true}});
    ASSERT_EQ(d->state, display::DISPSTATE_OPEN);
    ASSERT_TRUE(platform::HeadlessWindowOpen(Window(d)));
    platform::HeadlessFrame frame;
    ASSERT_TRUE(platform::ReadHeadlessFrame(Window(d), &frame));
    EXPECT_EQ(frame.width, 40);
    EXPECT_EQ(frame.height, 30);
    EXPECT_EQ(platform::HeadlessPixel(Window(d), 0, 0), 0x336699u);
    EXPECT_EQ(platform::HeadlessPixel(Window(d), 39, 29), 0x336699u);
    EXPECT_EQ(platform::HeadlessPixel(Window(d), 40, 0), 0xDEADBEEFu);

    EXPECT_EQ(display::FillDisplayRect(d, 2, 3, 4, 5, 0xFF0000), 0u);
    EXPECT_EQ(platform::HeadlessPixel(Window(d), 2, 3), 0xFF0000u);
    EXPECT_EQ(platform::HeadlessPixel(Window(d), 5, 7), 0xFF0000u);
    EXPECT_EQ(platform::HeadlessPixel(Window(d), 6, 7), 0x336699u);
    EXPECT_EQ(platform::HeadlessPixel(Window(d), 5, 8), 0x336699u);
    display::PlotToDisplay(d, 20, 20, 0x00FF00);
    EXPECT_EQ(platform::HeadlessPixel(Window(d), 20, 20), 0x00FF00u);
    display::LineToDisplay(d, 10, 25, 14, 25, 0x0000FF);
    for (int x = 10; x <= 14; ++x) EXPECT_EQ(platform::HeadlessPixel(Window(d), x, 25), 0x0000FFu) << x;
    // Drawing partly outside the window is clipped, not refused.
    EXPECT_EQ(display::FillDisplayRect(d, -10, -10, 12, 12, 0xFFFFFF), 0u);
    EXPECT_EQ(platform::HeadlessPixel(Window(d), 1, 1), 0xFFFFFFu);
    EXPECT_EQ(platform::HeadlessPixel(Window(d), 2, 2), 0x336699u);

    ASSERT_EQ(Call(libs::CmdCloseDisplay, [&] { vm::PushNumber(L, 1); }), 0u);
    EXPECT_FALSE(platform::HeadlessWindowOpen(Window(d)));
}

// Input state is kept once, in the display record: what the pump reports
// goes there, and a reset of the record holds until new input comes (no
// copy of the window system's state brings a held key back).
TEST_F(HeadlessTest, InputReachesTheRecordAndAResetHolds) {
    DisplayRecord* d = OpenOne({{"width", 64.0}, {"height", 48.0}});
    platform::PlatformDisplay* w = Window(d);
    platform::ScriptHeadlessKey(w, 'a', true);
    platform::ScriptHeadlessButton(w, platform::kButtonLeft, 5, 6, true);
    platform::ScriptHeadlessButton(w, platform::kButtonRight, 5, 6, true);
    platform::ScriptHeadlessPointer(w, 30, 20);
    EXPECT_FALSE(Pump());
    EXPECT_EQ(d->input.keyStates['a'], 1);
    EXPECT_EQ(d->input.mouseButtons[0], 1);
    EXPECT_EQ(d->input.mouseButtons[1], 1);
    EXPECT_EQ(d->input.mouseButtons[2], 0);
    EXPECT_EQ(d->input.pointerMoved, 1);
    EXPECT_NE(d->input.pointerMoveTime.seconds, 0u);
    int32_t x = -1, y = -1;
    display::GetDisplayMousePos(d, &x, &y);
    EXPECT_EQ(x, 30);
    EXPECT_EQ(y, 20);

    display::ResetDisplayInput(d);
    EXPECT_FALSE(Pump());
    EXPECT_EQ(d->input.keyStates['a'], 0);
    EXPECT_EQ(d->input.mouseButtons[0], 0);
    EXPECT_EQ(d->input.mouseButtons[1], 0);

    platform::ScriptHeadlessKey(w, 'a', true);
    platform::ScriptHeadlessKey(w, 276, true);
    platform::ScriptHeadlessKey(w, 'a', false);
    EXPECT_FALSE(Pump());
    EXPECT_EQ(d->input.keyStates['a'], 0);
    EXPECT_EQ(d->input.keyStates[276], 1);
    // Every change was also queued as an event of the display.
    EXPECT_GE(display::GlobalEventQueue().Size(), 6u);
}

// A round end keeps the input after it for the next pump. A press counts
// when the state goes from up to down: a press let go in the same round
// counts, a repeated press of a held key does not.
TEST_F(HeadlessTest, RoundsOfInputAndTheirPresses) {
    DisplayRecord* d = OpenOne({{"width", 20.0}, {"height", 20.0}});
    platform::PlatformDisplay* w = Window(d);
    platform::ScriptHeadlessKey(w, 'a', true);
    platform::ScriptHeadlessKey(w, 'a', true);
    platform::ScriptHeadlessButton(w, platform::kButtonRight, 1, 1, true);
    platform::ScriptHeadlessButton(w, platform::kButtonRight, 1, 1, false);
    platform::ScriptHeadlessRoundEnd();
    platform::ScriptHeadlessKey(w, 'a', false);
    platform::ScriptHeadlessKey(w, 'a', true);
    EXPECT_FALSE(Pump());
    EXPECT_EQ(d->input.keyStates['a'], 1);
    EXPECT_EQ(d->input.keyPresses['a'], 1u);
    EXPECT_EQ(d->input.mouseButtons[1], 0);
    EXPECT_EQ(d->input.buttonPresses[1], 1u);
    EXPECT_EQ(d->input.buttonPresses[0], 0u);
    EXPECT_FALSE(Pump());
    EXPECT_EQ(d->input.keyStates['a'], 1);
    EXPECT_EQ(d->input.keyPresses['a'], 2u);
}

TEST_F(HeadlessTest, QualifiersComeFromTheBackEndWhileOpen) {
    DisplayRecord* d = OpenOne({{"width", 20.0}, {"height", 20.0}});
    platform::SetHeadlessQualifiers(0x80400000);
    EXPECT_EQ(display::GetDisplayQualifiers(d), 0x80400000u);
    ASSERT_EQ(Call(libs::CmdCloseDisplay, [&] { vm::PushNumber(L, 1); }), 0u);
    EXPECT_EQ(display::GetDisplayQualifiers(d), d->input.lastQualifiers);
}

TEST_F(HeadlessTest, CloseGadgetQuitsUnlessTheScriptHandlesIt) {
    DisplayRecord* d = OpenOne({{"width", 20.0}, {"height", 20.0}});
    d->callbacks.closeHandled = 1;
    platform::ScriptHeadlessClose(Window(d));
    EXPECT_FALSE(Pump());
    EXPECT_EQ(kernel::Runtime().quitRequest.load(), 0);
    d->callbacks.closeHandled = 0;
    platform::ScriptHeadlessClose(Window(d));
    EXPECT_TRUE(Pump());
    EXPECT_NE(kernel::Runtime().quitRequest.load(), 0);
}

TEST_F(HeadlessTest, InputForAClosedWindowIsDropped) {
    DisplayRecord* d = OpenOne({{"width", 20.0}, {"height", 20.0}});
    platform::PlatformDisplay* w = Window(d);
    platform::ScriptHeadlessKey(w, 'q', true);
    ASSERT_EQ(Call(libs::CmdCloseDisplay, [&] { vm::PushNumber(L, 1); }), 0u);
    EXPECT_FALSE(Pump());
    EXPECT_EQ(d->input.keyStates['q'], 0);
}

TEST_F(HeadlessTest, MonitorAndModesOfTheHeadlessScreen) {
    platform::SetHeadlessScreen(800, 600);
    ASSERT_EQ(Create(1, {{"width", 100.0}, {"height", 80.0}}), 0u);
    std::vector<display::MonitorRect> monitors = display::ListMonitors(Find(1));
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].width, 800);
    EXPECT_EQ(monitors[0].height, 600);
    std::vector<platform::ModeEntry> modes;
    ASSERT_EQ(display::ListDisplayModes(Find(1), 0, &modes), 0u);
    ASSERT_EQ(modes.size(), 1u);
    EXPECT_EQ(modes[0].width, 800);
    EXPECT_EQ(display::ListDisplayModes(Find(1), 1, &modes), uint32_t{ERR_NODISPMODES});
    // Centred on the monitor when opened.
    ASSERT_EQ(Open(1), 0u);
    EXPECT_EQ(Find(1)->win.x, 350);
    EXPECT_EQ(Find(1)->win.y, 260);
}

// A window the user or the window manager moves keeps its new place: the
// display's position follows the move (and a queued move event tells the
// script), so the next window operation does not put the window back.
TEST_F(HeadlessTest, AMoveByTheWindowManagerReachesTheRecordAndStays) {
    DisplayRecord* d = OpenOne({{"width", 64.0}, {"height", 48.0}, {"x", 10.0}, {"y", 20.0}, {"borderless", true}});
    ASSERT_EQ(d->win.x, 10);
    ASSERT_EQ(d->win.y, 20);
    const size_t queued = display::GlobalEventQueue().Size();
    platform::ScriptHeadlessMove(Window(d), 200, 150);
    EXPECT_FALSE(Pump());
    EXPECT_EQ(d->win.x, 200);
    EXPECT_EQ(d->win.y, 150);
    EXPECT_EQ(display::GlobalEventQueue().Size(), queued + 1);
    // A script move that keeps x keeps the x the window manager gave.
    ASSERT_EQ(Call(libs::CmdMoveDisplay, [&] {
                  vm::PushNumber(L, display::kKeepPosition);
                  vm::PushNumber(L, 40);
              }),
              0u);
    EXPECT_EQ(d->win.x, 200);
    EXPECT_EQ(d->win.y, 40);
    // So does a resize by the user.
    platform::ScriptHeadlessResize(Window(d), 80, 60);
    EXPECT_FALSE(Pump());
    EXPECT_EQ(d->width, 80);
    EXPECT_EQ(d->win.x, 200);
    EXPECT_EQ(d->win.y, 40);
    // A move for a closed window is dropped with it.
    platform::PlatformDisplay* w = Window(d);
    platform::ScriptHeadlessMove(w, 5, 5);
    ASSERT_EQ(Call(libs::CmdCloseDisplay, [&] { vm::PushNumber(L, 1); }), 0u);
    EXPECT_FALSE(Pump());
    EXPECT_EQ(d->win.x, 200);
}

// The user resizes the window: the display takes the size, and the frame
// (read through the display's description) follows it.
TEST_F(HeadlessTest, AResizeByTheUserResizesTheDisplayAndItsFrame) {
    MakeBGPic(Num(7), 0x204080, 50, 40);
    DisplayRecord* d = OpenOne({{"bgpic", 7.0}, {"sizeable", true}});
    platform::ScriptHeadlessResize(Window(d), 90, 70);
    platform::ScriptHeadlessResize(Window(d), 0, 70);  // refused: no such size
    EXPECT_FALSE(Pump());
    EXPECT_EQ(d->width, 90);
    EXPECT_EQ(d->height, 70);
    platform::HeadlessFrame frame;
    ASSERT_TRUE(platform::ReadHeadlessFrame(Window(d), &frame));
    EXPECT_EQ(frame.width, 90);
    EXPECT_EQ(frame.height, 70);
}

// Display commands drive the window through the back-end: size, position,
// hiding and showing, each read from the display record at the call.
TEST_F(HeadlessTest, SizeAndPlaceFollowTheRecordWithoutDescribing) {
    MakeBGPic(Num(7), 0x102030, 30, 20);
    DisplayRecord* d = OpenOne({{"bgpic", 7.0}, {"borderless", true}, {"x", 0.0}, {"y", 0.0}});
    platform::HeadlessFrame frame;
    ASSERT_TRUE(platform::ReadHeadlessFrame(Window(d), &frame));
    EXPECT_EQ(frame.width, 30);
    ASSERT_EQ(Call(libs::CmdChangeDisplaySize, [&] {
                  vm::PushNumber(L, 48);
                  vm::PushNumber(L, 36);
              }),
              0u);
    EXPECT_EQ(d->width, 48);
    ASSERT_TRUE(platform::ReadHeadlessFrame(Window(d), &frame));
    EXPECT_EQ(frame.width, 48);
    EXPECT_EQ(frame.height, 36);
    // The picture drawn after the resize reaches the grown frame.
    EXPECT_EQ(display::FillDisplayRect(d, 40, 30, 2, 2, 0xABCDEF), ERR_NONE);
    EXPECT_EQ(platform::HeadlessPixel(Window(d), 41, 31), 0xABCDEFu);
    ASSERT_EQ(Call(libs::CmdMoveDisplay, [&] {
                  vm::PushNumber(L, 7);
                  vm::PushNumber(L, 9);
              }),
              0u);
    EXPECT_EQ(d->win.x, 7);
    EXPECT_EQ(d->win.y, 9);
    EXPECT_EQ(platform::HeadlessTitle(Window(d)), "Tamberlyn");
    ASSERT_EQ(Call(libs::CmdSetTitle, [&] { vm::PushString(L, "Renamed"); }), 0u);
    EXPECT_EQ(platform::HeadlessTitle(Window(d)), "Renamed");
    ASSERT_EQ(Call(libs::CmdHideDisplay, [] {}), 0u);
    EXPECT_EQ(d->state, display::DISPSTATE_MINIMIZED);
    ASSERT_EQ(Call(libs::CmdShowDisplay, [] {}), 0u);
    EXPECT_EQ(d->state, display::DISPSTATE_OPEN);
    EXPECT_TRUE(platform::HeadlessWindowOpen(Window(d)));
}

// The desktop of the headless screen is the open windows' frames at their
// positions on black; a grab reaching past the screen keeps the new
// bitmap's own pixels there, and one wholly outside is not an error.
TEST_F(HeadlessTest, GrabbingTheDesktopReadsTheOpenWindowsOnBlack) {
    platform::SetHeadlessScreen(100, 80);
    MakeBGPic(Num(7), 0x336699, 40, 30);
    DisplayRecord* d = OpenOne({{"bgpic", 7.0}, {"borderless", true}, {"x", 10.0}, {"y", 5.0}});
    ASSERT_EQ(d->win.x, 10);
    ASSERT_EQ(d->win.y, 5);
    gfx::BitmapHandle* grab = nullptr;
    ASSERT_EQ(display::GrabDisplayPixels(d, 0, 0, 120, 90, 0, 0, &grab), ERR_NONE);
    ASSERT_NE(grab, nullptr);
    {
        gfx::BitmapLock lock(grab, gfx::kLockRead);
        ASSERT_TRUE(lock);
        const gfx::LockInfo& li = lock.info();
        ASSERT_EQ(li.bytesPerPixel, 4u);
        auto at = [&](int x, int y) {
            uint32_t v = 0;
            std::memcpy(&v, li.pixels + (size_t(y) * li.modulo + size_t(x)) * 4, 4);
            return gfx::PixelToARGB(v, li.format, false) & 0xFFFFFF;
        };
        struct Probe {
            int x, y;
            uint32_t want;
        };
        for (const Probe& p : {Probe{9, 5, 0}, Probe{10, 5, 0x336699}, Probe{49, 34, 0x336699}, Probe{50, 34, 0},
                               Probe{10, 35, 0}, Probe{99, 79, 0}})
            EXPECT_EQ(at(p.x, p.y), p.want) << p.x << "," << p.y;
    }
    gfx::FreeColorBitmap(grab);
    ASSERT_EQ(display::GrabDisplayPixels(d, 200, 200, 4, 4, 0, 0, &grab), ERR_NONE);
    gfx::FreeColorBitmap(grab);
    EXPECT_EQ(display::GrabDisplayPixels(d, 0, 0, 0, 4, 0, 0, &grab), ERR_GRABSCREEN);
    EXPECT_EQ(grab, nullptr);
}

// The chain of open windows that the pump walks holds the displays whose
// window is open, in the order of the display list whatever order they
// open in, and keeps the rest linked when one in the middle closes or goes.
TEST_F(HeadlessTest, TheOpenWindowChainFollowsTheDisplayList) {
    for (int32_t id : {1, 2, 3, 4}) ASSERT_EQ(Create(id, {{"width", 20.0}, {"height", 20.0}}), 0u);
    auto chain = [] {
        std::vector<int32_t> ids;
        for (platform::PlatformDisplay* p = platform::Services().FirstDisplay(); p && ids.size() < 10; p = p->next)
            ids.push_back(static_cast<DisplayRecord*>(p->record)->header.id);
        return ids;
    };
    auto close = [&](int32_t id) { return Call(libs::CmdCloseDisplay, [&] { vm::PushNumber(L, id); }); };
    using Ids = std::vector<int32_t>;
    EXPECT_EQ(chain(), Ids{});
    ASSERT_EQ(Open(4), 0u);
    ASSERT_EQ(Open(1), 0u);
    EXPECT_EQ(chain(), (Ids{1, 4}));
    ASSERT_EQ(Open(3, true), 0u);
    ASSERT_EQ(Open(2, true), 0u);
    EXPECT_EQ(chain(), (Ids{1, 2, 3, 4}));
    ASSERT_EQ(close(2), 0u);
    EXPECT_EQ(chain(), (Ids{1, 3, 4}));
    ASSERT_EQ(close(4), 0u);
    ASSERT_EQ(close(1), 0u);
    EXPECT_EQ(chain(), (Ids{3}));
    ASSERT_EQ(Open(2, true), 0u);
    ASSERT_EQ(Open(4, true), 0u);
    EXPECT_EQ(chain(), (Ids{2, 3, 4}));
    ASSERT_EQ(Call(libs::CmdFreeDisplay, [&] { vm::PushNumber(L, 3); }), 0u);
    EXPECT_EQ(chain(), (Ids{2, 4}));
}

// TB_HEADLESS_SCREEN sets the screen (and its depth) when the back-end is
// reset; what it cannot read leaves the default 1024 x 768 x 24.
TEST_F(HeadlessTest, TheScreenComesFromTheEnvironment) {
    struct Case {
        const char* value;
        int32_t width, height;
        uint32_t format;
    };
    const Case cases[] = {
        {"800x600", 800, 600, gfx::ARGB32},       {"320x240x16", 320, 240, gfx::RGB16},
        {"640x480x32", 640, 480, gfx::ARGB32},    {"800", 1024, 768, gfx::ARGB32},
        {"800x", 1024, 768, gfx::ARGB32},         {"x600", 1024, 768, gfx::ARGB32},
        {"0x600", 1024, 768, gfx::ARGB32},        {"800x600x8", 1024, 768, gfx::ARGB32},
        {"99999x600", 1024, 768, gfx::ARGB32},    {"800x600 ", 1024, 768, gfx::ARGB32},
        {"-800x600", 1024, 768, gfx::ARGB32},     {"99999999999999999999x600", 1024, 768, gfx::ARGB32},
        {"", 1024, 768, gfx::ARGB32},
    };
    const char* saved = std::getenv("TB_HEADLESS_SCREEN");
    const std::string old = saved ? saved : "";
    const platform::WindowBackend& b = platform::HeadlessWindowBackend();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        setenv("TB_HEADLESS_SCREEN", c.value, 1);
        platform::ResetHeadless();
        const std::vector<platform::MonitorInfo> monitors = b.Monitors(nullptr, 0);
        ASSERT_EQ(monitors.size(), 1u);
        EXPECT_EQ(monitors[0].width, c.width);
        EXPECT_EQ(monitors[0].height, c.height);
        ASSERT_EQ(b.Attach(nullptr), ERR_NONE);
        EXPECT_EQ(gfx::GetDefaultPixelFormat(), c.format);
    }
    if (saved) setenv("TB_HEADLESS_SCREEN", old.c_str(), 1);
    else unsetenv("TB_HEADLESS_SCREEN");
    platform::ResetHeadless();
    gfx::SetDefaultPixelFormat(gfx::ARGB32);
}

// The headless displays with the event library open: scripted input goes
// through the pump and the dispatcher to the script's handlers.
class HeadlessEventsTest : public HeadlessTest {
protected:
    static inline std::vector<std::string> calls;
    void SetUp() override {
        HeadlessTest::SetUp();
        calls.clear();
        vm::PushCopy(L, vm::GLOBALS_INDEX);
        ASSERT_EQ(libs::OpenEventLibrary(L), ERR_NONE);
        vm::SetStackTop(L, 0);
    }
    void TearDown() override {
        libs::CloseEventLibrary(L);
        HeadlessTest::TearDown();
    }
    // A handler that records the action, the corner and the size its
    // message gives.
    static uint32_t Record(vm::ScriptState* L) {
        std::string line;
        for (const char* key : {"action", "x", "y", "width", "height"}) {
            vm::PushString(L, key);
            vm::GetTable(L, 1);
            line += line.empty() ? "" : " ";
            line += key;
            line += "=";
            if (vm::GetValueType(L, -1) == vm::TYPE_STRING) line += vm::GetStringAt(L, -1);
            else if (vm::GetValueType(L, -1) == vm::TYPE_NUMBER) line += std::to_string(int(vm::GetNumberAt(L, -1)));
            else line += "nil";
            vm::SetStackTop(L, -2);
        }
        calls.push_back(line);
        return 0;
    }
};

// A click on a button gives a message with the button's first corner and
// its size on each axis: the second corner minus the first plus one.
TEST_F(HeadlessEventsTest, AButtonMessageGivesTheButtonsWidthAndHeight) {
    MakeBGPic(Num(7), 0x336699, 64, 48);
    DisplayRecord* d = OpenOne({{"bgpic", 7.0}, {"borderless", true}});
    ASSERT_EQ(Call(libs::CmdMakeButton,
                   [&] {
                       vm::PushNumber(L, 1);
                       vm::PushNumber(L, display::SIMPLEBUTTON);
                       for (int32_t v : {10, 5, 20, 15}) vm::PushNumber(L, v);
                       vm::NewTable(L);
                       vm::PushString(L, "onmousedown");
                       vm::PushCClosure(L, Record, 0);
                       vm::SetTable(L, -3);
                   }),
              0u);
    // The button's last pixel.
    platform::ScriptHeadlessButton(Window(d), platform::kButtonLeft, 29, 19, true);
    EXPECT_FALSE(Pump());
    for (int i = 0; i < 10 && calls.empty(); ++i) Call(libs::CmdCheckEvent, [] {});
    EXPECT_EQ(calls, std::vector<std::string>{"action=OnMouseDown x=10 y=5 width=20 height=15"});
}

// Counts the rounds of the pump (each presents the waiting video frames).
class CountingEvents final : public display::DisplayWindowEvents {
public:
    int rounds = 0;
    void FlushVideoFrames() override {
        ++rounds;
        DisplayWindowEvents::FlushVideoFrames();
    }
};

// A timed wait pumps once more after it slept to its deadline, so that what
// came in by then is seen before it returns: a wait with nothing to do pumps
// at its end, and a stop asked for while it slept (the quit flag, which
// wakes nothing) ends it with ERR_USERABORT. So with handlers and without.
TEST_F(HeadlessEventsTest, ATimedWaitPumpsOnceMoreAtItsDeadline) {
    for (const bool handlers : {false, true}) {
        SCOPED_TRACE(handlers ? "serving handlers" : "pumping only");
        auto wait = [handlers](CountingEvents& events) {
            bool labelJump = false;
            return handlers ? display::WaitServingHandlers(events, 20, &labelJump)
                            : display::WaitWithEvents(events, 20);
        };
        CountingEvents idle;
        EXPECT_EQ(wait(idle), ERR_NONE);
        EXPECT_GE(idle.rounds, 1);
        kernel::Runtime().quitRequest = 1;
        CountingEvents stopped;
        EXPECT_EQ(wait(stopped), ERR_USERABORT);
        kernel::Runtime().quitRequest = 0;
    }
}

}  // namespace
}  // namespace tb::test
