// What the player's display windows show, read back from the X server with
// ImageMagick's import: displays' own pictures (colour and gradient fills),
// background pictures shown with DisplayBGPic and parts of them, on 24- and
// 16-bit screens. Each applet is assembled here: its body draws, then the
// display's title becomes "Screen ready" and the script waits for the close
// request the test sends after the screenshot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

// Xlib last: its macros clash with the test framework.
#include <X11/Xlib.h>

namespace {

using tb::test::RunProgram;
using tb::test::RunResult;

// The ready-and-wait tail every applet ends with.
const char* const kTail = R"(
    GETGLOBAL 0 "installeventhandler"
    NEWTABLE 1 0 1
    CLOSURE 2 close
    SETTABLE 1 "closewindow" 2
    CALL 0 2 1
    GETGLOBAL 0 "settitle"
    LOADK 1 "Screen ready"
    CALL 0 2 1
loop:
    GETGLOBAL 0 "waitevent"
    CALL 0 1 1
    JMP loop
    RETURN 0 1 0
.end
)";

const char* const kHead = R"(
.function main maxstack=12 source="@screen.tbs"
.function close params=1 maxstack=2
    GETGLOBAL 1 "end"
    CALL 1 1 1
    RETURN 0 1 0
.end
    GETGLOBAL 0 "exitonerror"
    LOADBOOL 1 0 0
    CALL 0 2 1
)";

struct Shot {
    int width = 0, height = 0;
    std::string rgb;  // 3 bytes a pixel, rows top to bottom
    uint32_t At(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0xDEADBEEF;
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
        return uint32_t(uint8_t(rgb[i])) << 16 | uint32_t(uint8_t(rgb[i + 1])) << 8 | uint8_t(rgb[i + 2]);
    }
};

// Colours of a 16-bit screen lose their low bits.
bool Near(uint32_t a, uint32_t b, int tolerance) {
    for (int s : {16, 8, 0})
        if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > tolerance) return false;
    return true;
}

std::string Hex(uint32_t c) {
    char text[16];
    std::snprintf(text, sizeof text, "%06X", c);
    return text;
}

class ScreenPixels : public ::testing::Test {
protected:
    // Runs the applet made of `body` (with the mkapplet options) on a screen
    // of the given depth; returns once the screenshot was taken and the
    // player ended. window* get the ready display's geometry.
    void Run(const std::string& body, const std::vector<std::string>& options = {}, int depth = 24) {
        tb::test::XvfbServer server("640x480x" + std::to_string(depth));
        ASSERT_TRUE(server.ok());
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        Display* x = XOpenDisplay(server.display().c_str());
        ASSERT_NE(x, nullptr);
        const Atom protocols = XInternAtom(x, "WM_PROTOCOLS", False);
        const Atom deleteWindow = XInternAtom(x, "WM_DELETE_WINDOW", False);
        XSync(x, False);

        tb::test::TempDir dir;
        const std::string source = dir.file("screen.tbs"), chunk = dir.file("screen.tbc"),
                          applet = dir.file("screen.tba");
        tb::test::WriteFile(source, std::string(kHead) + body + kTail);
        RunResult r = RunProgram({TB_TBASM, source, "-o", chunk});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> args{TB_MKAPPLET};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {chunk, "-o", applet});
        r = RunProgram(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;

        std::thread player([&] {
            result = RunProgram({TB_PLAYER, "-QUIET", applet}, {"DISPLAY=" + server.display()}, 60);
        });
        RunResult found = RunProgram({"/usr/bin/xdotool", "search", "--sync", "--name", "Screen ready"},
                                     {"DISPLAY=" + server.display()}, 30);
        std::smatch m;
        const std::string windowId = found.out.substr(0, found.out.find('\n'));
        if (found.exitCode == 0 && !windowId.empty()) {
            RunResult geo = RunProgram({"/usr/bin/xdotool", "getwindowgeometry", "--shell", windowId},
                                       {"DISPLAY=" + server.display()}, 30);
            auto field = [&](const char* name) {
                return std::regex_search(geo.out, m, std::regex(std::string(name) + "=(-?\\d+)")) ? std::stoi(m[1])
                                                                                                  : -1;
            };
            windowX = field("X"), windowY = field("Y"), windowWidth = field("WIDTH"),
            windowHeight = field("HEIGHT");
            RunResult grab = RunProgram({"/usr/bin/import", "-display", server.display(), "-window", "root",
                                         "-depth", "8", "rgb:-"},
                                        {}, 60);
            shot.width = 640, shot.height = 480;
            shot.rgb = grab.out;
            EXPECT_EQ(shot.rgb.size(), size_t(640 * 480 * 3)) << grab.err;
            if (shot.rgb.size() != size_t(640 * 480 * 3)) shot.width = shot.height = 0;
            XEvent close{};
            close.xclient.type = ClientMessage;
            close.xclient.window = Window(std::stoul(windowId));
            close.xclient.message_type = protocols;
            close.xclient.format = 32;
            close.xclient.data.l[0] = long(deleteWindow);
            close.xclient.data.l[1] = CurrentTime;
            XSendEvent(x, close.xclient.window, False, NoEventMask, &close);
            XFlush(x);
        }
        player.join();
        XCloseDisplay(x);
        ASSERT_EQ(found.exitCode, 0) << "no ready window; player said: " << result.out << result.err;
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    }
    // The pixel at (x, y) of the ready window.
    uint32_t Win(int x, int y) const { return shot.At(windowX + x, windowY + y); }
    // Every pixel of the window's rectangle r equals (near) colour.
    void ExpectRect(int x0, int y0, int w, int h, uint32_t colour, int tolerance = 0) {
        int bad = 0;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                if (!Near(Win(x, y), colour, tolerance) && bad++ < 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << Hex(Win(x, y)) << ", not "
                                  << Hex(colour);
        EXPECT_EQ(bad, 0);
    }

    RunResult result;
    Shot shot;
    int windowX = -1, windowY = -1, windowWidth = -1, windowHeight = -1;
};

class ScreenDepths : public ScreenPixels, public ::testing::WithParamInterface<int> {};

// The display made while the applet's declared objects load, before any
// screen format is known, shows its colour on screens of every depth.
TEST_P(ScreenDepths, DeclaredDisplayShowsItsColour) {
    Run("", {"-display", "1:Screen:120:80:0x4080C0"}, GetParam());
    ASSERT_EQ(windowWidth, 120);
    ASSERT_EQ(windowHeight, 80);
    ExpectRect(0, 0, 120, 80, 0x4080C0, GetParam() == 24 ? 0 : 8);
}

INSTANTIATE_TEST_SUITE_P(Depths, ScreenDepths, ::testing::Values(24, 16));

}  // namespace
