// Displays on a real X server: CreateDisplay options as the window shows
// them, presented pixels and reopening rules; on the headless back-end: kept
// proportions, scaled regions, opening at start, hiding and the choice of
// the current display; and the parts that need no window (region lists,
// monitor choice, proportions).
#include "image/record_fixture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <regex>
#include <thread>
#include <string>
#include <variant>
#include <vector>

#include "events/events.h"
#include "scene/present/screen.h"
#include "common/error_codes.h"
#include "platform/x11/connection.h"
#include "platform/display_link.h"
#include "platform/headless_backend.h"
#include "platform/window_backend.h"
#include "platform/x11/window.h"
#include "support/test_support.h"
#include "libs/bgpic/bgpic_bindings.h"
#include "libs/display/display_bindings.h"
#include "libs/support/event_loop.h"
#include "support/backend_choice.h"

namespace tb::test {
namespace {

using display::DisplayRecord;
using Value = std::variant<double, std::string, bool>;
using Fields = std::vector<std::pair<std::string, Value>>;

// Pushes the value under the script type that matches the variant's alternative. Text goes through
// c_str(), so a string holding a zero byte would arrive cut off there.
void PushValue(vm::ScriptState* L, const Value& v) {
    if (auto* n = std::get_if<double>(&v)) vm::PushNumber(L, *n);
    else if (auto* s = std::get_if<std::string>(&v)) vm::PushString(L, s->c_str());
    else vm::PushBoolean(L, std::get<bool>(v) ? 1 : 0);
}

// Leaves the new table on top of the stack. SetTable addresses it as -3 because key and value lie
// above it, and takes both off, so the index holds for the next pair. Numbers in a Fields list
// must be doubles (200.0, 0xFF0000 * 1.0): a plain int does not convert to the variant.
void PushTable(vm::ScriptState* L, const Fields& fields) {
    vm::NewTable(L);
    for (const auto& [key, value] : fields) {
        vm::PushString(L, key.c_str());
        PushValue(L, value);
        vm::SetTable(L, -3);
    }
}

// Runs the display commands on the script machine that RecordTest sets up and chooses no window
// back-end itself. Tests that use it directly leave their displays closed and check records,
// pictures and lists.
class ScreenTest : public RecordTest {
protected:
    void SetUp() override {
        RecordTest::SetUp();
        display::InstallScreenServices();
        // The services are installed just before, so the library's commands find them when the
        // first test step calls one.
        ASSERT_EQ(libs::OpenDisplayLibrary(L), 0u);
    }

    // Returns what Call reports: 0 for success, an ERR_ code for a refused option. An id that
    // already exists may be created again; the desktop and region tests do so.
    uint32_t Create(int32_t id, const Fields& fields) {
        return Call(libs::CmdCreateDisplay, [&] {
            vm::PushNumber(L, id);
            PushTable(L, fields);
        });
    }
    // The flag is passed as a number even when it is 0. Without it the opened display becomes the
    // current one, which SetAttributes and the title command then act on.
    uint32_t Open(int32_t id, bool noSelect = false) {
        return Call(libs::CmdOpenDisplay, [&] {
            vm::PushNumber(L, id);
            vm::PushNumber(L, noSelect ? 1 : 0);
        });
    }
    // Carries no display id: the command changes the current display. A test has to open a display
    // or call SelectDisplayCore before using this.
    uint32_t SetAttributes(const Fields& fields) {
        return Call(libs::CmdSetDisplayAttributes, [&] { PushTable(L, fields); });
    }
    // Gives null for an unknown id. The tests use the result without a check, so they call it
    // after a Create they have asserted. The record stays the library's; the caller must not
    // delete it.
    DisplayRecord* Find(int32_t id) {
        ObjectID oid{id, nullptr};
        DisplayRecord* d = nullptr;
        (void)display::FindDisplay(&oid, &d);  // not found: d stays null
        return d;
    }
    // Goes through two layers, the platform's display and the X11 window inside it. With either
    // missing the result is 0, which is no valid X window id, so tests can compare against 0.
    static Window WindowOf(DisplayRecord* d) {
        auto* p = static_cast<platform::PlatformDisplay*>(d->win.window);
        return p && p->window ? p->window->window : 0;
    }
};

// A display test on its own X server (DISPLAY points at it for the whole
// process: each test runs in a process of its own under CTest).
class ScreenX11Test : public ScreenTest {
protected:
    // Being a member, the server starts when the fixture is built, before SetUp, and ends after
    // TearDown. Its size is the 1024 and 768 in the centring sums of the tests below.
    XvfbServer server{"1024x768x24"};
    // The test's own connection, apart from the one the display code uses. What is read through it
    // is what the server holds, and requests sent on it come from another client.
    Display* dpy = nullptr;

