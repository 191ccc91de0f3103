// Console status lines and the error report formats.
#include <string>

#include "kernel_fixture.h"

namespace tb::kernel::test {
namespace {

// Capture receives nothing but the text, so what it collects has to live in a global.
std::string gConsole;
void Capture(const char* text) {
    gConsole += text;
}

class ConsoleTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        // The buffer outlives the fixture, and every test compares it as a whole, so leftovers of
        // an earlier test would break the comparison.
        gConsole.clear();
        SetConsoleWriter(Capture);
    }
};

TEST_F(ConsoleTest, StatusLines) {
    PrintStatus(GetLocaleMessage(MSG_LOADINGAPPLET), "/home/u/games/demo.tba", 1);
    PrintStatusDone();
    PrintStatus(GetLocaleMessage(MSG_COMPILINGSCRIPT), nullptr, 1);
    PrintStatusFailed();
    // With a null name the text is printed as it stands, "%s" included. The last argument decides
    // the ending: 1 appends "...", 0 appends nothing, so "skipped" follows directly here.
    PrintStatus("100% sure %s", nullptr, 0);
    PrintStatusSkipped();
    EXPECT_EQ(gConsole,
              "Loading applet demo.tba...done\n"
              "Compiling script...failed\n"
              "100% sure %sskipped\n");
}

TEST_F(ConsoleTest, QuietPrintsNothing) {
    Runtime().quiet = 1;
    PrintStatus("Loading brush %s", "a.png", 1);
    PrintStatusDone();
    PrintStatusFailed();
    PrintStatusSkipped();
    EXPECT_EQ(gConsole, "");
    // Only the status functions obey quiet; ConsolePrintf still writes.
    ConsolePrintf("%s %d\n", "always", 1);
    EXPECT_EQ(gConsole, "always 1\n");
}

TEST_F(ConsoleTest, LongFileNamesAndHostileNames) {
    const std::string longName = "/tmp/" + std::string(3000, 'n') + ".png";
    PrintStatus("Loading brush %s", longName.c_str(), 1);
    // The directory "/tmp/" is dropped, but the 3000-character name must arrive uncut.
    EXPECT_EQ(gConsole, "Loading brush " + std::string(3000, 'n') + ".png...");
    gConsole.clear();
    PrintStatus("Loading brush %s", "dir/%s%n%s.png", 0);
    EXPECT_EQ(gConsole, "Loading brush %s%n%s.png");
}

TEST_F(ConsoleTest, FinalErrorLine) {
    EXPECT_EQ(FormatConsoleErrorLine("main.tbs", 12, "Out of memory!"), "main.tbs:12: Out of memory!\n");
    // A null or empty file name switches to the "Error: " prefix and drops the line number, even a
    // valid one such as 3 below.
    EXPECT_EQ(FormatConsoleErrorLine(nullptr, -1, "Out of memory!"), "Error: Out of memory!\n");
    EXPECT_EQ(FormatConsoleErrorLine("", 3, "x"), "Error: x\n");
}

TEST_F(ConsoleTest, ErrorReport) {
    EXPECT_EQ(BuildErrorReport("Not enough arguments!", "scripts/game.tbs", 40, "DrawThing"),
              "Not enough arguments!\nFile: game.tbs (current line: 40 - In function: DrawThing)");
    // The function name "----" stands for no function, so the "In function" part is left out.
    EXPECT_EQ(BuildErrorReport("Not enough arguments!", "game.tbs", 40, "----"),
              "Not enough arguments!\nFile: game.tbs (current line: 40)");
}

}  // namespace
}  // namespace tb::kernel::test
