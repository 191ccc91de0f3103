#include "x11_fixture.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>

#include "common/error_codes.h"
#include "kernel/errors.h"
#include "platform/wake_pipe.h"
#include "platform/x11/event_pump.h"

namespace tb::platform::test {
namespace {

TEST(KeyTable, KeysymsGiveTheEventLibraryCodes) {
    struct Case {
        unsigned long keysym;
        int32_t code;
    } cases[] = {
        {XK_BackSpace, 271}, {XK_Tab, 272},       {XK_Return, 274},     {XK_KP_Enter, 273},
        {XK_Escape, 275},    {XK_Delete, 277},    {XK_Up, 256},         {XK_Down, 257},
        {XK_Right, 258},     {XK_Left, 259},      {XK_Help, 260},       {XK_Insert, 280},
        {XK_Prior, 283},     {XK_Next, 284},      {XK_Print, 285},      {XK_Pause, 286},
        {XK_Begin, 281},     {XK_End, 282},       {XK_F1, 261},         {XK_F10, 270},
        {XK_F11, 278},       {XK_F12, 279},       {XK_F13, 287},        {XK_F16, 290},
        {XK_KP_Decimal, 46}, {XK_KP_Separator, 44}, {XK_KP_Add, 43},    {XK_KP_Subtract, 45},
        {XK_KP_Multiply, 42}, {XK_KP_Divide, 47}, {XK_KP_0, 48},        {XK_KP_9, 57},
        {XK_space, 276},     {XK_a, 'a'},         {XK_A, 'A'},          {XK_eacute, 0xE9},
        {XK_Home, -1},       {XK_F17, -1},        {XK_Shift_L, -1},     {XK_Control_L, -1},
        {XK_EuroSign, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(KeyCodeForKeysym(c.keysym), c.code) << std::hex << c.keysym;
}

TEST(KeyTable, QualifierKeysAndTheirBits) {
    EXPECT_EQ(QualifierIndex(XK_Control_L), 0);
    EXPECT_EQ(QualifierIndex(XK_Control_R), 1);
    EXPECT_EQ(QualifierIndex(XK_Alt_L), 2);
    EXPECT_EQ(QualifierIndex(XK_Alt_R), 3);
    EXPECT_EQ(QualifierIndex(XK_ISO_Level3_Shift), 3);
    EXPECT_EQ(QualifierIndex(XK_Shift_L), 4);
    EXPECT_EQ(QualifierIndex(XK_Shift_R), 5);
    EXPECT_EQ(QualifierIndex(XK_Super_L), 6);
    EXPECT_EQ(QualifierIndex(XK_Super_R), 7);
    EXPECT_EQ(QualifierIndex(XK_Caps_Lock), -1);
    PlatformDisplay d;
    X11WindowRecord rec;
    d.window = &rec;
    EXPECT_EQ(OSGetQualifiers(&d), 0x80000000u);
    rec.qualifiers[4] = rec.qualifiers[1] = 1;
    EXPECT_EQ(OSGetQualifiers(&d), 0x80010000u | 0x80800000u);
}

TEST(EdgeZones, RegionsAlongTheBordersOfA100By80Display) {
    struct Case {
        DisplayRegion r;
        int32_t px, py;
        int zone;
        int32_t ox, oy;
    } cases[] = {
        {{0, 0, 0, 8, 8}, 3, 4, 0, 3, 4},          // top-left corner
        {{0, 0, 72, 8, 8}, 2, 75, 1, 2, 4},        // bottom-left: b = 79
        {{0, 10, 72, 8, 8}, 12, 75, 1, 12, 4},     // x <= 10 still counts as left
        {{0, 92, 0, 8, 8}, 95, 1, 2, 4, 1},        // top-right: r = 99
        {{0, 92, 72, 8, 8}, 96, 78, 3, 3, 1},      // bottom-right
        {{0, 0, 20, 6, 40}, 2, 30, 4, 2, -1},      // left side leaves y
        {{0, 95, 20, 5, 40}, 97, 30, 5, 2, -1},    // right side
        {{0, 20, 0, 60, 5}, 30, 2, 6, -1, 2},      // top side leaves x
        {{0, 20, 76, 60, 4}, 30, 77, 7, -1, 2},    // bottom side
        {{0, 30, 30, 10, 10}, 35, 35, 8, -1, -1},  // the middle: none
    };
    for (const Case& c : cases) {
        EdgeOffsets off{-1, -1};
        EXPECT_EQ(ClassifyEdgeZone(100, 80, c.px, c.py, c.r, &off), c.zone) << c.r.x << "," << c.r.y;
        EXPECT_EQ(off.x, c.ox) << "zone " << c.zone;
        EXPECT_EQ(off.y, c.oy) << "zone " << c.zone;
    }
}

class PumpTest : public X11Test {
public:
    void SetUp() override {
        X11Test::SetUp();
        if (IsSkipped()) return;
        StartServer();
        InternWmDelete(server_->name());
        d_ = OpenDisplay(200, 150, 0);
        // The window takes the focus before it selects focus events; ask
        // again so that the pump sees it.
        XSetInputFocus(d_->window->display, PointerRoot, RevertToNone, CurrentTime);
        OSActivateWindow(d_);
        PumpUntil([&] { return d_->active == 1; }, 1000);
        TakePosted();
        events_.clear();
    }
    PlatformDisplay* d_ = nullptr;
};

TEST_F(PumpTest, ButtonsAndWheelBecomeButtonEvents) {
    xdo({"mousemove", "50", "60", "click", "1", "click", "3", "click", "2", "click", "4",
         "click", "5"});
    ASSERT_TRUE(PumpUntil([&] { return !EventsOf(kEvWheelDown).empty(); }));
    auto left = EventsOf(kEvLeftButton);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].a, 50);
    EXPECT_EQ(left[0].b, 60);
    EXPECT_EQ(left[0].c, 1);
    EXPECT_EQ(left[1].c, 0);
    ASSERT_EQ(EventsOf(kEvRightButton).size(), 2u);
    ASSERT_EQ(EventsOf(kEvMiddleButton).size(), 2u);
    // Wheel releases post nothing.
    ASSERT_EQ(EventsOf(kEvWheelUp).size(), 1u);
    EXPECT_EQ(EventsOf(kEvWheelUp)[0].a, 50);
    ASSERT_EQ(EventsOf(kEvWheelDown).size(), 1u);
    EXPECT_EQ(Input(d_).buttons[kButtonLeft], 0u);
    EXPECT_EQ(Input(d_).pointerMoved, 1u);
}

TEST_F(PumpTest, KeysBecomeKeyEventsWithCodes) {
    xdo({"key", "a", "Return", "KP_Enter", "space", "Home", "Next", "F12", "KP_7"});
    ASSERT_TRUE(PumpUntil([&] { return EventsOf(kEvKey).size() >= 14; }));
    std::vector<int32_t> codes;
    for (const PostedEvent& e : EventsOf(kEvKey))
        if (e.a == 1) codes.push_back(e.c);
    // Home has no code and posts nothing; KP_7 gives '7' with NumLock off only
    // when the keymap says so, so accept either keypad reading.
    ASSERT_EQ(codes.size(), 7u);
    EXPECT_EQ(codes[0], 'a');
    EXPECT_EQ(codes[1], 274);
    EXPECT_EQ(codes[2], 273);
    EXPECT_EQ(codes[3], 276);
    EXPECT_EQ(codes[4], 284);
    EXPECT_EQ(codes[5], 279);
    EXPECT_EQ(Input(d_).keys['a'], 0);
}

TEST_F(PumpTest, QualifiersAreHeldWhileTheKeyIsDownAndPostNothing) {
    xdo({"keydown", "shift"});
    ASSERT_TRUE(PumpUntil([&] { return OSGetQualifiers(d_) == 0x80010000u; }));
    xdo({"keydown", "ctrl"});
    ASSERT_TRUE(PumpUntil([&] { return OSGetQualifiers(d_) == (0x80010000u | 0x80400000u); }));
    xdo({"key", "b"});
    ASSERT_TRUE(PumpUntil([&] { return EventsOf(kEvKey).size() == 2; }));
    EXPECT_EQ(EventsOf(kEvKey)[0].c, 'B');
    xdo({"keyup", "shift", "keyup", "ctrl"});
    ASSERT_TRUE(PumpUntil([&] { return OSGetQualifiers(d_) == 0x80000000u; }));
    EXPECT_EQ(EventsOf(kEvKey).size(), 2u);
    EXPECT_FALSE(QuitRequested());  // Ctrl+Shift+B is no shortcut
}

// Key repeat: a key held past many repeats reads down all along, each
// repeat posts a press, and the key is let go once, both where the server
// leaves out the releases of its repeats (detectable auto-repeat) and where
// it sends each repeat as a release and a press at the same time.
TEST_F(PumpTest, AHeldKeyRepeatsAsPressesAndIsLetGoOnce) {
    SetNoPointerThread(true);
    Display* x = d_->window->display;
    ASSERT_TRUE(d_->window->connection->detectableRepeat);
    ASSERT_TRUE(XkbSetAutoRepeatRate(x, XkbUseCoreKbd, 100, 20));
    for (const bool detectable : {true, false}) {
        SCOPED_TRACE(detectable ? "detectable auto-repeat" : "releases with the repeats");
        if (!detectable) {
            ASSERT_FALSE(XkbSetDetectableAutoRepeat(x, False, nullptr));
            d_->window->connection->detectableRepeat = false;
        }
        TakePosted();
        events_.clear();
        xdo({"keydown", "a"});
        ASSERT_TRUE(PumpUntil([&] { return Input(d_).keys['a'] == 1; }));
        bool alwaysDown = true;
        PumpUntil([&] {
            alwaysDown = alwaysDown && Input(d_).keys['a'] == 1;
            return false;
        }, 800);
        xdo({"keyup", "a"});
        ASSERT_TRUE(PumpUntil([&] { return Input(d_).keys['a'] == 0; }));
        PumpUntil([] { return false; }, 100);
        int presses = 0, releases = 0;
        for (const PostedEvent& e : EventsOf(kEvKey)) ++(e.a ? presses : releases);
        EXPECT_TRUE(alwaysDown);
        EXPECT_GE(presses, 5);  // the key did repeat
        EXPECT_EQ(releases, 1);
    }
}

// Where the server sends repeats as a release and a press, only a press at
// the very time of the release is a repeat: a double tap whose second press
// comes a millisecond after the first release is two taps, even when one
// pump round reads all four events together.
TEST_F(PumpTest, TwoQuickTapsWithoutDetectableRepeatStayTwoTaps) {
    Display* x = d_->window->display;
    ASSERT_FALSE(XkbSetDetectableAutoRepeat(x, False, nullptr));
    d_->window->connection->detectableRepeat = false;
    PumpUntil([] { return false; }, 100);  // what the window's opening still sends
    TakePosted();
    events_.clear();
    const struct {
        int type;
        Time time;
    } taps[] = {{KeyPress, 1000}, {KeyRelease, 1040}, {KeyPress, 1041}, {KeyRelease, 1080}};
    for (const auto& t : taps) {
        XEvent ev{};
        ev.xkey.type = t.type;
        ev.xkey.display = x;
        ev.xkey.window = d_->window->window;
        ev.xkey.root = DefaultRootWindow(x);
        ev.xkey.time = t.time;
        ev.xkey.keycode = XKeysymToKeycode(x, XK_a);
        ev.xkey.same_screen = True;
        const long mask = t.type == KeyPress ? KeyPressMask : KeyReleaseMask;
        ASSERT_TRUE(XSendEvent(x, d_->window->window, False, mask, &ev));
    }
    // The server sends the events back before the answer XSync waits for:
    // all four are in Xlib's queue before the pump reads the first.
    XSync(x, False);
    ASSERT_GE(XEventsQueued(x, QueuedAlready), 4);
    PumpUntil([&] { return EventsOf(kEvKey).size() >= 4; }, 500);
    std::vector<std::pair<int32_t, int32_t>> seen;  // down flag and key code
    for (const PostedEvent& e : EventsOf(kEvKey)) seen.emplace_back(e.a, e.c);
    EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>>{{1, 'a'}, {0, 'a'}, {1, 'a'}, {0, 'a'}}));
    EXPECT_EQ(Input(d_).keys['a'], 0);
}

