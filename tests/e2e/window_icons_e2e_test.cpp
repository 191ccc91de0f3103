// The applet's own window icons: loaded at start-up with a status line
// each, checked against the size of their slot, and given to the windows.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using tb::test::RunProgram;
using tb::test::RunResult;
using ::testing::HasSubstr;
using ::testing::Not;

class WindowIconsE2E : public ::testing::Test {
protected:
    tb::test::TempDir dir;

    // A picture made by ImageMagick, e.g. Picture("red.png", "32x32", "red").
    std::string Picture(const std::string& name, const std::string& size, const std::string& colour) {
        const std::string path = dir.file(name);
        const RunResult r = RunProgram({"/usr/bin/convert", "-size", size, "xc:" + colour, path});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return path;
    }
    std::string Applet(const std::string& script, const std::string& file, std::vector<std::string> options) {
        const std::string chunk = dir.file(script + ".tbc");
        RunResult r = RunProgram({TB_TBASM, std::string(TB_E2E_SCRIPTS) + "/" + script + ".tbs", "-o", chunk});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> argv = {TB_MKAPPLET, chunk};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"-o", dir.file(file)});
        r = RunProgram(argv);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return dir.file(file);
    }
};

// Each icon of the applet, plain or packed, prints its status line unless
// QUIET; the line interrupts the applet's own, which ends on a line of its
// own afterwards.
TEST_F(WindowIconsE2E, StatusLineForEachIconUnlessQuiet) {
    const std::string red = Picture("red.png", "16x16", "red");
    const std::string blue = Picture("blue.png", "32x32", "rgba(0,0,255,0.5)");
    for (const bool packed : {false, true}) {
        std::vector<std::string> options = {"-icon", "32x32:1=" + blue, "-icon", "16x16:2=" + red};
        if (packed) options.push_back("-packed");
        const std::string applet = Applet("print", packed ? "packed.tba" : "plain.tba", options);
        RunResult r = RunProgram({TB_TESTPLAYER, applet});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // Slot order: the first set before the second.
        EXPECT_THAT(r.out, HasSubstr("...\nLoading icon 16x16...done\nLoading icon 32x32...done\n")) << r.out;
        if (!packed) {
            EXPECT_THAT(r.out, HasSubstr("Loading applet plain.tba...\nLoading icon")) << r.out;
        }
        r = RunProgram({TB_TESTPLAYER, "-QUIET", applet});
        EXPECT_THAT(r.out, Not(HasSubstr("Loading icon"))) << r.out;
        EXPECT_THAT(r.out, HasSubstr("42 100% sure 0.5")) << r.out;
    }
}

// A picture of a size other than its slot's ends the start-up with
// ERR_ICONDIMS naming the slot's size; so does one that is no picture.
TEST_F(WindowIconsE2E, PictureOfAnotherSizeEndsTheStartUp) {
    const std::string narrow = Picture("narrow.png", "32x30", "red");
    const std::string junk = dir.file("junk.png");
    tb::test::WriteFile(junk, "not a picture at all");
    struct Case {
        std::string option, status, message;
    };
    const std::vector<Case> cases = {
        {"32x32=" + narrow, "Loading icon 32x32...failed\n",
         "Specified image does not match required icon dimensions (32x32)!\n"},
        {"16x16=" + junk, "Loading icon 16x16...failed\n", "16x16"},
    };
    for (const Case& c : cases) {
        const std::string applet = Applet("print", "bad.tba", {"-icon", c.option});
        const RunResult r = RunProgram({TB_TESTPLAYER, "-DEBUGDEVICE", "console", applet});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const size_t status = r.out.find(c.status);
        ASSERT_NE(status, std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.message, status + c.status.size()), std::string::npos) << r.out;
        EXPECT_THAT(r.out, Not(HasSubstr("42 100% sure"))) << r.out;
    }
    // An icon of a size no slot has is skipped, and the next one is read.
    const std::string applet =
        Applet("print", "odd.tba", {"-icon", "40x40=" + junk, "-icon", "16x16=" + Picture("ok.png", "16x16", "red")});
    const RunResult r = RunProgram({TB_TESTPLAYER, "-DEBUGDEVICE", "console", applet});
    EXPECT_THAT(r.out, HasSubstr("Loading icon 16x16...done\n")) << r.out;
    EXPECT_THAT(r.out, Not(HasSubstr("40x40"))) << r.out;
    EXPECT_THAT(r.out, HasSubstr("42 100% sure")) << r.out;
}

// Under X11 the window carries the applet's icon of 32 x 32 pixels (opaque
// where the picture had no alpha) in _NET_WM_ICON, in the set's place for
// that size.
TEST(WindowIconsX11E2E, WindowsCarryTheAppletsIcons) {
    TB_SKIP_WITHOUT_XVFB();
    tb::test::TempDir dir;
    tb::test::XvfbServer server("640x480x24");
    ASSERT_TRUE(server.ok());
    const std::string icon = dir.file("icon.png");
    RunResult r = RunProgram({"/usr/bin/convert", "-size", "32x32", "xc:#123456", icon});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string chunk = dir.file("icons.tbc"), applet = dir.file("icons.tba");
    r = RunProgram({TB_TBASM, std::string(TB_E2E_SCRIPTS) + "/icons.tbs", "-o", chunk});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = RunProgram({TB_MKAPPLET, chunk, "-display", "1:IconApplet:64:48", "-icon", "32x32=" + icon, "-o", applet});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = RunProgram({TB_PLAYER, "-QUIET", applet}, {"DISPLAY=" + server.display()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("_NET_WM_ICON 0x20 0x20 0xff123456 0xff123456")) << r.out << r.err;
}

}  // namespace
