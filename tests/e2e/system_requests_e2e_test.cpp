// The system library's requester commands in the real player: answered on
// the console through a pipe, and shown by GTK under Xvfb and answered with
// xdotool the way a user would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_helpers.h"
#include "support/test_support.h"

namespace {

using tb::test::ReadFile;
using tb::test::RunProgram;
using tb::test::RunResult;
using tb::test::TempDir;
using tb::test::e2e::AnswerWindow;
using tb::test::e2e::AssembleApplet;

struct Script {
    std::string applet;
    std::vector<std::string> expected;  // "%DIR%" replaced by the case folder
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

std::string ReplaceDir(std::string line, const std::string& dir) {
    for (size_t at; (at = line.find("%DIR%")) != std::string::npos;) line.replace(at, 5, dir);
    return line;
}

// The first case of a case file under checker/, built into an applet.
Script BuildFirstCase(const TempDir& dir, const std::string& caseFile) {
    RunResult r = RunProgram({"/usr/bin/python3", std::string(TB_SOURCE_DIR) + "/tests/e2e/checker/applet_cases.py",
                              std::string(TB_SOURCE_DIR) + "/tests/e2e/checker/" + caseFile, dir.path(),
                              std::string(TB_BINARY_DIR) + "/tools/tbscript/constants.txt"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    Script script;
    for (const std::string& line : Lines(ReadFile(dir.file("manifest.txt"))))
        if (line.rfind("expect ", 0) == 0) script.expected.push_back(ReplaceDir(line.substr(7), dir.path()));
    script.applet = AssembleApplet(dir, "000", dir.file("000.tbs"));
    return script;
}

TEST(SystemRequestsE2E, AnsweredOnTheConsoleThroughAPipe) {
    TB_SKIP_WITHOUT_XVFB();
    tb::test::XvfbServer server("320x240x24");
    ASSERT_TRUE(server.ok());
    TempDir dir;
    const Script script = BuildFirstCase(dir, "system_requests.cases");
    ASSERT_FALSE(script.applet.empty());
    // The answers file is made by the case file's fixture.
    const RunResult r = RunProgram({"/bin/sh", "-c", "exec \"$0\" -QUIET -DEBUGDEVICE console \"$1\" < \"$2\"",
                                    TB_PLAYER, script.applet, dir.file("answers.txt")},
                                   {"DISPLAY=" + server.display()}, 60);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(Lines(r.out + r.err), script.expected);
}

TEST(SystemRequestsE2E, GtkRequestersAndTheFileRequestersMemory) {
    if (access("/usr/lib/x86_64-linux-gnu/libgtk-x11-2.0.so.0", R_OK) != 0) GTEST_SKIP() << "GTK 2 is not installed";
    TB_SKIP_WITHOUT_XVFB();
    tb::test::XvfbServer server("800x600x24");
    ASSERT_TRUE(server.ok());
    TempDir dir;
    const Script script = BuildFirstCase(dir, "system_gtk.cases");
    ASSERT_FALSE(script.applet.empty());
    RunResult r;
    std::thread player([&] {
        r = RunProgram({TB_PLAYER, "-QUIET", "-DEBUGDEVICE", "console", script.applet},
                       {"DISPLAY=" + server.display(), "HOME=" + dir.path(), "XDG_DATA_HOME=" + dir.path()}, 120);
    });
    AnswerWindow(server.display(), "AskText", {{"key", "ctrl+a"}, {"type", "hello"}, {"key", "alt+o"}});
    AnswerWindow(server.display(), "PickFirst", {{"key", "alt+o"}});
    // No defaults: the requester opens where the last choice was and
    // proposes that file.
    AnswerWindow(server.display(), "PickAgain", {{"key", "alt+o"}});
    AnswerWindow(server.display(), "AskCancel", {{"key", "Escape"}});
    player.join();
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(Lines(r.out), script.expected) << r.err;
    EXPECT_EQ(tb::test::GtkComplaints(r.err), "");
}

}  // namespace