    void SetUp() override {
        TB_SKIP_WITHOUT_XVFB();
        ASSERT_TRUE(server.ok());
        // DISPLAY has to be set before the base SetUp and before a display is opened, so that
        // connections made from then on reach the private server and not the user's screen.
        setenv("DISPLAY", server.display().c_str(), 1);
        ScreenTest::SetUp();
        dpy = XOpenDisplay(server.display().c_str());
        ASSERT_NE(dpy, nullptr);
    }
    // GoogleTest calls this even when SetUp was skipped or failed half way, which is why
    // availability is asked again and dpy is tested for null.
    void TearDown() override {
        if (!XvfbAvailable()) return;  // skipped before SetUp made anything
        if (dpy) XCloseDisplay(dpy);
        ScreenTest::TearDown();
        // Before the server goes: the connections' pointer threads would
        // see it vanish.
        platform::CloseAllDisplayConnections();
    }
    std::string Xwininfo(Window w) {
        char id[32];
        // The buffer is ample: "0x", at most 16 hex digits for a 64-bit id and the closing zero
        // make 19 characters.
        std::snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(w));
        RunResult r = RunProgram({"/usr/bin/xwininfo", "-display", server.display(), "-id", id});
        // Error output is joined on so that the tests' "<< info" shows why the tool failed, not
        // just an empty text.
        return r.out + r.err;
    }
    // The name is used as a piece of regular expression and matches case-sensitively: "Width"
    // finds "Width: 200" but not "Border width: 0". The first match wins. A missing field gives
    // -999999, a number no test expects, so the comparison fails instead of throwing.
    static int Field(const std::string& info, const std::string& name) {
        std::smatch m;
        if (!std::regex_search(info, m, std::regex(name + ":\\s+(-?\\d+)"))) return -999999;
        return std::stoi(m[1]);
    }
    // The pixel of the window as the server shows it (RGB).
    uint32_t Pixel(Window w, int x, int y) {
        // Waits until the server has handled what this connection sent, such as the window
        // destroyed in the desktop test, before the image is fetched.
        XSync(dpy, False);
        XImage* img = XGetImage(dpy, w, x, y, 1, 1, AllPlanes, ZPixmap);
        // The failure value has bits above the lower 24, which the mask below clears from a real
        // pixel, so it can never be taken for a colour.
        if (!img) return 0xDEADBEEF;
        const uint32_t p = static_cast<uint32_t>(XGetPixel(img, 0, 0)) & 0xFFFFFF;
        XDestroyImage(img);
        return p;
    }
};

// Checks the options from outside, through xwininfo, xprop and the server's pixels, not through
// the record. The colour 0x2040C0 has three different channels, so swapped red and blue would
// show.
TEST_F(ScreenX11Test, WindowShowsSizePositionAndTitleOfTheOptions) {
    ASSERT_EQ(Create(1, {{"x", 30.0}, {"y", 40.0}, {"width", 200.0}, {"height", 100.0},
                         {"title", std::string("Screen test")}, {"borderless", true}, {"color", 0x2040C0 * 1.0}}),
              0u);
    ASSERT_EQ(Open(1), 0u);
    DisplayRecord* d = Find(1);
    ASSERT_EQ(d->state, display::DISPSTATE_OPEN);
    const Window w = WindowOf(d);
    ASSERT_NE(w, 0u);
    const std::string info = Xwininfo(w);
    EXPECT_EQ(Field(info, "Absolute upper-left X"), 30) << info;
    EXPECT_EQ(Field(info, "Absolute upper-left Y"), 40) << info;
    EXPECT_EQ(Field(info, "Width"), 200) << info;
    EXPECT_EQ(Field(info, "Height"), 100) << info;
    EXPECT_NE(info.find("\"Screen test\""), std::string::npos) << info;
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(w));
    EXPECT_NE(RunProgram({"/usr/bin/xprop", "-display", server.display(), "-id", id, "WM_NAME"}).out.find("\"Screen test\""),
              std::string::npos);
    // The presented pixels are the background picture's.
    EXPECT_EQ(Pixel(w, 0, 0), 0x2040C0u);
    // The last pixel of a 200 x 100 window; with the origin and the middle it shows that the
    // picture covers the window to its edges.
    EXPECT_EQ(Pixel(w, 199, 99), 0x2040C0u);
    EXPECT_EQ(Pixel(w, 100, 50), 0x2040C0u);
}

// No x or y is given, so the window lands at (1024 - 200) / 2 = 412 and (768 - 100) / 2 = 334. It
// is borderless, so no border enters the sum.
TEST_F(ScreenX11Test, CentredByDefaultOnTheMonitor) {
    ASSERT_EQ(Create(1, {{"width", 200.0}, {"height", 100.0}, {"borderless", true}}), 0u);
    ASSERT_EQ(Open(1), 0u);
    const std::string info = Xwininfo(WindowOf(Find(1)));
    EXPECT_EQ(Field(info, "Absolute upper-left X"), (1024 - 200) / 2) << info;
    EXPECT_EQ(Field(info, "Absolute upper-left Y"), (768 - 100) / 2) << info;
}

// Compares X window ids to tell a change made in place from a reopening. A title is set on the
// existing window; "sizeable" replaces the window while the record stays the same and ends up open
// again.
TEST_F(ScreenX11Test, TitleChangeKeepsTheWindowWhileSizeableReopensIt) {
    ASSERT_EQ(Create(1, {{"width", 160.0}, {"height", 120.0}, {"title", std::string("before")}}), 0u);
    ASSERT_EQ(Open(1), 0u);
    DisplayRecord* d = Find(1);
    const Window first = WindowOf(d);
    ASSERT_EQ(SetAttributes({{"title", std::string("after")}}), 0u);
    EXPECT_EQ(WindowOf(d), first);
    EXPECT_NE(Xwininfo(first).find("\"after\""), std::string::npos);
    ASSERT_EQ(SetAttributes({{"sizeable", true}}), 0u);
    EXPECT_EQ(d->state, display::DISPSTATE_OPEN);
    const Window second = WindowOf(d);
    EXPECT_NE(second, 0u);
    EXPECT_NE(second, first);
    // The new window carries "after", not the "before" given at creation: reopening takes the
    // title from the changed record.
    EXPECT_NE(Xwininfo(second).find("\"after\""), std::string::npos);
    // SetTitle goes to the same window too.
    ASSERT_EQ(Call(libs::CmdSetTitle, [&] { vm::PushString(L, "third"); }), 0u);
    EXPECT_EQ(WindowOf(d), second);
    EXPECT_NE(Xwininfo(second).find("\"third\""), std::string::npos);
}

// A display test on the headless window back-end: the window is a frame in
// memory, no X server is needed.
class ScreenHeadlessTest : public ScreenTest {
protected:
    tb::test::BackendChoice backend_;
    void SetUp() override {
        // The back-end is chosen before the base SetUp, so the screen services and the display
        // library are set up with the headless one already selected.
        ASSERT_TRUE(backend_.Select("headless"));
        ScreenTest::SetUp();
    }
    // Undoes SetUp backwards: the base is torn down while the headless back-end is still selected,
    // then the headless state is reset, and the earlier choice comes back last.
    void TearDown() override {
        ScreenTest::TearDown();
        platform::ResetHeadless();
        ASSERT_TRUE(backend_.Restore());
    }
    // The platform handle that the headless readers take. It may also be asked for on a display
    // that was never opened: HeadlessWindowOpen then answers false.
    static const platform::PlatformDisplay* Frame(DisplayRecord* d) {
        return static_cast<const platform::PlatformDisplay*>(d->win.window);
    }
};

