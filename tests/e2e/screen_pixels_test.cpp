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
#include <string>
#include <thread>
#include <vector>

#include "e2e_helpers.h"
#include "support/test_support.h"

// Xlib last: its macros clash with the test framework.
#include <X11/Xlib.h>

namespace {

using tb::test::e2e::WriteApplet;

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
    void SetUp() override { TB_SKIP_WITHOUT_XVFB(); }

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
        const std::string applet = WriteApplet(dir, "screen", std::string(kHead) + body + kTail, options);
        ASSERT_FALSE(applet.empty());

        std::thread player([&] {
            result = RunProgram({TB_PLAYER, "-QUIET", applet}, {"DISPLAY=" + server.display()}, 60);
        });
        RunResult found = RunProgram({"/usr/bin/xdotool", "search", "--sync", "--name", "Screen ready"},
                                     {"DISPLAY=" + server.display()}, 30);
        const std::string windowId = found.out.substr(0, found.out.find('\n'));
        if (found.exitCode == 0 && !windowId.empty()) {
            RunResult geo = RunProgram({"/usr/bin/xdotool", "getwindowgeometry", "--shell", windowId},
                                       {"DISPLAY=" + server.display()}, 30);
            auto field = [&](const std::string& name) {
                const size_t at = geo.out.find("\n" + name + "=");
                return at == std::string::npos ? -1 : std::atoi(geo.out.c_str() + at + name.size() + 2);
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

// A display made by the script with a gradient fill shows the gradient:
// start colour in the top row, end colour in the bottom row.
TEST_P(ScreenDepths, GradientFilledDisplay) {
    Run(R"(
    GETGLOBAL 0 "createdisplay"
    LOADK 1 #2
    NEWTABLE 2 0 8
    SETTABLE 2 "width" #40
    SETTABLE 2 "height" #101
    SETTABLE 2 "fillstyle" #2
    SETTABLE 2 "gradientstartcolor" #16711680
    SETTABLE 2 "gradientendcolor" #255
    CALL 0 3 1
    GETGLOBAL 0 "opendisplay"
    LOADK 1 #2
    CALL 0 2 1
)",
        {"-display", "1:Screen:120:80:0x4080C0"}, GetParam());
    ASSERT_EQ(windowWidth, 40) << result.out;
    ASSERT_EQ(windowHeight, 101);
    const int tolerance = GetParam() == 24 ? 4 : 12;
    ExpectRect(0, 0, 40, 1, 0xFF0000, tolerance);
    ExpectRect(0, 100, 40, 1, 0x0000FF, tolerance);
    ExpectRect(0, 50, 40, 1, 0x800080, tolerance + 4);
    // Every row is one colour, and red falls from top to bottom.
    int lastRed = 256;
    for (int y = 0; y < 101; ++y) {
        EXPECT_EQ(Win(0, y), Win(39, y)) << y;
        const int red = int(Win(20, y) >> 16);
        EXPECT_LE(red, lastRed) << y;
        lastRed = red;
    }
}

// A background picture declared by the applet (loaded before any screen
// format is known) becomes display 1's picture and shows at every depth.
TEST_P(ScreenDepths, DeclaredPictureOfTheFirstDisplay) {
    tb::test::TempDir files;
    const std::string png = files.file("picture.png");
    RunResult made = RunProgram({"/usr/bin/convert", "-size", "60x40", "xc:#4080C0", "-fill", "#FF0000", "-draw",
                                 "rectangle 0,0 29,19", png});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    Run("", {"-preload", "0:1:" + png, "-display", "1:Screen:120:80:0x000000"}, GetParam());
    ASSERT_EQ(windowWidth, 60) << result.out;
    ASSERT_EQ(windowHeight, 40);
    const int tolerance = GetParam() == 24 ? 0 : 8;
    ExpectRect(0, 0, 30, 20, 0xFF0000, tolerance);
    ExpectRect(30, 0, 30, 40, 0x4080C0, tolerance);
    ExpectRect(0, 20, 30, 20, 0x4080C0, tolerance);
}

// SetDisplayAttributes with a new fill repaints the open display's own
// picture in place.
TEST_P(ScreenDepths, ChangedFillRepaintsTheOpenDisplay) {
    Run(R"(
    GETGLOBAL 0 "setdisplayattributes"
    NEWTABLE 1 0 4
    SETTABLE 1 "fillstyle" #2
    SETTABLE 1 "gradientstartcolor" #65280
    SETTABLE 1 "gradientendcolor" #16711680
    CALL 0 2 1
)",
        {"-display", "1:Screen:120:80:0x4080C0"}, GetParam());
    ASSERT_EQ(windowWidth, 120);
    ASSERT_EQ(windowHeight, 80);
    const int tolerance = GetParam() == 24 ? 4 : 12;
    ExpectRect(0, 0, 120, 1, 0x00FF00, tolerance);
    ExpectRect(0, 79, 120, 1, 0xFF0000, tolerance);
}

INSTANTIATE_TEST_SUITE_P(Depths, ScreenDepths, ::testing::Values(24, 16));

class PictureParts : public ScreenPixels, public ::testing::WithParamInterface<bool> {};

// DisplayBGPic makes a picture the display's (the display takes its size);
// DisplayBGPicPart shows parts of pictures, taken with their layers when
// asked (the blue brush is a layer of picture 5 when layers are on).
TEST_P(PictureParts, DisplayBGPicAndItsParts) {
    const bool layers = GetParam();
    Run(std::string(R"(
    GETGLOBAL 0 "createbgpic"
    LOADK 1 #5
    LOADK 2 #100
    LOADK 3 #60
    LOADK 4 #65280
    CALL 0 5 1
    GETGLOBAL 0 "createbgpic"
    LOADK 1 #6
    LOADK 2 #40
    LOADK 3 #30
    LOADK 4 #16711680
    CALL 0 5 1
    GETGLOBAL 0 "createbrush"
    LOADK 1 #7
    LOADK 2 #10
    LOADK 3 #10
    LOADK 4 #255
    CALL 0 5 1
    GETGLOBAL 0 "createdisplay"
    LOADK 1 #2
    NEWTABLE 2 0 2
    SETTABLE 2 "width" #30
    SETTABLE 2 "height" #20
    LOADBOOL 3 )") + (layers ? "1" : "0") + R"( 0
    SETTABLE 2 "layers" 3
    CALL 0 3 1
    GETGLOBAL 0 "opendisplay"
    LOADK 1 #2
    CALL 0 2 1
    GETGLOBAL 0 "displaybgpic"
    LOADK 1 #5
    CALL 0 2 1
    GETGLOBAL 0 "displaybrush"
    LOADK 1 #7
    LOADK 2 #50
    LOADK 3 #5
    CALL 0 4 1
    GETGLOBAL 0 "displaybgpicpart"
    LOADK 1 #6
    LOADK 2 #0
    LOADK 3 #0
    LOADK 4 #40
    LOADK 5 #30
    LOADK 6 #0
    LOADK 7 #30
    CALL 0 8 1
    GETGLOBAL 0 "displaybgpicpart"
    LOADK 1 #5
    LOADK 2 #45
    LOADK 3 #0
    LOADK 4 #20
    LOADK 5 #20
    LOADK 6 #70
    LOADK 7 #0
    CALL 0 8 1
    GETGLOBAL 0 "displaybgpicpart"
    LOADK 1 #5
    LOADK 2 #45
    LOADK 3 #0
    LOADK 4 #20
    LOADK 5 #20
    LOADK 6 #70
    LOADK 7 #30
    NEWTABLE 8 0 1
    SETTABLE 8 "layers" #1
    CALL 0 9 1
)",
        {"-display", "1:Screen:120:80:0x4080C0"});
    ASSERT_EQ(windowWidth, 100) << result.out;
    ASSERT_EQ(windowHeight, 60);
    // Picture 6 (red) at (0, 30); picture 5 green elsewhere.
    ExpectRect(0, 30, 40, 30, 0xFF0000);
    ExpectRect(0, 0, 40, 30, 0x00FF00);
    // The brush at (50, 5).
    ExpectRect(50, 5, 10, 10, 0x0000FF);
    // The part (45, 0, 20 x 20) at (70, 0), taken without the layers: green
    // only when the brush is a layer.
    ExpectRect(70, 0, 5, 20, 0x00FF00);
    if (layers) ExpectRect(75, 5, 10, 10, 0x00FF00);
    // The same part at (70, 30) taken with the layers shows the brush.
    ExpectRect(70, 30, 5, 20, 0x00FF00);
    ExpectRect(75, 35, 10, 10, 0x0000FF);
    ExpectRect(85, 45, 5, 5, 0x00FF00);
    ExpectRect(90, 0, 10, 60, 0x00FF00);
}

INSTANTIATE_TEST_SUITE_P(Layers, PictureParts, ::testing::Values(false, true));

}  // namespace
