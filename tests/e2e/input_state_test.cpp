// Input queries of a real applet in a real window driven with xdotool: the
// pointer in picture pixels of a display scaled by 2, held keys and
// modifiers, the commands' errors and Escape quitting once switched on.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e_helpers.h"
#include "support/test_support.h"

namespace {

using tb::test::e2e::AssembleApplet;
using tb::test::e2e::Xdo;

using tb::test::RunProgram;
using tb::test::RunResult;

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(400)); }

TEST(InputStateE2E, PointerKeysErrorsAndEscapeQuit) {
    TB_SKIP_WITHOUT_XVFB();
    tb::test::XvfbServer server;
    ASSERT_TRUE(server.ok());
    tb::test::TempDir dir;
    const std::string applet = AssembleApplet(dir, "input", std::string(TB_SOURCE_DIR) + "/tests/e2e/input_state.tbs",
                                              {"-display", "1:Input test:320:200"});
    ASSERT_FALSE(applet.empty());
    RunResult result;
    std::thread player([&] {
        result = RunProgram({TB_PLAYER, "-QUIET", "-AUTOSCALE", "-SCALEWIDTH", "640", "-SCALEHEIGHT", "400", applet},
                            {"DISPLAY=" + server.display()}, 60);
    });
    const std::string found = Xdo(server.display(), {"search", "--sync", "--name", "Input ready"});
    const std::string window = found.substr(0, found.find('\n'));
    Xdo(server.display(), {"windowfocus", "--sync", window});
    Xdo(server.display(), {"mousemove", "--window", window, "101", "61"});
    Pause();
    // WaitKeyDown watches the key's state: a press and release that arrive
    // together (xdotool's "key" on a busy machine) would never show it down.
    Xdo(server.display(), {"keydown", "F1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    Xdo(server.display(), {"keyup", "F1"});
    Pause();
    // A key is let go only once the applet has seen it held (it says so in
    // its title): on a busy machine both events could otherwise be read in
    // one go, and the applet would never see the key down.
    Xdo(server.display(), {"keydown", "q"});
    Xdo(server.display(), {"search", "--sync", "--name", "Input q held"});
    Xdo(server.display(), {"keyup", "q"});
    Pause();
    Xdo(server.display(), {"keydown", "Shift_L"});
    Xdo(server.display(), {"search", "--sync", "--name", "Input shift held"});
    Xdo(server.display(), {"keyup", "Shift_L"});
    Xdo(server.display(), {"search", "--sync", "--name", "Input escape"});
    Xdo(server.display(), {"key", "Escape"});
    player.join();

    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out,
              "mouse 50 30 0\n"
              "q held 1 0 0\n"
              "q up\n"
              "shift held 0 0\n"
              "iskeydown 1055\n"
              "waitkeydown 1055\n"
              "createport 1256\n"
              "longport 1055\n"
              "blank command 1055\n"
              "sendmessage 1275\n"
              "joyfire 33 1055\n"
              "joysticks 0\n"
              "legacy 0 0\n")
        << result.err;
}

}  // namespace