TEST_F(ScreenHeadlessTest, KeptProportionsLeaveBlackBarsAroundTheScaledPicture) {
    // The picture has to exist before Create, which looks up "bgpic" while it reads the options
    // and fails with ERR_FINDBGPIC for an unknown number.
    ObjectID pic = MakeBGPic(Num(7), 0xFF0000, 320, 200);
    (void)pic;
    ASSERT_EQ(Create(1, {{"bgpic", 7.0}, {"scalemode", 1.0}, {"scalewidth", 800.0}, {"scaleheight", 600.0},
                         {"keepproportions", true}, {"borderless", true}, {"x", 0.0}, {"y", 0.0}}),
              0u);
    ASSERT_EQ(Open(1), 0u);
    DisplayRecord* d = Find(1);
    EXPECT_EQ(d->width, 800);
    EXPECT_EQ(d->height, 600);
    // The factors are 800 / 320 = 2.5 and 600 / 200 = 3. The smaller one is used, giving 800 x
    // 500, and the 100 rows left over are split into margins of 50 above and below.
    EXPECT_EQ(d->scale.scaleWidth, 800);
    EXPECT_EQ(d->scale.scaleHeight, 500);
    EXPECT_EQ(d->scale.marginTop, 50);
    EXPECT_EQ(d->scale.marginBottom, 50);
    EXPECT_EQ(d->scale.marginLeft, 0);
    platform::HeadlessFrame frame;
    ASSERT_TRUE(platform::ReadHeadlessFrame(Frame(d), &frame));
    EXPECT_EQ(frame.width, 800);
    EXPECT_EQ(frame.height, 600);
    // The rows on both sides of each edge: the bars cover 0 to 49 and 550 to 599, the picture 50
    // to 549, so a margin off by one fails here.
    for (int y : {0, 49, 550, 599}) EXPECT_EQ(platform::HeadlessPixel(Frame(d), 400, y), 0u) << "row " << y;
    for (int y : {50, 300, 549}) EXPECT_EQ(platform::HeadlessPixel(Frame(d), 400, y), 0xFF0000u) << "row " << y;
    EXPECT_EQ(platform::HeadlessPixel(Frame(d), 0, 300), 0xFF0000u);
    EXPECT_EQ(platform::HeadlessPixel(Frame(d), 799, 300), 0xFF0000u);
    // The default regions follow the window.
    EXPECT_EQ(d->RegionsOrNone().drag[0].width, 800);
    // The default size region starts 10 pixels before the right edge of the scaled window: 800 -
    // 10 = 790.
    EXPECT_EQ(d->RegionsOrNone().size[0].x, 790);
}

TEST_F(ScreenHeadlessTest, ScriptRegionsOfAScaledDisplayAreScaledToTheWindow) {
    MakeBGPic(Num(7), 0xFF0000, 100, 50);
    ASSERT_EQ(Call(libs::CmdCreateDisplay, [&] {
                  vm::PushNumber(L, 1);
                  PushTable(L, {{"bgpic", 7.0}, {"scalemode", 1.0}, {"scalewidth", 200.0}, {"scaleheight", 100.0}});
                  // A region list is a table inside a table, which Fields cannot hold, so it is
                  // added by hand to the option table PushTable left on the stack. Its entries
                  // count from index 0.
                  vm::PushString(L, "dragregion");
                  vm::NewTable(L);
                  PushTable(L, {{"x", 10.0}, {"y", 5.0}, {"width", 20.0}, {"height", 10.0}});
                  vm::RawSetIndex(L, -2, 0);
                  vm::SetTable(L, -3);
              }),
              0u);
    ASSERT_EQ(Open(1), 0u);
    DisplayRecord* d = Find(1);
    // The picture is 100 x 50 and the window 200 x 100, so the factor is 2 both ways and the
    // corner 10,5 goes to 20,10.
    EXPECT_EQ(d->RegionsOrNone().drag[0].x, 20);
    EXPECT_EQ(d->RegionsOrNone().drag[0].y, 10);
    // The last pixel maps to round(29 * 2) = 58: 39 wide; 19 high likewise.
    EXPECT_EQ(d->RegionsOrNone().drag[0].width, 39);
    EXPECT_EQ(d->RegionsOrNone().drag[0].height, 19);
    // The region as the script gave it is kept beside the scaled one, still 20 wide.
    EXPECT_EQ(d->RegionsOrNone().dragGiven[0].width, 20);
}

TEST_F(ScreenHeadlessTest, HiddenDisplaysStayClosedAtStartAndTheActiveOneIsCurrent) {
    ASSERT_EQ(Create(1, {{"width", 100.0}, {"height", 80.0}}), 0u);
    ASSERT_EQ(Create(2, {{"width", 100.0}, {"height", 80.0}, {"hidden", true}}), 0u);
    ASSERT_EQ(Create(3, {{"width", 100.0}, {"height", 80.0}, {"active", true}}), 0u);
    // Opens what start-up opens: displays 1 and 3, but not the hidden 2. Display 3 becomes current
    // for its "active" option, although 1 comes first.
    ASSERT_EQ(display::OpenAllDisplays(nullptr, nullptr), 0u);
    EXPECT_EQ(Find(1)->state, display::DISPSTATE_OPEN);
    EXPECT_EQ(Find(2)->state, display::DISPSTATE_CLOSED);
    EXPECT_FALSE(platform::HeadlessWindowOpen(Frame(Find(2))));
    EXPECT_TRUE(platform::HeadlessWindowOpen(Frame(Find(3))));
    EXPECT_EQ(Find(3)->state, display::DISPSTATE_OPEN);
    EXPECT_EQ(display::CurrentDisplay(), Find(3));
    // OpenDisplay opens the hidden one later; with noselect it stays aside.
    ASSERT_EQ(Open(2, true), 0u);
    EXPECT_EQ(Find(2)->state, display::DISPSTATE_OPEN);
    EXPECT_EQ(display::CurrentDisplay(), Find(3));
    // Opening an open display is an error, just as closing a closed one is further down; neither
    // is quietly ignored.
    EXPECT_EQ(Open(2), ERR_WRONGUSAGE);
    ASSERT_EQ(Call(libs::CmdCloseDisplay, [&] { vm::PushNumber(L, 2); }), 0u);
    EXPECT_EQ(Find(2)->state, display::DISPSTATE_CLOSED);
    EXPECT_EQ(Call(libs::CmdCloseDisplay, [&] { vm::PushNumber(L, 2); }), ERR_WRONGUSAGE);
}

// Hide and show take no id and work on the current display. Each is accepted in one state: show is
// refused while the display is open, hide while it is minimized.
TEST_F(ScreenHeadlessTest, HideAndShowTheCurrentDisplay) {
    ASSERT_EQ(Create(1, {{"width", 100.0}, {"height", 80.0}}), 0u);
    ASSERT_EQ(display::OpenAllDisplays(nullptr, nullptr), 0u);
    EXPECT_EQ(Call(libs::CmdShowDisplay, [] {}), ERR_WRONGUSAGE);
    ASSERT_EQ(Call(libs::CmdHideDisplay, [] {}), 0u);
    EXPECT_EQ(Find(1)->state, display::DISPSTATE_MINIMIZED);
    EXPECT_EQ(Call(libs::CmdHideDisplay, [] {}), ERR_WRONGUSAGE);
    ASSERT_EQ(Call(libs::CmdShowDisplay, [] {}), 0u);
    EXPECT_EQ(Find(1)->state, display::DISPSTATE_OPEN);
}

