// The bundled demo runs to its end on a display of its own, and the moments
// it saves with SaveSnapshot hold what it drew there.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "e2e_helpers.h"
#include "support/test_support.h"

namespace {

using tb::test::e2e::ReadRgbArea;
using tb::test::e2e::Xdo;

using tb::test::RunProgram;
using tb::test::RunResult;
using tb::test::TempDir;

struct Probe {
    const char* file;
    int x, y;
    uint32_t colour;
    const char* what;
};

// Points inside solid areas of each scene (examples/demo.script and the
// pictures examples/CMakeLists.txt makes).
const Probe kProbes[] = {
    {"demo-1-title.png", 240, 170, 0xFFE8A0, "the sun of the sunset picture"},
    {"demo-1-title.png", 5, 300, 0x180818, "the nearest hills of the sunset"},
    {"demo-2-video.png", 78, 120, 0xFFFFFF, "left border of the video layer"},
    {"demo-2-video.png", 200, 34, 0xFFFFFF, "top border of the video layer"},
    {"demo-2-video.png", 5, 310, 0x3C8030, "the meadow's nearer hill"},
    {"demo-3-shapes.png", 90, 110, 0xE04040, "filled circle"},
    {"demo-3-shapes.png", 230, 100, 0x40C060, "filled ellipse"},
    {"demo-3-shapes.png", 390, 230, 0xF03070, "filled vector path, moved"},
    {"demo-3-shapes.png", 2, 0, 0x10204A, "top row of the gradient"},
    {"demo-5-end.png", 96, 119, 0xFFFFFF, "the T of the closing text"},
    {"demo-5-end.png", 5, 300, 0x180818, "the sunset again"},
};

// The largest difference of one colour channel.
int ChannelDistance(uint32_t a, uint32_t b) {
    int most = 0;
    for (int shift = 0; shift <= 16; shift += 8)
        most = std::max(most, std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)));
    return most;
}

tb::test::e2e::RgbImage Snapshot(const TempDir& dir, const char* file) {
    return ReadRgbArea(dir.file(file), 480, 320);
}

std::string Hex(uint32_t colour) {
    char text[8];
    std::snprintf(text, sizeof text, "%06X", colour);
    return text;
}

TEST(DemoE2E, RunsToItsEndAndSavesWhatItDrew) {
    tb::test::HeadlessScreen screen("800x600x24");
    ASSERT_TRUE(screen.ok());
    TempDir dir;
    // The applet carries its media: it runs from a folder of its own.
    const std::string demo = dir.file("demo.tba");
    std::filesystem::copy_file(std::string(TB_BINARY_DIR) + "/examples/demo.tba", demo);
    RunResult r = RunProgram({TB_PLAYER, "-QUIET", demo},
                             {"DISPLAY=" + screen.display(), "TAMBERLYN_DEMO_SNAPSHOTS=" + dir.path()}, 180);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // Where no sound device opens, the demo says so and goes on; any other
    // line would be an error.
    EXPECT_TRUE(r.out.empty() || r.out == "No sound device: the music is skipped\n") << r.out;
    for (const Probe& p : kProbes) {
        SCOPED_TRACE(std::string(p.file) + ": " + p.what);
        const tb::test::e2e::RgbImage image = Snapshot(dir, p.file);
        ASSERT_TRUE(image.read);
        EXPECT_EQ(Hex(image.at(p.x, p.y)), Hex(p.colour)) << "at " << p.x << "," << p.y;
    }
    // Inside the video layer: colours of a CDXL palette (4 bits a component,
    // each c x 17), so a frame of the video shows there.
    const tb::test::e2e::RgbImage video = Snapshot(dir, "demo-2-video.png");
    ASSERT_TRUE(video.read);
    for (const auto& [x, y] : {std::pair{100, 60}, std::pair{240, 136}, std::pair{380, 200}}) {
        const uint32_t c = video.at(x, y);
        EXPECT_TRUE((c >> 16) % 17 == 0 && ((c >> 8) & 255) % 17 == 0 && (c & 255) % 17 == 0)
            << Hex(c) << " at " << x << "," << y;
    }
    // The video is made at the size it is shown: neighbouring columns
    // differ as often at even as at odd offsets (a frame shown at twice its
    // size is made of pixel pairs, and one of the two counts would be 0).
    int differ[2] = {0, 0};
    for (int y = 50; y < 220; ++y)
        for (int x = 100; x < 380; ++x) differ[x % 2] += video.at(x, y) != video.at(x + 1, y);
    EXPECT_GT(std::min(differ[0], differ[1]), 1000) << differ[0] << " and " << differ[1];
    // The heart moves to where it is seen whole, inside the window, and the
    // yellow line is drawn 4 pixels thick (a column crosses it in 4 or 5).
    const tb::test::e2e::RgbImage shapes = Snapshot(dir, "demo-3-shapes.png");
    ASSERT_TRUE(shapes.read);
    int heartLeft = 480, heartRight = -1;
    for (int y = 140; y < 320; ++y)
        for (int x = 0; x < 480; ++x)
            if (ChannelDistance(shapes.at(x, y), 0xF03070) <= 8) {
                heartLeft = std::min(heartLeft, x);
                heartRight = std::max(heartRight, x);
            }
    EXPECT_GT(heartRight - heartLeft, 190) << heartLeft << " to " << heartRight;
    EXPECT_LT(heartRight, 470) << heartLeft << " to " << heartRight;
    for (int x : {60, 100, 200}) {
        int yellow = 0;
        for (int y = 170; y < 320; ++y) yellow += ChannelDistance(shapes.at(x, y), 0xFFD040) <= 24;
        EXPECT_GE(yellow, 3) << "in column " << x;
    }
    // The star turns on its transparent square over the map and the photos:
    // after the anim has played, its layer holds the last frame alone, with
    // no black square and no earlier frames around it.
    const tb::test::e2e::RgbImage star = Snapshot(dir, "demo-4-star.png");
    ASSERT_TRUE(star.read);
    int starPixels = 0, black = 0;
    for (int y = 128; y < 192; ++y)
        for (int x = 208; x < 272; ++x) {
            starPixels += ChannelDistance(star.at(x, y), 0xF0D020) <= 40;
            black += ChannelDistance(star.at(x, y), 0x000000) < 12;
        }
    EXPECT_EQ(black, 0);
    EXPECT_GT(starPixels, 600);
    // On a circle through the points, one star covers about a quarter (its
    // fill or outline); the twelve turned stars piled up cover nearly all.
    int onCircle = 0;
    for (int degree = 0; degree < 360; ++degree) {
        const double a = degree * 3.14159265358979 / 180;
        const uint32_t c = star.at(240 + int(std::lround(22 * std::cos(a))), 160 + int(std::lround(22 * std::sin(a))));
        onCircle += ChannelDistance(c, 0xF0D020) <= 40 || ChannelDistance(c, 0x806000) <= 48;
    }
    EXPECT_LT(onCircle, 180);
    // The closing line is drawn anti-aliased: the edges of its light grey
    // letters on the dark hills are shades between the two.
    const tb::test::e2e::RgbImage end = Snapshot(dir, "demo-5-end.png");
    ASSERT_TRUE(end.read);
    int shades = 0;
    for (int y = 288; y < 308; ++y)
        for (int x = 0; x < 480; ++x)
            shades += ChannelDistance(end.at(x, y), 0x180818) > 40 && ChannelDistance(end.at(x, y), 0xE0E0E0) > 40;
    EXPECT_GT(shades, 100);
    // The map picture shows where no layer is (loading may round a channel
    // by one), and the styled photo layers cover it elsewhere.
    const tb::test::e2e::RgbImage layers = Snapshot(dir, "demo-4-layers.png");
    const tb::test::e2e::RgbImage map =
        ReadRgbArea(std::string(TB_BINARY_DIR) + "/examples/demo-media/island.png", 480, 320);
    ASSERT_TRUE(layers.read && map.read);
    for (const auto& [x, y, covered] : {std::tuple{460, 10, false}, std::tuple{5, 5, false},
                                        std::tuple{130, 100, true}, std::tuple{350, 215, true}}) {
        EXPECT_EQ(ChannelDistance(layers.at(x, y), map.at(x, y)) > 24, covered)
            << Hex(layers.at(x, y)) << " against the map's " << Hex(map.at(x, y)) << " at " << x << "," << y;
    }
}