namespace {

TEST(InputStateE2E, LabelEventsJumpOnClickKeyAndClickAll) {
    TB_SKIP_WITHOUT_XVFB();
    tb::test::XvfbServer server;
    ASSERT_TRUE(server.ok());
    tb::test::TempDir dir;
    const std::string applet =
        AssembleApplet(dir, "labels", std::string(TB_SOURCE_DIR) + "/tests/e2e/label_events.tbs",
                       {"-display", "1:Labels test:320:200", "-label", "ONBUTTONCLICK1=1", "-label", "ONKEYDOWN2=11",
                        "-label", "ONBUTTONCLICKALL=15"});
    ASSERT_FALSE(applet.empty());
    RunResult result;
    std::thread player([&] {
        result = RunProgram({TB_PLAYER, "-QUIET", applet}, {"DISPLAY=" + server.display()}, 60);
    });
    const std::string found = Xdo(server.display(), {"search", "--sync", "--name", "Labels ready"});
    const std::string window = found.substr(0, found.find('\n'));
    Xdo(server.display(), {"windowfocus", "--sync", window});
    Xdo(server.display(), {"mousemove", "--window", window, "100", "100"});
    Pause();
    Xdo(server.display(), {"click", "1"});  // outside the button: no jump
    Pause();
    Xdo(server.display(), {"mousemove", "--window", window, "9", "9"});
    Pause();
    Xdo(server.display(), {"click", "1"});
    Pause();
    Xdo(server.display(), {"key", "x"});
    Pause();
    Xdo(server.display(), {"click", "1"});
    player.join();

    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "click 0\nkey\nclickall 1\n") << result.err;
}

}  // namespace

namespace {

// A label event that comes in while the script waits ends the wait at the
// label: Wait runs the handlers of the events it receives itself, CheckEvent
// one pass at a time.
TEST(InputStateE2E, LabelEventsEndWaitAndCheckEvent) {
    TB_SKIP_WITHOUT_XVFB();
    tb::test::XvfbServer server;
    ASSERT_TRUE(server.ok());
    tb::test::TempDir dir;
    const std::string applet =
        AssembleApplet(dir, "labelwait", std::string(TB_SOURCE_DIR) + "/tests/e2e/label_wait.tbs",
                       {"-display", "1:Label wait:320:200", "-label", "ONBUTTONCLICK1=1", "-label", "ONKEYDOWN2=7"});
    ASSERT_FALSE(applet.empty());
    RunResult result;
    std::thread player([&] {
        result = RunProgram({TB_PLAYER, "-QUIET", applet}, {"DISPLAY=" + server.display()}, 60);
    });
    const std::string found = Xdo(server.display(), {"search", "--sync", "--name", "Label wait ready"});
    const std::string window = found.substr(0, found.find('\n'));
    Xdo(server.display(), {"windowfocus", "--sync", window});
    Xdo(server.display(), {"mousemove", "--window", window, "5", "5"});
    Pause();
    Xdo(server.display(), {"click", "1"});
    Pause();
    Xdo(server.display(), {"key", "x"});
    player.join();

    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "left wait\nleft checkevent\n") << result.err;
}

TEST(InputStateE2E, OverButtonLabelAndWhileMouseOn) {
    TB_SKIP_WITHOUT_XVFB();
    tb::test::XvfbServer server;
    ASSERT_TRUE(server.ok());
    tb::test::TempDir dir;
    const std::string applet = AssembleApplet(dir, "over", std::string(TB_SOURCE_DIR) + "/tests/e2e/label_events.tbs",
                                              {"-display", "1:Over test:320:200", "-label", "ONBUTTONOVER1=22"});
    ASSERT_FALSE(applet.empty());
    RunResult result;
    std::thread player([&] {
        result = RunProgram({TB_PLAYER, "-QUIET", applet}, {"DISPLAY=" + server.display()}, 60);
    });
    const std::string found = Xdo(server.display(), {"search", "--sync", "--name", "Labels ready"});
    const std::string window = found.substr(0, found.find('\n'));
    Xdo(server.display(), {"mousemove", "--window", window, "5", "5"});
    Pause();
    Pause();
    Xdo(server.display(), {"mousemove", "--window", window, "100", "100"});
    player.join();

    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "over\nleft\n") << result.err;
}

// A key held past many repeats of the window system's key repeat (here
// every 20 ms after 100 ms) stays held. WaitKeyDown called while Space is
// held ends only after its release, a new press and that press's release:
// C goes down before Space is let go and stays down, so the wait reads C
// down when it ends at the right place (a wait ended by a repeat ends while
// Space is still held, before C). Then a handler sees one OnKeyUp for each
// held key, C and X, however often they repeated.
const char* const kRepeatScript = R"(.function main maxstack=8
.function recordkey params=1 maxstack=8
    GETGLOBAL 1 "debugprint"
    GETTABLE 2 0 "action"
    LOADK 3 "["
    GETTABLE 4 0 "key"
    LOADK 5 "]"
    CALL 1 5 1
    RETURN 0 1 0