TEST_F(ScreenX11Test, ChangeDisplaySizeAndMoveDisplay) {
    ASSERT_EQ(Create(1, {{"width", 100.0}, {"height", 80.0}, {"borderless", true}, {"x", 10.0}, {"y", 20.0}}), 0u);
    ASSERT_EQ(display::OpenAllDisplays(nullptr, nullptr), 0u);
    DisplayRecord* d = Find(1);
    // KEEPPOSITION keeps the coordinate; an absent one centres.
    ASSERT_EQ(Call(libs::CmdChangeDisplaySize, [&] {
                  vm::PushNumber(L, 300);
                  vm::PushNumber(L, 200);
                  PushTable(L, {{"x", 100000.0}});
              }),
              0u);
    EXPECT_EQ(d->width, 300);
    EXPECT_EQ(d->win.x, 10);
    // The table gives no y, so the new height is centred: (768 - 200) / 2 = 284, not the 20 it was
    // created with.
    EXPECT_EQ(d->win.y, (768 - 200) / 2);
    // The display's own picture grows along with the window.
    EXPECT_EQ(d->bgpic->ownWidth, 300);
    ASSERT_EQ(Call(libs::CmdMoveDisplay, [&] {
                  vm::PushNumber(L, 5);
                  // The same constant, 100000, in MoveDisplay's y argument: y stays 284 while x
                  // moves to 5.
                  vm::PushNumber(L, 100000);
              }),
              0u);
    EXPECT_EQ(d->win.x, 5);
    EXPECT_EQ(d->win.y, (768 - 200) / 2);
    XSync(dpy, False);
    const std::string info = Xwininfo(WindowOf(d));
    EXPECT_EQ(Field(info, "Width"), 300) << info;
}

// Another client (a window manager, a drag) moves the window: the display
// takes the new place, and a later size change that keeps the position keeps
// that place rather than putting the window back.
TEST_F(ScreenX11Test, AWindowMovedByAnotherClientKeepsItsNewPlace) {
    ASSERT_EQ(Create(1, {{"width", 100.0}, {"height", 80.0}, {"borderless", true}, {"x", 10.0}, {"y", 20.0}}), 0u);
    ASSERT_EQ(Open(1), 0u);
    DisplayRecord* d = Find(1);
    // Sent on the test's own connection, so the display code learns of the move through the
    // server's events alone.
    XMoveWindow(dpy, WindowOf(d), 150, 120);
    XSync(dpy, False);
    // The record follows when CheckEvents handles the server's notice, which may come late. The
    // loop polls up to 400 times, 5 ms apart, about two seconds, and ends as soon as x is the new
    // one.
    for (int i = 0; i < 400 && d->win.x != 150; ++i) {
        ErrorCode error = ERR_NONE;
        (void)libs::CheckEvents(L, 0, &error);
        ASSERT_EQ(error, ERR_NONE);
        usleep(5000);
    }
    EXPECT_EQ(d->win.x, 150);
    EXPECT_EQ(d->win.y, 120);
    ASSERT_EQ(Call(libs::CmdChangeDisplaySize, [&] {
                  vm::PushNumber(L, 120);
                  vm::PushNumber(L, 90);
                  PushTable(L, {{"x", 100000.0}, {"y", 100000.0}});
              }),
              0u);
    // Had the record kept the 10,20 from its creation, keeping the position here would pull the
    // window back there.
    EXPECT_EQ(d->win.x, 150);
    EXPECT_EQ(d->win.y, 120);
    XSync(dpy, False);
    const std::string info = Xwininfo(WindowOf(d));
    EXPECT_EQ(Field(info, "Absolute upper-left X"), 150) << info;
    EXPECT_EQ(Field(info, "Width"), 120) << info;
}

TEST_F(ScreenX11Test, MonitorsAndModesAsTables) {
    ASSERT_EQ(Create(1, {{"width", 100.0}, {"height", 80.0}}), 0u);
    // Monitor numbers start at 1 for scripts. This server has one monitor, so 0 and 2 are both out
    // of range.
    EXPECT_EQ(Call(libs::CmdGetDisplayModes, [&] { vm::PushNumber(L, 0); }), ERR_MONITORRANGE);
    EXPECT_EQ(Create(2, {{"monitor", 0.0}}), ERR_MONITORRANGE);
    EXPECT_EQ(Create(2, {{"monitor", 2.0}}), ERR_MONITORRANGE);
    EXPECT_EQ(Create(2, {{"monitor", 1.0}}), 0u);
    // Tables from index 0.
    auto firstField = [&](uint32_t (*cmd)(vm::ScriptState*), const char* key) {
        // Stays -1 when the command returns no table or the table has no entry 0, so such a result
        // fails the comparison instead of reading a wrong stack slot.
        double value = -1;
        // For a command that returns something, Call gives the number of results: 1, the table now
        // on top of the stack.
        EXPECT_EQ(Call(cmd, [&] {}), 1u);
        if (vm::GetValueType(L, -1) == vm::TYPE_TABLE) {
            vm::RawGetIndex(L, -1, 0);
            if (vm::GetValueType(L, -1) == vm::TYPE_TABLE) {
                vm::PushString(L, key);
                vm::GetTable(L, -2);
                value = vm::GetNumberAt(L, -1);
            }
        }
        // Drops the result and whatever the nested reads left, whichever branch was taken, so the
        // next Call starts on an empty stack.
        vm::SetStackTop(L, 0);
        return value;
    };
    EXPECT_EQ(firstField(libs::CmdGetMonitors, "width"), 1024);
    std::vector<display::MonitorRect> monitors = display::ListMonitors(Find(1));
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].width, 1024);
    EXPECT_EQ(monitors[0].height, 768);
}

TEST_F(ScreenX11Test, FakeFullScreenDisplaySmallerThanTheScreenGetsABlackBackfill) {
    ASSERT_EQ(Create(1, {{"width", 320.0}, {"height", 200.0}, {"mode", std::string("fakefullscreen")},
                         {"color", 0xFF0000 * 1.0}}),
              0u);
    ASSERT_EQ(display::OpenAllDisplays(nullptr, nullptr), 0u);
    DisplayRecord* d = Find(1);
    ASSERT_EQ(d->state, display::DISPSTATE_OPEN);
    EXPECT_TRUE(d->flags & display::DISPF_FAKEFULLSCREEN);
    // The backfill is a display record of its own, as large as the monitor and open behind the
    // real display, yet it does not become the current one.
    DisplayRecord* backfill = display::BackfillOf(d);
    ASSERT_NE(backfill, nullptr);
    EXPECT_EQ(backfill->win.isBackfill, 1);
    EXPECT_EQ(backfill->state, display::DISPSTATE_OPEN);
    EXPECT_EQ(backfill->width, 1024);
    EXPECT_EQ(backfill->height, 768);
    EXPECT_EQ(display::CurrentDisplay(), d);
    // Reading the root window gives what is visible on the screen, child windows included. The
    // display covers 352,284 to 671,483, so 10,10 shows the backfill and the other two points the
    // display.
    const Window root = DefaultRootWindow(dpy);
    EXPECT_EQ(Pixel(root, 10, 10), 0u);
    EXPECT_EQ(Pixel(root, 512, 384), 0xFF0000u);
    EXPECT_EQ(Pixel(root, (1024 - 320) / 2, (768 - 200) / 2), 0xFF0000u);
    ASSERT_EQ(Create(2, {{"width", 100.0}, {"height", 100.0}, {"hidden", true}}), 0u);
    // Closing the display removes its backfill with it.
    ASSERT_EQ(Call(libs::CmdCloseDisplay, [&] { vm::PushNumber(L, 1); }), 0u);
    // Backfills sit in the same list as ordinary displays, so one left behind would make three
    // here; displays 1 and 2 are what remains.
    int count = 0;
    for (DisplayRecord* r = display::Displays().displayList; r; r = r->Next()) ++count;
    EXPECT_EQ(count, 2);
    EXPECT_EQ(display::BackfillOf(d), nullptr);
}

