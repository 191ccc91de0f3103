/*
 * Drives the X11 window back-end against a private X server and records what comes out. SetUp
 * plugs this test's displays, descriptions, videos and event sink into process-wide hooks, and
 * TearDown unplugs them again. A test starts the server, opens displays and pumps. Input then
 * reaches the test through the sink, while posted window events wait in a queue until they are
 * drained into events_. The hooks find the running test through g_current, so one test runs at a
 * time.
 */
#include "x11_fixture.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "gfx/bitmap.h"
#include "platform/memory.h"
#include "platform/optional_libs.h"
#include "platform/wake_pipe.h"
#include "platform/x11/event_pump.h"
#include "support/test_support.h"

namespace tb::platform::test {

std::string RunWithDisplay(const std::string& display, const std::vector<std::string>& argv,
                           int* exitCode) {
    tb::test::RunResult r = tb::test::RunProgram(argv, {"DISPLAY=" + display}, 20);
    if (exitCode) *exitCode = r.exitCode;
    return r.out;
}

// The connection is left open on purpose, because the atom lasts only while the server has a
// client. TearDown closes it with the others.
void InternWmDelete(const std::string& display) {
    DisplayConnection* c = nullptr;
    ASSERT_EQ(OpenDisplayConnection(display.c_str(), &c), 0u);
    XInternAtom(c->display, "WM_DELETE_WINDOW", False);
}

namespace {

X11Test* g_current = nullptr;

// Gives null between tests and while no display has been added. Later displays are reached through
// the next links that AddDisplay sets.
PlatformDisplay* FirstDisplay() {
    return g_current && !g_current->displays_.empty() ? g_current->displays_.front().get() : nullptr;
}

}  // namespace

X11Test* X11Test::Current() { return g_current; }

void RecordingEvents::KeyChanged(PlatformDisplay* d, int32_t code, bool down) {
    if (test_->keyDelayMs_) std::this_thread::sleep_for(std::chrono::milliseconds(test_->keyDelayMs_));
    test_->Input(d).keys[code] = down ? 1 : 0;
}

void RecordingEvents::ButtonChanged(PlatformDisplay* d, PointerButton button, bool down) {
    test_->Input(d).buttons[button] = down ? 1 : 0;
}

void RecordingEvents::KeysReleased(PlatformDisplay* d) {
    for (uint8_t& k : test_->Input(d).keys) k = 0;
}

void RecordingEvents::PointerMoved(PlatformDisplay* d, uint32_t seconds, uint32_t) {
    test_->Input(d).pointerMoved = 1;
    test_->Input(d).pointerMoveSecs = seconds;
}

bool RecordingEvents::LeftButtonHeld(const PlatformDisplay* d) { return test_->Input(d).buttons[kButtonLeft] != 0; }

void RecordingEvents::Refresh(PlatformDisplay* d, uint32_t) {
    if (test_->refreshHook_) test_->refreshHook_(d);
}

ErrorCode RecordingEvents::SwitchMode(PlatformDisplay* d, int how) {
    return test_->openWindowHook_ ? test_->openWindowHook_(d, how) : ERR_NONE;
}

// Only logs the size; unlike Moved, it leaves the window's description as it was.
ErrorCode RecordingEvents::Resize(PlatformDisplay*, int32_t width, int32_t height) {
    test_->resizes_.emplace_back(width, height);
    return ERR_NONE;
}

void RecordingEvents::Moved(PlatformDisplay* d, int32_t x, int32_t y) {
    test_->moves_.emplace_back(x, y);
    Desc(d).x = x;
    Desc(d).y = y;
}

void X11Test::SetUp() {
    TB_SKIP_WITHOUT_XVFB();
    g_current = this;
    // A static initialiser runs once per process, so later tests reuse the loaded libraries.
    static const bool librariesLoaded = [] {
        LoadOptionalLibraries();
        return true;
    }();
    (void)librariesLoaded;
    ASSERT_EQ(CreateWakePipe(nullptr, nullptr), 1);
    DisplayServices s;
    s.FirstDisplay = [] { return FirstDisplay(); };
    s.Describe = DescribeFromStore;
    DropWindowEvents();
    kernel::Runtime().quitRequest.store(0);
    SetDisplayServices(s);
    // Reads videos_ at each call, so a test can change the list after SetUp.
    SetVideoLister([](std::vector<VideoPlacement>& out) { out = g_current->videos_; });
    SetInstalledWindowEvents(&sink_);
    SetNoPointerThread(false);
    for (uint32_t which : {8u, 9u, 10u}) SetQuitShortcut(nullptr, which, which == 8);
}

void X11Test::TearDown() {
    ClearQuit();
    // Windows go first, while their display objects, connections and the server still exist.
    for (auto& d : displays_) {
        if (d->window) {
            CloseX11Window(d.get());
            FreeX11WindowRecord(d.get());
        }
    }
    displays_.clear();
    ForgetDescriptions();
    CloseAllDisplayConnections();
    gfx::SetDefaultPixelFormat(gfx::kPixelFormatUnset);
    SetDisplayServices(DisplayServices{});
    SetVideoLister(nullptr);
    SetInstalledWindowEvents(nullptr);
    server_.reset();
    g_current = nullptr;
}

void X11Test::StartServer(const std::string& screen, const std::vector<std::string>& extra) {
    server_ = std::make_unique<XServer>(screen, extra);
    ASSERT_TRUE(server_->ok()) << "Xvfb did not start";
}

PlatformDisplay* X11Test::AddDisplay(int32_t w, int32_t h, uint32_t flags) {
    auto d = std::make_unique<PlatformDisplay>();
    TestDescription& t = Desc(d.get());
    t = TestDescription{};
    t.width = w;
    t.height = h;
    t.flags = flags;
    t.server = server_ ? server_->name() : "";
    EXPECT_EQ(AllocX11WindowRecord(d.get()), 0u);
    // Links the old tail before the push, while back() still names it. The raw pointers survive
    // vector growth because each display has its own heap allocation.
    if (!displays_.empty()) displays_.back()->next = d.get();
    displays_.push_back(std::move(d));
    return displays_.back().get();
}

PlatformDisplay* X11Test::OpenDisplay(int32_t w, int32_t h, uint32_t flags) {
    PlatformDisplay* d = AddDisplay(w, h, flags);
    EXPECT_EQ(OpenX11Window(d, true, nullptr, nullptr), 0u);
    return d;
}

// Pumps before testing pred, so even a timeout of 0 gives one pump and one check. Pump errors are
// dropped, and a failure shows up only as pred staying false.
bool X11Test::PumpUntil(const std::function<bool()>& pred, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        ErrorCode error = ERR_NONE;
        HandleX11Events(sink_, &error);
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// Frees each payload once the plain fields are copied, so recorded events carry no payload.
void X11Test::TakePosted() const {
    std::vector<WindowEvent> taken;
    TakeWindowEvents(taken);
    for (const WindowEvent& e : taken) {
        events_.push_back(PostedEvent{e.display, e.type, e.a, e.b, e.c});
        OSFree(e.payload);
    }
}

// Events accumulate in events_, so a second call returns the earlier matches again along with new
// ones.
std::vector<PostedEvent> X11Test::EventsOf(uint32_t type) const {
    TakePosted();
    std::vector<PostedEvent> out;
    for (const PostedEvent& e : events_)
        if (e.type == type) out.push_back(e);
    return out;
}

// Needs StartServer first, since it takes the display name from server_.
std::string X11Test::xdo(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    int code = 0;
    std::string out = RunWithDisplay(server_->name(), argv, &code);
    EXPECT_EQ(code, 0) << "xdotool failed";
    return out;
}

}  // namespace tb::platform::test
