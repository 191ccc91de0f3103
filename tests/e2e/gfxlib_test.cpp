// The graphics library's frame waits and snapshots, run by the player on the
// headless window back-end (its desktop is the windows on a black screen).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "scene/codecs/image_loaders.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "e2e_helpers.h"
#include "support/test_support.h"

namespace {

using tb::test::e2e::BuildScriptApplet;
using tb::test::e2e::WriteApplet;

using tb::test::RunProgram;
using tb::test::RunResult;
using tb::test::TempDir;
using ::testing::HasSubstr;

TEST(GraphicsLibraryE2E, VWaitKeepsToTheFrameRateLimit) {
    tb::test::HeadlessScreen screen;
    ASSERT_TRUE(screen.ok());
    TempDir dir;
    const std::string applet = BuildScriptApplet(dir, "vwait");
    const auto start = std::chrono::steady_clock::now();
    RunResult r = RunProgram({TB_PLAYER, "-QUIET", applet}, {"DISPLAY=" + screen.display()});
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_THAT(r.out, HasSubstr("frames done\n")) << r.err;
    // Four of the five frames wait a tenth of a second each.
    EXPECT_GE(ms.count(), 350);
}

// A script that opens a 64 x 48 display filled with 0x3366CC at the top
// left, saves its picture, its window and the desktop into `dir`, makes
// brushes of a desktop grab and of a part of the saved picture, then asks
// for snapshot mode 3.
std::string SnapshotScript(const std::string& dir) {
    auto save = [&](int label, const std::string& file, int mode, int format) {
        return "@" + std::to_string(label) + "\n    GETGLOBAL 0 \"savesnapshot\"\n    LOADK 1 \"" + dir + "/" + file +
               "\"\n    LOADK 2 #" + std::to_string(mode) + "\n    LOADK 3 #" + std::to_string(format) +
               "\n    CALL 0 4 1\n";
    };
    // Prints what, the brush's width and height, and its first pixel.
    auto report = [](int label, int brush, const std::string& what) {
        const std::string b = std::to_string(brush);
        return "@" + std::to_string(label) +
               "\n    GETGLOBAL 0 \"brushtorgbarray\"\n    LOADK 1 #" + b +
               "\n    CALL 0 2 2\n    GETGLOBAL 1 \"debugprint\"\n    LOADK 2 \"" + what +
               "\"\n    GETGLOBAL 3 \"getattribute\"\n    LOADK 4 #3\n    LOADK 5 #" + b +
               "\n    LOADK 6 #0\n    CALL 3 4 2\n    GETGLOBAL 4 \"getattribute\"\n    LOADK 5 #3\n    LOADK 6 #" + b +
               "\n    LOADK 7 #1\n    CALL 4 4 2\n    GETTABLE 5 0 #0\n    CALL 1 5 1\n";
    };
    return ".function main maxstack=10 source=\"@snapshot.hws\"\n"
           "@1\n"
           "    GETGLOBAL 0 \"createdisplay\"\n"
           "    LOADK 1 #2\n"
           "    NEWTABLE 2 0 5\n"
           "    SETTABLE 2 \"width\" #64\n"
           "    SETTABLE 2 \"height\" #48\n"
           "    SETTABLE 2 \"color\" #3368652\n"
           "    SETTABLE 2 \"x\" #0\n"
           "    SETTABLE 2 \"y\" #0\n"
           "    CALL 0 3 1\n"
           "@2\n"
           "    GETGLOBAL 0 \"opendisplay\"\n"
           "    LOADK 1 #2\n"
           "    CALL 0 2 1\n" +
           save(3, "display.png", 1, 1) + save(4, "window.png", 0, 1) + save(5, "desktop.png", 2, 1) +
           // The format left out: BMP.
           "@26\n"
           "    GETGLOBAL 0 \"savesnapshot\"\n"
           "    LOADK 1 \"" + dir + "/display.bmp\"\n"
           "    LOADK 2 #1\n"
           "    CALL 0 3 1\n" +
           "@6\n"
           "    GETGLOBAL 0 \"debugprint\"\n"
           "    LOADK 1 \"saved\"\n"
           "    CALL 0 2 1\n"
           "@20\n"
           "    GETGLOBAL 0 \"grabdesktop\"\n"
           "    LOADK 1 #10\n"
           "    NEWTABLE 2 0 4\n"
           "    SETTABLE 2 \"x\" #0\n"
           "    SETTABLE 2 \"y\" #0\n"
           "    SETTABLE 2 \"width\" #32\n"
           "    SETTABLE 2 \"height\" #16\n"
           "    CALL 0 3 1\n"
           "@21\n"
           "    GETGLOBAL 0 \"loadbrush\"\n"
           "    LOADK 1 #11\n"
           "    LOADK 2 \"" + dir + "/display.png\"\n"
           "    NEWTABLE 3 0 1\n"
           "    SETTABLE 3 \"x\" #60\n"
           "    CALL 0 4 1\n" +
           "@24\n"
           "    GETGLOBAL 0 \"grabdesktop\"\n"
           "    LOADK 1 #12\n"
           "    NEWTABLE 2 0 2\n"
           "    SETTABLE 2 \"x\" #630\n"
           "    SETTABLE 2 \"y\" #470\n"
           "    CALL 0 3 1\n" +
           report(22, 10, "grabbed") + report(23, 11, "loaded") + report(25, 12, "cut") +
           "@7\n"
           "    GETGLOBAL 0 \"savesnapshot\"\n"
           "    LOADK 1 \"" + dir + "/bad.bmp\"\n"
           "    LOADK 2 #3\n"
           "    CALL 0 3 1\n"
           "@8\n"
           "    GETGLOBAL 0 \"debugprint\"\n"
           "    LOADK 1 \"not reached\"\n"
           "    CALL 0 2 1\n"
           "    RETURN 0 1 0\n"
           ".end\n";
}

// The pixels of an image file through the player's own decoders.
struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
};
Picture LoadPicture(const std::string& file) {
    Picture p;
    tb::image::InbuiltImage* image = nullptr;
    int32_t alpha = 0;
    if (tb::image::LoadImageInbuilt({.fileName = file.c_str(), .out = &image, .width = &p.width, .height = &p.height,
            .hasAlpha = &alpha}) == 0) {
        const uint32_t* px = tb::image::GetInbuiltImagePixels(image);
        p.pixels.assign(px, px + size_t(p.width) * size_t(p.height));
    }
    tb::image::FreeInbuiltImage(image);
    return p;
}

