// The shipped player opens the displays of real applets in real windows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "e2e_helpers.h"
#include "support/test_support.h"

namespace {

using tb::test::e2e::BuildScriptApplet;

using tb::test::RunProgram;
using tb::test::RunResult;
using ::testing::HasSubstr;

TEST(ScreenE2E, DemoAppletOpensItsDisplaysAndEndsByItself) {
    tb::test::XvfbServer server("800x600x24");
    ASSERT_TRUE(server.ok());
    const std::string demo = std::string(TB_BINARY_DIR) + "/examples/demo.tba";
    RunResult r = RunProgram({TB_PLAYER, "-QUIET", demo}, {"DISPLAY=" + server.display()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "Tamberlyn demo: display 1 is open\n"
              "Gradient picture and brushes shown; 20 frames at 25 per second\n"
              "Frames done\n"
              "Display 2 is open; monitor 1 is 800 x 600\n"
              "Tamberlyn demo: done\n")
        << r.err;
}

TEST(ScreenE2E, ScriptRunsAfterTheDefaultDisplayOpened) {
    tb::test::XvfbServer server;
    ASSERT_TRUE(server.ok());
    tb::test::TempDir dir;
    const std::string applet = BuildScriptApplet(dir, "print");
    ASSERT_FALSE(applet.empty());
    RunResult r = RunProgram({TB_PLAYER, applet}, {"DISPLAY=" + server.display()});
    EXPECT_THAT(r.out, HasSubstr("42 100% sure 0.5\n"));
    EXPECT_THAT(r.out, HasSubstr("done\n"));
}

}  // namespace
