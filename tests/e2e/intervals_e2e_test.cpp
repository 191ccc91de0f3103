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

}  // namespace