// The failure comes at opening, not at creation: the options are accepted and stored, with
// "texture" as type 3. After it the display must be closed and alone in the list, with no
// half-made backfill.
TEST_F(ScreenX11Test, FailedBackfillLeavesNothingBehind) {
    // The texture backfill needs CopyBrush, which this state does not have.
    ASSERT_EQ(Call(libs::CmdCreateDisplay, [&] {
                  vm::PushNumber(L, 1);
                  PushTable(L, {{"width", 100.0}, {"height", 80.0}, {"mode", std::string("fakefullscreen")}});
                  vm::PushString(L, "backfill");
                  PushTable(L, {{"type", std::string("texture")}, {"brush", 4.0}});
                  vm::SetTable(L, -3);
              }),
              0u);
    DisplayRecord* d = Find(1);
    EXPECT_EQ(d->win.screen.backfill.type, 3);
    EXPECT_EQ(display::OpenDisplayWindow(d, 0), ERR_UNIMPLCMD);
    EXPECT_EQ(d->state, display::DISPSTATE_CLOSED);
    EXPECT_EQ(display::BackfillOf(d), nullptr);
    EXPECT_EQ(d->Next(), nullptr);
}

TEST_F(ScreenX11Test, DisplayBGPicMakesThePictureWhatTheDisplayShows) {
    ASSERT_EQ(Create(1, {{"width", 200.0}, {"height", 100.0}, {"borderless", true}, {"x", 10.0}, {"y", 20.0},
                         {"color", 0x00FF00 * 1.0}}),
              0u);
    ASSERT_EQ(display::OpenAllDisplays(nullptr, nullptr), 0u);
    DisplayRecord* d = Find(1);
    // Kept to compare pointers at the end: showing other pictures must not turn the display's own
    // one into picture 9.
    image::BGPicNode* own = d->bgpic;
    const Window w = WindowOf(d);
    EXPECT_EQ(Pixel(w, 50, 50), 0x00FF00u);
    MakeBGPic(Num(9), 0x0000FF, 300, 150);
    MakeBGPic(Num(10), 0xFF0000, 300, 150);
    // A null table means the command gets no second argument at all, which differs from an empty
    // table.
    auto show = [&](int32_t id, const Fields* table) {
        return Call(libs::CmdDisplayBGPic, [&] {
            vm::PushNumber(L, id);
            if (table) PushTable(L, *table);
        });
    };
    // A new size centres the window.
    ASSERT_EQ(show(9, nullptr), 0u);
    EXPECT_EQ(d->bgpic, BGPic(Num(9)));
    EXPECT_EQ(display::Displays().outputBGPic, d->bgpic);
    EXPECT_EQ(d->width, 300);
    EXPECT_EQ(d->win.x, (1024 - 300) / 2);
    EXPECT_EQ(WindowOf(d), w);
    std::string info = Xwininfo(w);
    EXPECT_EQ(Field(info, "Width"), 300) << info;
    EXPECT_EQ(Field(info, "Absolute upper-left X"), (1024 - 300) / 2) << info;
    // The point 250,120 lies outside the old 200 x 100 window and inside the new 300 x 150 one, so
    // it proves both the resize and the repaint.
    EXPECT_EQ(Pixel(w, 250, 120), 0x0000FFu);
    // The display's own picture stays an object of its own.
    EXPECT_NE(BGPic(Num(9)), own);
    // The same size keeps the place; a table moves it.
    const int32_t y = d->win.y;
    ASSERT_EQ(show(10, nullptr), 0u);
    EXPECT_EQ(d->win.x, (1024 - 300) / 2);
    EXPECT_EQ(d->win.y, y);
    EXPECT_EQ(Pixel(w, 250, 120), 0xFF0000u);
    const Fields left = {{"x", 0.0}};
    ASSERT_EQ(show(9, &left), 0u);
    EXPECT_EQ(d->win.x, 0);
    EXPECT_EQ(d->win.y, y);
    // A picture another display shows cannot be shown twice.
    ASSERT_EQ(Create(2, {{"bgpic", 10.0}}), 0u);
    // Display 1 shows picture 9 again by now, which left 10 free for display 2. Asking display 1
    // for 10 therefore meets a picture in use, while 77 does not exist at all.
    EXPECT_EQ(show(10, nullptr), ERR_MULTIBGPIC);
    EXPECT_EQ(show(77, nullptr), ERR_FINDBGPIC);
}

TEST_F(ScreenX11Test, DesktopDisplayShowsWhatTheMonitorShowed) {
    XSetWindowAttributes attrs{};
    attrs.background_pixel = 0x123456;
    attrs.override_redirect = True;
    // A patch of known colour for the display to pick up. Override-redirect keeps a window manager
    // from moving it, and the XSync below makes sure it is mapped before the display is made.
    Window other = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 100, 100, 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWBackPixel | CWOverrideRedirect, &attrs);
    XMapWindow(dpy, other);
    XSync(dpy, False);
    EXPECT_EQ(Create(1, {{"desktop", true}, {"scalemode", 1.0}, {"scalewidth", 100.0}, {"scaleheight", 100.0}}),
              0u);
    // A desktop display cannot be scaled, but this is found at opening; Create accepts the
    // combination.
    EXPECT_EQ(display::OpenDisplayWindow(Find(1), 2), ERR_DDAUTOSCALE);
    ASSERT_EQ(Create(1, {{"desktop", true}}), 0u);
    DisplayRecord* d = Find(1);
    EXPECT_EQ(d->width, 1024);
    EXPECT_EQ(d->height, 768);
    ASSERT_EQ(display::OpenAllDisplays(nullptr, nullptr), 0u);
    EXPECT_TRUE(d->flags & display::DISPF_BORDERLESS);
    EXPECT_EQ(gfx::ReadBitmapPixel(d->bgpic->shown.bitmap, 50, 50, false) & 0xFFFFFF, 0x123456u);
    // With the patch gone, the colour at 50,50 can come from nothing but the picture the display
    // took.
    XDestroyWindow(dpy, other);
    XSync(dpy, False);
    EXPECT_EQ(Pixel(WindowOf(d), 50, 50), 0x123456u);
}

