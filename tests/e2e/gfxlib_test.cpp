// The graphics library's frame waits and snapshots, run by the player on a
// real X server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/test_support.h"

namespace {

using tb::test::RunProgram;
using tb::test::RunResult;
using tb::test::TempDir;
using ::testing::HasSubstr;

// Assembles scripts/<name>.tbs into an applet in the folder.
std::string BuildApplet(const TempDir& dir, const std::string& name) {
    const std::string chunk = dir.file(name + ".tbc"), applet = dir.file(name + ".tba");
    RunResult r = RunProgram({TB_TBASM, std::string(TB_E2E_SCRIPTS) + "/" + name + ".tbs", "-o", chunk});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = RunProgram({TB_MKAPPLET, chunk, "-o", applet});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return applet;
}

TEST(GraphicsLibraryE2E, VWaitKeepsToTheFrameRateLimit) {
    tb::test::XvfbServer server;
    ASSERT_TRUE(server.ok());
    TempDir dir;
    const std::string applet = BuildApplet(dir, "vwait");
    const auto start = std::chrono::steady_clock::now();
    RunResult r = RunProgram({TB_PLAYER, "-QUIET", applet}, {"DISPLAY=" + server.display()});
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_THAT(r.out, HasSubstr("frames done\n")) << r.err;
    // Four of the five frames wait a tenth of a second each.
    EXPECT_GE(ms.count(), 350);
}

}  // namespace
