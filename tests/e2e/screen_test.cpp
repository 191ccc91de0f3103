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

// The output is searched for the two lines instead of being compared whole, so other text around
// them does not matter, and neither their order nor the exit code is checked. The screen must
// outlive the player's run.
TEST(ScreenE2E, ScriptRunsAfterTheDefaultDisplayOpened) {
    tb::test::HeadlessScreen screen;
    ASSERT_TRUE(screen.ok());
    tb::test::TempDir dir;
    const std::string applet = BuildScriptApplet(dir, "print");
    ASSERT_FALSE(applet.empty());
    RunResult r = RunProgram({TB_PLAYER, applet}, {"DISPLAY=" + screen.display()});
    EXPECT_THAT(r.out, HasSubstr("42 100% sure 0.5\n"));
    EXPECT_THAT(r.out, HasSubstr("done\n"));
}

}  // namespace
