// Event handlers of a real applet in a real window: input made with xdotool
// (and a window-manager close request) reaches the script's handlers in
// order, with their messages' fields.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_helpers.h"
#include "support/test_support.h"

// Xlib last: its macros (None, Status) clash with the test framework.
#include <X11/Xlib.h>

namespace {

using tb::test::e2e::AssembleApplet;
using tb::test::e2e::Xdo;

using tb::test::RunProgram;
using tb::test::RunResult;

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

// Runs the transcript applet under a fresh X server, with the player's
// libraries opened in their own order or (openOrder "reverse", on the test
// player) the other way round: the input reaches the same handlers.
void RunTranscript(const char* openOrder) {
    tb::test::XvfbServer server;
    ASSERT_TRUE(server.ok());
    // Without a window manager the atom must exist before the window asks
    // for the close protocol; this connection keeps it alive.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // the window may be gone
    Display* x = XOpenDisplay(server.display().c_str());
    ASSERT_NE(x, nullptr);
    const Atom protocols = XInternAtom(x, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(x, "WM_DELETE_WINDOW", False);
    XSync(x, False);

    tb::test::TempDir dir;
    const std::string applet =
        AssembleApplet(dir, "events", std::string(TB_SOURCE_DIR) + "/tests/e2e/events_transcript.tbs",
                       {"-display", "1:Events test:320:200"});
    ASSERT_FALSE(applet.empty());
    RunResult result;
    std::thread player([&] {
        result = openOrder ? RunProgram({TB_TESTPLAYER, "-QUIET", applet},
                                        {"DISPLAY=" + server.display(),
                                         std::string("TB_TEST_OPEN_ORDER=") + openOrder},
                                        60)
                           : RunProgram({TB_PLAYER, "-QUIET", applet}, {"DISPLAY=" + server.display()}, 60);
    });
    const std::string found = Xdo(server.display(), {"search", "--sync", "--name", "Events ready"});
    const Window window = Window(std::stoul(found));
    Xdo(server.display(), {"windowfocus", "--sync", found});
    Xdo(server.display(), {"mousemove", "--window", found, "30", "40"});
    Pause();
    Xdo(server.display(), {"click", "1", "click", "3", "click", "4", "click", "5"});
    Pause();
    Xdo(server.display(), {"key", "Tab", "Return", "space", "a"});
    Pause();
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = protocols;
    close.xclient.format = 32;
    close.xclient.data.l[0] = long(deleteWindow);
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(x, window, False, NoEventMask, &close);
    XFlush(x);
    player.join();
    XCloseDisplay(x);

    // The pointer may be seen moving more than once while it settles.
    const std::string out = std::regex_replace(result.out, std::regex("(OnMouseMove 1 30 40\n)+"),
                                               "OnMouseMove 1 30 40\n");
    EXPECT_EQ(out,
              "idle  0 0\n"
              "OnMouseMove 1 30 40\n"
              "OnMouseDown 1\n"
              "OnMouseUp 1\n"
              "OnRightMouseDown 1\n"
              "OnWheelUp 1\n"
              "OnWheelDown 1\n"
              "OnKeyDown 1 [          ]\n"  // Tab: eight blanks
              "OnKeyDown 1 [ \n ]\n"  // Return
              "OnKeyDown 1 [   ]\n"  // Space
              "OnKeyDown 1 [ a ]\n"
              "CloseWindow\n")
        << result.err;
}

TEST(EventsE2E, HandlerTranscriptOfClicksKeysMotionWheelAndClose) {
    TB_SKIP_WITHOUT_XVFB();
    RunTranscript(nullptr);
}

// The route from a key press to its handler does not depend on which
// library opened first.
TEST(EventsE2E, HandlerTranscriptWithTheLibrariesOpenedInReverse) {
    TB_SKIP_WITHOUT_XVFB();
    RunTranscript("reverse");
}

// On a display that scales its picture by 2 with 20 pixels of margin above,
// pointer messages carry picture pixels as MouseX and MouseY give them, and
// buttons are hit where the picture shows them.
TEST(EventsE2E, PointerMessagesOnAScaledDisplayUsePicturePixels) {
    TB_SKIP_WITHOUT_XVFB();
    tb::test::XvfbServer server;
    ASSERT_TRUE(server.ok());
    tb::test::TempDir dir;
    const std::string applet =
        AssembleApplet(dir, "mouse", std::string(TB_SOURCE_DIR) + "/tests/e2e/mouse_scaled.tbs", {});
    ASSERT_FALSE(applet.empty());
    RunResult result;
    std::thread player([&] {
        result = RunProgram({TB_PLAYER, "-QUIET", applet}, {"DISPLAY=" + server.display()}, 60);
    });
    const std::string found = Xdo(server.display(), {"search", "--sync", "--name", "Scaled ready"});
    Xdo(server.display(), {"windowfocus", "--sync", found});
    // Window pixel (80, 60) is picture pixel (40, 20), inside the button;
    // (10, 30) is (5, 5), outside it.
    Xdo(server.display(), {"mousemove", "--window", found, "80", "60"});
    Pause();
    Xdo(server.display(), {"mousemove", "--window", found, "10", "30"});
    Pause();
    Xdo(server.display(), {"key", "q"});
    player.join();

    // The pointer may be seen moving more than once while it settles: a
    // move to where the last one reported is dropped.
    std::string out, lastMove;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("OnMouseMove")) {
            if (line == lastMove) continue;
            lastMove = line;
        }
        out += line + "\n";
    }
    EXPECT_EQ(out,
              "OnMouseMove 40 20 40 20\n"
              "OnMouseOver 1\n"
              "OnMouseMove 5 5 5 5\n"
              "OnMouseOut 1\n")
        << result.out << result.err;
}

