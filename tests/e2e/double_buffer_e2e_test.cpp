// Double buffering as scripts see it from the player: drawing goes to the
// back buffer, the window changes only at Flip, and only what was drawn is
// copied to the front.
#include <gtest/gtest.h>

#include <string>

#include "e2e_helpers.h"
#include "support/test_support.h"

namespace {

using tb::test::RunResult;
using tb::test::TempDir;
using tb::test::e2e::ReadRgbArea;
using tb::test::e2e::RgbImage;
using tb::test::e2e::RunPlayerWithConsole;
using tb::test::e2e::WriteApplet;

// A 32x24 green display, a red and a blue 8x8 brush; double buffering asks
// for hardware, which without a capable adapter is done in software. Snapshots: @A window
// after drawing into the back buffer, @B the back buffer itself, @C window
// after Flip, @D window after a SelectBrush / EndSelect round and a second
// Flip, @E window after EndDoubleBuffer. Then the errors of the commands.
const char* const kScript = R"(
.function main maxstack=12 source="@db.tbs"
    GETGLOBAL 0 "createdisplay"
    LOADK 1 #2
    NEWTABLE 2 0 0
    SETTABLE 2 "width" #32
    SETTABLE 2 "height" #24
    SETTABLE 2 "color" #65280
    SETTABLE 2 "title" "Double buffer"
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
    GETGLOBAL 0 "begindoublebuffer"
    LOADK 1 #1
    CALL 0 2 1
    GETGLOBAL 0 "displaybrush"
    LOADK 1 #1
    LOADK 2 #4
    LOADK 3 #4
    CALL 0 4 1
    GETGLOBAL 0 "savesnapshot"
    LOADK 1 "@A"
    LOADK 2 #0
    CALL 0 3 1
    GETGLOBAL 0 "savesnapshot"
    LOADK 1 "@B"
    LOADK 2 #1
    CALL 0 3 1
    GETGLOBAL 0 "flip"
    CALL 0 1 1
    GETGLOBAL 0 "savesnapshot"
    LOADK 1 "@C"
    LOADK 2 #0
    CALL 0 3 1
    GETGLOBAL 0 "selectbrush"
    LOADK 1 #2
    CALL 0 2 1
    GETGLOBAL 0 "displaybrush"
    LOADK 1 #1
    LOADK 2 #0
    LOADK 3 #0
    CALL 0 4 1
    GETGLOBAL 0 "endselect"
    CALL 0 1 1
    GETGLOBAL 0 "displaybrush"
    LOADK 1 #2
    LOADK 2 #20
    LOADK 3 #12
    CALL 0 4 1
    GETGLOBAL 0 "flip"
    LOADK 1 #1
    CALL 0 2 1
    GETGLOBAL 0 "savesnapshot"
    LOADK 1 "@D"
    LOADK 2 #0
    CALL 0 3 1
    GETGLOBAL 0 "displaybrush"
    LOADK 1 #1
    LOADK 2 #12
    LOADK 3 #14
    CALL 0 4 1
    GETGLOBAL 0 "enddoublebuffer"
    CALL 0 1 1
    GETGLOBAL 0 "savesnapshot"
    LOADK 1 "@E"
    LOADK 2 #1
    CALL 0 3 1
    GETGLOBAL 0 "debugprint"
    LOADK 1 "saved"
    CALL 0 2 1
    GETGLOBAL 0 "exitonerror"
    LOADBOOL 1 0 0
    CALL 0 2 1
    GETGLOBAL 0 "enddoublebuffer"
    CALL 0 1 1
    GETGLOBAL 0 "debugprint"
    GETGLOBAL 1 "getlasterror"
    CALL 1 1 2
    CALL 0 2 1
    GETGLOBAL 0 "flip"
    CALL 0 1 1
    GETGLOBAL 0 "debugprint"
    GETGLOBAL 1 "getlasterror"
    CALL 1 1 2
    CALL 0 2 1
    GETGLOBAL 0 "begindoublebuffer"
    CALL 0 1 1
    GETGLOBAL 0 "begindoublebuffer"
    LOADK 1 #1
    CALL 0 2 1
    GETGLOBAL 0 "debugprint"
    GETGLOBAL 1 "getlasterror"
    CALL 1 1 2
    CALL 0 2 1
    RETURN 0 1 0
.end
)";

RgbImage Read(const std::string& file) { return ReadRgbArea(file, 32, 24); }

bool In(int x, int y, int l, int t) { return x >= l && y >= t && x < l + 8 && y < t + 8; }

