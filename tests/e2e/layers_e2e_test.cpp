// The layers library as scripts see it from the player.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_helpers.h"
#include "support/test_support.h"

namespace {

using tb::test::RunResult;
using tb::test::TempDir;
using tb::test::e2e::BuildScriptApplet;
using tb::test::e2e::ReadRgb;
using tb::test::e2e::RgbImage;
using tb::test::e2e::RunPlayerWithConsole;
using tb::test::e2e::RunTestPlayerWithConsole;
using tb::test::e2e::WriteApplet;

// The script runs in the test player, which is given no display name, so this test sets up no
// headless screen. The refusal is checked twice, by its text and by its number.
TEST(LayersE2E, LayerCommandsRefuseWhileLayersAreOff) {
    TempDir dir;
    const std::string applet = BuildScriptApplet(dir, "layers_off");
    ASSERT_FALSE(applet.empty());
    RunResult r = RunTestPlayerWithConsole(applet);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // Searching for the text, not comparing the whole output, lets the script print other lines
    // around it.
    EXPECT_NE(r.out.find("This function requires enabled layers!\n"), std::string::npos) << r.out;
    // ERR_NOLAYERS is 1078.
    EXPECT_NE(r.out.find("\n1078\n"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// A small layer stack made by a script on a display with layers on: brushes
// shown as layers (one half transparent, one named), one removed by name and
// one undone; the display is saved with SaveSnapshot and read back pixel by
// pixel.
const char* const kStackScript = R"(
.function main maxstack=12 source="@stack.tbs"
    GETGLOBAL 0 "createdisplay"
    LOADK 1 #2
    NEWTABLE 2 0 0
    SETTABLE 2 "width" #32
    SETTABLE 2 "height" #24
    SETTABLE 2 "color" #65280
    SETTABLE 2 "layers" #1
    SETTABLE 2 "title" "Layer stack"
    CALL 0 3 1
    GETGLOBAL 0 "opendisplay"
    LOADK 1 #2
    CALL 0 2 1
    GETGLOBAL 0 "selectdisplay"
    LOADK 1 #2
    CALL 0 2 1
    GETGLOBAL 0 "createbrush"
    LOADK 1 #1
    LOADK 2 #8
    LOADK 3 #8
    LOADK 4 #16711680
    CALL 0 5 1
    GETGLOBAL 0 "createbrush"
    LOADK 1 #2
    LOADK 2 #8
    LOADK 3 #8
    LOADK 4 #255
    CALL 0 5 1
    GETGLOBAL 0 "displaybrush"
    LOADK 1 #1
    LOADK 2 #2
    LOADK 3 #2
    CALL 0 4 1
    GETGLOBAL 0 "displaybrush"
    LOADK 1 #2
    LOADK 2 #6
    LOADK 3 #6
    CALL 0 4 1
    GETGLOBAL 0 "displaybrush"
    LOADK 1 #1
    LOADK 2 #20
    LOADK 3 #2
    NEWTABLE 4 0 0
    SETTABLE 4 "transparency" #128
    CALL 0 5 1
    GETGLOBAL 0 "displaybrush"
    LOADK 1 #2
    LOADK 2 #20
    LOADK 3 #14
    NEWTABLE 4 0 0
    SETTABLE 4 "name" "gone"
    CALL 0 5 1
    GETGLOBAL 0 "displaybrush"
    LOADK 1 #1
    LOADK 2 #10
    LOADK 3 #14
    CALL 0 4 1
    GETGLOBAL 0 "removelayer"
    LOADK 1 "gone"
    CALL 0 2 1
    GETGLOBAL 0 "undo"
    LOADK 1 #3
    LOADK 2 #1
    CALL 0 3 1
    GETGLOBAL 0 "savesnapshot"
    LOADK 1 "@SNAP@"
    LOADK 2 #1
    CALL 0 3 1
    GETGLOBAL 0 "debugprint"
    LOADK 1 "saved"
    CALL 0 2 1
    RETURN 0 1 0
.end
)";

// The script saves its display to a file that is read back here, so the check covers the composed
// picture and not just the layer list. Five brushes are shown; the one named "gone" at (20, 14) is
// removed and the last, at (10, 14), is undone, which leaves three squares on green.
TEST(LayersE2E, LayerStackComposesRemovesAndUndoes) {
    tb::test::HeadlessScreen screen("640x480x24");
    ASSERT_TRUE(screen.ok());
    TempDir dir;
    const std::string snap = dir.file("snap.bmp");
    std::string script = kStackScript;
    // The path must go in before the script is assembled. 6 is the length of the marker; if the
    // marker were gone from the script, find would return npos and replace would throw
    // std::out_of_range.
    script.replace(script.find("@SNAP@"), 6, snap);
    const std::string applet = WriteApplet(dir, "stack", script);
    ASSERT_FALSE(applet.empty());
    RunResult r = RunPlayerWithConsole(applet, screen.display());
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // "saved" is printed after the snapshot command, so finding it shows that the script got past
    // that step before the file is read.
    ASSERT_NE(r.out.find("saved"), std::string::npos) << r.out << r.err;
    // 32 has to match the width the script gives its display, and the size check below (32 * 24 *
    // 3 = 2304 bytes) must hold before any pixel is looked up.
    const RgbImage pixels = ReadRgb(snap, 32);
    ASSERT_TRUE(pixels.read);
    ASSERT_EQ(pixels.rgb.size(), size_t(32 * 24 * 3));
    auto at = [&](int x, int y) { return pixels.at(x, y); };
    // The brushes are 8 x 8 and the right and bottom edges are exclusive: a square at (2, 2)
    // covers 2 to 9 on both axes.
    auto inside = [](int x, int y, int l, int t) { return x >= l && y >= t && x < l + 8 && y < t + 8; };
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 32; ++x) {
            if (inside(x, y, 20, 2)) continue;  // the half-transparent layer, checked below
            // The later test wins, as the later layer does: (7, 7) lies in both squares and must
            // be blue. The places of the removed and the undone layer get no case of their own, so
            // anything left there fails against green.
            uint32_t want = 0x00FF00;
            if (inside(x, y, 2, 2)) want = 0xFF0000;
            if (inside(x, y, 6, 6)) want = 0x0000FF;
            EXPECT_EQ(at(x, y), want) << x << "," << y;
        }
    }
    // Red at level 127 over green.
    const uint32_t mixed = at(24, 5);
    EXPECT_NEAR(int(mixed >> 16), 127, 3);
    // The shift binds tighter than the mask, so this is the green byte: 255 * (255 - 127) / 255 =
    // 128.
    EXPECT_NEAR(int(mixed >> 8 & 0xFF), 128, 3);
    EXPECT_EQ(int(mixed & 0xFF), 0);
    // Opposite corners of the 8 x 8 square at (20, 2) must match, so the blend reaches its edges
    // evenly.
    EXPECT_EQ(at(20, 2), at(27, 9));
}


// Layers through display tags: a brush turned by a quarter, one with a
// white border and one scaled to twice its size.
const char* const kStyledScript = R"(
.function main maxstack=12 source="@styled.tbs"
    GETGLOBAL 0 "createdisplay"
    LOADK 1 #2
    NEWTABLE 2 0 0
    SETTABLE 2 "width" #40
    SETTABLE 2 "height" #30
    SETTABLE 2 "color" #65280
    SETTABLE 2 "layers" #1
    CALL 0 3 1
    GETGLOBAL 0 "opendisplay"
    LOADK 1 #2
    CALL 0 2 1
    GETGLOBAL 0 "selectdisplay"
    LOADK 1 #2
    CALL 0 2 1
    GETGLOBAL 0 "createbrush"
    LOADK 1 #1
    LOADK 2 #8
    LOADK 3 #4
    LOADK 4 #16711680
    CALL 0 5 1
    GETGLOBAL 0 "createbrush"
    LOADK 1 #2
    LOADK 2 #4
    LOADK 3 #4
    LOADK 4 #255
    CALL 0 5 1
    GETGLOBAL 0 "displaybrush"
    LOADK 1 #1
    LOADK 2 #8
    LOADK 3 #8
    NEWTABLE 4 0 0
    SETTABLE 4 "rotate" #90
    SETTABLE 4 "anchorx" #0.5
    SETTABLE 4 "anchory" #0.5
    CALL 0 5 1
    GETGLOBAL 0 "displaybrush"
    LOADK 1 #2
    LOADK 2 #20
    LOADK 3 #4
    NEWTABLE 4 0 0
    SETTABLE 4 "border" #1
    SETTABLE 4 "bordercolor" #16777215
    SETTABLE 4 "bordersize" #1
    CALL 0 5 1
    GETGLOBAL 0 "displaybrush"
    LOADK 1 #2
    LOADK 2 #20
    LOADK 3 #16
    NEWTABLE 4 0 0
    SETTABLE 4 "scalex" #2
    SETTABLE 4 "scaley" #2
    CALL 0 5 1
    GETGLOBAL 0 "savesnapshot"
    LOADK 1 "@SNAP@"
    LOADK 2 #1
    CALL 0 3 1
    GETGLOBAL 0 "debugprint"
    LOADK 1 "saved"
    CALL 0 2 1
    RETURN 0 1 0
.end
)";

