// The graphics library reached from an applet run by the player.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "support/test_support.h"

namespace {

using tb::test::RunProgram;
using tb::test::RunResult;
using tb::test::TempDir;
using ::testing::HasSubstr;

TEST(GraphicsE2E, ColoursCountsAndRefusedDisplayTags) {
    TempDir dir;
    const std::string chunk = dir.file("graphics.tbc"), applet = dir.file("graphics.tba");
    RunResult r = RunProgram({TB_TBASM, std::string(TB_SOURCE_DIR) + "/tests/e2e/gfxout_graphics.tbs", "-o", chunk});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = RunProgram({TB_MKAPPLET, chunk, "-o", applet});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = RunProgram({TB_TESTPLAYER, "-QUIET", "-DEBUGDEVICE", "console", applet});
    // RGB(255, 0, 0), MixRGB of black and white at 50 percent, the default
    // limit, no clip regions.
    EXPECT_THAT(r.out, HasSubstr("16711680 8289918 60 0\n")) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Error: " + tb::kernel::ErrorText(tb::ERR_WRONGUSAGE)));
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("not reached")));
}

}  // namespace