TEST_F(PumpTest, ControlCQuitsOnPressButNotWithShift) {
    xdo({"key", "ctrl+shift+c"});
    PumpUntil([&] { return EventsOf(kEvKey).size() >= 2; });
    EXPECT_FALSE(QuitRequested());
    xdo({"keydown", "ctrl+c"});
    EXPECT_TRUE(PumpUntil([&] { return QuitRequested(); }));
    xdo({"keyup", "ctrl+c"});
    // With the shortcut off, Ctrl+C is an ordinary key.
    ClearQuit();
    SetQuitShortcut(nullptr, 8, false);
    xdo({"key", "ctrl+c"});
    PumpUntil([&] { return EventsOf(kEvKey).size() >= 6; }, 1000);
    EXPECT_FALSE(QuitRequested());
}

TEST_F(PumpTest, EscapeAndLeftMouseQuitOnlyWhenEnabled) {
    xdo({"key", "Escape"});
    PumpUntil([&] { return EventsOf(kEvKey).size() >= 2; });
    EXPECT_FALSE(QuitRequested());
    SetQuitShortcut(nullptr, 10, true);
    xdo({"key", "Escape"});
    EXPECT_TRUE(PumpUntil([&] { return QuitRequested(); }));
    ClearQuit();
    SetQuitShortcut(nullptr, 9, true);
    xdo({"mousemove", "20", "20", "mousedown", "1"});
    EXPECT_TRUE(PumpUntil([&] { return QuitRequested(); }));
    xdo({"mouseup", "1"});
}

