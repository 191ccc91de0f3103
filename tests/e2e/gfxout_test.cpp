// The graphics library reached from an applet run by the player.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "common/error_codes.h"
#include "kernel/errors.h"
#include "e2e_helpers.h"
#include "support/test_support.h"

namespace {

using tb::test::e2e::AssembleApplet;
using tb::test::e2e::RunTestPlayerWithConsole;

using tb::test::RunProgram;
using tb::test::RunResult;
using tb::test::TempDir;
using ::testing::HasSubstr;

TEST(GraphicsE2E, ColoursCountsAndRefusedDisplayTags) {
    TempDir dir;
    const std::string applet =
        AssembleApplet(dir, "graphics", std::string(TB_SOURCE_DIR) + "/tests/e2e/gfxout_graphics.tbs");
    ASSERT_FALSE(applet.empty());
    RunResult r = RunTestPlayerWithConsole(applet);
    // RGB(255, 0, 0), MixRGB of black and white at 50 percent, the default
    // limit, no clip regions.
    EXPECT_THAT(r.out, HasSubstr("16711680 8289918 60 0\n")) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Error: " + tb::kernel::ErrorText(tb::ERR_WRONGUSAGE)));
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("not reached")));
}

}  // namespace
