// Monitors, screen modes, screen grabs and input queries: through a display
// adapter that answers with fixed lists, and through a real X server.
#include "screen/screen_fixture.h"

#include <cstring>
#include <string>
#include <vector>

#include "gfx/blit.h"
#include "libs/support/event_loop.h"
#include "platform/x11/screen_modes.h"

namespace tb::test {
namespace {

using display::DisplayAdapter;
using display::DisplayRecord;
using display::MonitorRect;

// What the fake adapter answers and what it was asked.
struct FakeAdapterState {
    std::vector<int32_t> monitors;  // x, y, w, h per monitor, then the 0 entry
    std::vector<uint32_t> modes;    // w, h, third per mode, then the 0 entry
    // Non-zero makes GetMonitorInfo return this value before it touches the info pointer.
    uint32_t monitorError = 0;
    // GetMonitorInfo then reports success but leaves the caller's pointer unset, so the caller has
    // to cope with a missing list.
    bool noInfo = false;
    // Holds the monitor info, free and grab calls in order. Pointer, qualifier and open calls are
    // not logged.
    std::vector<std::string> calls;
    // Counts released monitor lists and released grabs together.
    int freed = 0;
    // The first pixel of a grab; each following pixel is one higher, so a test can tell positions
    // apart.
    uint32_t grabPixel = 0x00336699;
    bool grabFails = false;
    int32_t mouseX = 0, mouseY = 0;
    uint32_t qualifiers = 0;
};
// The adapter's slots are lambdas without captures, so what they answer and record has to live in
// a global.
FakeAdapterState gFake;

// Fills only the slots these tests need and returns the adapter by value, so a test can change its
// own copy. The flags announce to the display code which services the adapter offers.
DisplayAdapter MakeFakeAdapter(uint32_t flags) {
    DisplayAdapter a;
    a.flags = flags;
    // The call is logged before any failure, so refused requests show up too. On success the
    // caller gets a pointer straight into gFake's vectors, which must not be changed until the
    // list has been handed back.
    a.GetMonitorInfo = [](uint32_t kind, int32_t monitor, void** info, uint32_t) -> uint32_t {
        gFake.calls.push_back("info " + std::to_string(kind) + " " + std::to_string(monitor));
        if (gFake.monitorError) return gFake.monitorError;
        if (gFake.noInfo) return 0;
        *info = kind == 0 ? static_cast<void*>(gFake.monitors.data()) : static_cast<void*>(gFake.modes.data());
        return 0;
    };
    // There is nothing to release, as the list belongs to gFake; the call is only recorded.
    a.FreeMonitorInfo = [](uint32_t kind, void*) {
        gFake.calls.push_back("free " + std::to_string(kind));
        ++gFake.freed;
    };
    a.GrabScreenPixels = [](void*, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t, uint32_t) -> uint32_t* {
        gFake.calls.push_back("grab " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" +
                              std::to_string(h));
        if (gFake.grabFails) return nullptr;
        // The buffer comes from new[], so it has to go back through FreeGrabScreenPixels, which
        // uses delete[].
        auto* px = new uint32_t[size_t(w) * size_t(h)];
        for (int32_t i = 0; i < w * h; ++i) px[i] = gFake.grabPixel + uint32_t(i);
        return px;
    };
    a.FreeGrabScreenPixels = [](uint32_t* px) {
        ++gFake.freed;
        delete[] px;
    };
    a.GetMousePos = [](void*, int32_t* x, int32_t* y) {
        *x = gFake.mouseX;
        *y = gFake.mouseY;
    };
    a.GetQualifiers = [](void*) { return gFake.qualifiers; };
    a.OpenDisplay = [](const char*, int32_t, int32_t, int32_t, int32_t, uint32_t, const gfx::AdapterTag*) -> void* {
        // Only the address matters: it serves as a window handle that is not null.
        static int window;
        return &window;
    };
    return a;
}

// Tests the display code against fixed answers. The global adapter pointer refers to this class's
// member, so a test can alter the member, such as its kind or one slot, and the display code sees
// the change at once.
class MonitorAdapterTest : public ScreenFixture {
protected:
    DisplayAdapter adapter;
    void SetUp() override {
        ScreenFixture::SetUp();
        // Starts from fresh state, so that no calls, counts or failure switches carry over from
        // the test before.
        gFake = FakeAdapterState{};
        // Two monitors side by side, and modes in no order.
        gFake.monitors = {0, 0, 1920, 1080, 1920, 0, 1280, 1024, 0, 0, 0, 0};
        // The width 1024 appears twice, with heights 768 and 600, so that sorting also has to
        // settle a tie.
        gFake.modes = {1024, 768, 60, 640, 480, 60, 1024, 600, 60, 800, 600, 60, 0, 0, 0};
        adapter = MakeFakeAdapter(display::kAdapterMonitorInfo | display::kAdapterGrabScreen);
        display::Displays().displayAdapter = &adapter;
    }
};

TEST_F(MonitorAdapterTest, MonitorsComeFromTheAdapterList) {
    // The creation table counts monitors from 1, so monitor 2 is list[1], the one that starts at x
    // = 1920.
    ASSERT_EQ(Create(1, {{"width", 100.0}, {"height", 80.0}, {"monitor", 2.0}}), 0u);
    DisplayRecord* d = Find(1);
    ASSERT_NE(d, nullptr);
    const std::vector<MonitorRect> list = display::ListMonitors(d);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].x, 1920);
    EXPECT_EQ(list[1].width, 1280);
    EXPECT_EQ(display::CountMonitors(d), 2);
    // Every list asked for is handed back.
    EXPECT_EQ(gFake.calls.back(), "free 0");
    // Starting at -1 shows that y is really written, since its expected value is 0.
    int32_t x = -1, y = -1, w = -1, h = -1;
    EXPECT_EQ(display::GetDisplayMonitorGeometry(d, &x, &y, &w, &h), 0u);
    EXPECT_EQ(x, 1920);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 1024);
    // Outputs the caller does not want may be null.
    EXPECT_EQ(display::GetDisplayMonitorGeometry(d, nullptr, nullptr, &w, &h), 0u);
    // A monitor that is no longer there: zeroed outputs and the error.
    d->win.monitor = 5;
    EXPECT_EQ(display::GetDisplayMonitorGeometry(d, &x, &y, &w, &h), ERR_GETMONITORINFO);
    // The OR is 0 only if all four outputs were zeroed.
    EXPECT_EQ(x | y | w | h, 0);
    d->win.monitor = 1;
    // An adapter that gives no list: no monitors, and GetMonitors says so.
    gFake.noInfo = true;
    EXPECT_TRUE(display::ListMonitors(d).empty());
    EXPECT_EQ(display::GetDisplayMonitorGeometry(d, &x, &y, &w, &h), ERR_GETMONITORINFO);
    // With no list the script command reports ERR_MEM, unlike the geometry call above.
    EXPECT_EQ(Call(libs::CmdGetMonitors, [] {}), ERR_MEM);
    gFake.noInfo = false;
    gFake.monitorError = ERR_WRONGUSAGE;
    // An error from the adapter is not passed on here; the caller just sees an empty list.
    EXPECT_TRUE(display::ListMonitors(d).empty());
}