TEST(DoubleBufferE2E, DrawsIntoBackBufferAndFlipShowsIt) {
    tb::test::HeadlessScreen screen("640x480x24");
    ASSERT_TRUE(screen.ok());
    TempDir dir;
    std::string script = kScript;
    for (const char* tag : {"A", "B", "C", "D", "E"}) {
        const std::string key = std::string("@") + tag + "\"";
        script.replace(script.find(key), key.size(), dir.file(std::string(tag) + ".bmp") + "\"");
    }
    const std::string applet = WriteApplet(dir, "db", script);
    ASSERT_FALSE(applet.empty());
    RunResult r = RunPlayerWithConsole(applet, screen.display());
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_NE(r.out.find("saved"), std::string::npos) << r.out << r.err;
    // EndDoubleBuffer and Flip when it is off: ERR_NODOUBLEBUFFER (1244);
    // BeginDoubleBuffer while it is on: ERR_ENDDOUBLEBUFFER (1229).
    EXPECT_NE(r.out.find("saved\n1244\n1244\n1229\n"), std::string::npos) << r.out;

    const RgbImage a = Read(dir.file("A.bmp")), b = Read(dir.file("B.bmp")), c = Read(dir.file("C.bmp")),
                  d = Read(dir.file("D.bmp")), e = Read(dir.file("E.bmp"));
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) {
            SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
            // The window is untouched until Flip.
            EXPECT_EQ(a.at(x, y), 0x00FF00u);
            // The back buffer starts black and holds the drawing.
            EXPECT_EQ(b.at(x, y), In(x, y, 4, 4) ? 0xFF0000u : 0u);
            // Flip copies only the drawn rectangle.
            EXPECT_EQ(c.at(x, y), In(x, y, 4, 4) ? 0xFF0000u : 0x00FF00u);
            // Drawing into the selected brush turned it red; after EndSelect
            // it was shown in the back buffer and the next Flip presented it.
            EXPECT_EQ(d.at(x, y), In(x, y, 4, 4) || In(x, y, 20, 12) ? 0xFF0000u : 0x00FF00u);
            // EndDoubleBuffer keeps the back buffer, drawing after the last
            // Flip included, as the display's picture.
            EXPECT_EQ(e.at(x, y), In(x, y, 4, 4) || In(x, y, 20, 12) || In(x, y, 12, 14) ? 0xFF0000u : 0u);
        }
}

}  // namespace

namespace {

// Each refused or ended case prints the last error: BeginDoubleBuffer while
// a brush is selected, Flip after a new BGPic ended double buffering,
// SelectBrush while double-buffered then EndDoubleBuffer (which ends the
// selection first), and BeginDoubleBuffer with layers on.
const char* const kErrorsScript = R"(
.function main maxstack=12 source="@dberr.tbs"
    GETGLOBAL 0 "createdisplay"
    LOADK 1 #2
    NEWTABLE 2 0 0
    SETTABLE 2 "width" #32
    SETTABLE 2 "height" #24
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
    GETGLOBAL 0 "createbgpic"
    LOADK 1 #3
    LOADK 2 #32
    LOADK 3 #24
    LOADK 4 #255
    CALL 0 5 1
    GETGLOBAL 0 "exitonerror"
    LOADBOOL 1 0 0
    CALL 0 2 1
    GETGLOBAL 0 "selectbrush"
    LOADK 1 #1
    CALL 0 2 1
    GETGLOBAL 0 "begindoublebuffer"
    CALL 0 1 1
    GETGLOBAL 0 "debugprint"
    GETGLOBAL 1 "getlasterror"
    CALL 1 1 2
    CALL 0 2 1
    GETGLOBAL 0 "endselect"
    CALL 0 1 1
    GETGLOBAL 0 "begindoublebuffer"
    CALL 0 1 1
    GETGLOBAL 0 "displaybrush"
    LOADK 1 #1
    LOADK 2 #0
    LOADK 3 #0
    CALL 0 4 1
    GETGLOBAL 0 "displaybgpic"
    LOADK 1 #3
    CALL 0 2 1
    GETGLOBAL 0 "flip"
    CALL 0 1 1
    GETGLOBAL 0 "debugprint"
    GETGLOBAL 1 "getlasterror"
    CALL 1 1 2
    CALL 0 2 1
    GETGLOBAL 0 "begindoublebuffer"
    CALL 0 1 1
    GETGLOBAL 0 "selectbrush"
    LOADK 1 #1
    CALL 0 2 1
    GETGLOBAL 0 "enddoublebuffer"
    CALL 0 1 1
    GETGLOBAL 0 "flip"
    CALL 0 1 1
    GETGLOBAL 0 "debugprint"
    GETGLOBAL 1 "getlasterror"
    CALL 1 1 2
    CALL 0 2 1
    GETGLOBAL 0 "enablelayers"
    CALL 0 1 1
    GETGLOBAL 0 "begindoublebuffer"
    CALL 0 1 1
    GETGLOBAL 0 "debugprint"
    GETGLOBAL 1 "getlasterror"
    CALL 1 1 2
    CALL 0 2 1
    GETGLOBAL 0 "debugprint"
    LOADK 1 "done"
    CALL 0 2 1
    RETURN 0 1 0
.end
)";