TEST_F(ScreenX11Test, ChangeDisplayModeChecksAndKeepsAWindowAWindow) {
    ASSERT_EQ(Create(1, {{"width", 100.0}, {"height", 80.0}}), 0u);
    // The mode cannot be changed before the display is open, whatever the mode number.
    EXPECT_EQ(Call(libs::CmdChangeDisplayMode, [&] { vm::PushNumber(L, 1); }), ERR_CLOSEDDISPLAY);
    ASSERT_EQ(display::OpenAllDisplays(nullptr, nullptr), 0u);
    const Window w = WindowOf(Find(1));
    EXPECT_EQ(Call(libs::CmdChangeDisplayMode, [&] { vm::PushNumber(L, 3); }), ERR_WRONGUSAGE);
    EXPECT_EQ(Call(libs::CmdChangeDisplayMode, [&] { vm::PushNumber(L, 1); }), 0u);
    EXPECT_EQ(WindowOf(Find(1)), w);
    // Mode 2 with 50 x 50 is refused as wrong usage. The next call gives the display's own 100 x
    // 80, and there the monitor number 2 is what fails.
    EXPECT_EQ(Call(libs::CmdChangeDisplayMode, [&] {
                  vm::PushNumber(L, 2);
                  vm::PushNumber(L, 50);
                  vm::PushNumber(L, 50);
              }),
              ERR_WRONGUSAGE);
    EXPECT_EQ(Call(libs::CmdChangeDisplayMode, [&] {
                  vm::PushNumber(L, 2);
                  vm::PushNumber(L, 100);
                  vm::PushNumber(L, 80);
                  PushTable(L, {{"monitor", 2.0}});
              }),
              ERR_MONITORRANGE);
    EXPECT_TRUE(display::IsDisplayOnFreeMonitor(Find(1)));
}

// ------------------------------------------------------------ no server

TEST_F(ScreenTest, AttributeChangesKeepVideoFramesOtherThreadsAppend) {
    ASSERT_EQ(Create(1, {{"width", 100.0}, {"height", 80.0}}), 0u);
    DisplayRecord* d = Find(1);
    // Makes the display current without opening it, since SetAttributes needs a current display.
    EXPECT_EQ(display::SelectDisplayCore(d, 1), ERR_NONE);
    constexpr int kFrames = 200;
    std::thread video([d] {
        for (int i = 0; i < kFrames; ++i) {
            auto* f = new display::PendingVideoFrame;
            std::lock_guard<std::mutex> lock(d->pendingFramesMutex);
            // The new frame is linked in at the head under the lock. Unlocked, a change made
            // between these two lines could be overwritten and its frames lost.
            f->next = d->pendingFrames;
            d->pendingFrames = f;
            display::NoteQueuedVideoFrames(d);  // as a video's frame thread does
        }
    });
    // Changes attributes while the thread is still adding frames. A change that wrote back an old
    // copy of the list head would drop frames, and the count below would fall short of 200.
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(SetAttributes({{"title", std::string("t") + std::to_string(i)}, {"sizeable", i % 2 == 0}}), 0u);
    // The thread has to end first: the count then needs no lock and the number is final.
    video.join();
    int count = 0;
    for (display::PendingVideoFrame* f = d->pendingFrames; f; f = f->next) ++count;
    EXPECT_EQ(count, kFrames);
    // A closed display's frames are consumed without being drawn.
    EXPECT_EQ(display::FlushPendingVideoFrames(), 0u);
    EXPECT_EQ(d->pendingFrames, nullptr);
}

// Shared by all hooks of a test through userData. Removal needs both removeOnCall and display set,
// and happens once.
struct HookLog {
    std::vector<std::string> calls;
    display::DisplayHook* removeOnCall = nullptr;
    display::DisplayRecord* display = nullptr;
};

// Writes one line per message, owner first: "1:0 0,0 40x20 of 40x20" is a blit heard by hook 1.
// The type behind data depends on the message, so it is cast only after the message is known.
void RecordHook(display::DisplayHook* hook, uint32_t message, const void* data, void* user) {
    auto* log = static_cast<HookLog*>(user);
    std::string line = std::to_string(reinterpret_cast<uintptr_t>(hook->owner)) + ":" + std::to_string(message);
    if (message == display::kMsgBlit) {
        auto* info = static_cast<const display::HookBlitInfo*>(data);
        line += " " + std::to_string(info->dx) + "," + std::to_string(info->dy) + " " + std::to_string(info->width) +
                "x" + std::to_string(info->height) + " of " + std::to_string(info->sourceWidth) + "x" +
                std::to_string(info->sourceHeight);
    } else if (message == display::kMsgFill || message == display::kMsgSize) {
        // Two words are logged: the left and top of a fill, 3,4 for a rectangle 3,4,5,6, or the
        // width and height of a size message.
        auto* words = static_cast<const int32_t*>(data);
        line += " " + std::to_string(words[0]) + "," + std::to_string(words[1]);
    }
    log->calls.push_back(line);
    // The walk goes over the links, not the nodes, so the first hook needs no special case. The
    // hook is unlinked before it is deleted, which lets the sender of the message go on through an
    // intact list.
    if (log->removeOnCall && log->display) {
        // Unlinks another hook from inside a callback.
        display::DisplayHook** link = &log->display->callbacks.hooks;
        while (*link && *link != log->removeOnCall) link = &(*link)->next;
        if (*link) {
            *link = log->removeOnCall->next;
            delete log->removeOnCall;
        }
        log->removeOnCall = nullptr;
    }
}