TEST_F(MonitorAdapterTest, GetMonitorsTableFromIndexZero) {
    ASSERT_EQ(Create(1, {{"width", 100.0}, {"height", 80.0}}), 0u);
    display::Displays().currentDisplay = Find(1);
    // The 1 is no error code but the number of results: the command leaves one table on the stack,
    // which TableField then reads.
    ASSERT_EQ(Call(libs::CmdGetMonitors, [] {}), 1u);
    EXPECT_EQ(TableField(0, "width"), 1920);
    EXPECT_EQ(TableField(1, "x"), 1920);
    EXPECT_EQ(TableField(1, "height"), 1024);
    // TableField gives -1 for a missing entry, so the table ends after two monitors.
    EXPECT_EQ(TableField(2, "x"), -1);
}

TEST_F(MonitorAdapterTest, ModesAreSortedByWidthThenHeight) {
    ASSERT_EQ(Create(1, {{"width", 100.0}, {"height", 80.0}}), 0u);
    display::Displays().currentDisplay = Find(1);
    std::vector<platform::ModeEntry> modes;
    // This function counts monitors from 0, so 1 means the second monitor. The script command
    // below counts from 1 and uses 2 for the same one.
    ASSERT_EQ(display::ListDisplayModes(Find(1), 1, &modes), 0u);
    ASSERT_EQ(modes.size(), 4u);
    const int32_t expected[4][2] = {{640, 480}, {800, 600}, {1024, 600}, {1024, 768}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(modes[i].width, expected[i][0]) << i;
        EXPECT_EQ(modes[i].height, expected[i][1]) << i;
    }
    // The last two entries must be a pair: the request for the modes (kind 1) of monitor 1, then
    // the return of that list.
    EXPECT_EQ(gFake.calls[gFake.calls.size() - 2], "info 1 1");
    EXPECT_EQ(gFake.calls.back(), "free 1");
    // The command: monitors counted from 1.
    EXPECT_EQ(Call(libs::CmdGetDisplayModes, [&] { vm::PushNumber(L, 0); }), ERR_MONITORRANGE);
    // There are two monitors, so 3 is just past the range, as 0 is just before it.
    EXPECT_EQ(Call(libs::CmdGetDisplayModes, [&] { vm::PushNumber(L, 3); }), ERR_MONITORRANGE);
    ASSERT_EQ(Call(libs::CmdGetDisplayModes, [&] { vm::PushNumber(L, 2); }), 1u);
    EXPECT_EQ(TableField(0, "width"), 640);
    EXPECT_EQ(TableField(3, "height"), 768);
    // Drops the table that the command left on the stack.
    vm::SetStackTop(L, 0);
    // No list at all, or an adapter error.
    gFake.noInfo = true;
    // Reached through a missing list here, and further down through a list that holds only its
    // terminating entry. Both give the same error.
    EXPECT_EQ(display::ListDisplayModes(Find(1), 0, &modes), ERR_NODISPMODES);
    gFake.noInfo = false;
    gFake.modes = {0, 0, 0};
    EXPECT_EQ(display::ListDisplayModes(Find(1), 0, &modes), ERR_NODISPMODES);
}

