// Buttons of a real applet in a real window driven with xdotool: a simple
// button's hover and click messages with their fields, a disabled button
// that stays silent, and the errors of the button commands.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "e2e_helpers.h"
#include "support/test_support.h"

namespace {

using tb::test::e2e::AssembleApplet;
using tb::test::e2e::Xdo;

using tb::test::RunProgram;
using tb::test::RunResult;

// Input is only sent by xdotool, with nothing to report when the applet has handled it, so a fixed
// wait separates the steps. Without it a click could reach the player before the preceding move
// has been acted on.
void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(400)); }

TEST(ButtonsE2E, SimpleButtonMessagesDisabledButtonAndErrors) {
    TB_SKIP_WITHOUT_XVFB();
    tb::test::XvfbServer server;
    ASSERT_TRUE(server.ok());
    tb::test::TempDir dir;
    const std::string applet = AssembleApplet(dir, "buttons", std::string(TB_SOURCE_DIR) + "/tests/e2e/buttons.tbs",
                                              {"-display", "1:Buttons test:320:200"});
    ASSERT_FALSE(applet.empty());
    RunResult result;
    // RunProgram blocks until the player ends, so it runs on its own thread while this one sends
    // the input. result is written there and may be read only after join. No ASSERT may stand in
    // between: its early return would destroy a joinable thread and terminate the test program.
    std::thread player([&] {
        result = RunProgram({TB_PLAYER, "-QUIET", applet}, {"DISPLAY=" + server.display()}, 60);
    });
    // The applet is built with the title "Buttons test", so a match on "Buttons ready" waits for a
    // later title and not merely for the window to open.
    const std::string found = Xdo(server.display(), {"search", "--sync", "--name", "Buttons ready"});
    const std::string window = found.substr(0, found.find('\n'));
    Xdo(server.display(), {"windowfocus", "--sync", window});
    // Start away from the buttons, so that the next move enters button 1 and gives its one
    // OnMouseOver.
    Xdo(server.display(), {"mousemove", "--window", window, "150", "150"});
    Pause();
    // Button 1 starts at 10 and is 20 wide and high, so it covers 10 to 29 on both axes.
    Xdo(server.display(), {"mousemove", "--window", window, "29", "29"});  // the last pixel of button 1
    Pause();
    Xdo(server.display(), {"click", "1"});
    Pause();
    Xdo(server.display(), {"mousemove", "--window", window, "110", "15"});  // disabled button 2
    Pause();
    Xdo(server.display(), {"click", "1"});
    Pause();
    Xdo(server.display(), {"mousemove", "--window", window, "30", "30"});  // just outside button 1
    Pause();
    Xdo(server.display(), {"click", "1"});
    Pause();
    Xdo(server.display(), {"key", "x"});
    player.join();

    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The comparison is exact, so silence is tested too: the clicks at (110, 15) and (30, 30) must
    // add no line.
    EXPECT_EQ(result.out,
              "delete 5 1188 Could not find button 5!\n"
              "delete handle 0\n"
              "delete handle again 1041 Requested object not found!\n"
              "zero width 1055\n"
              "no handlers 1055\n"
              "enable 3 1188\n"
              "OnMouseOver 1 10 10 20 20 0 77 1\n"
              "OnMouseDown 1 10 10 20 20 1 77 1\n"
              "OnMouseUp 1 10 10 20 20 0 77 1\n"
              "OnMouseOut 1 10 10 20 20 0 77 1\n"
              "done\n")
        << result.err;
}

}  // namespace

namespace {

TEST(ButtonsE2E, LayerButtonsOverlapDragAndDump) {
    TB_SKIP_WITHOUT_XVFB();
    tb::test::XvfbServer server;
    ASSERT_TRUE(server.ok());
    tb::test::TempDir dir;
    const std::string applet =
        AssembleApplet(dir, "buttonlayers", std::string(TB_SOURCE_DIR) + "/tests/e2e/buttons_layers.tbs");
    ASSERT_FALSE(applet.empty());
    RunResult result;
    std::thread player([&] {
        result = RunProgram({TB_PLAYER, "-QUIET", applet}, {"DISPLAY=" + server.display()}, 60);
    });
    const std::string found = Xdo(server.display(), {"search", "--sync", "--name", "Layer buttons ready"});
    const std::string window = found.substr(0, found.find('\n'));
    Xdo(server.display(), {"windowfocus", "--sync", window});
    // The removed layer 1, the hidden layer 2, the hidden but still active "third".
    for (const char* x : {"12", "42", "77"}) {
        Xdo(server.display(), {"mousemove", "--window", window, x, "12"});
        Pause();
        Xdo(server.display(), {"click", "1"});
        Pause();
    }
    // The two span x 110 to 129 and 100 to 119, so 115 lies in both; only 11 may report the click.
    Xdo(server.display(), {"mousemove", "--window", window, "115", "55"});  // 10 and 11 overlap here
    Pause();
    Xdo(server.display(), {"click", "1"});
    Pause();
    // 102 lies left of button 11, so button 10 alone is hit and now reports its OnMouseOver.
    Xdo(server.display(), {"mousemove", "--window", window, "102", "55"});
    Pause();
    Xdo(server.display(), {"mousedown", "1"});
    Pause();
    // Leaving with the mouse button held gives OnMouseOut with a last field of 1; the release
    // outside adds no line.
    Xdo(server.display(), {"mousemove", "--window", window, "150", "150"});
    Pause();
    Xdo(server.display(), {"mouseup", "1"});
    Pause();
    Xdo(server.display(), {"key", "x"});
    player.join();

    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The picture's id and address vary between runs, hence a pattern. X2 and Y2 are inclusive:
    // 110 + 20 - 1 = 129.
    const std::regex dump(
        "BUTTON SYSTEM INFO - BGPIC: \\d+ \\(0x[0-9a-f]+\\)\n"
        "sizeof\\(tbBGPicButton\\): 100\n"
        "Buttons: 4\n"
        "\\(1\\) Type: 0 - X1: 110 - Y1: 50 - X2: 129 - Y2: 69\n"
        "\\(2\\) Type: 0 - X1: 100 - Y1: 50 - X2: 119 - Y2: 69\n"
        "\\(3\\) Type: 1 - X1: 0 - Y1: 0 - X2: -1 - Y2: -1\n"
        "\\(4\\) Type: 1 - X1: 0 - Y1: 0 - X2: -1 - Y2: -1\n");
    std::string out = result.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, dump)) << out;
    // Cut the dump out wherever it was printed, so the rest can be compared exactly. The matches
    // point into out and are invalid after this assignment.
    out = m.prefix().str() + m.suffix().str();
    EXPECT_EQ(out,
              "bound twice 1055\n"
              "layer 9 1081\n"
              "layer removed 1188\n"
              "remade 12 1188\n"
              "OnMouseDown 3 0 0 1 2 third\n"
              "OnMouseDown 11 110 20 1\n"
              "OnMouseOver 10 100 20 0\n"
              "OnMouseDown 10 100 20 1\n"
              "OnMouseOut 10 100 20 1\n"
              "done\n")
        << result.err;
}

}  // namespace
