// The player's own requesters: the error requester that reports the final
// error without DEBUGDEVICE, and the applet file requester of a start without
// an applet. Under Xvfb with GTK 2 they are GTK dialogs, answered with
// xdotool; with GTK kept from loading they are console dialogues, and an
// empty standard input (as in CI) cancels instead of waiting.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e_helpers.h"
#include "support/test_support.h"

namespace {

using tb::test::RunProgram;
using tb::test::RunResult;
using tb::test::TempDir;
using tb::test::e2e::AnswerWindow;
using tb::test::e2e::BuildScriptApplet;
using ::testing::HasSubstr;
using ::testing::Not;

bool HaveGtkAndXdotool() {
    return access("/usr/lib/x86_64-linux-gnu/libgtk-x11-2.0.so.0", R_OK) == 0 && access("/usr/bin/xdotool", X_OK) == 0;
}

// The player run beside the test, which answers its dialogs meanwhile.
class PlayerInBackground {
public:
    PlayerInBackground(std::vector<std::string> argv, std::vector<std::string> env)
        : thread_([this, argv = std::move(argv), env = std::move(env)] { result_ = RunProgram(argv, env, 120); }) {}
    ~PlayerInBackground() {
        if (thread_.joinable()) thread_.join();
    }
    const RunResult& Finish() {
        if (thread_.joinable()) thread_.join();
        return result_;
    }

private:
    RunResult result_;
    std::thread thread_;
};

TEST(StartupRequestersE2E, FinalErrorAndStartupFailuresShowTheGtkErrorRequester) {
    if (!HaveGtkAndXdotool()) GTEST_SKIP() << "GTK 2 or xdotool is not installed";
    TB_SKIP_WITHOUT_XVFB();
    tb::test::XvfbServer server("640x480x24");
    ASSERT_TRUE(server.ok());
    TempDir dir;
    const std::string applet = BuildScriptApplet(dir, "error");
    ASSERT_FALSE(applet.empty());
    struct Case {
        const char* what;
        std::string argument;
        const char* before;  // what the player printed before the error
    };
    const Case cases[] = {
        {"script error", applet, "before\n"},
        {"missing applet (a start-up failure)", dir.file("missing.tba"), ""},
    };
    for (const Case& c : cases) {
        PlayerInBackground player({TB_PLAYER, "-QUIET", c.argument},
                                  {"DISPLAY=" + server.display(), "HOME=" + dir.path()});
        // The player waits in the requester until its button is pressed.
        AnswerWindow(server.display(), "TamberlynPlayer", {{"key", "Return"}});
        const RunResult& r = player.Finish();
        ASSERT_FALSE(r.timedOut) << c.what;
        EXPECT_EQ(r.exitCode, 0) << c.what;
        // The message went to the requester, not to the console.
        EXPECT_EQ(r.out, c.before) << c.what;
        EXPECT_EQ(tb::test::GtkComplaints(r.err), "") << c.what;
    }
}

TEST(StartupRequestersE2E, GtkFileRequesterCancelledEndsSilently) {
    if (!HaveGtkAndXdotool()) GTEST_SKIP() << "GTK 2 or xdotool is not installed";
    TB_SKIP_WITHOUT_XVFB();
    tb::test::XvfbServer server("800x600x24");
    ASSERT_TRUE(server.ok());
    TempDir dir;
    PlayerInBackground player({TB_PLAYER, "-QUIET"}, {"DISPLAY=" + server.display(), "HOME=" + dir.path()});
    // The GTK file chooser, not the console: nothing is printed while it waits.
    AnswerWindow(server.display(), "Select applet", {{"key", "Escape"}});
    const RunResult& r = player.Finish();
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");  // no console prompt, and a cancel reports no error
    EXPECT_EQ(tb::test::GtkComplaints(r.err), "");
}

// The chooser opens in the folder the player was started in: a name typed
// into its location field is found there, GTK completing it without a
// complaint, and the applet runs.
TEST(StartupRequestersE2E, GtkFileRequesterOpensInTheCurrentFolder) {
    if (!HaveGtkAndXdotool()) GTEST_SKIP() << "GTK 2 or xdotool is not installed";
    TB_SKIP_WITHOUT_XVFB();
    tb::test::XvfbServer server("800x600x24");
    ASSERT_TRUE(server.ok());
    TempDir dir;
    ASSERT_FALSE(BuildScriptApplet(dir, "print").empty());
    PlayerInBackground player({"/bin/sh", "-c", "cd \"$1\" && exec \"$0\" -QUIET", TB_PLAYER, dir.path()},
                              {"DISPLAY=" + server.display(), "HOME=" + dir.path(), "XDG_DATA_HOME=" + dir.path()});
    AnswerWindow(server.display(), "Select applet",
                 {{"key", "ctrl+l"}, {"type", "--delay", "100", "print.tba"}, {"key", "Return"}});
    const RunResult& r = player.Finish();
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("done\n")) << r.err;
    EXPECT_EQ(tb::test::GtkComplaints(r.err), "");
}

