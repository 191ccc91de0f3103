// Timers and waits of the system library, run by the player on a real X
// server. Waits are judged by lower bounds only; a reading is compared with
// an upper limit only where the limit is a whole second or more beyond what
// the command must give, to tell a paused or restarted timer from one that
// kept counting.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_helpers.h"
#include "support/test_support.h"

// Xlib last: its macros (None, Status) clash with the test framework.
#include <X11/Xlib.h>

namespace {

using tb::test::RunProgram;
using tb::test::RunResult;
using tb::test::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;
using tb::test::e2e::BuildScriptApplet;
using tb::test::e2e::WriteApplet;
using tb::test::e2e::Xdo;

// "label n n ..." lines of the output, by label.
std::map<std::string, std::vector<long>> Readings(const std::string& out) {
    std::map<std::string, std::vector<long>> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string label;
        words >> label;
        long n;
        while (words >> n) lines[label].push_back(n);
    }
    return lines;
}

TEST(TimersE2E, WaitsTimersPauseResetAndWaitTimer) {
    TB_SKIP_WITHOUT_XVFB();
    tb::test::XvfbServer server;
    ASSERT_TRUE(server.ok());
    TempDir dir;
    RunResult r = RunProgram({TB_PLAYER, "-QUIET", BuildScriptApplet(dir, "timers")}, {"DISPLAY=" + server.display()});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    auto v = Readings(r.out);
    for (const char* label : {"ticks", "millis", "seconds", "paused", "reset", "waittimer", "late", "count"})
        ASSERT_TRUE(v.count(label)) << label << " missing in:\n" << r.out << r.err;

    // Wait(5) counts ticks of 20 ms; Wait(150, MILLISECONDS); Wait(1,
    // SECONDS) then Wait(0), Wait(-5) (no wait) and Wait(120, 7), a unit
    // that counts milliseconds.
    EXPECT_GE(v["ticks"][0], 100);
    EXPECT_GE(v["millis"][0], 150);
    EXPECT_GE(v["seconds"][0], 1120);

    // Paused after 100 ms and kept paused through a 1 s wait: the reading
    // does not move; right after ResumeTimer it still lacks the paused second.
    ASSERT_EQ(v["paused"].size(), 3u);
    EXPECT_GE(v["paused"][0], 100);
    EXPECT_EQ(v["paused"][1], v["paused"][0]);
    EXPECT_GE(v["paused"][2], v["paused"][0]);
    EXPECT_LT(v["paused"][2], v["paused"][0] + 1000);

    // ResetTimer(t, 5000) on a paused timer: 5000 at once, running again
    // (50 ms later at least 5050); a negative start value counts from 0.
    ASSERT_EQ(v["reset"].size(), 3u);
    EXPECT_GE(v["reset"][0], 5000);
    EXPECT_LT(v["reset"][0], 6000);
    EXPECT_GE(v["reset"][1], 5050);
    EXPECT_GE(v["reset"][2], 0);
    EXPECT_LT(v["reset"][2], 1000);

    // WaitTimer(t, 400) right after the start waits the 400 ms (read on a
    // second timer started with it) and restarts t.
    ASSERT_EQ(v["waittimer"].size(), 2u);
    EXPECT_GE(v["waittimer"][0], 400);
    EXPECT_LT(v["waittimer"][1], 400);

    // A timer already past the time: no wait, and with the restart flag 0
    // it keeps counting.
    EXPECT_GE(v["late"][0], 1000);

    // Timers 1 to 4 plus an automatic one: StartTimer(1) again restarts
    // timer 1 in place instead of adding one; StopTimer removes the
    // automatic one.
    ASSERT_EQ(v["count"].size(), 3u);
    EXPECT_EQ(v["count"][0], 5);
    EXPECT_EQ(v["count"][1], 4);
    EXPECT_LT(v["count"][2], 1000);
}

TEST(TimersE2E, MissingAndPausedTimerErrors) {
    TB_SKIP_WITHOUT_XVFB();
    tb::test::XvfbServer server;
    ASSERT_TRUE(server.ok());
    TempDir dir;
    RunResult r =
        RunProgram({TB_PLAYER, "-QUIET", BuildScriptApplet(dir, "timer_errors")},
                   {"DISPLAY=" + server.display(), tb::test::e2e::WithoutGtk(dir)});
    // ERR_WRONGUSAGE for WaitTimer on a paused timer, ERR_FINDARRAY for a
    // stopped automatic handle, ERR_FINDTIMER for a number never started.
    EXPECT_THAT(r.out, HasSubstr("paused 1055\nhandle 1041\nnumber 1181\n"));
    // The last error ends the script with its message and the timer's id.
    EXPECT_THAT(r.out + r.err, HasSubstr("Could not find timer 77!"));
    EXPECT_THAT(r.out, Not(HasSubstr("not reached")));
}

