// The display, brush and bgpic libraries reached from an applet run by the
// real player.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <regex>
#include <string>

#include "kernel/error_codes.h"
#include "support/test_support.h"

namespace {

using tb::test::RunProgram;
using tb::test::RunResult;
using tb::test::TempDir;

TEST(RecordsE2E, FreeAndSelectCommandsReportMissingObjects) {
    TempDir dir;
    const std::string chunk = dir.file("records.tbc");
    RunResult r = RunProgram({TB_TBASM, std::string(TB_E2E_SCRIPTS) + "/records_free.tbs", "-o", chunk});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string applet = dir.file("records.tba");
    r = RunProgram({TB_MKAPPLET, chunk, "-o", applet});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = RunProgram({TB_TESTPLAYER, "-QUIET", "-DEBUGDEVICE", "console", applet});
    const std::string out = std::regex_replace(r.out, std::regex("createdisplay[^\n]*\n"), "");
    EXPECT_EQ(out, std::to_string(tb::ERR_FINDBRUSH) + " " + std::to_string(tb::ERR_FINDBGPIC) + " " +
                       std::to_string(tb::ERR_FINDDISPLAY) + "\nError: Could not find brush 7!\n")
        << r.err;
}

}  // namespace
