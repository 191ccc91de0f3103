// The display size, position and monitor commands of a real applet in a
// real window, measured with xwininfo.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/error_codes.h"
#include "kernel/errors.h"
#include "e2e_helpers.h"
#include "support/test_support.h"

namespace {

using tb::test::e2e::AssembleApplet;

using tb::test::RunProgram;
using tb::test::RunResult;
using ::testing::HasSubstr;

// The number after "name:" in xwininfo's output; -999999 when missing.
int Field(const std::string& info, const std::string& name) {
    // The first match wins. The offset skips the name and its colon, and atoi skips the padding
    // after it: for "Width: 320" it starts at " 320" and gives 320.
    const size_t at = info.find(name + ":");
    if (at == std::string::npos) return -999999;
    return std::atoi(info.c_str() + at + name.size() + 1);
}

// The player runs in its own thread while this one finds its window, switches it to full screen
// and back, and sends q. Geometry is captured along the way, but everything is checked after the
// join.
TEST(ScreenCommandsE2E, SizePositionMonitorsAndModes) {
    TB_SKIP_WITHOUT_XVFB();
    tb::test::XvfbServer server("800x600x24");
    ASSERT_TRUE(server.ok());
    tb::test::TempDir dir;
    const std::string applet =
        AssembleApplet(dir, "screen", std::string(TB_SOURCE_DIR) + "/tests/e2e/screen_commands.tbs",
                       {"-display", "1:Screen test:640:480"});
    ASSERT_FALSE(applet.empty());
    RunResult result;
    // The thread writes result, so it may be read only after join. No ASSERT may return before
    // then either: destroying a thread that is still joinable ends the whole test process.
    std::thread player([&] {
        result = RunProgram({TB_PLAYER, "-QUIET", applet},
                            {"DISPLAY=" + server.display(), tb::test::e2e::WithoutGtk(dir)}, 60);
    });
    const std::vector<std::string> env{"DISPLAY=" + server.display()};
    // With --sync the search waits until a window with this title exists. The first line of its
    // output is taken as the id.
    auto windowInfo = [&] {
        RunResult found = RunProgram({"/usr/bin/xdotool", "search", "--sync", "--name", "Screen ready"}, env, 30);
        const std::string id = found.out.substr(0, found.out.find('\n'));
        return std::make_pair(id, RunProgram({"/usr/bin/xwininfo", "-display", server.display(), "-id", id}).out);
    };
    auto [id, info] = windowInfo();
    // Alt+Return (Return let go while Alt is held): full screen, centred on
    // the monitor; and back.
    const std::vector<std::string> altReturn{"keydown", "alt", "key", "Return", "keyup", "alt"};
    // The id is captured by reference, so keys go to whichever window the loops below stored last.
    auto press = [&](const std::vector<std::string>& keys) {
        std::vector<std::string> argv{"/usr/bin/xdotool", "windowfocus", "--sync", id};
        argv.insert(argv.end(), keys.begin(), keys.end());
        RunProgram(argv, env, 30);
    };
    press(altReturn);
    std::string fullInfo;
    // A changed window id is the sign that the switch happened. After 50 tries without one,
    // fullInfo stays empty, Field gives -999999 and the checks below fail.
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto [fullId, now] = windowInfo();
        if (fullId != id) {
            id = fullId;
            fullInfo = now;
            break;
        }
    }
    press(altReturn);
    std::string backInfo;
    // Compares with the id of the full-screen window, so the loop above must have stored it first.
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto [backId, now] = windowInfo();
        if (backId != id) {
            id = backId;
            backInfo = now;
            break;
        }
    }
    press({"key", "q"});
    player.join();
    // The window is expected to be centred at its own size of 320x240 on the 800x600 screen: X is
    // 240 and Y is 180.
    EXPECT_EQ(Field(fullInfo, "Absolute upper-left X"), (800 - 320) / 2) << fullInfo << result.out << result.err;
    EXPECT_EQ(Field(fullInfo, "Absolute upper-left Y"), (600 - 240) / 2) << fullInfo;
    // Leaving full screen must restore the position measured before it, 100,50.
    EXPECT_EQ(Field(backInfo, "Absolute upper-left X"), 100) << backInfo;
    EXPECT_EQ(Field(backInfo, "Absolute upper-left Y"), 50) << backInfo;
    EXPECT_EQ(Field(info, "Width"), 320) << info;
    EXPECT_EQ(Field(info, "Height"), 240) << info;
    EXPECT_EQ(Field(info, "Absolute upper-left X"), 100) << info;
    EXPECT_EQ(Field(info, "Absolute upper-left Y"), 50) << info;
    EXPECT_THAT(result.out, HasSubstr("monitor 0 0 800 600\n")) << result.err;
    EXPECT_THAT(result.out, HasSubstr("mode 800 600\n"));
    // Half the size with the aspect kept, at the asked place.
    EXPECT_THAT(result.out, HasSubstr("size 320 240 10 20\n"));
    EXPECT_THAT(result.out, HasSubstr(tb::kernel::ErrorText(tb::ERR_MONITORRANGE)));
}

}  // namespace
