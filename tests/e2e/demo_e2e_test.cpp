// The bundled demo runs to its end on a display of its own, and the moments
// it saves with SaveSnapshot hold what it drew there.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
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
    {"demo-1-text.png", 2, 0, 0x10204A, "top row of the gradient"},
    {"demo-1-text.png", 29, 40, 0xFFFFFF, "stem of the title's T"},
    {"demo-1-text.png", 33, 40, 0x000000, "the title's shadow"},
    {"demo-2-shapes.png", 5, 5, 0xF4F0E8, "background"},
    {"demo-2-shapes.png", 90, 90, 0xE04040, "filled circle"},
    {"demo-2-shapes.png", 240, 80, 0x40A040, "filled ellipse"},
    {"demo-2-shapes.png", 390, 90, 0x3060C0, "turned box"},
    {"demo-2-shapes.png", 350, 250, 0xD02080, "filled vector path"},
    {"demo-3-picture.png", 5, 300, 0x202020, "background"},
    {"demo-3-picture.png", 60, 60, 0x2040C0, "square in the loaded picture"},
    {"demo-3-picture.png", 150, 90, 0xFFFFFF, "disc in the loaded picture"},
    {"demo-4-layers.png", 5, 5, 0x0C5030, "picture behind the layers"},
    {"demo-4-layers.png", 240, 280, 0xF0F0F0, "ring of that picture"},
    {"demo-4-layers.png", 70, 70, 0x2040C0, "square on the first layer"},
};

TEST(DemoE2E, RunsToItsEndAndSavesWhatItDrew) {
    tb::test::XvfbServer server("800x600x24");
    ASSERT_TRUE(server.ok());
    TempDir dir;
    const std::string demo = std::string(TB_BINARY_DIR) + "/examples/demo.tba";
    RunResult r = RunProgram({TB_PLAYER, "-QUIET", demo},
                             {"DISPLAY=" + server.display(), "TAMBERLYN_DEMO_SNAPSHOTS=" + dir.path()}, 180);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // Where no sound device opens, the demo says so and goes on.
    EXPECT_TRUE(r.out.empty() || r.out == "No sound device: the chime is skipped\n") << r.out;
    for (const Probe& p : kProbes) {
        SCOPED_TRACE(std::string(p.file) + ": " + p.what);
        const tb::test::e2e::RgbImage image = ReadRgbArea(dir.file(p.file), 480, 320);
        ASSERT_TRUE(image.read);
        char want[8], got[8];
        std::snprintf(want, sizeof want, "%06X", p.colour);
        std::snprintf(got, sizeof got, "%06X", image.at(p.x, p.y));
        EXPECT_STREQ(got, want) << "at " << p.x << "," << p.y;
    }
}

// Escape during the first scene ends the demo there, with status 0: the
// first scene's snapshot is saved, the later ones are not.
TEST(DemoE2E, EscapeEndsItEarly) {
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
    for (int i = 0; i < 600 && !std::filesystem::exists(dir.file("demo-1-text.png")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Xdo(server.display(), {"key", "Escape"});
    player.join();
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("demo-3-picture.png")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("demo-4-layers.png")));
}

}  // namespace
