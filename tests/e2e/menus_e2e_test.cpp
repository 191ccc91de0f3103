// Menus as an applet sees them in the player: a menu strip created from a
// nested table, attached to a display, its items changed and queried.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "e2e_helpers.h"
#include "support/test_support.h"

namespace {

TEST(MenusE2E, CreateAttachChangeAndFree) {
    tb::test::HeadlessScreen screen;
    ASSERT_TRUE(screen.ok());
    tb::test::TempDir dir;
    const std::string applet = tb::test::e2e::BuildScriptApplet(dir, "menus");
    ASSERT_FALSE(applet.empty());
    tb::test::RunResult r = tb::test::RunProgram({TB_PLAYER, "-QUIET", applet}, {"DISPLAY=" + screen.display()});
    EXPECT_EQ(r.out,
              "created 0\n"
              // A top-level entry named "": ERR_WRONGUSAGE.
              "emptyname 1055\n"
              // An item command before any menu is attached: ERR_NOMENU.
              "nomenu 1544\n"
              "attached 0\n"
              // The states come from the table's flags; ids match in any case.
              // They are the numbers 1 and 0.
              "before 0 0 1\n"
              "after 1 1 0\n"
              "deselected 0\n"
              // Selecting a plain item: ERR_WRONGUSAGE; an unknown id:
              // ERR_FINDMENUITEM; display 0: ERR_NOCONTEXTMENU.
              "nottoggle 1055\n"
              "noitem 1543\n"
              "context 1553\n"
              // Attached it cannot be freed (ERR_MENUATTACHED); once the
              // display shows another menu it can, and is gone (ERR_FINDMENU).
              "attachedfree 1542\n"
              "freed 0\n"
              "gone 1537\n"
              "othermenu 1543\n"
              "done\n")
        << r.err;
}


// Menu preloads as deep as the container allows (33 levels) reach
// CreateMenu without running the VM stack over, which refuses trees deeper
// than menus may be; one level more is refused when the applet is read.
std::string MenuPreloadSection(int levels) {
    std::string hex;
    auto u8 = [&](uint32_t v) {
        char b[3];
        std::snprintf(b, sizeof b, "%02X", v & 0xFF);
        hex += b;
    };
    auto u16 = [&](uint32_t v) { u8(v >> 8), u8(v); };
    auto u32 = [&](uint32_t v) { u16(v >> 16), u16(v); };
    u32(1);                                   // one preload record
    u8(13);                                   // a menu
    u32(1);                                   // id 1
    for (int i = 0; i < 7; ++i) u32(0);       // name, data, words, source line
    u16(0), u16(0);                           // loader, adapter
    for (int level = 0; level < levels; ++level) {
        u16(1), u8('A' + level % 26);         // text
        u16(0), u16(0), u32(0);               // id, hotkey, flags
        u8(level + 1 < levels ? 2 : 0);       // a submenu follows, or the level ends
    }
    for (int level = 1; level < levels; ++level) u8(0);  // each enclosing level ends
    return "2:" + hex;
}

TEST(MenusE2E, DeeplyNestedMenuPreload) {
    tb::test::HeadlessScreen screen;
    ASSERT_TRUE(screen.ok());
    tb::test::TempDir dir;
    const std::string script =
        ".function main maxstack=4 source=\"@deepmenu\"\n"
        "@1\n"
        "    GETGLOBAL 0 \"exitonerror\"\n    LOADBOOL 1 0 0\n    CALL 0 2 1\n"
        "    GETGLOBAL 0 \"freemenu\"\n    LOADK 1 #1\n    CALL 0 2 1\n"
        "    GETGLOBAL 0 \"debugprint\"\n    LOADK 1 \"freed\"\n"
        "    GETGLOBAL 2 \"getlasterror\"\n    CALL 2 1 2\n    CALL 0 3 1\n"
        "@2\n    RETURN 0 1 0\n.end\n";
    struct Row {
        int levels;
        const char* out;
    };
    const Row rows[] = {
        {3, "freed 0\n"},
        {33, "Menu tree definition is too complex!\nFile: --- (current line: -1 - In function: CreateMenu)\n"},
        {34, "Could not read all characters from file!\nCheck if it is read protected!\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.levels);
        const std::string name = "menu" + std::to_string(row.levels);
        const std::string applet =
            tb::test::e2e::WriteApplet(dir, name, script, {"-section", MenuPreloadSection(row.levels)});
        ASSERT_FALSE(applet.empty());
        const tb::test::RunResult r =
            tb::test::RunProgram({TB_PLAYER, "-QUIET", applet},
                                 {"DISPLAY=" + screen.display(), tb::test::e2e::WithoutGtk(dir)});
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.out, row.out) << r.err;
    }
}

}  // namespace
