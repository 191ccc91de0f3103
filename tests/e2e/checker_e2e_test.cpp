// Script-level checks of the graphics, display, picture and layer commands:
// each case file under checker/ holds small scripts with the output they
// must print (results, error codes and texts) and pixels that the pictures
// they save must hold. applet_cases.py turns a case into assembler source;
// every case runs as its own applet in the real player, on the headless
// window back-end with a screen of the size and depth given (two case files
// that use the window system itself on Xvfb).
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_helpers.h"
#include "support/test_support.h"

namespace {

using tb::test::e2e::AssembleApplet;
using tb::test::e2e::RunPlayerWithConsole;

using tb::test::ReadFile;
using tb::test::RunProgram;
using tb::test::RunResult;
using tb::test::TempDir;

struct Case {
    std::string file, name;
    std::vector<std::string> pixels;  // "FILE X Y"
    std::vector<std::string> expected;
};

std::vector<Case> ReadManifest(const std::string& path) {
    std::vector<Case> cases;
    std::istringstream in(ReadFile(path));
    std::string line;
    while (std::getline(in, line)) {
        const size_t sp = line.find(' ');
        const std::string kind = line.substr(0, sp), rest = sp == std::string::npos ? "" : line.substr(sp + 1);
        if (kind == "case") {
            const size_t s = rest.find(' ');
            cases.push_back({rest.substr(0, s), rest.substr(s + 1), {}, {}});
        } else if (kind == "pix" && !cases.empty()) {
            cases.back().pixels.push_back(rest);
        } else if (kind == "expect" && !cases.empty()) {
            cases.back().expected.push_back(rest);
        }
    }
    return cases;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// "pix FILE X,Y: #RRGGBB" read with ImageMagick.
std::string PixelLine(const std::string& dir, const std::string& spec) {
    std::istringstream in(spec);
    std::string file, x, y;
    in >> file >> x >> y;
    RunResult r = RunProgram({"/usr/bin/convert", dir + "/" + file, "-format",
                              "%[fx:int(255*p{" + x + "," + y + "}.r)] %[fx:int(255*p{" + x + "," + y +
                                  "}.g)] %[fx:int(255*p{" + x + "," + y + "}.b)]",
                              "info:"});
    int rr = 0, gg = 0, bb = 0;
    char colour[16] = "missing";
    if (r.exitCode == 0 && std::sscanf(r.out.c_str(), "%d %d %d", &rr, &gg, &bb) == 3)
        std::snprintf(colour, sizeof colour, "#%02X%02X%02X", rr, gg, bb);
    return "pix " + file + " " + x + "," + y + ": " + colour;
}

// Addresses printed by the player ("0x55d0c8a4e2a0", "(nil)") as "ADDR".
std::vector<std::string> MaskAddresses(std::vector<std::string> lines) {
    static const std::regex address("0x[0-9a-f]{9,}|\\(nil\\)");
    for (std::string& line : lines) line = std::regex_replace(line, address, "ADDR");
    return lines;
}

// On the headless back-end, or (x11) on an Xvfb of that screen for the case
// files that use the window system itself (its clipboard, videos drawn on
// windows).
// With openOrder ("forward" or "reverse") the cases run on the test player
// opening the plain player's libraries in that order.
void RunCaseFile(const std::string& caseFile, const std::string& screen, bool maskAddresses = false,
                 bool x11 = false, const char* openOrder = nullptr) {
    const tb::test::HeadlessScreen headless(screen);
    std::unique_ptr<tb::test::XvfbServer> server;
    if (x11) {
        TB_SKIP_WITHOUT_XVFB();
        server = std::make_unique<tb::test::XvfbServer>(screen);
        ASSERT_TRUE(server->ok());
    }
    const std::string display = server ? server->display() : headless.display();
    TempDir dir;
    RunResult r = RunProgram({"/usr/bin/python3", std::string(TB_SOURCE_DIR) + "/tests/e2e/checker/applet_cases.py",
                              std::string(TB_SOURCE_DIR) + "/tests/e2e/checker/" + caseFile, dir.path(),
                              std::string(TB_BINARY_DIR) + "/tools/tbscript/constants.txt"},
                   {}, 240);  // its ImageMagick fixtures take seconds each on a loaded machine
    ASSERT_FALSE(r.timedOut);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<Case> cases = ReadManifest(dir.file("manifest.txt"));
    ASSERT_FALSE(cases.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(caseFile + ": " + c.name);
        const std::string applet = AssembleApplet(dir, c.file, dir.file(c.file + ".tbs"));
        ASSERT_FALSE(applet.empty());
        r = openOrder ? RunProgram({TB_TESTPLAYER, "-QUIET", "-DEBUGDEVICE", "console", applet},
                                   {"DISPLAY=" + display, std::string("TB_TEST_OPEN_ORDER=") + openOrder}, 60)
                      : RunPlayerWithConsole(applet, display);
        ASSERT_FALSE(r.timedOut);
        std::vector<std::string> actual = Lines(r.out + r.err);
        if (maskAddresses) actual = MaskAddresses(std::move(actual));
        for (const std::string& p : c.pixels) actual.push_back(PixelLine(dir.path(), p));
        EXPECT_EQ(actual, c.expected);
    }
}

// What scripts see does not depend on the order the libraries open in.
TEST(CheckerE2E, LibraryOpeningOrder) {
    for (const char* order : {"forward", "reverse"}) {
        SCOPED_TRACE(order);
        RunCaseFile("library_order.cases", "800x600x24", false, false, order);
    }
}

TEST(CheckerE2E, GraphicsLibrary) { RunCaseFile("graphics.cases", "800x600x24"); }
TEST(CheckerE2E, GraphicsLibraryOn16BitScreen) { RunCaseFile("graphics16.cases", "800x600x16"); }
TEST(CheckerE2E, PointersAndClipRegions) { RunCaseFile("pointers_clips.cases", "800x600x24"); }
TEST(CheckerE2E, AttributeQueries) { RunCaseFile("attributes.cases", "800x600x24"); }
TEST(CheckerE2E, OutputRedirection) { RunCaseFile("redirection.cases", "800x600x24"); }
TEST(CheckerE2E, DisplayTags) { RunCaseFile("display_tags.cases", "800x600x24"); }
TEST(CheckerE2E, Displays) { RunCaseFile("displays.cases", "800x600x24"); }
TEST(CheckerE2E, BackgroundPictures) { RunCaseFile("bgpics.cases", "800x600x24"); }
TEST(CheckerE2E, ImageFiles) { RunCaseFile("images.cases", "800x600x24"); }
TEST(CheckerE2E, PictureLoadOptions) { RunCaseFile("picture_loads.cases", "800x600x24"); }
TEST(CheckerE2E, Layers) { RunCaseFile("layers.cases", "800x600x24"); }
TEST(CheckerE2E, Sprites) { RunCaseFile("sprites.cases", "800x600x24"); }
TEST(CheckerE2E, Moves) { RunCaseFile("moves.cases", "800x600x24"); }
TEST(CheckerE2E, LayerCollisionsAndLookup) { RunCaseFile("layers_collision.cases", "800x600x24", true); }
TEST(CheckerE2E, LayerStyles) { RunCaseFile("layers_style.cases", "800x600x24"); }
TEST(CheckerE2E, DrawnLayerStyles) { RunCaseFile("layers_style_drawn.cases", "800x600x24"); }
TEST(CheckerE2E, VectorGraphics) { RunCaseFile("vectorgraphics.cases", "800x600x24"); }
TEST(CheckerE2E, Transitions) { RunCaseFile("transitions.cases", "800x600x24"); }
TEST(CheckerE2E, Transitions2) { RunCaseFile("transitions2.cases", "800x600x24"); }
TEST(CheckerE2E, Transitions3) { RunCaseFile("transitions3.cases", "800x600x24"); }
TEST(CheckerE2E, IntervalsAndTimeouts) { RunCaseFile("intervals.cases", "800x600x24"); }
TEST(CheckerE2E, Buttons) { RunCaseFile("buttons.cases", "800x600x24"); }
TEST(CheckerE2E, Network) { RunCaseFile("network.cases", "800x600x24"); }
TEST(CheckerE2E, DosLibrary) { RunCaseFile("dos.cases", "800x600x24"); }
TEST(CheckerE2E, Strings) { RunCaseFile("strings.cases", "800x600x24"); }
TEST(CheckerE2E, Math) { RunCaseFile("math.cases", "800x600x24"); }
TEST(CheckerE2E, MemBlocks) { RunCaseFile("memblock.cases", "800x600x24"); }
TEST(CheckerE2E, DrawLibrary) { RunCaseFile("draw.cases", "800x600x24"); }
TEST(CheckerE2E, DrawLayers) { RunCaseFile("draw_layers.cases", "800x600x24"); }
TEST(CheckerE2E, ClsShowsTheBackground) { RunCaseFile("cls.cases", "800x600x24"); }
// The same through the X server: frames presented from shared memory.
TEST(CheckerE2E, ClsShowsTheBackgroundOnX11) { RunCaseFile("cls.cases", "800x600x24", false, true); }
TEST(CheckerE2E, Text) { RunCaseFile("text.cases", "800x600x24"); }
TEST(CheckerE2E, TextTransforms) { RunCaseFile("text_transform.cases", "800x600x24"); }
TEST(CheckerE2E, SystemLibrary) { RunCaseFile("system.cases", "800x600x24", false, true); }
TEST(CheckerE2E, Anims) { RunCaseFile("anim.cases", "800x600x24"); }
TEST(CheckerE2E, AnimPlayback) { RunCaseFile("anim_play.cases", "800x600x24"); }
TEST(CheckerE2E, HostileSizes) { RunCaseFile("limits.cases", "800x600x24"); }
TEST(CheckerE2E, Video) { RunCaseFile("video.cases", "800x600x24", false, true); }

}  // namespace