// A run-time error in the demo names the script's file and line: the demo
// applet carries an include record made from its chunk. SNAPWINDOW saved
// into a folder that does not exist fails on the first snapshot line.
TEST(DemoE2E, ErrorsNameTheScriptLine) {
    tb::test::HeadlessScreen screen("800x600x24");
    ASSERT_TRUE(screen.ok());
    TempDir dir;
    const std::string demo = std::string(TB_BINARY_DIR) + "/examples/demo.tba";
    // Without GTK the final error comes as the console requester's text.
    RunResult r = RunProgram({TB_PLAYER, "-QUIET", demo},
                             {"DISPLAY=" + screen.display(), "TAMBERLYN_DEMO_SNAPSHOTS=" + dir.file("missing/dir"),
                              tb::test::e2e::WithoutGtk(dir)},
                             180);
    ASSERT_FALSE(r.timedOut);
    std::istringstream source(tb::test::ReadFile(std::string(TB_SOURCE_DIR) + "/examples/demo.script"));
    int line = 0;
    std::string text;
    for (int at = 1; std::getline(source, text); ++at)
        if (text.find("SaveSnapshot(") != std::string::npos && text.find("/demo-1-title.png") != std::string::npos) {
            line = at;
            break;
        }
    ASSERT_GT(line, 0);
    EXPECT_NE((r.out + r.err).find("File: demo.script (current line: " + std::to_string(line) + " "), std::string::npos)
        << r.out << r.err;
}

// Escape during the first scene ends the demo there, with status 0: the
// first scene's snapshot is saved, the later ones are not.
TEST(DemoE2E, EscapeEndsItEarly) {
    TB_SKIP_WITHOUT_XVFB();
    tb::test::XvfbServer server("800x600x24");
    ASSERT_TRUE(server.ok());
    TempDir dir;
    const std::string demo = std::string(TB_BINARY_DIR) + "/examples/demo.tba";
    RunResult r;
    std::thread player([&] {
        r = RunProgram({TB_PLAYER, "-QUIET", demo},
                       {"DISPLAY=" + server.display(), "TAMBERLYN_DEMO_SNAPSHOTS=" + dir.path()}, 180);
    });
    const std::string found = Xdo(server.display(), {"search", "--sync", "--name", "Tamberlyn demo"});
    const std::string window = found.substr(0, found.find('\n'));
    Xdo(server.display(), {"windowfocus", "--sync", window});
    // The first snapshot is saved once the script has turned Escape on.
    for (int i = 0; i < 600 && !std::filesystem::exists(dir.file("demo-1-title.png")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Xdo(server.display(), {"key", "Escape"});
    player.join();
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("demo-3-shapes.png")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("demo-4-layers.png")));
}

}  // namespace
