// Shared set-up of the X11 back-end tests: a private X server, a list of
// displays the back-end sees through its display services, and a recorder of
// the events it posts.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/runtime_state.h"
#include "platform/x11/connection.h"
#include "platform/display_link.h"
#include "platform/x11/window.h"
#include "platform/described_windows.h"
#include "support/test_support.h"

namespace tb::platform::test {

using described::Desc;
using described::DescribeFromStore;
using described::ForgetDescriptions;
using described::TestDescription;

// Xvfb on a free display number with extra arguments, stopped by its pid.
class XServer {
public:
    explicit XServer(const std::string& screen = "640x480x24", const std::vector<std::string>& extra = {})
        : server_(screen, extra) {}
    bool ok() const { return server_.ok(); }
    const std::string& name() const { return server_.display(); }

private:
    tb::test::XvfbServer server_;
};

struct PostedEvent {
    PlatformDisplay* display;
    uint32_t type;
    int32_t a, b, c;
};

// Runs a program with DISPLAY set to the server; returns its standard output.
std::string RunWithDisplay(const std::string& display, const std::vector<std::string>& argv,
                           int* exitCode = nullptr);

// Opens the connection and interns WM_DELETE_WINDOW, as a window manager
// would have: windows ask for it only when the atom exists. (Xvfb forgets
// atoms when its last client leaves.)
void InternWmDelete(const std::string& display);

// What the pump delivered of one display's input.
struct InputSeen {
    uint32_t buttons[3] = {};
    uint8_t keys[300] = {};
    uint32_t pointerMoved = 0;
    uint32_t pointerMoveSecs = 0;
};

class X11Test;

// The pump's sink in these tests: keeps the input per display and hands the
// display-layer work to the test's hooks.
class RecordingEvents final : public WindowEvents {
public:
    explicit RecordingEvents(X11Test* test) : test_(test) {}
    void KeyChanged(PlatformDisplay* d, int32_t code, bool down) override;
    void ButtonChanged(PlatformDisplay* d, PointerButton button, bool down) override;
    void KeysReleased(PlatformDisplay* d) override;
    void PointerMoved(PlatformDisplay* d, uint32_t seconds, uint32_t microseconds) override;
    bool LeftButtonHeld(const PlatformDisplay* d) override;
    void Refresh(PlatformDisplay* d, uint32_t flags) override;
    ErrorCode SwitchMode(PlatformDisplay* d, int how) override;
    ErrorCode Resize(PlatformDisplay* d, int32_t width, int32_t height) override;
    // Moves the window's description, as the display layer moves its record.
    void Moved(PlatformDisplay* d, int32_t x, int32_t y) override;

private:
    X11Test* test_;
};

class X11Test : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;
    static X11Test* Current();
    // Starts the server; tests that need another screen call it first.
    void StartServer(const std::string& screen = "640x480x24",
                     const std::vector<std::string>& extra = {});

    // A display with a window record, appended to the display list.
    PlatformDisplay* AddDisplay(int32_t w = 200, int32_t h = 150, uint32_t flags = 0);
    // Opens the display's window (activated), expects success.
    PlatformDisplay* OpenDisplay(int32_t w = 200, int32_t h = 150, uint32_t flags = 0);

    // Runs the pump until pred holds or the time is up; true when it held.
    bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 3000);
    // Events of one type the pump handed up so far.
    std::vector<PostedEvent> EventsOf(uint32_t type) const;
    // Moves the window events the pump handed up into events_.
    void TakePosted() const;
    std::string xdo(const std::vector<std::string>& args);
    // The quit flag the pumps set for the quit shortcuts.
    static bool QuitRequested() { return kernel::Runtime().quitRequest.load() != 0; }
    static void ClearQuit() { kernel::Runtime().quitRequest.store(0); }

    std::unique_ptr<XServer> server_;
    std::vector<std::unique_ptr<PlatformDisplay>> displays_;
    mutable std::vector<PostedEvent> events_;
    int keyDelayMs_ = 0;  // the sink takes this long over each key
    std::function<ErrorCode(PlatformDisplay*, int)> openWindowHook_;
    std::function<void(PlatformDisplay*)> refreshHook_;
    std::vector<std::pair<int32_t, int32_t>> resizes_;
    std::vector<std::pair<int32_t, int32_t>> moves_;
    std::vector<VideoPlacement> videos_;
    std::map<const PlatformDisplay*, InputSeen> input_;
    RecordingEvents sink_{this};
    InputSeen& Input(const PlatformDisplay* d) { return input_[d]; }
};

}  // namespace tb::platform::test
