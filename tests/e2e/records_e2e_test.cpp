// The display, brush and bgpic libraries reached from an applet run by the
// real player.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>

#include "common/error_codes.h"
#include "e2e_helpers.h"
#include "support/test_support.h"

namespace {

using tb::test::e2e::BuildScriptApplet;
using tb::test::e2e::RunTestPlayerWithConsole;

using tb::test::RunProgram;
using tb::test::RunResult;
using tb::test::TempDir;

// The whole output is compared as one exact string: three error codes separated by spaces on the
// first line, then the error line for brush 7. Display lines are stripped first, because any extra
// line would break the equality; stderr is printed only on a mismatch.
TEST(RecordsE2E, FreeAndSelectCommandsReportMissingObjects) {
    TempDir dir;
    const std::string applet = BuildScriptApplet(dir, "records_free");
    ASSERT_FALSE(applet.empty());
    RunResult r = RunTestPlayerWithConsole(applet);
    const std::string out = tb::test::WithoutDisplayLines(r.out);
    EXPECT_EQ(out, std::to_string(tb::ERR_FINDBRUSH) + " " + std::to_string(tb::ERR_FINDBGPIC) + " " +
                       std::to_string(tb::ERR_FINDDISPLAY) + "\nError: Could not find brush 7!\n")
        << r.err;
}

}  // namespace