TEST_F(MonitorAdapterTest, ScreenGrabThroughTheAdapter) {
    ASSERT_EQ(Create(1, {{"width", 100.0}, {"height", 80.0}}), 0u);
    gfx::BitmapHandle* bm = nullptr;
    ASSERT_EQ(display::GrabDisplayPixels(Find(1), 5, 6, 4, 3, 0, 0, &bm), 0u);
    ASSERT_NE(bm, nullptr);
    EXPECT_EQ(gFake.calls.back(), "grab 5,6 4x3");
    // The adapter's buffer has already been handed back while the bitmap is still in use, so the
    // bitmap must have pixels of its own.
    EXPECT_EQ(gFake.freed, 1);
    uint32_t* px = gfx::ReadBitmapRect(bm, 0, 0, 4, 3, 0);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(px[0] & 0xFFFFFF, 0x336699u);
    // Pixel 11 is the last of 4 x 3, at row 2, column 3. Its value of base + 11 shows that the
    // rows were taken over in order.
    EXPECT_EQ(px[11] & 0xFFFFFF, 0x336699u + 11);
    // The buffer from ReadBitmapRect belongs to the caller and is released with free, not
    // delete[].
    std::free(px);
    gfx::FreeColorBitmap(bm);
    gFake.grabFails = true;
    EXPECT_EQ(display::GrabDisplayPixels(Find(1), 0, 0, 4, 3, 0, 0, &bm), ERR_GRABSCREEN);
    // bm still held the address of the freed bitmap before the failing call, so the call itself
    // must have set it to null.
    EXPECT_EQ(bm, nullptr);
    EXPECT_EQ(display::GrabDisplayPixels(Find(1), 0, 0, 0, 3, 0, 0, &bm), ERR_GRABSCREEN);
}