TEST_F(PumpTest, AltReturnSwitchesModeOnReleaseOfReturnOnly) {
    std::vector<int> how;
    openWindowHook_ = [&](PlatformDisplay* d, int h) {
        how.push_back(h);
        Desc(d).fullScreen = d->requestedMode == 2;
        return ERR_NONE;
    };
    xdo({"keydown", "alt", "key", "KP_Enter", "keyup", "alt"});
    PumpUntil([&] { return EventsOf(kEvKey).size() >= 2; });
    EXPECT_TRUE(how.empty());
    xdo({"keydown", "alt", "key", "Return", "keyup", "alt"});
    ASSERT_TRUE(PumpUntil([&] { return !EventsOf(kEvModeSwitch).empty(); }));
    ASSERT_EQ(how, std::vector<int>{5});
    EXPECT_EQ(d_->requestedMode, 2);
    EXPECT_EQ(d_->requestedWidth, 200);
    xdo({"keydown", "alt", "key", "Return", "keyup", "alt"});
    ASSERT_TRUE(PumpUntil([&] { return EventsOf(kEvModeSwitch).size() == 2; }));
    EXPECT_EQ(d_->requestedMode, 1);
    // A locked or no-mode-switch display ignores it.
    Desc(d_).flags |= kDisplayNoModeSwitch;
    xdo({"keydown", "alt", "key", "Return", "keyup", "alt"});
    PumpUntil([&] { return false; }, 300);
    EXPECT_EQ(how.size(), 2u);
}

