// Intervals and timeouts in the real player: callbacks run from WaitEvent
// loops with their message fields, ClearInterval stops an interval, a
// timeout fires once and is gone while its own callback runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>

#include "e2e_helpers.h"
#include "support/test_support.h"

namespace {

using tb::test::e2e::BuildScriptApplet;

using tb::test::RunProgram;
using tb::test::RunResult;

TEST(IntervalsE2E, IntervalCountedThenClearedAndTimeoutFiredOnce) {
    tb::test::HeadlessScreen screen;
    ASSERT_TRUE(screen.ok());
    tb::test::TempDir dir;
    const std::string applet = BuildScriptApplet(dir, "intervals");
    ASSERT_FALSE(applet.empty());
    RunResult r;

    const auto start = std::chrono::steady_clock::now();
    r = RunProgram({TB_PLAYER, "-QUIET", applet}, {"DISPLAY=" + screen.display()}, 60);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;

    // The timeout (120 ms) comes between interval callbacks, at a place that
    // depends on the machine's load: it is checked apart from the others.
    std::string out = r.out;
    const std::string timeout = "Timeout tu same-id 1041\n";
    const size_t at = out.find(timeout);
    ASSERT_NE(at, std::string::npos) << out;
    out.erase(at, timeout.size());
    EXPECT_EQ(out.find("Timeout"), std::string::npos) << "fired twice:\n" << r.out;
    EXPECT_EQ(out,
              "Interval 1 ud 1\n"
              "Interval 1 ud 2\n"
              "Interval 1 ud 3\n"
              "cleared 3\n"
              "after 3 4\n"
              "1194\n"
              "1041\n")
        << r.err;
    // Three periods of 50 ms and four of 100 ms at least.
    EXPECT_GE(elapsed, std::chrono::milliseconds(500));
}

// Intervals share one kernel timer: a player that may queue only a few
// signals still makes two hundred of them, and they fire.
TEST(IntervalsE2E, ManyIntervalsNeedNoSignalEach) {
    if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no prlimit";
    tb::test::HeadlessScreen screen;
    ASSERT_TRUE(screen.ok());
    tb::test::TempDir dir;
    const std::string applet = BuildScriptApplet(dir, "intervals_many");
    ASSERT_FALSE(applet.empty());
    const RunResult r = RunProgram({"/usr/bin/prlimit", "--sigpending=32", TB_PLAYER, "-QUIET", applet},
                                   {"DISPLAY=" + screen.display()}, 60);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "error 0 intervals 201\nfast 3\n") << r.err;
}

