// Buttons of a real applet in a real window driven with xdotool: a simple
// button's hover and click messages with their fields, a disabled button
// that stays silent, and the errors of the button commands.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e_helpers.h"
#include "support/test_support.h"

namespace {

using tb::test::e2e::AssembleApplet;
using tb::test::e2e::Xdo;

using tb::test::RunProgram;
using tb::test::RunResult;

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(400)); }

TEST(ButtonsE2E, SimpleButtonMessagesDisabledButtonAndErrors) {
    tb::test::XvfbServer server;
    ASSERT_TRUE(server.ok());
    tb::test::TempDir dir;
    const std::string applet = AssembleApplet(dir, "buttons", std::string(TB_SOURCE_DIR) + "/tests/e2e/buttons.tbs",
                                              {"-display", "1:Buttons test:320:200"});
    ASSERT_FALSE(applet.empty());
    RunResult result;
    std::thread player([&] {
        result = RunProgram({TB_PLAYER, "-QUIET", applet}, {"DISPLAY=" + server.display()}, 60);
    });
    const std::string found = Xdo(server.display(), {"search", "--sync", "--name", "Buttons ready"});
    const std::string window = found.substr(0, found.find('\n'));
    Xdo(server.display(), {"windowfocus", "--sync", window});
    Xdo(server.display(), {"mousemove", "--window", window, "150", "150"});
    Pause();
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
