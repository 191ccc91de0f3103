// The string conversions and table utilities in applets run by the player.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "e2e_helpers.h"
#include "support/test_support.h"

namespace {

using tb::test::e2e::BuildScriptApplet;
using tb::test::e2e::RunTestPlayerWithConsole;

using tb::test::RunProgram;
using tb::test::RunResult;
using tb::test::TempDir;

class ConvE2E : public ::testing::Test {
protected:
    TempDir dir;

    // Assembles tests/e2e/scripts/<name>.tbs, wraps it and runs it quietly
    // with console error reports; returns the console output without the
    // test player's createdisplay lines.
    std::string RunScript(const std::string& name) {
        RunResult r = RunTestPlayerWithConsole(BuildScriptApplet(dir, name));
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        return tb::test::WithoutDisplayLines(r.out);
    }
};

TEST_F(ConvE2E, NumberAndValueTexts) {
    std::string out = RunScript("conv_values");
    EXPECT_TRUE(std::regex_match(out, std::regex("0\\.1 1e\\+20 Nil -7 1e-05\n"
                                                 "\\$FFFFFFFF 00000101 3\\.14 00042 31 3\n"
                                                 "255 Table: 0x[0-9a-f]+\n"
                                                 "Error: Wrong usage/parameters for this command!\n"
                                                 "Read the documentation!\n")))
        << out;
}

TEST_F(ConvE2E, SortConcatIPairsAndSelfContainingCopy) {
    EXPECT_EQ(RunScript("conv_tables"),
              "A,b,c\n3-2-1\n0 A\n1 b\n2 c\n1 0\nError: Attempt to compare a number with a string!\n");
}

}  // namespace
