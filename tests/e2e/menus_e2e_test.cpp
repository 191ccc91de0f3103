// Menus as an applet sees them in the player: a menu strip created from a
// nested table, attached to a display, its items changed and queried.
#include <gtest/gtest.h>

#include <string>

#include "e2e_helpers.h"
#include "support/test_support.h"

namespace {

TEST(MenusE2E, CreateAttachChangeAndFree) {
    tb::test::XvfbServer server;
    ASSERT_TRUE(server.ok());
    tb::test::TempDir dir;
    const std::string applet = tb::test::e2e::BuildScriptApplet(dir, "menus");
    ASSERT_FALSE(applet.empty());
    tb::test::RunResult r = tb::test::RunProgram({TB_PLAYER, "-QUIET", applet}, {"DISPLAY=" + server.display()});
    EXPECT_EQ(r.out,
              "created 0\n"
              // A top-level entry named "": ERR_WRONGUSAGE.
              "emptyname 1055\n"
              // An item command before any menu is attached: ERR_NOMENU.
              "nomenu 1544\n"
              "attached 0\n"
              // The states come from the table's flags; ids match in any case.
              "before false false true\n"
              "after true true false\n"
              "deselected false\n"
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

}  // namespace
