// Layer order, visibility and moves through the player: brushes shown as
// layers on a display whose layers were switched on by script, re-stacked,
// hidden, shown and moved; the composed pixels are read back from
// snapshots. Then the errors of the layer commands with their texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_helpers.h"
#include "support/test_support.h"

namespace {

using tb::test::RunResult;
using tb::test::TempDir;
using tb::test::e2e::ReadRgb;
using tb::test::e2e::RgbImage;
using tb::test::e2e::RunPlayerWithConsole;
using tb::test::e2e::WriteApplet;

// One script call: arguments are assembler constants ("#5", "\"w\"").
std::string Call(const std::string& name, const std::vector<std::string>& args) {
    std::string s = "    GETGLOBAL 0 \"" + name + "\"\n";
    for (size_t i = 0; i < args.size(); ++i) s += "    LOADK " + std::to_string(i + 1) + " " + args[i] + "\n";
    return s + "    CALL 0 " + std::to_string(args.size() + 1) + " 1\n";
}

// A brush shown at (x, y) as a layer named `name`.
std::string ShowNamed(int brush, int x, int y, const std::string& name) {
    return "    GETGLOBAL 0 \"displaybrush\"\n    LOADK 1 #" + std::to_string(brush) + "\n    LOADK 2 #" +
           std::to_string(x) + "\n    LOADK 3 #" + std::to_string(y) +
           "\n    NEWTABLE 4 0 0\n    SETTABLE 4 \"name\" \"" + name + "\"\n    CALL 0 5 1\n";
}

// Prints the text of the last error.
const char* const kPrintError =
    "    GETGLOBAL 0 \"debugprint\"\n    GETGLOBAL 1 \"geterrorname\"\n    GETGLOBAL 2 \"getlasterror\"\n"
    "    CALL 2 1 2\n    CALL 1 2 2\n    CALL 0 2 1\n";

constexpr uint32_t kGreen = 0x00FF00, kRed = 0xFF0000, kBlue = 0x0000FF, kWhite = 0xFFFFFF,
                   kYellow = 0xFFFF00;

TEST(LayerOrderE2E, RestackHideShowAndMoveChangeTheComposedPicture) {
    tb::test::HeadlessScreen screen("640x480x24");
    ASSERT_TRUE(screen.ok());
    TempDir dir;
    const std::string snap1 = dir.file("order.bmp"), snap2 = dir.file("moved.bmp");
    std::string s = ".function main maxstack=12 source=\"@order.tbs\"\n";
    s += "    GETGLOBAL 0 \"createdisplay\"\n    LOADK 1 #2\n    NEWTABLE 2 0 0\n"
         "    SETTABLE 2 \"width\" #32\n    SETTABLE 2 \"height\" #24\n    SETTABLE 2 \"color\" #65280\n"
         "    CALL 0 3 1\n";
    s += Call("opendisplay", {"#2"}) + Call("selectdisplay", {"#2"}) + Call("enablelayers", {});
    s += Call("createbrush", {"#1", "#8", "#8", "#16711680"}) + Call("createbrush", {"#2", "#8", "#8", "#255"}) +
         Call("createbrush", {"#3", "#8", "#8", "#16777215"}) +
         Call("createbrush", {"#4", "#8", "#8", "#16776960"});
    // Red at x 0..7, blue at 4..11, white at 8..15 (rows 0..7): the pixel at
    // x 5 shows the upper of red and blue, the one at x 9 the upper of blue
    // and white.
    s += ShowNamed(1, 0, 0, "r") + ShowNamed(2, 4, 0, "b") + ShowNamed(3, 8, 0, "w");
    s += Call("setlayerzpos", {"#3", "#1"});  // W R B
    s += Call("layertofront", {"\"r\""});     // W B R (swaps with the top)
    s += Call("swaplayers", {"#1", "#2"});    // B W R
    s += Call("layertoback", {"#1"});         // already at the bottom
    s += Call("savesnapshot", {"\"" + snap1 + "\"", "#1"});
    s += Call("hidelayer", {"\"r\"", "#5"});
    s += Call("translatelayer", {"\"w\"", "#0", "#12"});
    s += Call("translatelayer", {"\"b\"", "#100000", "#100000"});
    s += Call("showlayer", {"\"r\"", "#20", "#16"});
    // Yellow at the bottom under white, and on top over red.
    s += Call("insertlayer", {"#1", "#3", "#4", "#12", "#16"});
    s += Call("insertlayer", {"#99", "#3", "#4", "#18", "#14"});
    s += Call("insertlayer", {"#0", "#3", "#4", "#0", "#16", "#1"});  // hidden
    s += Call("savesnapshot", {"\"" + snap2 + "\"", "#1"});
    s += Call("debugprint", {"\"saved\""});
    s += "    RETURN 0 1 0\n.end\n";

    const std::string applet = WriteApplet(dir, "order", s);
    ASSERT_FALSE(applet.empty());
    RunResult r = RunPlayerWithConsole(applet, screen.display());
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_NE(r.out.find("saved"), std::string::npos) << r.out << r.err;
    auto read = [](const std::string& file) {
        RgbImage p = ReadRgb(file, 32);
        EXPECT_EQ(p.rgb.size(), size_t(32 * 24 * 3));
        return p;
    };
    const RgbImage order = read(snap1);
    ASSERT_EQ(order.rgb.size(), size_t(32 * 24 * 3));
    EXPECT_EQ(order.at(1, 2), kRed);
    EXPECT_EQ(order.at(5, 2), kRed);    // red above blue
    EXPECT_EQ(order.at(9, 2), kWhite);  // white above blue
    EXPECT_EQ(order.at(14, 2), kWhite);
    EXPECT_EQ(order.at(20, 2), kGreen);

    const RgbImage moved = read(snap2);
    ASSERT_EQ(moved.rgb.size(), size_t(32 * 24 * 3));
    EXPECT_EQ(moved.at(1, 2), kGreen);   // red hidden there, shown elsewhere
    EXPECT_EQ(moved.at(5, 2), kBlue);
    EXPECT_EQ(moved.at(9, 2), kBlue);    // white moved down by 12
    EXPECT_EQ(moved.at(14, 2), kGreen);
    EXPECT_EQ(moved.at(9, 14), kWhite);
    EXPECT_EQ(moved.at(15, 19), kWhite);
    EXPECT_EQ(moved.at(27, 23), kRed);
    EXPECT_EQ(moved.at(21, 17), kYellow);  // inserted on top
    EXPECT_EQ(moved.at(13, 17), kWhite);   // inserted at the bottom
    EXPECT_EQ(moved.at(17, 20), kYellow);
    EXPECT_EQ(moved.at(2, 18), kGreen);    // inserted hidden
    EXPECT_EQ(moved.at(10, 11), kGreen);
}

TEST(LayerOrderE2E, ErrorsOfTheOrderCommands) {
    tb::test::HeadlessScreen screen("640x480x24");
    ASSERT_TRUE(screen.ok());
    TempDir dir;
    std::string s = ".function main maxstack=12 source=\"@errors.tbs\"\n";
    s += Call("exitonerror", {"#0"});
    s += "    GETGLOBAL 0 \"createdisplay\"\n    LOADK 1 #2\n    NEWTABLE 2 0 0\n"
         "    SETTABLE 2 \"width\" #32\n    SETTABLE 2 \"height\" #24\n    SETTABLE 2 \"layers\" #1\n"
         "    CALL 0 3 1\n";
    s += Call("opendisplay", {"#2"}) + Call("selectdisplay", {"#2"});
    s += Call("createbrush", {"#1", "#8", "#8", "#16711680"});
    s += Call("displaybrush", {"#1", "#0", "#0"}) + Call("displaybrush", {"#1", "#4", "#4"});
    const std::vector<std::string> cases = {
        Call("swaplayers", {"#2", "#2"}),
        Call("insertlayer", {"#-1", "#3", "#1", "#0", "#0"}),
        Call("insertlayer", {"#1", "#7", "#1", "#0", "#0"}),
        Call("layertoback", {"#9"}),
        Call("setlayerzpos", {"#1", "#-1"}),
        Call("translatelayer", {"#3", "#1", "#1"}),
        Call("showlayer", {"#0"}),
        Call("hidelayer", {"\"nosuch\""}),
        Call("disablelayers", {}) + Call("layertofront", {"#1"}),
        Call("enablelayers", {}) + Call("swaplayers", {"#1", "#2"}) + Call("debugprint", {"\"swapped\""}),
    };
    for (const std::string& c : cases) s += c + kPrintError;
    s += "    RETURN 0 1 0\n.end\n";
    const std::string applet = WriteApplet(dir, "errors", s);
    ASSERT_FALSE(applet.empty());
    RunResult r = RunPlayerWithConsole(applet, screen.display());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string usage = "Wrong usage/parameters for this command!\nRead the documentation!\n";
    const std::string range = "Specified layer is out of range!\n";
    const std::string want = usage + "Invalid insert position specified!\n" + usage + range + usage + range + range +
                             "Cannot find layer \"nosuch\" in current BGPic!\n"
                             "This function requires enabled layers!\n"
                             "swapped\nNo error occurred!\n";
    EXPECT_NE(r.out.find(want), std::string::npos) << r.out;
}

}  // namespace