TEST(IntervalsE2E, BusyScriptGetsOneCallbackAtItsNextWait) {
    tb::test::HeadlessScreen screen;
    ASSERT_TRUE(screen.ok());
    tb::test::TempDir dir;
    const std::string applet = BuildScriptApplet(dir, "intervals_busy");
    ASSERT_FALSE(applet.empty());
    RunResult r;
    const auto start = std::chrono::steady_clock::now();
    r = RunProgram({TB_PLAYER, "-QUIET", applet}, {"DISPLAY=" + screen.display()}, 60);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // A backlog would give three more callbacks to the checks; one new
    // period may have passed meanwhile.
    EXPECT_THAT(r.out, ::testing::AnyOf("after one wait 1\nafter checks 1\n", "after one wait 1\nafter checks 2\n"))
        << r.err;
    // The computation spanned several periods of the interval.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

TEST(IntervalsE2E, ScriptThatOnlyPollsGetsItsTimeoutsAndIntervals) {
    tb::test::HeadlessScreen screen;
    ASSERT_TRUE(screen.ok());
    tb::test::TempDir dir;
    const std::string applet = BuildScriptApplet(dir, "checkevent_poll");
    ASSERT_FALSE(applet.empty());
    const RunResult r = RunProgram({TB_PLAYER, "-QUIET", applet}, {"DISPLAY=" + screen.display()}, 60);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Both timeouts reach the checks; the interval of 40 ms fires during
    // the 400 ms of polling (ten periods; a loaded machine may merge some).
    std::smatch polled;
    ASSERT_TRUE(std::regex_match(r.out, polled, std::regex("after checks 2\npolled (\\d+)\n"))) << r.out << r.err;
    EXPECT_GE(std::stoi(polled[1]), 2) << r.out;
}

// An interval of periodMs whose callback counts itself in "n" and then
// computes for busyMs by the script's own timer 9: with a short period a
// callback is always due. The main chunk starts timer 1 (and timer 2 for
// WaitTimer), runs waitCall and prints "waited <timer 1> <n>".
std::string BusyIntervalScript(int periodMs, int busyMs, const std::string& waitCall) {
    const std::string busy = std::to_string(busyMs), period = std::to_string(periodMs);
    return ".function main maxstack=8 source=\"@busywait.hws\"\n"
           ".function tick params=1 maxstack=6 source=\"@busywait.hws\"\n"
           "@20\n    GETGLOBAL 1 \"n\"\n    ADD 1 1 #1\n    SETGLOBAL 1 \"n\"\n"
           "    GETGLOBAL 1 \"starttimer\"\n    LOADK 2 #9\n    CALL 1 2 1\n"
           "spin:\n    GETGLOBAL 1 \"gettimer\"\n    LOADK 2 #9\n    CALL 1 2 2\n"
           "    LT 1 1 #" + busy + "\n    JMP spin\n    RETURN 0 1 0\n.end\n"
           "@1\n    LOADK 0 #0\n    SETGLOBAL 0 \"n\"\n"
           "    GETGLOBAL 0 \"setinterval\"\n    LOADK 1 #1\n    CLOSURE 2 tick\n    LOADK 3 #" + period +
           "\n    CALL 0 4 1\n"
           "@2\n    GETGLOBAL 0 \"starttimer\"\n    LOADK 1 #1\n    CALL 0 2 1\n"
           "    GETGLOBAL 0 \"starttimer\"\n    LOADK 1 #2\n    CALL 0 2 1\n" +
           waitCall +
           "@4\n    GETGLOBAL 0 \"debugprint\"\n    LOADK 1 \"waited\"\n"
           "    GETGLOBAL 2 \"gettimer\"\n    LOADK 3 #1\n    CALL 2 2 2\n"
           "    GETGLOBAL 3 \"n\"\n    CALL 0 4 1\n"
           "    GETGLOBAL 0 \"clearinterval\"\n    LOADK 1 #1\n    CALL 0 2 1\n"
           "    RETURN 0 1 0\n.end\n";
}

// Wait(1000, MILLISECONDS) and WaitTimer(2, 1000) while an interval's
// callbacks keep coming end at their deadline plus at most one callback
// (the callbacks run meanwhile), however short the period.
TEST(IntervalsE2E, WaitEndsOnTimeWhileIntervalCallbacksKeepComing) {
    struct Case {
        int periodMs, busyMs;
        const char* wait;
    };
    const std::string wait = "@3\n    GETGLOBAL 0 \"wait\"\n    LOADK 1 #1000\n    LOADK 2 #1\n    CALL 0 3 1\n";
    const std::string waitTimer =
        "@3\n    GETGLOBAL 0 \"waittimer\"\n    LOADK 1 #2\n    LOADK 2 #1000\n    CALL 0 3 1\n";
    const Case cases[] = {{1, 15, "wait"}, {2, 20, "wait"}, {5, 20, "wait"}, {1, 15, "waittimer"}};
    tb::test::HeadlessScreen screen;
    ASSERT_TRUE(screen.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.wait) + " period " + std::to_string(c.periodMs) + " callback " +
                     std::to_string(c.busyMs));
        tb::test::TempDir dir;
        const std::string applet = tb::test::e2e::WriteApplet(
            dir, "busywait", BusyIntervalScript(c.periodMs, c.busyMs, c.wait == std::string("wait") ? wait : waitTimer),
            {});
        ASSERT_FALSE(applet.empty());
        const RunResult r = RunProgram({TB_PLAYER, "-QUIET", applet}, {"DISPLAY=" + screen.display()}, 60);
        ASSERT_FALSE(r.timedOut) << "the wait never ended";
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::smatch waited;
        ASSERT_TRUE(std::regex_match(r.out, waited, std::regex("waited (\\d+) (\\d+)\n"))) << r.out << r.err;
        const int ms = std::stoi(waited[1]), callbacks = std::stoi(waited[2]);
        EXPECT_GE(ms, 1000);
        // One callback past the deadline, and a second for a loaded machine.
        EXPECT_LT(ms, 1000 + c.busyMs + 1000);
        EXPECT_GE(callbacks, 2);
    }
}

}  // namespace