TEST(GraphicsLibraryE2E, SnapshotsAndBrushesOfTheDisplayWindowAndDesktop) {
    tb::test::HeadlessScreen screen;
    ASSERT_TRUE(screen.ok());
    TempDir dir;
    const std::string applet = WriteApplet(dir, "snapshot", SnapshotScript(dir.path()));
    ASSERT_FALSE(applet.empty());
    RunResult r = RunProgram({TB_PLAYER, "-QUIET", "-DEBUGDEVICE", "console", applet}, {"DISPLAY=" + screen.display()});
    EXPECT_THAT(r.out, HasSubstr("saved\n")) << r.err;
    // The desktop grab and a part of the saved picture as brushes: their
    // sizes and first pixels (0xFF3366CC).
    EXPECT_THAT(r.out, HasSubstr("grabbed 32 16 4281558732\n"));
    EXPECT_THAT(r.out, HasSubstr("loaded 4 48 4281558732\n"));
    // A grab from near the corner is cut at the monitor's edges.
    EXPECT_THAT(r.out, HasSubstr("cut 10 10 "));
    EXPECT_THAT(r.out, HasSubstr("Error: " + tb::kernel::ErrorText(tb::ERR_WRONGUSAGE))) << r.err;
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("not reached")));

    for (const char* name : {"display.png", "window.png", "display.bmp"}) {
        SCOPED_TRACE(name);
        const Picture p = LoadPicture(dir.file(name));
        ASSERT_EQ(p.width, 64);
        ASSERT_EQ(p.height, 48);
        for (uint32_t px : {p.pixels.front(), p.pixels[size_t(24 * 64 + 32)], p.pixels.back()})
            EXPECT_EQ(px & 0xFFFFFF, 0x3366CCu);
    }
    // The whole screen of the server, the window at its top left.
    const Picture desktop = LoadPicture(dir.file("desktop.png"));
    ASSERT_EQ(desktop.width, 640);
    ASSERT_EQ(desktop.height, 480);
    EXPECT_EQ(desktop.pixels[size_t(10 * 640 + 10)] & 0xFFFFFF, 0x3366CCu);
}

}  // namespace