// With NOMOUSEHOOK the player starts one thread fewer (no pointer poll
// beside the X connection), and motion in the window still reaches
// OnMouseMove through the window's own events, at the pointer's position.
TEST(EventsE2E, NoMouseHookStartsNoPointerThreadAndMotionStillArrives) {
    TB_SKIP_WITHOUT_XVFB();
    tb::test::XvfbServer server;
    ASSERT_TRUE(server.ok());
    tb::test::TempDir dir;
    const std::string applet = AssembleApplet(dir, "pointer", std::string(TB_SOURCE_DIR) + "/tests/e2e/pointer_poll.tbs",
                                              {"-display", "1:Pointer test:320:200"});
    ASSERT_FALSE(applet.empty());
    const auto run = [&](bool noMouseHook) {
        std::vector<std::string> argv = {TB_PLAYER, "-QUIET"};
        if (noMouseHook) argv.push_back("-NOMOUSEHOOK");
        argv.push_back(applet);
        RunResult result;
        std::thread player([&] { result = RunProgram(argv, {"DISPLAY=" + server.display()}, 60); });
        const std::string found = Xdo(server.display(), {"search", "--sync", "--name", "Pointer ready"});
        const std::string window = found.substr(0, found.find('\n'));
        Xdo(server.display(), {"windowfocus", "--sync", window});
        // From outside the window (the last run left the pointer in it) in.
        Xdo(server.display(), {"mousemove", "0", "0"});
        Xdo(server.display(), {"mousemove", "--window", window, "30", "40"});
        Xdo(server.display(), {"search", "--sync", "--name", "Pointer moved"});
        Xdo(server.display(), {"key", "q"});
        player.join();
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result.out;
    };
    const auto threads = [](const std::string& out) {
        std::smatch m;
        return std::regex_search(out, m, std::regex("Threads:\\s*(\\d+)")) ? std::stoi(m[1]) : -1;
    };
    const std::string withThread = run(false);
    const std::string without = run(true);
    ASSERT_GT(threads(withThread), 0) << withThread;
    EXPECT_EQ(threads(without), threads(withThread) - 1) << withThread << without;
    std::istringstream lines(without);
    int moves = 0;
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("OnMouseMove")) continue;
        EXPECT_EQ(line, "OnMouseMove 30 40 30 40");
        ++moves;
    }
    EXPECT_GE(moves, 1) << without;
}

}  // namespace
