/*
 * Runs external programs through RunProgram and turns their exit codes and output into gtest
 * results. The applet builders all end in AssembleApplet, whose path is what the two player
 * runners take. The picture readers have ImageMagick write raw RGB bytes to standard output and
 * wrap those in an RgbImage. The window helpers drive xdotool against the X display they are
 * given.
 */
#include "e2e_helpers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace tb::test::e2e {

std::string AssembleApplet(const TempDir& dir, const std::string& name, const std::string& sourcePath,
                           const std::vector<std::string>& mkappletOptions) {
    const std::string chunk = dir.file(name + ".tbc"), applet = dir.file(name + ".tba");
    RunResult r = RunProgram({TB_TBASM, sourcePath, "-o", chunk});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // EXPECT_EQ records the failure but carries on, so this return is what keeps mkapplet from
    // running on a chunk that was not built.
    if (r.exitCode != 0) return {};
    std::vector<std::string> argv{TB_MKAPPLET};
    argv.insert(argv.end(), mkappletOptions.begin(), mkappletOptions.end());
    argv.insert(argv.end(), {chunk, "-o", applet});
    r = RunProgram(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    if (r.exitCode != 0) return {};
    return applet;
}

std::string BuildScriptApplet(const TempDir& dir, const std::string& name) {
    return AssembleApplet(dir, name, std::string(TB_E2E_SCRIPTS) + "/" + name + ".tbs");
}

std::string WriteApplet(const TempDir& dir, const std::string& name, const std::string& script,
                        const std::vector<std::string>& mkappletOptions) {
    const std::string source = dir.file(name + ".tbs");
    WriteFile(source, script);
    return AssembleApplet(dir, name, source, mkappletOptions);
}

std::string WithoutGtk(const TempDir& dir) {
    const std::string folder = dir.file("no-gtk");
    std::filesystem::create_directories(folder);
    WriteFile(folder + "/libgtk-x11-2.0.so.0", "not a library\n");
    return "LD_LIBRARY_PATH=" + folder;
}

RunResult RunPlayerWithConsole(const std::string& applet, const std::string& display) {
    return RunProgram({TB_PLAYER, "-QUIET", "-DEBUGDEVICE", "console", applet}, {"DISPLAY=" + display}, 60);
}

RunResult RunTestPlayerWithConsole(const std::string& applet) {
    return RunProgram({TB_TESTPLAYER, "-QUIET", "-DEBUGDEVICE", "console", applet});
}

RgbImage ReadRgb(const std::string& file, int width) {
    RunResult r = RunProgram({"/usr/bin/convert", file, "-depth", "8", "rgb:-"}, {}, 30);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The width is taken on trust: at() uses it as the row stride, so a wrong value shifts each
    // row after the first.
    return {std::move(r.out), width, r.exitCode == 0};
}

RgbImage ReadRgbArea(const std::string& file, int width, int height) {
    const std::string crop = std::to_string(width) + "x" + std::to_string(height) + "+0+0";
    RunResult r = RunProgram({"/usr/bin/convert", file, "-crop", crop, "-depth", "8", "rgb:-"}, {}, 30);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Three bytes a pixel: a 32x24 area must give 2304 bytes.
    const size_t size = size_t(width) * size_t(height) * 3;
    EXPECT_EQ(r.out.size(), size) << file;
    // Missing bytes become zero and so read as black; surplus bytes are cut off.
    r.out.resize(size);
    return {std::move(r.out), width, r.exitCode == 0};
}

std::string Xdo(const std::string& display, std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/xdotool");
    RunResult r = RunProgram(args, {"DISPLAY=" + display}, 30);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

void AnswerWindow(const std::string& display, const std::string& title,
            const std::vector<std::vector<std::string>>& steps) {
    const std::vector<std::string> env = {"DISPLAY=" + display};
    // xdotool takes the name as a regular expression: the anchors rule out longer titles, and
    // special characters in `title` keep their pattern meaning.
    const std::vector<std::string> search = {"/usr/bin/xdotool", "search", "--onlyvisible", "--name",
                                             "^" + title + "$"};
    std::vector<std::string> waitFor = search;
    // Goes in right after "search". Only this copy waits; the retry loop needs the plain search,
    // which returns at once when the window is gone.
    waitFor.insert(waitFor.begin() + 2, "--sync");
    const RunResult found = RunProgram(waitFor, env, 60);
    const std::string id = found.out.substr(0, found.out.find('\n'));
    // Leaves only this function, so the calling test continues after the failure.
    ASSERT_FALSE(id.empty()) << title << " did not appear";
    auto focus = [&] {
        RunProgram({"/usr/bin/xdotool", "windowfocus", "--sync", id}, env, 30);
        usleep(300000);
    };
    auto run = [&](const std::vector<std::string>& step) {
        std::vector<std::string> argv = {"/usr/bin/xdotool"};
        argv.insert(argv.end(), step.begin(), step.end());
        RunProgram(argv, env, 30);
        usleep(100000);
    };
    focus();
    for (const auto& step : steps) run(step);
    // Polls about once a second, and after twenty rounds returns without recording a failure.
    for (int retry = 0; retry < 20; ++retry) {
        usleep(1000000);
        if (RunProgram(search, env, 30).out.find(id) == std::string::npos) return;
        focus();
        // Needs at least one step, as back() on an empty vector is undefined.
        run(steps.back());
    }
}

}  // namespace tb::test::e2e