// A desktop grab kept as a brush is cut at the monitor's right and bottom
// edges (here the second monitor's, 1920..3200 x 0..1024). A corner left of
// or above the desktop, or a rectangle empty once cut, is refused before the
// adapter is asked; a failed grab leaves no brush behind.
TEST_F(MonitorAdapterTest, DesktopBrushIsCutAtTheMonitorEdges) {
    ASSERT_EQ(Create(1, {{"width", 100.0}, {"height", 80.0}}), 0u);
    DisplayRecord* d = Find(1);
    ObjectID id = Num(5);
    // 3200 and 1024 are the right and bottom edges, both exclusive. From 3190,1020 only 10 columns
    // and 4 rows remain, so the 40 x 30 request shrinks to 10 x 4.
    ASSERT_EQ(display::GrabDesktopBrush(&id, d, 3200, 1024, 3190, 1020, 40, 30), 0u);
    EXPECT_EQ(gFake.calls.back(), "grab 3190,1020 10x4");
    image::BrushNode* b = Brush(Num(5));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->width, 10);
    EXPECT_EQ(b->height, 4);

    struct Rect {
        int32_t x, y, width, height;
    };
    // Remembers how many calls were made so far; the refused rectangles must not add to them.
    const size_t asked = gFake.calls.size();
    // Two corners lie before the desktop, two lie exactly on an edge and so leave nothing after
    // the cut, and the last rectangle has no width to begin with.
    for (const Rect& r : {Rect{-1, 0, 4, 4}, Rect{0, -1, 4, 4}, Rect{3200, 0, 4, 4}, Rect{0, 1024, 4, 4},
                          Rect{0, 0, 0, 4}}) {
        ObjectID other = Num(6);
        EXPECT_EQ(display::GrabDesktopBrush(&other, d, 3200, 1024, r.x, r.y, r.width, r.height), ERR_WRONGUSAGE)
            << r.x << "," << r.y << " " << r.width << "x" << r.height;
    }
    EXPECT_EQ(gFake.calls.size(), asked);
    gFake.grabFails = true;
    ObjectID other = Num(6);
    EXPECT_EQ(display::GrabDesktopBrush(&other, d, 3200, 1024, 0, 0, 4, 4), ERR_GRABSCREEN);
    // Only brush 5 from the first grab exists; neither the refusals nor the failed grab added
    // number 6.
    EXPECT_EQ(CountBrushes(), 1);
}

TEST_F(MonitorAdapterTest, SecondInterfaceAdapterReceivesNothing) {
    // The flags still announce monitor info and grabs, so it is the kind alone that keeps the
    // calls away.
    adapter.kind = 2;
    ASSERT_EQ(Create(1, {{"width", 100.0}, {"height", 80.0}}), 0u);
    EXPECT_TRUE(display::ListMonitors(Find(1)).empty());
    gfx::BitmapHandle* bm = nullptr;
    EXPECT_EQ(display::GrabDisplayPixels(Find(1), 0, 0, 4, 3, 0, 0, &bm), ERR_GRABSCREEN);
    EXPECT_TRUE(gFake.calls.empty());
}

TEST_F(MonitorAdapterTest, PointerAndQualifiersOfOpenAndClosedDisplays) {
    ASSERT_EQ(Create(1, {{"width", 100.0}, {"height", 80.0}}), 0u);
    DisplayRecord* d = Find(1);
    gFake.mouseX = 17;
    gFake.mouseY = 23;
    gFake.qualifiers = 0x80000003;
    // Closed: what the adapter last reported through its input posts.
    d->input.lastMouseX = 4;
    d->input.lastMouseY = 5;
    d->input.lastQualifiers = 0x80000010;
    int32_t x = 0, y = 0;
    display::GetDisplayMousePos(d, &x, &y);
    EXPECT_EQ(x, 4);
    EXPECT_EQ(y, 5);
    EXPECT_EQ(display::GetDisplayQualifiers(d), 0x80000010u);
    // Open: the adapter is asked.
    static int window;
    // The display is made to look open by hand, with a handle and a state, without going through
    // the open path.
    d->win.window = &window;
    d->state = display::DISPSTATE_OPEN;
    display::GetDisplayMousePos(d, &x, &y);
    EXPECT_EQ(x, 17);
    EXPECT_EQ(y, 23);
    EXPECT_EQ(display::GetDisplayQualifiers(d), 0x80000003u);
    // The made-up window has to be taken away again, or later code would treat the display as
    // open.
    d->state = display::DISPSTATE_CLOSED;
    d->win.window = nullptr;
}

class MonitorX11Test : public ScreenX11Fixture {};

