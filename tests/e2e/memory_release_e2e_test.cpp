// Memory a script dropped goes back to the system: the mappings of the
// player shrink by what its dropped records took once the script asks for a
// collection.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "e2e_helpers.h"
#include "support/test_support.h"

namespace {

using tb::test::RunProgram;
using tb::test::RunResult;
using tb::test::TempDir;

// The script prints the size of its mappings (the first field of
// /proc/self/statm, in pages) before it makes a million records, with them,
// after it dropped the second half and asked for a collection, and after it
// dropped them all and asked again. Measured against the records' own
// growth: the first collection gives back about half of it (the dropped
// half's chunks past a small fixed reserve, although the kept half holds
// many more), the second nearly all of it.
TEST(MemoryReleaseE2E, AskedCollectionsUnmapTheChunksOfDroppedRecords) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers take the blocks from the C library or map memory of their own beside them";
#endif
    TempDir dir;
    const std::string applet = tb::test::e2e::BuildScriptApplet(dir, "records_release");
    ASSERT_FALSE(applet.empty());
    RunResult r = RunProgram({TB_TESTPLAYER, "-QUIET", "-DEBUGDEVICE", "console", applet}, {}, 120);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream out(tb::test::WithoutDisplayLines(r.out));
    for (std::string line; std::getline(out, line);)
        if (!line.empty()) lines.push_back(line);
    ASSERT_EQ(lines.size(), 5u) << r.out;
    EXPECT_EQ(lines[3], "500000");  // the last record kept is still there
    lines.erase(lines.begin() + 3);
    std::vector<int64_t> pages;
    for (const std::string& line : lines) pages.push_back(std::stoll(line));
    const int64_t before = pages[0], full = pages[1], half = pages[2], none = pages[3];
    const int64_t records = full - before;
    ASSERT_GT(records * sysconf(_SC_PAGESIZE), int64_t(64) << 20) << "the records took too little to tell";
    EXPECT_LT(half - before, records * 6 / 10) << before << " " << full << " " << half;
    EXPECT_LT(none - before, records / 10) << before << " " << full << " " << none;
}

}  // namespace