.end
    GETGLOBAL 0 "settitle"
    LOADK 1 "Repeat ready"
    CALL 0 2 1
    GETGLOBAL 0 "waitkeydown"
    LOADK 1 "b"
    CALL 0 2 1
    GETGLOBAL 0 "debugprint"
    LOADK 1 "b"
    GETGLOBAL 2 "iskeydown"
    LOADK 3 "SPACE"
    CALL 2 2 2
    CALL 0 3 1
    GETGLOBAL 0 "settitle"
    LOADK 1 "Repeat space"
    CALL 0 2 1
    GETGLOBAL 0 "waitkeydown"
    LOADK 1 "SPACE"
    CALL 0 2 1
    GETGLOBAL 0 "debugprint"
    LOADK 1 "space"
    GETGLOBAL 2 "iskeydown"
    LOADK 3 "c"
    CALL 2 2 2
    CALL 0 3 1
    GETGLOBAL 0 "installeventhandler"
    NEWTABLE 1 0 1
    CLOSURE 2 recordkey
    SETTABLE 1 "onkeyup" 2
    CALL 0 2 1
    GETGLOBAL 0 "escapequit"
    LOADK 1 #1
    CALL 0 2 1
    GETGLOBAL 0 "settitle"
    LOADK 1 "Repeat up"
    CALL 0 2 1
loop:
    GETGLOBAL 0 "waitevent"
    CALL 0 1 1
    JMP loop
    RETURN 0 1 0
.end
)";

TEST(InputStateE2E, AHeldKeyStaysHeldThroughItsRepeats) {
    TB_SKIP_WITHOUT_XVFB();
    tb::test::XvfbServer server("640x480x24", {"-ardelay", "100", "-arinterval", "20"});
    ASSERT_TRUE(server.ok());
    tb::test::TempDir dir;
    const std::string applet =
        tb::test::e2e::WriteApplet(dir, "repeat", kRepeatScript, {"-display", "1:Repeat test:320:200"});
    ASSERT_FALSE(applet.empty());
    RunResult result;
    std::thread player(
        [&] { result = RunProgram({TB_PLAYER, "-QUIET", applet}, {"DISPLAY=" + server.display()}, 60); });
    const std::string found = Xdo(server.display(), {"search", "--sync", "--name", "Repeat ready"});
    const std::string window = found.substr(0, found.find('\n'));
    Xdo(server.display(), {"windowfocus", "--sync", window});
    Xdo(server.display(), {"keydown", "space"});
    Pause();
    Xdo(server.display(), {"key", "b"});
    Xdo(server.display(), {"search", "--sync", "--name", "Repeat space"});
    Pause();  // Space repeats while the wait runs
    Xdo(server.display(), {"keydown", "c"});
    Pause();
    Xdo(server.display(), {"keyup", "space"});
    Pause();
    Xdo(server.display(), {"keydown", "space"});
    Pause();
    Xdo(server.display(), {"keyup", "space"});
    Xdo(server.display(), {"search", "--sync", "--name", "Repeat up"});
    Pause();  // C repeats with the handler in place
    Xdo(server.display(), {"keyup", "c"});
    Pause();
    Xdo(server.display(), {"keydown", "x"});
    Pause();
    Xdo(server.display(), {"keyup", "x"});
    Pause();
    Xdo(server.display(), {"key", "Escape"});
    player.join();

    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out,
              "b 1\n"
              "space 1\n"
              "OnKeyUp [ c ]\n"
              "OnKeyUp [ x ]\n")
        << result.err;
}

}  // namespace