TEST_F(ScreenTest, HooksHearBlitsFillsAndSizesOfAClosedDisplay) {
    ASSERT_EQ(Create(1, {{"width", 40.0}, {"height", 20.0}}), 0u);
    DisplayRecord* d = Find(1);
    HookLog log;
    log.display = d;
    display::DisplayHook* hooks[3];
    // Counts down because each hook is put at the head: the list ends up as owners 1, 2, 3, the
    // order in which they are called.
    for (int i = 2; i >= 0; --i) {
        hooks[i] = new display::DisplayHook;
        hooks[i]->owner = reinterpret_cast<void*>(uintptr_t(i + 1));
        hooks[i]->callback = RecordHook;
        hooks[i]->userData = &log;
        hooks[i]->next = d->callbacks.hooks;
        d->callbacks.hooks = hooks[i];
    }
    hooks[2]->interfaceKind = 2;  // a second-interface plug-in hears nothing
    EXPECT_EQ(display::RefreshDisplay(d, 0), 0u);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"1:0 0,0 40x20 of 40x20", "2:0 0,0 40x20 of 40x20"}));
    // The first hook removes the second during the message: nobody twice,
    // nobody skipped that is still there.
    log.calls.clear();
    // Hook 1 deletes hook 2 before its turn, so one line is logged; hook 3 still has interface
    // kind 2 and stays silent. hooks[1] must not be used after this.
    log.removeOnCall = hooks[1];
    EXPECT_EQ(display::FillDisplayRect(d, 3, 4, 5, 6, 0), ERR_NONE);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"1:1 3,4"}));
    // With a target only that hook hears blits; size messages reach all.
    log.calls.clear();
    d->callbacks.hookTarget = hooks[2];
    hooks[2]->interfaceKind = 0;
    EXPECT_EQ(display::FillDisplayRect(d, 1, 1, 1, 1, 0), ERR_NONE);
    display::AnnounceDisplaySize(d);
    // The fill reaches the target alone. The size message, 40 x 20, ignores the target and goes to
    // hooks 1 and 3 in list order.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"3:1 1,1", "1:4 40,20", "3:4 40,20"}));
    d->callbacks.hookTarget = nullptr;
    // A scaled blit reaches the hooks scaled, at 0,0.
    log.calls.clear();
    gfx::BitmapHandle* src = gfx::AllocColorBitmap(10, 10, 0, nullptr);
    // A 4 x 4 part is scaled to 30 x 15. The hooks get the finished pixels, so the source size
    // they see is 30 x 15 as well, not the bitmap's 10 x 10.
    ASSERT_EQ(display::BltToDisplay(d, {.source = src, .sx = 2, .sy = 2, .dx = 2, .dy = 2, .width = 4, .height = 4, .scaledWidth = 30, .scaledHeight = 15}), 0u);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"1:0 0,0 30x15 of 30x15", "3:0 0,0 30x15 of 30x15"}));
    gfx::FreeColorBitmap(src);
    // The test made these hooks and deletes them itself, reading next before each delete. None may
    // stay on the display, as they point at log, which ends with this function.
    while (d->callbacks.hooks) {
        display::DisplayHook* next = d->callbacks.hooks->next;
        delete d->callbacks.hooks;
        d->callbacks.hooks = next;
    }
}