TEST_F(PumpTest, ModeSwitchErrorStopsThePump) {
    openWindowHook_ = [](PlatformDisplay*, int) { return ERR_SCREEN; };
    xdo({"keydown", "alt", "key", "Return", "keyup", "alt"});
    ErrorCode error = ERR_NONE;
    bool stopped = false;
    for (int i = 0; i < 200 && !stopped; ++i) {
        stopped = HandleX11Events(sink_, &error);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(stopped);
    EXPECT_EQ(error, ERR_SCREEN);
    EXPECT_FALSE(QuitRequested());
}

void SendDelete(const std::string& name, Window w) {
    Display* other = XOpenDisplay(name.c_str());
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(other, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(other, "WM_DELETE_WINDOW", False));
    XSendEvent(other, w, False, 0, &ev);
    XCloseDisplay(other);
}

TEST_F(PumpTest, CloseRequestQuitsUnlessTheScriptHandlesIt) {
    Desc(d_).closeHandled = 1;
    SendDelete(server_->name(), d_->window->window);
    ASSERT_TRUE(PumpUntil([&] { return !EventsOf(kEvCloseWindow).empty(); }));
    EXPECT_FALSE(QuitRequested());
    Desc(d_).closeHandled = 0;
    SendDelete(server_->name(), d_->window->window);
    EXPECT_TRUE(PumpUntil([&] { return QuitRequested(); }));
    EXPECT_EQ(EventsOf(kEvCloseWindow).size(), 2u);
}

TEST_F(PumpTest, FocusMapAndConfigureBecomeWindowEvents) {
    Display* other = XOpenDisplay(server_->name().c_str());
    Window w = d_->window->window;
    XUnmapWindow(other, w);
    XSync(other, False);
    ASSERT_TRUE(PumpUntil([&] { return !EventsOf(kEvHideWindow).empty(); }));
    XMapWindow(other, w);
    XSync(other, False);
    ASSERT_TRUE(PumpUntil([&] { return !EventsOf(kEvShowWindow).empty(); }));
    XSetInputFocus(other, PointerRoot, RevertToNone, CurrentTime);
    XSync(other, False);
    ASSERT_TRUE(PumpUntil([&] { return !EventsOf(kEvInactiveWindow).empty(); }));
    EXPECT_EQ(d_->active, 0u);
    XSetInputFocus(other, w, RevertToNone, CurrentTime);
    XSync(other, False);
    ASSERT_TRUE(PumpUntil([&] { return !EventsOf(kEvActiveWindow).empty(); }));
    EXPECT_EQ(d_->active, 1u);

    XMoveWindow(other, w, 33, 44);
    XSync(other, False);
    ASSERT_TRUE(PumpUntil([&] { return !EventsOf(kEvMoveWindow).empty(); }));
    // The move reaches the sink, which the display layer keeps in the record.
    ASSERT_FALSE(moves_.empty());
    EXPECT_EQ(moves_.back(), std::make_pair(33, 44));
    EXPECT_EQ(Desc(d_).x, 33);
    EXPECT_EQ(Desc(d_).y, 44);
    XResizeWindow(other, w, 250, 170);
    XSync(other, False);
    ASSERT_TRUE(PumpUntil([&] { return !EventsOf(kEvSizeWindow).empty(); }));
    ASSERT_EQ(resizes_.size(), 1u);
    EXPECT_EQ(resizes_[0], std::make_pair(250, 170));
    XCloseDisplay(other);
}

// Events that Xlib has already read off the socket are invisible to select;
// the wait must notice them instead of sleeping until the next wake.
TEST_F(PumpTest, WaitReturnsForEventsXlibAlreadyQueued) {
    SetNoPointerThread(true);
    xdo({"key", "x"});
    XSync(d_->window->display, False);  // pulls the key events into Xlib's queue
    std::atomic<bool> returned{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 300 && !returned; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        PostWakeMessage(kWakeOnly, 0);
    });
    auto start = std::chrono::steady_clock::now();
    WaitX11Events(sink_);
    returned = true;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start).count();
    watchdog.join();
    EXPECT_LT(ms, 1000);
    EXPECT_TRUE(PumpUntil([&] { return EventsOf(kEvKey).size() == 2; }, 500));
}

