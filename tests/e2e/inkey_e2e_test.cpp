// InKeyStr in a real window with keys typed by xdotool: the type filter and
// the length limit, mouse clicks thrown away, backspace, and the password
// echo.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e_helpers.h"
#include "support/test_support.h"

namespace {

using tb::test::e2e::AssembleApplet;
using tb::test::e2e::Xdo;

// A title seen by the search doesn't show that the applet already reads keys, so a fixed 300 ms
// follows before typing.
void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

TEST(InKeyStrE2E, TypedLinesAreFilteredEditedAndEchoed) {
    TB_SKIP_WITHOUT_XVFB();
    tb::test::XvfbServer server;
    ASSERT_TRUE(server.ok());
    tb::test::TempDir dir;
    const std::string applet = AssembleApplet(dir, "inkey", std::string(TB_SOURCE_DIR) + "/tests/e2e/inkey.tbs",
                                              {"-display", "1:Inkey test:320:200"});
    ASSERT_FALSE(applet.empty());
    tb::test::RunResult result;
    // The player blocks its own thread while this one types. A fatal assertion before the join
    // would return with the thread still joinable, which ends the whole test program.
    std::thread player([&] {
        result = tb::test::RunProgram({TB_PLAYER, "-QUIET", applet}, {"DISPLAY=" + server.display()}, 60);
    });
    const std::string found = Xdo(server.display(), {"search", "--sync", "--name", "Inkey ready"});
    // The search prints one window id per line; the first is taken, or the whole text if there is
    // no newline.
    const std::string window = found.substr(0, found.find('\n'));
    // The typing below names no window, so its keys go to whichever has the focus.
    Xdo(server.display(), {"windowfocus", "--sync", window});
    Pause();
    // Letters and blanks are refused, the fourth digit too; a click is dropped.
    Xdo(server.display(), {"type", "--delay", "30", "a1 2b34"});
    Xdo(server.display(), {"mousemove", "--window", window, "20", "20", "click", "1"});
    // The line holds 123 here, so the fourth BackSpace meets an empty line.
    Xdo(server.display(), {"key", "BackSpace", "BackSpace", "BackSpace", "BackSpace"});
    Xdo(server.display(), {"type", "--delay", "30", "789"});
    Xdo(server.display(), {"key", "Return"});
    Xdo(server.display(), {"search", "--sync", "--name", "Inkey second"});
    Pause();
    Xdo(server.display(), {"type", "--delay", "30", "ab"});
    Xdo(server.display(), {"key", "BackSpace"});
    // With b erased, this makes "ac d": the blank is kept this time.
    Xdo(server.display(), {"type", "--delay", "30", "c d"});
    Xdo(server.display(), {"key", "Return"});
    Xdo(server.display(), {"search", "--sync", "--name", "Inkey third"});
    Pause();
    // The 1 is refused, so BackSpace removes y and z then gives "xz".
    Xdo(server.display(), {"type", "--delay", "30", "x1y"});
    Xdo(server.display(), {"key", "BackSpace"});
    Xdo(server.display(), {"type", "--delay", "30", "z"});
    Xdo(server.display(), {"key", "KP_Enter"});
    // The thread writes result, so it is read only after the join.
    player.join();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "789\n24\nac d\n56\nxz\n1\n") << result.err;
}

}  // namespace
