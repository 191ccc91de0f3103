// Strings made by concatenation in a long loop and kept in a table and in a
// closure's upvalue, while the ones dropped at once are collected young.
#include <gtest/gtest.h>

#include <string>

#include "e2e_helpers.h"
#include "support/test_support.h"

namespace {

using tb::test::RunResult;
using tb::test::TempDir;

TEST(YoungStringsE2E, KeptConcatenationsReadBackWhole) {
    TempDir dir;
    RunResult r = tb::test::e2e::RunTestPlayerWithConsole(tb::test::e2e::BuildScriptApplet(dir, "young_strings"));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(tb::test::WithoutDisplayLines(r.out), "s1 s123457 s200000 s200000\n")
        << r.err;
}

}  // namespace
