// The real player with plug-ins beside it that change how displays work:
// a display adapter with hardware double buffering and video bitmaps it
// can read back, hooks that watch a display, and a plug-in that asks for
// the preloaded displays to start hidden. Scripts are compiled from the
// statement form (tools/tbscript) and judged by their output and by what
// the plug-ins log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "plugin_test_support.h"
#include "support/test_support.h"

namespace tb::plugin {
namespace {

using test::PluginFile;
using test::PluginLog;
using tb::test::RunProgram;
using tb::test::RunResult;

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class PlayerAdapterTest : public ::testing::Test {
protected:
    tb::test::TempDir dir;
    PluginLog log{dir};
    std::string program;

    void SetUp() override {
        const std::string prog = dir.file("prog");
        program = test::PlayerIn(prog, TP_PLAYER);
        for (const auto& [variant, file] : {std::pair{"hwdb", "hwdbad"}, std::pair{"hidedisp", "hidedisp"}})
            tb::test::WriteFile(prog + "/" + file + ".tbp", tb::test::ReadFile(PluginFile(variant, file)));
    }

    // Compiles script lines (the statement form) into an applet.
    std::string Applet(const std::string& name, const std::string& lines,
                       const std::vector<std::string>& options = {}) {
        const std::string source = dir.file(name + ".script"), tbs = dir.file(name + ".tbs"),
                          chunk = dir.file(name + ".tbc"), applet = dir.file(name + ".tba");
        tb::test::WriteFile(source, lines);
        RunResult r = RunProgram({"/usr/bin/python3", TP_TBSCRIPT, source, tbs, "-c", TP_CONSTANTS});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        r = RunProgram({TP_TBASM, tbs, "-o", chunk});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> argv = {TP_MKAPPLET, chunk};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"-o", applet});
        r = RunProgram(argv);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return applet;
    }
    RunResult Run(const std::string& applet, std::vector<std::string> options) {
        std::vector<std::string> argv{program, "-QUIET", "-DEBUGDEVICE", "console"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(applet);
        return RunProgram(argv, {"TP_LOG=" + dir.file("plugin.log")});
    }
};

// BeginDoubleBuffer(1) with an adapter that double-buffers in hardware:
// the adapter begins, flips (with the sync flag) and ends; what the Part
// refuses on that road comes back as the script's last error.
TEST_F(PlayerAdapterTest, HardwareDoubleBufferingGoesToTheAdapter) {
    const std::string applet = Applet("hwdb",
        "ExitOnError(0)\n"
        "BeginDoubleBuffer(1)\n"
        "DebugPrint(\"begin\", GetLastError())\n"
        "Box(0, 0, 10, 10, RED)\n"
        "Flip()\n"
        "Flip(1)\n"
        "DebugPrint(\"flip\", GetLastError())\n"
        // A hook cannot watch a display the adapter double-buffers.
        "DebugPrint(\"hook\", TpAddHook(1))\n"
        // Neither closing nor freeing such a display is allowed.
        "CloseDisplay(1)\n"
        "DebugPrint(\"close\", GetLastError())\n"
        "CreateDisplay(2, {width = 64, height = 48})\n"
        "OpenDisplay(2)\n"
        "SelectDisplay(2)\n"
        "BeginDoubleBuffer(1)\n"
        "SelectDisplay(1)\n"
        "FreeDisplay(2)\n"
        "DebugPrint(\"free\", GetLastError())\n"
        "EndDoubleBuffer()\n"
        "DebugPrint(\"end\", GetLastError())\n"
        "Flip()\n"
        "DebugPrint(\"flip after end\", GetLastError())\n"
        "SelectDisplay(2)\n"
        "EndDoubleBuffer()\n"
        "SelectDisplay(1)\n"
        "FreeDisplay(2)\n"
        "DebugPrint(\"free ended\", GetLastError())\n"
        // With a hook on the display hardware double buffering is refused,
        // and so it is on a closed display.
        "TpAddHook(1)\n"
        "BeginDoubleBuffer(1)\n"
        "DebugPrint(\"satellite\", GetLastError())\n"
        "TpRemoveHooks()\n"
        "CloseDisplay(1)\n"
        "BeginDoubleBuffer(1)\n"
        "DebugPrint(\"closed\", GetLastError())\n");
    const RunResult r = Run(applet, {"-REQUIREPLUGINS", "hwdbad"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(tb::test::WithoutDisplayLines(r.out),
              "begin 0\n"
              "flip 0\n"
              "hook 0\n"
              "close 1525\n"
              "free 1525\n"
              "end 0\n"
              "flip after end 1244\n"
              "free ended 0\n"
              "satellite 1523\n"
              "closed 1347\n")
        << r.out;
    const std::string text = log.Text();
    EXPECT_NE(text.find("hwdbad: setdisplayadapter 0"), std::string::npos) << text;
    // Each window's adapter side: begun once, flipped twice with the sync
    // flag as given, ended once; the second display's too.
    EXPECT_NE(text.find("hwdbad: begindoublebuffer 0\nhwdbad: flip 1 sync 0\nhwdbad: flip 1 sync 1\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(Count(text, "begindoublebuffer"), 2u) << text;
    EXPECT_EQ(Count(text, "enddoublebuffer 1"), 2u) << text;
    EXPECT_EQ(Count(text, "flip "), 2u) << text;
}

// BeginDoubleBuffer without the hardware flag (or with 0) double-buffers in
// software although the adapter could do it: the adapter is asked for none
// of it, and a hook may watch the display meanwhile.
TEST_F(PlayerAdapterTest, DoubleBufferingWithoutTheHardwareFlagStaysInSoftware) {
    const std::string applet = Applet("swdb",
        "ExitOnError(0)\n"
        "BeginDoubleBuffer()\n"
        "DebugPrint(\"begin\", GetLastError())\n"
        "Box(0, 0, 10, 10, RED)\n"
        "Flip()\n"
        "DebugPrint(\"flip\", GetLastError())\n"
        "DebugPrint(\"hook\", TpAddHook(1))\n"
        "TpRemoveHooks()\n"
        "EndDoubleBuffer()\n"
        "BeginDoubleBuffer(0)\n"
        "Flip(1)\n"
        "EndDoubleBuffer()\n"
        "DebugPrint(\"zero\", GetLastError())\n");
    const RunResult r = Run(applet, {"-REQUIREPLUGINS", "hwdbad"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(tb::test::WithoutDisplayLines(r.out),
              "begin 0\n"
              "flip 0\n"
              "hook 1\n"
              "zero 0\n")
        << r.out;
    const std::string text = log.Text();
    EXPECT_NE(text.find("hwdbad: setdisplayadapter 0"), std::string::npos) << text;
    EXPECT_EQ(Count(text, "begindoublebuffer"), 0u) << text;
    EXPECT_EQ(Count(text, "enddoublebuffer"), 0u) << text;
    EXPECT_EQ(Count(text, "flip "), 0u) << text;
}

// A refresh asked for by one hook reaches that hook only; a refresh of the
// display's own reaches both.
TEST_F(PlayerAdapterTest, RefreshFromAHookReachesOnlyThatHook) {
    const std::string applet = Applet("hooks",
        "DebugPrint(TpAddHook(1), TpAddHook(1))\n"
        "TpHookCounts()\n"
        "DebugPrint(\"asked\", TpRefreshFromHook(2))\n"
        "DebugPrint(TpHookCounts())\n"
        "Box(0, 0, 10, 10, RED)\n"
        "DebugPrint(TpHookCounts())\n"
        "DebugPrint(\"asked\", TpRefreshFromHook(1))\n"
        "DebugPrint(TpHookCounts())\n"
        "TpRemoveHooks()\n");
    const RunResult r = Run(applet, {"-REQUIREPLUGINS", "hwdbad"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string out = tb::test::WithoutDisplayLines(r.out);
    EXPECT_TRUE(std::regex_match(out, std::regex("1 2\n"
                                                 "asked 0\n"
                                                 "b0 f0 p0 z0 v0\\|b[1-9][0-9]* f0 p0 z0 v0\n"
                                                 "b[1-9][0-9]* f0 p0 z0 v0\\|b[1-9][0-9]* f0 p0 z0 v0\n"
                                                 "asked 0\n"
                                                 "b[1-9][0-9]* f0 p0 z0 v0\\|b0 f0 p0 z0 v0\n")))
        << out;
}

// A brush the adapter holds as a video bitmap is read back through the
// adapter where software needs its pixels: a copy for another display gets
// them (the adapter is handed the read pixels), and so does a scaled copy
// the adapter cannot make itself. Every buffer the adapter lent goes back
// once.
TEST_F(PlayerAdapterTest, VideoBitmapsAreReadBackThroughTheAdapter) {
    const std::string applet = Applet("readback",
        "ExitOnError(0)\n"
        "CreateBrush(1, 4, 3, 0xFF0000)\n"
        "CopyBrush(1, 2, {hardware = 1})\n"
        "CreateDisplay(2, {width = 64, height = 48})\n"
        "OpenDisplay(2, 1)\n"
        "CopyBrush(2, 3, {display = 2})\n"
        "DebugPrint(\"other display\", GetLastError())\n"
        "ScaleBrush(2, 8, 6)\n"
        "DebugPrint(\"scale\", GetLastError())\n"
        "DisplayBrush(2, 0, 0)\n"
        "DebugPrint(ReadPixel(7, 5), ReadPixel(8, 6))\n");
    const RunResult r = Run(applet, {"-REQUIREPLUGINS", "hwdbad"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(tb::test::WithoutDisplayLines(r.out),
              "other display 0\n"
              "scale 0\n"
              "16711680 0\n")
        << r.out;
    const std::string text = log.Text();
    EXPECT_NE(text.find("readvideopixels 4x3\nhwdbad: freevideopixels\nhwdbad: allocvideobitmap 4x3 flags 8 first ffff0000"),
              std::string::npos)
        << text;
    EXPECT_EQ(Count(text, "readvideopixels 4x3"), 2u) << text;
    EXPECT_EQ(Count(text, "freevideopixels"), 2u) << text;
}

// Whichever of the four 32-bit formats the adapter lends its pixels in, a
// video brush read back comes out in the colour it was made with: its
// rectangle as the ARGB pixels a copy for another display is made of (what
// the adapter is handed), and its pixels in software for a scaled copy.
TEST_F(PlayerAdapterTest, ReadBackGivesTheSameColourInEachPixelFormat) {
    std::string script =
        "ExitOnError(0)\n"
        "CreateDisplay(2, {width = 64, height = 48})\n"
        "OpenDisplay(2, 1)\n";
    for (const int format : {10, 11, 12, 13}) {
        const std::string made = std::to_string(format * 10 + 1), video = std::to_string(format * 10 + 2),
                          other = std::to_string(format * 10 + 3), f = std::to_string(format);
        script += "TpReadFormat(" + f + ")\n"
                  "CreateBrush(" + made + ", 4, 3, 0x3366CC)\n"
                  "CopyBrush(" + made + ", " + video + ", {hardware = 1})\n"
                  "CopyBrush(" + video + ", " + other + ", {display = 2})\n"
                  "DebugPrint(" + f + ", \"other display\", GetLastError())\n"
                  "ScaleBrush(" + video + ", 8, 6)\n"
                  "DisplayBrush(" + video + ", 0, 0)\n"
                  "DebugPrint(" + f + ", ReadPixel(0, 0), ReadPixel(7, 5))\n";
    }
    const RunResult r = Run(Applet("formats", script), {"-REQUIREPLUGINS", "hwdbad"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string expected;
    for (const char* f : {"10", "11", "12", "13"})
        expected += std::string(f) + " other display 0\n" + f + " 3368652 3368652\n";
    EXPECT_EQ(tb::test::WithoutDisplayLines(r.out), expected) << r.out;
    // Each copy for the other display is made of the colour read back, as
    // is each video brush made from the software one.
    const std::string text = log.Text();
    EXPECT_EQ(Count(text, "readvideopixels 4x3"), 8u) << text;
    EXPECT_EQ(Count(text, "allocvideobitmap "), 8u) << text;
    EXPECT_EQ(Count(text, "allocvideobitmap 4x3 flags 8 first ff3366cc"), 8u) << text;
    EXPECT_EQ(Count(text, "freevideopixels"), 8u) << text;
}

// A required plug-in that asks for hidden displays gets them, whether it is
// required by REQUIREPLUGINS or by a preload of the applet.
TEST_F(PlayerAdapterTest, RequiredPluginAsksForHiddenDisplays) {
    const std::string script = "DebugPrint(GetAttribute(DISPLAY, 1, ATTRSTATE))\n";
    const std::string plain = Applet("plain", script);
    const std::string preloaded = Applet("preloaded", script, {"-preload", "12:0:hidedisp"});
    struct Case {
        std::string applet;
        std::vector<std::string> options;
        std::string state;
    };
    const std::vector<Case> cases = {
        {plain, {}, "1\n"},
        {plain, {"-REQUIREPLUGINS", "hidedisp"}, "0\n"},
        {preloaded, {}, "0\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = Run(c.applet, c.options);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(tb::test::WithoutDisplayLines(r.out), c.state) << c.applet << " " << r.out;
    }
}

}  // namespace
}  // namespace tb::plugin
