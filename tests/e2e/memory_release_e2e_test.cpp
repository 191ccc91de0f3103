// Memory a script dropped goes back to the system: the player run under an
// address-space limit makes big objects after the script let go of many
// small records.
#include <gtest/gtest.h>

#include <string>

#include "common/error_codes.h"
#include "e2e_helpers.h"
#include "support/test_support.h"

namespace {

using tb::test::RunProgram;
using tb::test::RunResult;
using tb::test::TempDir;

// Two million records take about 800 MiB of address space at their peak;
// the brush (244 MiB) does not fit beside them under 1000 MiB, and it and
// the 286 MiB block fit only when the records' memory is unmapped again.
TEST(MemoryReleaseE2E, DroppedRecordsMakeRoomForABrushAndABlock) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
    TempDir dir;
    const std::string applet = tb::test::e2e::BuildScriptApplet(dir, "records_release");
    ASSERT_FALSE(applet.empty());
    const std::string limit = "--as=" + std::to_string(size_t(1000) << 20);
    RunResult r = RunProgram({"/usr/bin/prlimit", limit, TB_TESTPLAYER, "-QUIET", "-DEBUGDEVICE", "console", applet},
                             {}, 120);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(tb::test::WithoutDisplayLines(r.out), std::to_string(tb::ERR_BITMAP) + " 0 0\n") << r.err;
}

}  // namespace