// Each layer is found by its colour within a region holding no other layer of that colour. The two
// blue ones are split at row 12: the bordered brush ends at row 7 and the scaled one starts at row
// 16.
TEST(LayersE2E, TurnedBorderedAndScaledLayers) {
    tb::test::HeadlessScreen screen("640x480x24");
    ASSERT_TRUE(screen.ok());
    TempDir dir;
    const std::string snap = dir.file("snap.bmp");
    std::string script = kStyledScript;
    script.replace(script.find("@SNAP@"), 6, snap);
    const std::string applet = WriteApplet(dir, "styled", script);
    ASSERT_FALSE(applet.empty());
    RunResult r = RunPlayerWithConsole(applet, screen.display());
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_NE(r.out.find("saved"), std::string::npos) << r.out << r.err;
    const RgbImage pixels = ReadRgb(snap, 40);
    ASSERT_TRUE(pixels.read);
    ASSERT_EQ(pixels.rgb.size(), size_t(40 * 30 * 3));
    auto at = [&](int x, int y) { return pixels.at(x, y); };
    // The bounding box of one colour inside a region.
    auto box = [&](uint32_t colour, int x0, int y0, int x1, int y1) {
        // The corners start reversed so that the first match sets them all. With no match the
        // sizes come out negative and the count 0, which fails the comparisons below.
        int a = x1, b = y1, c = -1, d = -1, n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (at(x, y) == colour) {
                    a = std::min(a, x), b = std::min(b, y);
                    c = std::max(c, x), d = std::max(d, y);
                    ++n;
                }
        // The result is left, top, width, height and pixel count; a count equal to width times
        // height means the box is solid.
        return std::vector<int>{a, b, c - a + 1, d - b + 1, n};
    };
    // 8 x 4 turned by a quarter about its centre (8, 8): 4 x 8, solid (the
    // transform's rounding may place it a pixel off).
    const std::vector<int> turned = box(0xFF0000, 0, 0, 16, 30);
    // Half of the turned size on each side of the centre gives the corner: 8 - 4 / 2 = 6 across
    // and 8 - 8 / 2 = 4 down.
    EXPECT_NEAR(turned[0], 6, 1);
    EXPECT_NEAR(turned[1], 4, 1);
    EXPECT_EQ(turned[2], 4);
    EXPECT_EQ(turned[3], 8);
    EXPECT_EQ(turned[4], 32);
    // The bordered brush: blue 4 x 4 in a one-pixel white ring.
    EXPECT_EQ(box(0x0000FF, 16, 0, 40, 12), (std::vector<int>{20, 4, 4, 4, 16}));
    // The ring lies outside the brush, so it starts at (19, 3), one pixel before the layer's
    // position, and has 6 * 6 - 4 * 4 = 20 pixels.
    EXPECT_EQ(box(0xFFFFFF, 16, 0, 40, 12), (std::vector<int>{19, 3, 6, 6, 20}));
    // Twice the size.
    EXPECT_EQ(box(0x0000FF, 16, 12, 40, 30), (std::vector<int>{20, 16, 8, 8, 64}));
    EXPECT_EQ(at(0, 0), 0x00FF00u);
}

}  // namespace