// One pump reads for about 50 ms and leaves the rest for the next round; the
// wait after it returns at once.
TEST_F(PumpTest, APumpStopsReadingAfterFiftyMilliseconds) {
    SetNoPointerThread(true);
    keyDelayMs_ = 20;
    xdo({"key", "a", "b", "c", "d", "e", "f"});
    // All twelve key events in Xlib's queue before the pump starts.
    for (int i = 0; i < 300 && XEventsQueued(d_->window->display, QueuedAfterReading) < 12; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ErrorCode error = ERR_NONE;
    auto start = std::chrono::steady_clock::now();
    HandleX11Events(sink_, &error);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(ms, 2000);  // far less than reading all twelve on a loaded machine
    // It stopped with events left, and only because its time ran out: each
    // event takes at least 20 ms, so how many fit depends on the machine's
    // load, but a pump that stops before 50 ms is wrong whatever the load.
    TakePosted();
    keyDelayMs_ = 0;
    EXPECT_LT(events_.size(), 12u);
    EXPECT_GE(events_.size(), 1u);
    EXPECT_GE(ms, 50);
    start = std::chrono::steady_clock::now();
    WaitX11Events(sink_);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_TRUE(PumpUntil([&] { return EventsOf(kEvKey).size() == 12; }));
}

TEST_F(PumpTest, WaitWakesOnPointerMotionAndMarksTheActiveDisplay) {
    WakeMessage m;
    while (ReadWakeMessage(WakePipeReadEnd(), m)) {}
    Input(d_).pointerMoved = 0;
    // Outside the window: no motion event, only the pointer thread sees it.
    xdo({"mousemove", "500", "400"});
    std::atomic<bool> done{false};
    std::thread watchdog([&] {  // a lost message must fail the test, not hang it
        for (int i = 0; i < 300 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        while (!done) {
            PostWakeMessage(kWakeOnly, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    for (int i = 0; i < 50 && !Input(d_).pointerMoved; ++i) {
        ErrorCode error;
        HandleX11Events(sink_, &error);
        EXPECT_EQ(Input(d_).pointerMoved, 0u);
        WaitX11Events(sink_);
    }
    done = true;
    watchdog.join();
    EXPECT_EQ(Input(d_).pointerMoved, 1u);
    EXPECT_NE(Input(d_).pointerMoveSecs, 0u);
}

TEST_F(PumpTest, DragRegionMovesAnUndecoratedWindow) {
    PlatformDisplay* b = OpenDisplay(120, 100, kDisplayBorderless);
    Desc(b).x = 300;
    Desc(b).y = 200;
    OSMoveWindow(b);
    Desc(b).dragRegions.push_back(DisplayRegion{0, 0, 0, 120, 20});
    PumpUntil([&] { return Desc(b).x == 300; }, 500);
    TakePosted();
        events_.clear();
    xdo({"mousemove", "310", "205", "mousedown", "1"});
    ASSERT_TRUE(PumpUntil([&] { return b->window->dragging == 1; }));
    xdo({"mousemove", "340", "225"});
    ASSERT_TRUE(PumpUntil([&] { return Desc(b).x == 330 && Desc(b).y == 220; })) << Desc(b).x << "," << Desc(b).y;
    xdo({"mouseup", "1"});
    ASSERT_TRUE(PumpUntil([&] { return b->window->dragging == 0; }));
    EXPECT_TRUE(EventsOf(kEvLeftButton).empty());
}

TEST_F(PumpTest, SizeRegionResizesOnceAfterRelease) {
    PlatformDisplay* b = OpenDisplay(120, 100, kDisplayBorderless | kDisplaySizeable);
    Desc(b).x = 300;
    Desc(b).y = 200;
    OSMoveWindow(b);
    Desc(b).sizeRegions.push_back(DisplayRegion{0, 112, 92, 8, 8});  // bottom-right corner
    PumpUntil([&] { return Desc(b).x == 300; }, 500);
    TakePosted();
        events_.clear();
    xdo({"mousemove", "416", "296", "mousedown", "1"});
    ASSERT_TRUE(PumpUntil([&] { return b->window->sizing == 1; }));
    xdo({"mousemove", "446", "316"});
    PumpUntil([&] { return false; }, 300);
    EXPECT_TRUE(EventsOf(kEvSizeWindow).empty());
    xdo({"mouseup", "1"});
    ASSERT_TRUE(PumpUntil([&] { return !EventsOf(kEvSizeWindow).empty(); }));
    EXPECT_EQ(EventsOf(kEvSizeWindow).size(), 1u);
    ASSERT_EQ(resizes_.size(), 1u);
    EXPECT_EQ(resizes_[0], std::make_pair(150, 120));
}

TEST_F(PumpTest, EdgeCursorShowsOverSizeRegionsAndIsNotRemembered) {
    PlatformDisplay* b = OpenDisplay(120, 100, kDisplayBorderless | kDisplaySizeable);
    Desc(b).sizeRegions.push_back(DisplayRegion{0, 0, 0, 120, 6});  // top side
    DisplayConnection* c = b->window->connection;
    xdo({"mousemove", "60", "2"});
    ASSERT_TRUE(PumpUntil([&] { return c->cursorChanged == 1; }));
    EXPECT_EQ(b->window->cursor, 0u);
    xdo({"mousemove", "60", "50"});
    ASSERT_TRUE(PumpUntil([&] { return c->cursorChanged == 0; }));
}

TEST(MessagePorts, DoNotExistOnX11) {
    EXPECT_EQ(OSCreatePort("port"), ERR_CREATEPORT);
    EXPECT_EQ(OSSendPortMessage("port", "hello"), ERR_FINDPORT);
    EXPECT_STREQ(kernel::GetErrorArg(), "port");
    EXPECT_EQ(OSPollPortMessages(), 0u);
}

}  // namespace
}  // namespace tb::platform::test