TEST(DoubleBufferE2E, RefusalsAndEndings) {
    tb::test::HeadlessScreen screen("640x480x24");
    ASSERT_TRUE(screen.ok());
    TempDir dir;
    const std::string applet = WriteApplet(dir, "dberr", kErrorsScript);
    ASSERT_FALSE(applet.empty());
    RunResult r = RunPlayerWithConsole(applet, screen.display());
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // ERR_SELECTBRUSH 1082; a new BGPic ended double buffering, so Flip gives
    // ERR_NODOUBLEBUFFER 1244; EndDoubleBuffer under a selection ended both
    // (Flip again 1244); with layers on ERR_LAYERSOFF 1162.
    EXPECT_NE(r.out.find("1082\n1244\n1244\n1162\ndone\n"), std::string::npos) << r.out << r.err;
}

}  // namespace

namespace {

// An auto-scaled 32x24 display shown at 64x48: Flip scales the whole back
// buffer to the window; drawing after it stays off the window.
const char* const kScaledScript = R"(
.function main maxstack=12 source="@dbscale.tbs"
    GETGLOBAL 0 "createdisplay"
    LOADK 1 #2
    NEWTABLE 2 0 0
    SETTABLE 2 "width" #32
    SETTABLE 2 "height" #24
    SETTABLE 2 "color" #65280
    SETTABLE 2 "scalemode" #1
    SETTABLE 2 "scalewidth" #64
    SETTABLE 2 "scaleheight" #48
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
    GETGLOBAL 0 "begindoublebuffer"
    CALL 0 1 1
    GETGLOBAL 0 "displaybrush"
    LOADK 1 #1
    LOADK 2 #4
    LOADK 3 #4
    CALL 0 4 1
    GETGLOBAL 0 "flip"
    CALL 0 1 1
    GETGLOBAL 0 "savesnapshot"
    LOADK 1 "@A"
    LOADK 2 #0
    CALL 0 3 1
    GETGLOBAL 0 "displaybrush"
    LOADK 1 #1
    LOADK 2 #20
    LOADK 3 #12
    CALL 0 4 1
    GETGLOBAL 0 "savesnapshot"
    LOADK 1 "@B"
    LOADK 2 #0
    CALL 0 3 1
    GETGLOBAL 0 "debugprint"
    LOADK 1 "saved"
    CALL 0 2 1
    RETURN 0 1 0
.end
)";

TEST(DoubleBufferE2E, ScaledDisplayFlipsWholeBackBuffer) {
    tb::test::HeadlessScreen screen("640x480x24");
    ASSERT_TRUE(screen.ok());
    TempDir dir;
    std::string script = kScaledScript;
    for (const char* tag : {"A", "B"}) {
        const std::string key = std::string("@") + tag + "\"";
        script.replace(script.find(key), key.size(), dir.file(std::string(tag) + ".bmp") + "\"");
    }
    const std::string applet = WriteApplet(dir, "dbscale", script);
    ASSERT_FALSE(applet.empty());
    RunResult r = RunPlayerWithConsole(applet, screen.display());
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_NE(r.out.find("saved"), std::string::npos) << r.out << r.err;
    for (const char* file : {"A.bmp", "B.bmp"}) {
        const RgbImage picture = ReadRgbArea(dir.file(file), 64, 48);
        auto at = [&](int x, int y) { return picture.at(x, y); };
        // Well inside and outside the box scaled by 2 (the back buffer
        // around the brush is black); the second box was never flipped.
        EXPECT_EQ(at(15, 16), 0xFF0000u) << file;
        EXPECT_EQ(at(10, 22), 0xFF0000u) << file;
        EXPECT_EQ(at(44, 30), 0u) << file;
        EXPECT_EQ(at(63, 47), 0u) << file;
        EXPECT_EQ(at(1, 1), 0u) << file;
    }
}

}  // namespace