// The optional libraries open when first needed: an applet that shows no
// requester and plays no sound never maps GTK, its GLib, GObject and Pango,
// or ALSA, on the headless back-end nor in an X11 window. The dynamic
// loader names every object it maps (LD_DEBUG=files, on standard error).
TEST(StartupRequestersE2E, AnAppletWithoutRequestersOrSoundMapsNoGtkNorAlsa) {
    TempDir dir;
    const std::string applet = BuildScriptApplet(dir, "print");
    ASSERT_FALSE(applet.empty());
    std::vector<std::vector<std::string>> environments = {{"TB_WINDOW_BACKEND=headless"}};
    std::unique_ptr<tb::test::XvfbServer> server;
    if (tb::test::XvfbAvailable()) {
        server = std::make_unique<tb::test::XvfbServer>("320x240x24");
        ASSERT_TRUE(server->ok());
        environments.push_back({"DISPLAY=" + server->display()});
    }
    for (std::vector<std::string> env : environments) {
        env.push_back("LD_DEBUG=files");
        const RunResult r = RunProgram({TB_PLAYER, "-QUIET", applet}, env, 60);
        ASSERT_FALSE(r.timedOut) << env[0];
        EXPECT_EQ(r.exitCode, 0) << env[0] << r.err;
        EXPECT_THAT(r.out, HasSubstr("done")) << env[0];
        ASSERT_THAT(r.err, HasSubstr("file=libX11.so.6")) << env[0];  // the loader did report
        for (const char* lib : {"libgtk-x11-2.0.so", "libgdk-x11-2.0.so", "libglib-2.0.so", "libgobject-2.0.so",
                                "libpango-1.0.so", "libasound.so"})
            EXPECT_THAT(r.err, Not(HasSubstr(lib))) << env[0];
        // Without a window system no X extension is opened either.
        if (env[0] == "TB_WINDOW_BACKEND=headless") {
            EXPECT_THAT(r.err, Not(HasSubstr("libXfixes.so"))) << r.err;
        }
    }
}

TEST(StartupRequestersE2E, ConsoleRequestersWithoutGtk) {
    TB_SKIP_WITHOUT_XVFB();
    tb::test::XvfbServer server("320x240x24");
    ASSERT_TRUE(server.ok());
    TempDir dir;
    const std::string errorApplet = BuildScriptApplet(dir, "error");
    const std::string printApplet = BuildScriptApplet(dir, "print");
    ASSERT_FALSE(errorApplet.empty());
    ASSERT_FALSE(printApplet.empty());
    const std::vector<std::string> env = {"DISPLAY=" + server.display(), tb::test::e2e::WithoutGtk(dir)};

    // The error requester prints its text; nothing is asked.
    RunResult r = RunProgram({TB_PLAYER, "-QUIET", errorApplet}, env, 60);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_THAT(r.out, ::testing::StartsWith("before\nSomething broke\nFile: ")) << r.err;

    // The file requester asks on the console; end of input cancels silently.
    r = RunProgram({TB_PLAYER, "-QUIET"}, env, 60);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "Select applet: ");

    // A name that does not exist is asked again; then the applet runs.
    tb::test::WriteFile(dir.file("answers.txt"), dir.file("nothing.tba") + "\n" + printApplet + "\n");
    r = RunProgram({"/bin/sh", "-c", "exec \"$0\" -QUIET < \"$1\"", TB_PLAYER, dir.file("answers.txt")}, env, 60);
    ASSERT_FALSE(r.timedOut);
    EXPECT_THAT(r.out, ::testing::StartsWith("Select applet: " + dir.file("nothing.tba") +
                                             " does not exist, try again.\nSelect applet: "));
    EXPECT_THAT(r.out, HasSubstr("done\n")) << r.err;
}

}  // namespace
