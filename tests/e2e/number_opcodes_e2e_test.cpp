// Code the loader rewrites with specialised opcodes, run by the player:
// results as the generic instructions give them, and an error report that
// names the missing function and its line.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

using tb::test::RunProgram;
using tb::test::RunResult;
using tb::test::TempDir;

TEST(NumberOpcodesE2E, ResultsAndTheErrorReportThroughThePlayer) {
    TempDir dir;
    const std::string chunk = dir.file("number_opcodes.tbc");
    RunResult r = RunProgram({TB_TBASM, std::string(TB_E2E_SCRIPTS) + "/number_opcodes.tbs", "-o", chunk});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string applet = dir.file("number_opcodes.tba");
    // Lines 1-20 of the chunk are calc.hws's, so that the report names the file.
    r = RunProgram({TB_MKAPPLET, chunk, "-include", "1:20:0:calc.hws:@calc.hws", "-o", applet});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = RunProgram({TB_TESTPLAYER, "-QUIET", "-DEBUGDEVICE", "console", applet});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // fib(20); "10" - 4 through the generic path; 0.1 + 0.2 and 3 times it
    // as doubles print them; then both comparisons held.
    EXPECT_EQ(tb::test::WithoutDisplayLines(r.out),
              "6765 6 0.3 0.9\n1\ncalc.hws:11: Function nosuch() not found!\n");
}

}  // namespace
