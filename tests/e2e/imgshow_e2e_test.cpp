// Background pictures and brushes shown by the player on a real X server:
// the test reads the window's pixels back while the applet waits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "e2e_helpers.h"
#include "support/test_support.h"

namespace {

using tb::test::e2e::BuildScriptApplet;
using tb::test::e2e::WriteApplet;

using tb::test::ReadFile;
using tb::test::RunProgram;
using tb::test::RunResult;
using tb::test::TempDir;

// The player running in the background with its output going to a file;
// stopped by its process id.
class BackgroundPlayer {
public:
    BackgroundPlayer(const std::vector<std::string>& argv, const std::string& display, const std::string& outFile)
        : outFile_(outFile) {
        pid_ = fork();
        if (pid_ == 0) {
            const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int in = open("/dev/null", O_RDONLY);
            if (out < 0 || in < 0) _exit(127);
            dup2(in, 0);
            dup2(out, 1);
            dup2(out, 2);
            setenv("DISPLAY", display.c_str(), 1);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    ~BackgroundPlayer() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    // Waits until the output holds text; false after the timeout or when
    // the player ended.
    bool WaitFor(const std::string& text, int seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (ReadFile(outFile_).find(text) != std::string::npos) return true;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return ReadFile(outFile_).find(text) != std::string::npos;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    std::string Output() const { return ReadFile(outFile_); }

private:
    pid_t pid_ = -1;
    std::string outFile_;
};

// A window's pixels as read from a binary PPM.
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    bool ok() const { return width > 0 && height > 0; }
    uint32_t At(int x, int y) const {
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
        return uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2];
    }
};

Image ParsePPM(const std::string& data) {
    Image img;
    int maxval = 0, consumed = 0;
    if (std::sscanf(data.c_str(), "P6 %d %d %d%n", &img.width, &img.height, &maxval, &consumed) != 3 ||
        maxval != 255)
        return {};
    const size_t start = size_t(consumed) + 1;
    const size_t bytes = size_t(img.width) * size_t(img.height) * 3;
    if (data.size() < start + bytes) return {};
    img.rgb.assign(data.begin() + long(start), data.begin() + long(start + bytes));
    return img;
}

// The first visible top-level window of that size, grabbed as an image.
Image GrabWindow(const std::string& display, const TempDir& dir, int width, int height) {
    const std::vector<std::string> env = {"DISPLAY=" + display};
    RunResult ids = RunProgram({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", ""}, env, 20);
    size_t pos = 0;
    const std::string& text = ids.out;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        const std::string id = text.substr(pos, nl - pos);
        pos = nl + 1;
        if (id.empty()) continue;
        const std::string file = dir.file("window.ppm");
        if (RunProgram({"/usr/bin/import", "-window", id, "-depth", "8", "ppm:" + file}, env, 30).exitCode != 0) continue;
        Image img = ParsePPM(ReadFile(file));
        if (img.width == width && img.height == height) return img;
    }
    return {};
}

int Red(uint32_t c) { return int(c >> 16 & 0xFF); }
int Green(uint32_t c) { return int(c >> 8 & 0xFF); }
int Blue(uint32_t c) { return int(c & 0xFF); }

// The bounding box of red pixels (red above 200, green and blue below 60)
// inside [x0, x1) x [y0, y1).
struct Box {
    int x = -1, y = -1, w = 0, h = 0;
};
Box RedBox(const Image& img, int x0, int y0, int x1, int y1) {
    int a = x1, b = y1, c = -1, d = -1;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const uint32_t p = img.At(x, y);
            if (Red(p) > 200 && Green(p) < 60 && Blue(p) < 60) {
                a = std::min(a, x), b = std::min(b, y), c = std::max(c, x), d = std::max(d, y);
            }
        }
    if (c < 0) return {};
    return {a, b, c - a + 1, d - b + 1};
}

TEST(ImageShowE2E, GradientPictureAndBrushesWithDisplayTags) {
    TB_SKIP_WITHOUT_XVFB();
    tb::test::XvfbServer server("640x480x24");
    ASSERT_TRUE(server.ok());
    TempDir dir;
    const std::string applet = BuildScriptApplet(dir, "imgshow_display");
    ASSERT_FALSE(applet.empty());

    BackgroundPlayer player({TB_PLAYER, "-QUIET", "-DEBUGDEVICE", "console", applet}, server.display(),
                            dir.file("out.txt"));
    ASSERT_TRUE(player.WaitFor("ready", 60)) << player.Output();

    // The window may take a moment to show what was drawn.
    Image img;
    for (int attempt = 0; attempt < 40; ++attempt) {
        img = GrabWindow(server.display(), dir, 64, 48);
        if (img.ok() && Red(img.At(32, 24)) > 200) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ASSERT_TRUE(img.ok()) << "no 64 x 48 window; " << player.Output();

    // The gradient from black at the top to blue at the bottom, the same along each row.
    EXPECT_LT(Blue(img.At(60, 20)), 140);
    EXPECT_GT(Blue(img.At(60, 47)), 230);
    EXPECT_LT(Blue(img.At(60, 0)), 10);
    EXPECT_EQ(img.At(44, 30), img.At(60, 30));
    EXPECT_EQ(Red(img.At(60, 30)), 0);

    // The brush centred on (32, 24).
    Box b = RedBox(img, 12, 12, 48, 34);
    EXPECT_EQ(b.x, 22);
    EXPECT_EQ(b.y, 19);
    EXPECT_EQ(b.w, 20);
    EXPECT_EQ(b.h, 10);

    // Half its size at the corner.
    b = RedBox(img, 0, 0, 12, 12);
    EXPECT_EQ(b.x, 0);
    EXPECT_EQ(b.y, 0);
    EXPECT_EQ(b.w, 10);
    EXPECT_EQ(b.h, 5);

    // An 8 x 4 part turned by a quarter about its centre: 4 x 8 around (54, 12).
    b = RedBox(img, 44, 0, 64, 18);
    EXPECT_NEAR(b.x, 52, 1);
    EXPECT_NEAR(b.y, 8, 1);
    EXPECT_EQ(b.w, 4);
    EXPECT_EQ(b.h, 8);

    // Half transparent over the gradient: half the red, half the blue.
    const uint32_t mixed = img.At(10, 40);
    const uint32_t under = img.At(40, 40);
    EXPECT_NEAR(Red(mixed), 127, 3);
    EXPECT_NEAR(Blue(mixed), Blue(under) / 2, 3);
    EXPECT_EQ(Red(img.At(22, 40)), 0) << "the copy ends at x = 21";
}

// LoadBGPic of a PNG with a transparent square, flattened over a fill colour,
// then shown by the display.
TEST(ImageShowE2E, LoadedPictureWithAFillUnderItsTransparentPart) {
    TB_SKIP_WITHOUT_XVFB();
    tb::test::XvfbServer server("640x480x24");
    ASSERT_TRUE(server.ok());
    TempDir dir;
    const std::string picture = dir.file("pic.png");
    // 40 x 30: left half red, right half green, a transparent 10 x 10 square
    // at (15, 10).
    RunResult r = RunProgram({"/usr/bin/convert", "-size", "40x30", "xc:red", "-fill", "lime", "-draw",
                              "rectangle 20,0 39,29", "(", "-size", "40x30", "xc:white", "-fill", "black", "-draw",
                              "rectangle 15,10 24,19", ")", "-alpha", "off", "-compose", "copy_opacity", "-composite",
                              "PNG32:" + picture});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string source = ".function main maxstack=8\n"
                               "@1\n"
                               "    GETGLOBAL 0 \"loadbgpic\"\n"
                               "    LOADK 1 #2\n"
                               "    LOADK 2 \"" + picture + "\"\n"
                               "    NEWTABLE 3 0 0\n"
                               "    SETTABLE 3 \"loadalpha\" #1\n"
                               "    SETTABLE 3 \"fillstyle\" #1\n"
                               "    SETTABLE 3 \"fillcolor\" #255\n"
                               "    CALL 0 4 1\n"
                               "@2\n"
                               "    GETGLOBAL 0 \"debugprint\"\n"
                               "    GETGLOBAL 1 \"getlasterror\"\n"
                               "    CALL 1 1 2\n"
                               "    CALL 0 2 1\n"
                               "    GETGLOBAL 0 \"displaybgpic\"\n"
                               "    LOADK 1 #2\n"
                               "    CALL 0 2 1\n"
                               "@3\n"
                               "    GETGLOBAL 0 \"debugprint\"\n"
                               "    LOADK 1 \"ready\"\n"
                               "    CALL 0 2 1\n"
                               "    GETGLOBAL 0 \"waitleftmouse\"\n"
                               "    CALL 0 1 1\n"
                               "    RETURN 0 1 0\n"
                               ".end\n";
    const std::string applet = WriteApplet(dir, "load", source);
    ASSERT_FALSE(applet.empty());

    BackgroundPlayer player({TB_PLAYER, "-QUIET", "-DEBUGDEVICE", "console", applet}, server.display(),
                            dir.file("out.txt"));
    ASSERT_TRUE(player.WaitFor("ready", 60)) << player.Output();
    EXPECT_EQ(player.Output(), "0\nready\n");
    Image img;
    for (int attempt = 0; attempt < 40; ++attempt) {
        img = GrabWindow(server.display(), dir, 40, 30);
        if (img.ok() && img.At(20, 15) == 0x0000FFu) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ASSERT_TRUE(img.ok()) << "no 40 x 30 window; " << player.Output();
    EXPECT_EQ(img.At(2, 2), 0xFF0000u);
    EXPECT_EQ(img.At(37, 27), 0x00FF00u);
    EXPECT_EQ(img.At(15, 10), 0x0000FFu) << "the fill shows through";
    EXPECT_EQ(img.At(24, 19), 0x0000FFu);
    EXPECT_EQ(img.At(14, 10), 0xFF0000u);
    EXPECT_EQ(img.At(25, 19), 0x00FF00u);
}

}  // namespace