TEST_F(MonitorX11Test, GrabReadsWhatTheScreenShows) {
    // The window covers 30..229 x 40..139 of the desktop and has no border, so its colour starts
    // right at 30,40.
    ASSERT_EQ(Create(1, {{"x", 30.0}, {"y", 40.0}, {"width", 200.0}, {"height", 100.0}, {"borderless", true},
                         {"color", 0x2040C0 * 1.0}}),
              0u);
    ASSERT_EQ(Open(1), 0u);
    DisplayRecord* d = Find(1);
    XSync(dpy, False);
    gfx::BitmapHandle* bm = nullptr;
    // Desktop coordinates: 10 pixels left of the window and 10 inside it.
    ASSERT_EQ(display::GrabDisplayPixels(d, 20, 50, 20, 10, 0, 0, &bm), 0u);
    ASSERT_NE(bm, nullptr);
    uint32_t* px = gfx::ReadBitmapRect(bm, 0, 0, 20, 10, 0);
    ASSERT_NE(px, nullptr);
    // Row 5, column 15 is desktop point 35,55, inside the window. Column 2 on the next line is x =
    // 22, to the left of it.
    EXPECT_EQ(px[5 * 20 + 15] & 0xFFFFFF, 0x2040C0u);
    EXPECT_NE(px[5 * 20 + 2] & 0xFFFFFF, 0x2040C0u);
    std::free(px);
    gfx::FreeColorBitmap(bm);
    // A closed display grabs through its server too.
    display::DisplayRecord* none = nullptr;
    // A null record is accepted as well: the grab does not depend on an open display.
    ASSERT_EQ(display::GrabDisplayPixels(none, 100, 100, 4, 4, 0, 0, &bm), 0u);
    gfx::FreeColorBitmap(bm);
}

TEST_F(MonitorX11Test, PointerPositionIsRelativeToTheWindow) {
    ASSERT_EQ(Create(1, {{"x", 30.0}, {"y", 40.0}, {"width", 200.0}, {"height", 100.0}, {"borderless", true}}), 0u);
    ASSERT_EQ(Open(1), 0u);
    DisplayRecord* d = Find(1);
    ASSERT_EQ(Xdotool({"mousemove", "130", "90"}), 0);
    int32_t x = 0, y = 0;
    display::GetDisplayMousePos(d, &x, &y);
    // The window starts at 30,40, so the pointer at 130,90 is 100,50 within it.
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 50);
    ASSERT_EQ(Xdotool({"mousemove", "10", "20"}), 0);
    display::GetDisplayMousePos(d, &x, &y);
    // A pointer left of and above the window gives negative values, 10 - 30 and 20 - 40, and is
    // not clamped to 0.
    EXPECT_EQ(x, -20);
    EXPECT_EQ(y, -20);
    // No modifier held: only the always-set bit.
    EXPECT_EQ(display::GetDisplayQualifiers(d), 0x80000000u);
    // Closed: the last reported position.
    ASSERT_EQ(Call(libs::CmdCloseDisplay, [&] { vm::PushNumber(L, 1); }), 0u);
    // Only x is set, so only x is checked after the call.
    d->input.lastMouseX = 9;
    display::GetDisplayMousePos(d, &x, &y);
    EXPECT_EQ(x, 9);
}

TEST_F(MonitorX11Test, MonitorGeometryOfTheServer) {
    ASSERT_EQ(Create(1, {{"width", 100.0}, {"height", 80.0}}), 0u);
    int32_t x = -1, y = -1, w = 0, h = 0;
    // The display is never opened; its monitor's geometry is available all the same.
    EXPECT_EQ(display::GetDisplayMonitorGeometry(Find(1), &x, &y, &w, &h), 0u);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 768);
    EXPECT_EQ(display::CountMonitors(Find(1)), 1);
}

}  // namespace
}  // namespace tb::test