// A script whose key handler prints the key and then fails (the error ends
// the script), waiting 30 s with the given command after it shows the title
// "Timers waiting". Its function busy computes for 15 ms by timer 9.
std::string KeyWaitScript(const std::string& waitCall) {
    return ".function main maxstack=6 source=\"@keywait.hws\"\n"
           ".function onkey params=1 maxstack=6 source=\"@keywait.hws\"\n"
           "@10\n    GETGLOBAL 1 \"debugprint\"\n    LOADK 2 \"key\"\n    GETTABLE 3 0 \"key\"\n"
           "    CALL 1 3 1\n"
           "@11\n    GETGLOBAL 1 \"error\"\n    LOADK 2 \"handler failed\"\n    CALL 1 2 1\n"
           "    RETURN 0 1 0\n.end\n"
           ".function busy params=1 maxstack=6 source=\"@keywait.hws\"\n"
           "@20\n    GETGLOBAL 1 \"starttimer\"\n    LOADK 2 #9\n    CALL 1 2 1\n"
           "spin:\n    GETGLOBAL 1 \"gettimer\"\n    LOADK 2 #9\n    CALL 1 2 2\n"
           "    LT 1 1 #15\n    JMP spin\n    RETURN 0 1 0\n.end\n"
           "@1\n    GETGLOBAL 0 \"installeventhandler\"\n    NEWTABLE 1 0 1\n    CLOSURE 2 onkey\n"
           "    SETTABLE 1 \"onkeydown\" 2\n    CALL 0 2 1\n"
           "    GETGLOBAL 0 \"starttimer\"\n    LOADK 1 #1\n    CALL 0 2 1\n"
           "@2\n    GETGLOBAL 0 \"settitle\"\n    LOADK 1 \"Timers waiting\"\n    CALL 0 2 1\n" +
           waitCall +
           "@4\n    GETGLOBAL 0 \"debugprint\"\n    LOADK 1 \"wait ran out\"\n    CALL 0 2 1\n"
           "    RETURN 0 1 0\n.end\n";
}

// The handler runs while the script waits, and its error is the result of
// the wait: the script ends before the wait runs out.
void ExpectHandlerEndsWait(const std::string& waitCall) {
    TB_SKIP_WITHOUT_XVFB();
    tb::test::XvfbServer server;
    ASSERT_TRUE(server.ok());
    TempDir dir;
    const std::string applet = WriteApplet(dir, "keywait", KeyWaitScript(waitCall), {"-display", "1:Timers:200:100"});
    ASSERT_FALSE(applet.empty());
    RunResult result;
    std::thread player([&] {
        result = RunProgram({TB_PLAYER, "-QUIET", applet},
                            {"DISPLAY=" + server.display(), tb::test::e2e::WithoutGtk(dir)}, 90);
    });
    auto xdo = [&](std::vector<std::string> args) { return Xdo(server.display(), std::move(args)); };
    std::string window = xdo({"search", "--sync", "--name", "Timers waiting"});
    if (!window.empty() && window.back() == '\n') window.pop_back();
    xdo({"windowfocus", "--sync", window});
    xdo({"key", "a"});
    player.join();
    EXPECT_THAT(result.out, HasSubstr("key a\n"));
    EXPECT_THAT(result.out + result.err, HasSubstr("handler failed"));
    EXPECT_THAT(result.out, Not(HasSubstr("wait ran out")));
}

TEST(TimersE2E, EventHandlersRunWhileWaiting) {
    ExpectHandlerEndsWait("@3\n    GETGLOBAL 0 \"wait\"\n    LOADK 1 #30\n    LOADK 2 #0\n    CALL 0 3 1\n");
}

TEST(TimersE2E, EventHandlersRunWhileWaitingForATimer) {
    ExpectHandlerEndsWait("@3\n    GETGLOBAL 0 \"waittimer\"\n    LOADK 1 #1\n    LOADK 2 #30000\n    CALL 0 3 1\n");
}

// A close request of the window while the script waits ends the wait and
// the script (no handler for it is installed): through a quiet wait, and
// through one during which an interval's callbacks keep coming (1 ms
// period, 15 ms of computing each).
void ExpectCloseEndsWait(const std::string& prelude) {
    TB_SKIP_WITHOUT_XVFB();
    tb::test::XvfbServer server;
    ASSERT_TRUE(server.ok());
    // Without a window manager the atom must exist before the window asks
    // for the close protocol; this connection keeps it alive.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Display* x = XOpenDisplay(server.display().c_str());
    ASSERT_NE(x, nullptr);
    const Atom protocols = XInternAtom(x, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(x, "WM_DELETE_WINDOW", False);
    XSync(x, False);
    TempDir dir;
    const std::string waitCall = prelude + "@3\n    GETGLOBAL 0 \"wait\"\n    LOADK 1 #1500\n    CALL 0 2 1\n";
    const std::string applet =
        WriteApplet(dir, "closewait", KeyWaitScript(waitCall), {"-display", "1:Timers:200:100"});
    ASSERT_FALSE(applet.empty());
    RunResult result;
    std::thread player([&] {
        result = RunProgram({TB_PLAYER, "-QUIET", applet}, {"DISPLAY=" + server.display()}, 90);
    });
    RunResult found = RunProgram({"/usr/bin/xdotool", "search", "--sync", "--name", "Timers waiting"},
                                 {"DISPLAY=" + server.display()}, 30);
    const Window window = Window(std::stoul(found.out));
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
    EXPECT_FALSE(result.timedOut);
    EXPECT_THAT(result.out, Not(HasSubstr("wait ran out"))) << result.err;
}

TEST(TimersE2E, ClosingTheWindowEndsAWait) { ExpectCloseEndsWait(""); }

TEST(TimersE2E, ClosingTheWindowEndsAWaitWhileIntervalCallbacksKeepComing) {
    // Wait(1500) is 30 s in ticks: without the close the script would print
    // "wait ran out" long after the test's deadline.
    ExpectCloseEndsWait(
        "    GETGLOBAL 0 \"setinterval\"\n    LOADK 1 #1\n    CLOSURE 2 busy\n    LOADK 3 #1\n    CALL 0 4 1\n");
}

}  // namespace
