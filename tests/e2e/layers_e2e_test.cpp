// The layers library as scripts see it from the player.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

using tb::test::RunProgram;
using tb::test::RunResult;
using tb::test::TempDir;

TEST(LayersE2E, LayerCommandsRefuseWhileLayersAreOff) {
    TempDir dir;
    const std::string chunk = dir.file("layers_off.tbc");
    const std::string applet = dir.file("layers_off.tba");
    RunResult r = RunProgram({TB_TBASM, std::string(TB_E2E_SCRIPTS) + "/layers_off.tbs", "-o", chunk});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = RunProgram({TB_MKAPPLET, chunk, "-o", applet});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = RunProgram({TB_TESTPLAYER, "-QUIET", "-DEBUGDEVICE", "console", applet});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("This function requires enabled layers!\n"), std::string::npos) << r.out;
    // ERR_NOLAYERS is 1078.
    EXPECT_NE(r.out.find("\n1078\n"), std::string::npos) << r.out;
}

}  // namespace