namespace tb::test {
namespace {

std::vector<std::string> gDrawCalls;

// Each slot writes a line to a global log, and the order of the lines is checked in one go. The
// adapter is a local variable, so the global pointer to it must be cleared before the test ends.
TEST_F(ScreenFixture, AdapterDrawingWaitingAndQueriesGoToItsSlots) {
    display::DisplayAdapter a;
    a.flags = display::kAdapterSleep;
    a.WritePixel = [](void*, int32_t x, int32_t y, uint32_t c) {
        gDrawCalls.push_back("pixel " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(c));
    };
    a.Line = [](void*, int32_t x1, int32_t, int32_t x2, int32_t, uint32_t) {
        gDrawCalls.push_back("line " + std::to_string(x1) + "-" + std::to_string(x2));
    };
    a.Sleep = [](display::ScriptHandle*, int32_t ms) -> uint32_t {
        gDrawCalls.push_back("sleep " + std::to_string(ms));
        return 0;
    };
    // Leaves no line in the log; the test sees that it was called by its return value of 1.
    a.ForceEventLoopIteration = [](uint32_t) -> uint32_t { return 1; };
    a.Cls = [](void*, uint32_t colour, uint32_t) -> uint32_t {
        gDrawCalls.push_back("cls " + std::to_string(colour));
        return 0;
    };
    a.SetPointer = [](void*, uint32_t kind, void*) { gDrawCalls.push_back("pointer " + std::to_string(kind)); };
    a.ShowHidePointer = [](void*, int32_t show, uint32_t) { gDrawCalls.push_back("show " + std::to_string(show)); };
    gDrawCalls.clear();
    display::Displays().displayAdapter = &a;
    ASSERT_EQ(Create(1, {{"width", 40.0}, {"height", 30.0}}), 0u);
    DisplayRecord* d = Find(1);
    // Closed: the adapter draws nothing.
    display::PlotToDisplay(d, 1, 2, 3);
    display::LineToDisplay(d, 1, 2, 3, 4, 5);
    EXPECT_TRUE(gDrawCalls.empty());
    static int window;
    // Handle and state together make the display count as open, and from here on drawing reaches
    // the adapter.
    d->win.window = &window;
    d->state = display::DISPSTATE_OPEN;
    display::PlotToDisplay(d, 1, 2, 3);
    display::LineToDisplay(d, 1, 2, 3, 4, 5);
    // The adapter's Sleep is used because its flag is set; the 25 milliseconds arrive unchanged.
    EXPECT_EQ(libs::WaitWithEvents(L, 25), 0u);
    EXPECT_EQ(display::ForceAdapterEventLoop(), 1u);
    EXPECT_EQ(display::ClearAdapterDisplay(d, 7), 0u);
    // Starts out non-null to show that the failing call clears it. The adapter has no slot filled
    // in for making pointer images.
    void* pointer = &window;
    uint32_t w = 16, h = 16;
    EXPECT_EQ(display::CreatePointerImage(nullptr, 0, 0, &pointer, &w, &h), ERR_POINTERIMG);
    EXPECT_EQ(pointer, nullptr);
    display::SetDisplayPointer(d, nullptr, 1);
    // The single SetDisplayPointer call accounts for the last two entries: the pointer is set
    // first, then shown.
    EXPECT_EQ(gDrawCalls, (std::vector<std::string>{"pixel 1,2 3", "line 1-3", "sleep 25", "cls 7", "pointer 1",
                                                    "show 1"}));
    // Without the Sleep flag the platform waits.
    a.flags = 0;
    gDrawCalls.clear();
    // The Sleep slot is still filled in, so the flag, not the slot, decides who waits.
    EXPECT_EQ(libs::WaitWithEvents(L, 1), 0u);
    EXPECT_TRUE(gDrawCalls.empty());
    d->state = display::DISPSTATE_CLOSED;
    d->win.window = nullptr;
    // Without an adapter, forcing the event loop simply gives 0.
    display::Displays().displayAdapter = nullptr;
    EXPECT_EQ(display::ForceAdapterEventLoop(), 0u);
}

}  // namespace
}  // namespace tb::test

namespace tb::test {
namespace {

std::vector<std::string> gBlits;

TEST_F(ScreenFixture, AdapterBlitsScaledHereOrByTheAdapter) {
    display::DisplayAdapter a;
    // Logs the size of the bitmap received as well as the blit arguments. That is how a picture
    // scaled beforehand can be told from one the adapter is asked to scale.
    a.BltBitMap = [](gfx::BitmapHandle* src, void*, const display::BltArgs* args, uint32_t flags, uint32_t) {
        char line[128];
        std::snprintf(line, sizeof line, "%dx%d src %d,%d %dx%d to %d,%d scaled %dx%d flags %u", src->width,
                      src->height, args->sx, args->sy, args->width, args->height, args->dx, args->dy,
                      args->scaledWidth, args->scaledHeight, flags);
        gBlits.push_back(line);
    };
    gBlits.clear();
    display::Displays().displayAdapter = &a;
    ASSERT_EQ(Create(1, {{"width", 40.0}, {"height", 30.0}}), 0u);
    DisplayRecord* d = Find(1);
    static int window;
    d->win.window = &window;
    d->state = display::DISPSTATE_OPEN;
    gfx::BitmapHandle* src = gfx::AllocColorBitmap(10, 10, 0, nullptr);
    ASSERT_NE(src, nullptr);
    // Scaled here: the adapter gets the whole scaled picture at 0,0.
    ASSERT_EQ(display::BltToDisplay(d, {.source = src, .width = 10, .height = 10, .scaledWidth = 30, .scaledHeight = 20}), 0u);
    // An adapter that scales gets the blit as asked.
    a.flags = display::kAdapterScalesBlits;
    // Source corner, target corner and part size all differ, so a swapped argument would show in
    // the log.
    ASSERT_EQ(display::BltToDisplay(d, {.source = src, .sx = 2, .sy = 3, .dx = 4, .dy = 5, .width = 6, .height = 7, .scaledWidth = 30, .scaledHeight = 20}), 0u);
    // Closed: nothing reaches the adapter.
    d->state = display::DISPSTATE_CLOSED;
    // Drawing to a closed display is no error: the call gives 0 and the log gains no line.
    ASSERT_EQ(display::BltToDisplay(d, {.source = src, .width = 10, .height = 10}), 0u);
    // In the first line the bitmap itself is already 30 x 20 and the scaled size is 0x0, so the
    // adapter has nothing left to scale. In the second the bitmap is still 10 x 10 and the wanted
    // size is passed along.
    EXPECT_EQ(gBlits, (std::vector<std::string>{"30x20 src 0,0 30x20 to 0,0 scaled 0x0 flags 32",
                                                "10x10 src 2,3 6x7 to 4,5 scaled 30x20 flags 0"}));
    // The source still belongs to the test after the blits.
    gfx::FreeColorBitmap(src);
    d->win.window = nullptr;
    display::Displays().displayAdapter = nullptr;
}

}  // namespace
}  // namespace tb::test