TEST_F(ScreenTest, FillColourAndTextureOfTheDisplaysOwnPicture) {
    MakeBrush(Num(3), 0x00FF00, 8, 6);
    ASSERT_EQ(Create(2, {{"width", 40.0}, {"height", 30.0}, {"fillstyle", 3.0}, {"texturebrush", 3.0}}), 0u);
    DisplayRecord* d = Find(2);
    // Pixel 39,29 is the last of the 40 x 30 picture and far outside the first 8 x 6 tile, so the
    // texture must have been repeated.
    EXPECT_EQ(gfx::ReadBitmapPixel(d->bgpic->shown.bitmap, 39, 29, false) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(Create(4, {{"fillstyle", 3.0}, {"texturebrush", 99.0}}), ERR_FINDBRUSH);
    EXPECT_EQ(Create(4, {{"fillstyle", 4.0}}), ERR_WRONGUSAGE);
    ASSERT_EQ(Create(1, {{"width", 40.0}, {"height", 30.0}, {"color", 0xFF0000 * 1.0}}), 0u);
    d = Find(1);
    EXPECT_EQ(display::SelectDisplayCore(d, 1), ERR_NONE);
    EXPECT_EQ(gfx::ReadBitmapPixel(d->bgpic->shown.bitmap, 5, 5, false) & 0xFFFFFF, 0xFF0000u);
    ASSERT_EQ(SetAttributes({{"color", 0x0000FF * 1.0}}), 0u);
    EXPECT_EQ(gfx::ReadBitmapPixel(d->bgpic->shown.bitmap, 5, 5, false) & 0xFFFFFF, 0x0000FFu);
    // The change is stored with the picture too, not just painted.
    EXPECT_EQ(d->bgpic->fill.color, 0x0000FFu);
}

TEST_F(ScreenX11Test, KeepPositionKeepsTheCoordinate) {
    ASSERT_EQ(Create(1, {{"width", 40.0}, {"height", 30.0}, {"x", 12.0}, {"y", 34.0}}), 0u);
    DisplayRecord* d = Find(1);
    EXPECT_EQ(display::SelectDisplayCore(d, 1), ERR_NONE);
    // The script constant KEEPPOSITION (100000) keeps x even when the size
    // changes; y, not given, is centred on the 1024 x 768 screen by the resize.
    ASSERT_EQ(SetAttributes({{"x", 100000.0}, {"width", 60.0}}), 0u);
    EXPECT_EQ(d->win.x, 12);
    // The window has borders, and their height is taken off before halving. The resize changed the
    // width alone, so 30 is still the height used.
    EXPECT_EQ(d->win.y, (768 - 30 - d->win.borderHeight) / 2);
    EXPECT_EQ(d->width, 60);
    // 99999 keeps a coordinate only while the size stays.
    ASSERT_EQ(SetAttributes({{"x", 99999.0}, {"y", 5.0}}), 0u);
    EXPECT_EQ(d->win.x, 12);
    EXPECT_EQ(d->win.y, 5);
    // Against 100000 above: the width changes from 60 to 70, so 99999 no longer keeps x at 12 and
    // the window is centred.
    ASSERT_EQ(SetAttributes({{"x", 99999.0}, {"width", 70.0}}), 0u);
    EXPECT_EQ(d->win.x, (1024 - 70 - d->win.borderWidth) / 2);
    display::Displays().currentDisplay = nullptr;
}

TEST_F(ScreenTest, RegionListsAreBoundedAndChecked) {
    // Fills the list with n copies of one entry at indices 0 to n - 1, so a case differs by its
    // count or by one bad field.
    auto withRegions = [&](int n, const Fields& entry) {
        return Call(libs::CmdCreateDisplay, [&] {
            vm::PushNumber(L, 1);
            vm::NewTable(L);
            vm::PushString(L, "dragregion");
            vm::NewTable(L);
            for (int i = 0; i < n; ++i) {
                PushTable(L, entry);
                vm::RawSetIndex(L, -2, i);
            }
            vm::SetTable(L, -3);
        });
    };
    const Fields good = {{"x", 1.0}, {"y", 2.0}, {"width", 3.0}, {"height", 4.0}};
    EXPECT_EQ(withRegions(65, good), ERR_WRONGUSAGE);
    // 64 regions are the limit and 65 fail as a whole. Index 63 is checked below to show that the
    // last one was stored.
    ASSERT_EQ(withRegions(64, good), 0u);
    DisplayRecord* d = Find(1);
    EXPECT_EQ(d->win.dragRegionCount, 64);
    EXPECT_EQ(d->win.hasDragRegions, 1);
    EXPECT_EQ(d->RegionsOrNone().dragGiven[63].height, 4);
    // The entry gave no "type", so this is the default; type 3, given explicitly, is refused
    // further down.
    EXPECT_EQ(d->RegionsOrNone().drag[0].type, 14u);
    EXPECT_EQ(withRegions(1, {{"x", 1.0}, {"y", 2.0}, {"width", 0.0}, {"height", 4.0}}), ERR_WRONGUSAGE);
    EXPECT_EQ(withRegions(1, {{"x", 1.0}, {"y", 2.0}, {"width", 3.0}}), ERR_MISSINGPARAMTR);
    EXPECT_EQ(withRegions(1, {{"type", 3.0}, {"x", 1.0}, {"y", 2.0}, {"width", 3.0}, {"height", 4.0}}),
              ERR_WRONGUSAGE);
}

TEST_F(ScreenTest, OptionErrors) {
    struct Case {
        Fields fields;
        uint32_t err;
    };
    const Case cases[] = {
        {{{"width", 0.0}}, ERR_WRONGUSAGE},
        {{{"scalewidth", 0.0}}, ERR_WRONGUSAGE},
        {{{"scalemode", 3.0}}, ERR_WRONGUSAGE},
        {{{"mode", std::string("sideways")}}, ERR_WRONGUSAGE},
        {{{"title", std::string(256, 't')}}, ERR_WRONGUSAGE},
        {{{"bgpic", 99.0}}, ERR_FINDBGPIC},
    };
    // All cases use id 1. Each fails while its options are read, and the empty list afterwards
    // shows that no half-made display stays behind.
    for (const Case& c : cases) EXPECT_EQ(Create(1, c.fields), c.err);
    EXPECT_EQ(display::Displays().displayList, nullptr);
    // "scalewidth" as a percentage of the width.
    ASSERT_EQ(Create(1, {{"width", 640.0}, {"scalewidth", std::string("50%")}, {"scaleheight", 240.0},
                         {"scalemode", 1.0}, {"title", std::string(255, 't')}}),
              0u);
    // 50% of the 640 wide picture is 320. The display takes the scaled width, while its own
    // picture keeps 640. The 255 character title is accepted here; 256 were refused above.
    EXPECT_EQ(Find(1)->scale.scaleWidth, 320);
    EXPECT_EQ(Find(1)->width, 320);
    EXPECT_EQ(Find(1)->bgpic->ownWidth, 640);
    // A BGPic one display shows cannot be shown by another.
    MakeBGPic(Num(5), 0, 20, 10);
    ASSERT_EQ(Create(2, {{"bgpic", 5.0}}), 0u);
    EXPECT_EQ(Find(2)->width, 20);
    EXPECT_EQ(Create(3, {{"bgpic", 5.0}}), ERR_MULTIBGPIC);
}

TEST_F(ScreenTest, CurrentDisplayChoice) {
    // Nothing active and no display 1: the first display, not none.
    ASSERT_EQ(Create(4, {}), 0u);
    ASSERT_EQ(Create(5, {}), 0u);
    // The displays are added step by step, each overruling the choice before: first in the list,
    // then number 1, then an active one. Display 6 is active but hidden, so it changes nothing.
    EXPECT_EQ(display::ChooseCurrentDisplay(), Find(4));
    ASSERT_EQ(Create(1, {}), 0u);
    EXPECT_EQ(display::ChooseCurrentDisplay(), Find(1));
    ASSERT_EQ(Create(6, {{"active", true}, {"hidden", true}}), 0u);
    EXPECT_EQ(display::ChooseCurrentDisplay(), Find(1));
    ASSERT_EQ(Create(7, {{"active", true}}), 0u);
    EXPECT_EQ(display::ChooseCurrentDisplay(), Find(7));
}

TEST_F(ScreenTest, KeepProportionsFitsEitherWay) {
    struct Case {
        int32_t bw, bh, w, h, sw, sh, left, top, right, bottom;
    };
    // In the second case 500 / 200 = 2.5 is the smaller factor, so 200 columns are left, 100 a
    // side. In the last, 301 - 200 = 101 columns are split 50 and 51: the odd one goes to the
    // right.
    const Case cases[] = {
        {320, 200, 800, 600, 800, 500, 0, 50, 0, 50},
        {320, 200, 1000, 500, 800, 500, 100, 0, 100, 0},
        {320, 200, 640, 400, 640, 400, 0, 0, 0, 0},
        {100, 100, 301, 200, 200, 200, 50, 0, 51, 0},
    };
    // One record serves all cases, so KeepProportions has to write zero margins too; a margin left
    // from the case before would fail the next.
    DisplayRecord d;
    for (const Case& c : cases) {
        display::KeepProportions(&d, c.bw, c.bh, c.w, c.h);
        EXPECT_EQ(d.scale.scaleWidth, c.sw);
        EXPECT_EQ(d.scale.scaleHeight, c.sh);
        EXPECT_EQ(d.scale.marginLeft, c.left);
        EXPECT_EQ(d.scale.marginTop, c.top);
        EXPECT_EQ(d.scale.marginRight, c.right);
        EXPECT_EQ(d.scale.marginBottom, c.bottom);
    }
}

TEST_F(ScreenTest, WindowBelongsToTheMonitorHoldingMostOfIt) {
    // The result is an index into this list, counted from 0, unlike the script's monitor numbers,
    // which start at 1.
    const std::vector<display::MonitorRect> monitors = {{0, 0, 1000, 800}, {1000, 0, 1000, 800}};
    DisplayRecord d;
    d.width = 400;
    d.height = 300;
    struct Case {
        int32_t x, y, monitor;
    };
    // Mostly on the first although its right edge touches the second; mostly
    // on the second; outside both (centre rule, then 0).
    const Case cases[] = {{700, 100, 0}, {900, 100, 1}, {1500, 100, 1}, {5000, 5000, 0}};
    // At x = 700 the 400 wide window has 300 columns on the first monitor and 100 on the second;
    // at 900 it is the other way round.
    for (const Case& c : cases) {
        d.win.x = c.x;
        d.win.y = c.y;
        EXPECT_EQ(display::FindMonitorOfDisplay(&d, monitors), c.monitor) << c.x;
    }
}

}  // namespace
}  // namespace tb::test
