// GetAttribute and the clip regions as an applet sees them in the player,
// on a real display.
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

TEST(AttributesE2E, DisplayClipRegionAndKindsWithoutRecords) {
    tb::test::HeadlessScreen screen;
    ASSERT_TRUE(screen.ok());
    tb::test::TempDir dir;
    const std::string applet = BuildScriptApplet(dir, "attributes");
    ASSERT_FALSE(applet.empty());
    RunResult r = RunProgram({TB_PLAYER, "-QUIET", applet}, {"DISPLAY=" + screen.display()});
    // A 100 x 100 box at CENTER on the 640 x 480 display lies at (270, 190);
    // made active it puts the text cursor at (270, 0) between margins 270
    // and 369.
    EXPECT_THAT(r.out, HasSubstr("640 270 190 270 0 270 369\n")) << r.err;
    // No samples exist: ERR_FINDSAMPLE.
    EXPECT_THAT(r.out, HasSubstr("\n1178\n")) << r.err;
    // Without a region the text area is the whole picture again; no display
    // adapter, no resolution, no menu.
    EXPECT_THAT(r.out, HasSubstr("0 0 0 639 inbuilt 0 -1\n")) << r.err;
    EXPECT_THAT(r.out, HasSubstr("done\n")) << r.err;
}

TEST(AttributesE2E, PointersSelectionsAsyncDrawsAndClipRegions) {
    tb::test::HeadlessScreen screen;
    ASSERT_TRUE(screen.ok());
    tb::test::TempDir dir;
    const std::string applet = BuildScriptApplet(dir, "output");
    ASSERT_FALSE(applet.empty());
    RunResult r = RunProgram({TB_PLAYER, "-QUIET", applet}, {"DISPLAY=" + screen.display()});
    EXPECT_EQ(r.out,
              // The brush came from no loader and is not a hardware brush.
              "inbuilt 0\n"
              // A pointer from a 32 x 20 brush, custom; freed it is gone for
              // the script (ERR_FINDPOINTER) though the display still shows it.
              "32 20 2\n"
              "1320\n"
              // Standard pointer 2 does not exist: ERR_WRONGUSAGE.
              "1055\n"
              // The output device while brush 1 is selected, and after.
              "3 1 3\n"
              "21 1 0\n"
              // Nothing left to end: ERR_WRONGUSAGE; an anim mask without
              // frame: ERR_MISSINGPARAMTR; no such async draw.
              "1055\n"
              "1014\n"
              "1326\n"
              // A 50 x 30 box at LEFT + 10, BOTTOM of the 640 x 480 display,
              // and the number of regions.
              "10 450 1\n"
              "done\n")
        << r.err;
}

}  // namespace