namespace tb::test {
namespace {

std::vector<uintptr_t> gOpenTags;

TEST_F(MonitorAdapterTest, AdapterOpensTheWindowWithItsTags) {
    // Replaces the fixture's simple slot with one that records what it was given. The global
    // adapter pointer refers to this same object, so nothing has to be installed again.
    adapter.OpenDisplay = [](const char* title, int32_t x, int32_t, int32_t w, int32_t, uint32_t flags,
                             const gfx::AdapterTag* tags) -> void* {
        gOpenTags = {uintptr_t(x), uintptr_t(w), flags};
        // The list ends at an entry whose tag is 0.
        for (const gfx::AdapterTag* t = tags; t->tag; ++t) {
            gOpenTags.push_back(t->tag);
            // The value of tag 2 is the address of a word the adapter may write to. For tags 2, 4
            // and 5 only the tag number is recorded, not the value.
            if (t->tag == 2) *reinterpret_cast<uint32_t*>(t->value) = 1;
            else if (t->tag != 4 && t->tag != 5) gOpenTags.push_back(t->value);
        }
        static int window;
        return std::strcmp(title, "refuse") == 0 ? nullptr : &window;
    };
    adapter.CloseDisplay = [](void*) -> uint32_t { return 0; };
    ASSERT_EQ(Create(1, {{"width", 100.0}, {"height", 80.0}, {"monitor", 2.0}, {"borderless", true}}), 0u);
    ASSERT_EQ(Open(1), 0u);
    DisplayRecord* d = Find(1);
    EXPECT_EQ(d->state, display::DISPSTATE_OPEN);
    // Centred on the second monitor; borderless; picture size, monitor and
    // smooth flag as tags; the first out word set the whole-window flag.
    const std::vector<uintptr_t> expected{1920 + (1280 - 100) / 2, 100, 1, 1, 100, 2, 3, 80, 4, 5, 6, 1, 12, 0};
    // The first three entries are x = 1920 + 590 = 2510, the width 100 and the flags 1. After them
    // come the tags: 1 with 100, 2, 3 with 80, 4, 5, 6 with 1 (the second monitor, counted from 0)
    // and 12 with 0.
    EXPECT_EQ(gOpenTags, expected);
    EXPECT_TRUE(d->flags & display::DISPF_ADAPTERWHOLEWINDOW);
    EXPECT_FALSE(d->flags & display::DISPF_ADAPTERREOPENED);
    ASSERT_EQ(Call(libs::CmdCloseDisplay, [&] { vm::PushNumber(L, 1); }), 0u);
    EXPECT_EQ(d->win.window, nullptr);
    // A window the adapter refuses.
    ASSERT_EQ(Call(libs::CmdSetTitle, [&] { vm::PushString(L, "refuse"); }), 0u);
    // The slot returns null for this title, which the open call turns into ERR_WINDOW.
    EXPECT_EQ(Open(1), ERR_WINDOW);
    display::Displays().currentDisplay = nullptr;
}

}  // namespace
}  // namespace tb::test
