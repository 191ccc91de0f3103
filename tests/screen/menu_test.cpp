// Menu trees from nested tables: nesting, names, ids, flags, the parse
// errors with their texts (and nothing left behind), the item lookup, and
// the menu commands' checks and item states on displays.
#include "image/record_fixture.h"

#include <string>
#include <utility>
#include <vector>

#include "kernel/script_data.h"
#include "scene/present/menu/menu.h"
#include "scene/present/screen.h"
#include "kernel/args.h"
#include "libs/display/display_bindings.h"
#include "libs/display/menu_commands.h"

namespace tb::test {
namespace {

using display::MenuItem;
using display::MenuRecord;

// A script value to push: nil, a string, a number or a table whose fields
// are keyed by index (key < 0: by name).
struct V {
    // The kind selects which of the other members count: text for Str, number for Num, list and
    // named for Tab.
    enum Kind { Nil, Str, Num, Tab } kind = Nil;
    std::string text;
    double number = 0;
    // V is still incomplete at this point; std::vector allows that for a member as long as V is
    // complete before the vector is used.
    std::vector<std::pair<std::string, V>> named;
    std::vector<V> list;  // keys 0, 1, 2, ...
};
V S(const char* s) { V v; v.kind = V::Str; v.text = s; return v; }
V N(double n) { V v; v.kind = V::Num; v.number = n; return v; }
// The position in the list becomes the key, so in a menu entry the name comes first (key 0) and
// the submenu second (key 1), while id, flags and hotkey go into the named fields.
V T(std::vector<V> list, std::vector<std::pair<std::string, V>> named = {}) {
    V v;
    v.kind = V::Tab;
    v.list = std::move(list);
    v.named = std::move(named);
    return v;
}
// Serves as a nil argument, and as a gap in a list that keeps the later values at their keys.
const V kNil;

// Leaves exactly one new value on the stack, whatever the nesting; the recursive calls below
// depend on that for their relative indices.
void Push(vm::ScriptState* L, const V& v) {
    switch (v.kind) {
    case V::Nil: vm::PushNil(L); break;
    case V::Str: vm::PushString(L, v.text.c_str()); break;
    case V::Num: vm::PushNumber(L, v.number); break;
    case V::Tab:
        vm::NewTable(L);
        for (size_t i = 0; i < v.list.size(); ++i) {
            // A nil leaves its key absent but still uses up the index: T({kNil, T({fine})}) has
            // nothing at key 0 and the submenu at key 1.
            if (v.list[i].kind == V::Nil) continue;
            Push(L, v.list[i]);
            // With the child on top, the table is one below it at -2. Storing the child takes it
            // off again, so the index holds for the next round.
            vm::RawSetIndex(L, -2, int(i));
        }
        for (const auto& [key, value] : v.named) {
            // Key and value are both above the table here, which puts it at -3.
            vm::PushString(L, key.c_str());
            Push(L, value);
            vm::SetTable(L, -3);
        }
        break;
    }
}

// An item entry without submenu.
V Item(const char* name, const char* id, int flags = 0) {
    // The flags field is written even when it is 0, so these items always take the path that reads
    // a number.
    return T({S(name)}, {{"id", S(id)}, {"flags", N(flags)}});
}

class MenuTest : public RecordTest {
protected:
    void TearDown() override {
        // Menus are detached and the adapter pointer cleared before the base class tears down. A
        // test may have stored the address of a local adapter, which no longer exists by now, and
        // a strict free refuses a menu that a display still holds.
        for (display::DisplayRecord* d = display::Displays().displayList; d; d = d->Next()) d->win.menu = nullptr;
        display::Displays().displayAdapter = nullptr;
        RecordTest::TearDown();
    }
    // Parses `table` as a top-level menu table; the tree or the error.
    uint32_t Parse(const V& table, MenuItem** first) {
        *first = nullptr;
        // Reading and building run inside the protected call, so an error raised in either comes
        // back as the return value, and 0 means that a tree was built.
        return Protected([&] {
            // An empty stack makes the pushed table index 1, the index passed to ReadMenuTable.
            vm::SetStackTop(L, 0);
            Push(L, table);
            std::vector<display::MenuEntryValue> entries;
            // The values are first copied out of the script table into entries, and the tree is
            // then built from those alone. A false return without a raised error is reported as
            // ERR_MEM.
            uint32_t err = libs::ReadMenuTable(L, 1, 0, &entries) ? 0u : uint32_t(ERR_MEM);
            if (!err) err = display::BuildMenuTree(entries, 0, first);
            // Checked before the raise, since RaiseError does not come back to this lambda. Only
            // the table itself may be left, hence a height of 1.
            EXPECT_EQ(vm::GetStackTop(L), 1) << "the stack is left as found";
            if (err) vm::RaiseError(L, err);
        });
    }
    // The result is an error code on failure and otherwise the number of values the command
    // returned: 0 for a number id, 1 for a nil id, whose handle is then on top of the stack.
    uint32_t Create(V id, const V& table) {
        return Call(libs::CmdCreateMenu, [&] {
            Push(L, id);
            Push(L, table);
        });
    }
    uint32_t ItemCommand(uint32_t (*cmd)(vm::ScriptState*), int display, const char* item) {
        return Call(cmd, [&] {
            vm::PushNumber(L, display);
            vm::PushString(L, item);
        });
    }
    // The boolean answer of a query command, or -(error).
    int64_t Query(uint32_t (*cmd)(vm::ScriptState*), int display, const char* item) {
        const uint32_t r = ItemCommand(cmd, display, item);
        // One returned value is the success case. Anything else is negated to keep it apart from
        // the answers 0 and 1; widening to 64 bits first makes the result truly negative, which
        // negating the unsigned value would not.
        if (r != 1) return -int64_t(r);
        // Truth values are the numbers 1 and 0, never booleans.
        if (vm::GetValueType(L, -1) != vm::TYPE_NUMBER) return -1;
        return int64_t(vm::GetNumberAt(L, -1));
    }
    MenuRecord* Menu(int32_t id) {
        MenuRecord* m = nullptr;
        ObjectID oid = Num(id);
        (void)display::FindMenu(&oid, &m);  // not found: null
        return m;
    }
    // Walks the global list by its header links, so menus created with a handle are counted as
    // well as those with a number.
    static int CountMenus() {
        int n = 0;
        for (kernel::ObjectHeader* h = display::Displays().menuList; h; h = h->next) ++n;
        return n;
    }
    // Display 1, open, with menu 1 (File: Quit, Sound (toggle), More: Deep).
    display::DisplayRecord* DisplayWithMenu() {
        // The menu has to exist before Menu(1) can find it for the attach below. The flag bits are
        // 1 for a toggle, 2 for selected and 4 for disabled, so Deep with 5 starts as a disabled
        // toggle that is not selected.
        EXPECT_EQ(Create(N(1), T({T({S("File"), T({Item("Quit", "quit"), Item("Sound", "Snd", 1),
                                                    T({S("More"), T({Item("Deep", "deep", 5)})})})})})),
                  0u);
        display::DisplayRecord* d = MakeDisplay(Num(1));
        // The item commands refuse a display that is not open, so the state is set by hand here.
        d->state = display::DISPSTATE_OPEN;
        EXPECT_EQ(display::AttachMenu(d, Menu(1)), 0u);
        return d;
    }
};

TEST_F(MenuTest, NestingNamesIdsAndFlags) {
    MenuItem* first = nullptr;
    // Covers three levels, the deepest allowed: title, item, and item of a submenu. Wrap gets 1 |
    // 2 | 8 = 11, of which the mask of three bits leaves 3.
    const V table = T({
        T({S("File"), T({Item("Open", "open"), T({}), T({S("")}),
                         T({S("Recent"), T({T({S("a.txt")}, {{"id", S("ra")}, {"hotkey", S("Ctrl+1")}})})})})}),
        T({S("Edit"), T({Item("Wrap", "wrap", 1 | 2 | 8)})}),
    });
    ASSERT_EQ(Parse(table, &first), 0u);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->name, "File");
    EXPECT_EQ(first->id, nullptr);
    const MenuItem* open = first->submenu;
    ASSERT_NE(open, nullptr);
    EXPECT_STREQ(open->name, "Open");
    EXPECT_STREQ(open->id, "open");
    // {} and {""} below the top level are items without name.
    ASSERT_NE(open->next, nullptr);
    EXPECT_EQ(open->next->name, nullptr);
    ASSERT_NE(open->next->next, nullptr);
    EXPECT_EQ(open->next->next->name, nullptr);
    // Third sibling after Open: the two nameless entries keep their places in the chain and are
    // not skipped.
    const MenuItem* recent = open->next->next->next;
    ASSERT_NE(recent, nullptr);
    EXPECT_EQ(recent->next, nullptr);
    ASSERT_NE(recent->submenu, nullptr);
    EXPECT_STREQ(recent->submenu->name, "a.txt");
    EXPECT_STREQ(recent->submenu->hotkey, "Ctrl+1");
    ASSERT_NE(first->next, nullptr);
    EXPECT_STREQ(first->next->name, "Edit");
    // Unknown flag bits are dropped.
    EXPECT_EQ(first->next->submenu->flags, 3u);
    EXPECT_EQ(first->next->next, nullptr);

    // The entry was given the id "ra" and sits two levels below the title, so this one lookup
    // covers both case folding and descent.
    EXPECT_EQ(display::FindMenuItem(first, "RA"), recent->submenu) << "ids match in any case, at any depth";
    EXPECT_EQ(display::FindMenuItem(first, "Wrap"), first->next->submenu);
    EXPECT_EQ(display::FindMenuItem(first, "nosuch"), nullptr);
    display::FreeMenuTree(first);
}

TEST_F(MenuTest, FirstMatchInTreeOrder) {
    MenuItem* first = nullptr;
    // "x" appears inside the first title's submenu and as a later item: the
    // depth-first walk finds the nested one first.
    ASSERT_EQ(Parse(T({T({S("A"), T({T({S("Sub"), T({Item("inner", "x")})}), Item("later", "x")})}),
                       T({S("B"), T({Item("other", "X")})})}),
                    &first),
              0u);
    const MenuItem* found = display::FindMenuItem(first, "x");
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->name, "inner");
    display::FreeMenuTree(first);
}

TEST_F(MenuTest, ParseErrorsAndTexts) {
    // A valid item used as filler, so that each row fails for the one reason it names.
    const V fine = Item("ok", "ok");
    struct Case {
        const char* what;
        V table;
        uint32_t code;
        // Null where only the code is compared.
        const char* text;
    } cases[] = {
        {"empty top level", T({}), ERR_EMPTYMENUTREE, "Empty menu trees are not allowed!"},
        {"entry not a table", T({S("File")}), ERR_TABLEORNIL, "Table or Nil expected!"},
        {"top-level name missing", T({T({kNil, T({fine})})}), ERR_STRINGEXPECTED, "String expected!"},
        {"top-level name empty", T({T({S(""), T({fine})})}), ERR_WRONGUSAGE, nullptr},
        {"name a number", T({T({S("F"), T({T({N(3)})})})}), ERR_STRINGEXPECTED, "String expected!"},
        {"submenu a string", T({T({S("F"), S("x")})}), ERR_TABLEORNIL, "Table or Nil expected!"},
        {"sub-entry not a table", T({T({S("F"), T({fine, N(1)})})}), ERR_TABLEORNIL, nullptr},
        {"fourth level", T({T({S("F"), T({T({S("a"), T({T({S("b"), T({fine})})})})})})}), ERR_MENUCOMPLEXITY,
         "Menu tree definition is too complex!"},
        {"id not a string", T({T({S("F"), T({T({S("a")}, {{"id", N(1)}})})})}), ERR_STRINGEXPECTED, nullptr},
        {"flags not a number", T({T({S("F"), T({T({S("a")}, {{"flags", S("x")}})})})}), ERR_NUMEXPECTED,
         nullptr},
        // The error comes after items were built: they are freed (ASan).
        {"late error", T({T({S("F"), T({fine, fine})}), T({S("G"), T({fine})}), T({S("")})}), ERR_WRONGUSAGE,
         nullptr},
    };
    for (const Case& c : cases) {
        MenuItem* first = reinterpret_cast<MenuItem*>(1);
        EXPECT_EQ(Parse(c.table, &first), c.code) << c.what;
        // No tree is handed out on failure, so there is nothing for the caller to free, even in
        // the row where items had been built before the error.
        EXPECT_EQ(first, nullptr) << c.what;
        if (c.text) {
            // The text is read right after the failing call and belongs to the error just raised.
            EXPECT_EQ(kernel::ErrorText(int32_t(c.code)), c.text) << c.what;
        }
    }
    // A titled entry with a submenu does not read its item fields.
    MenuItem* first = nullptr;
    // Both fields have types that make an item fail, as the rows above show: a number as id and a
    // string as flags. Success here therefore proves that they were not looked at.
    ASSERT_EQ(Parse(T({T({S("F"), T({fine})}, {{"id", N(1)}, {"flags", S("x")}})}), &first), 0u);
    EXPECT_EQ(first->id, nullptr);
    EXPECT_EQ(first->flags, 0u);
    display::FreeMenuTree(first);
}

TEST_F(MenuTest, CreateReplaceAndFree) {
    const V table = T({T({S("File"), T({Item("Quit", "quit")})})});
    // A number id returns no value, so success is 0.
    ASSERT_EQ(Create(N(3), table), 0u);
    MenuRecord* three = Menu(3);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(three->header.type, uint32_t(kernel::OBJ_MENU));
    // A number id replaces the menu of that id.
    ASSERT_EQ(Create(N(3), T({T({S("Other")})})), 0u);
    // Still one menu: the old record was removed and not left beside the new one.
    EXPECT_EQ(CountMenus(), 1);
    EXPECT_STREQ(Menu(3)->first->name, "Other");
    // Nil: the new menu's handle.
    ASSERT_EQ(Create(kNil, table), 1u);
    // The handle is the address of the menu record itself, as the comparison with the list below
    // shows.
    void* handle = vm::GetUserdataAt(L, -1);
    EXPECT_EQ(CountMenus(), 2);
    // Menu 3 is the head of the list, so its next link has to be the new menu.
    EXPECT_EQ(display::Displays().menuList->next, handle) << "appended at the tail";
    // A failed parse adds nothing and keeps the menu of that id.
    EXPECT_EQ(Create(N(4), T({})), ERR_EMPTYMENUTREE);
    // The second argument is not a table at all, which is rejected with a code of its own, unlike
    // a wrong entry inside a table (ERR_TABLEORNIL).
    EXPECT_EQ(Create(N(5), S("x")), ERR_TABEXPECTED);
    EXPECT_EQ(CountMenus(), 2);

    EXPECT_EQ(Call(libs::CmdFreeMenu, [&] { vm::PushPointer(L, handle); }), 0u);
    // A handle that was already freed is reported with ERR_FINDARRAY, whereas an unknown number
    // gives ERR_FINDMENU with the number in its text.
    EXPECT_EQ(Call(libs::CmdFreeMenu, [&] { vm::PushPointer(L, handle); }), ERR_FINDARRAY);
    EXPECT_EQ(Call(libs::CmdFreeMenu, [&] { vm::PushNumber(L, 7); }), ERR_FINDMENU);
    EXPECT_EQ(kernel::ErrorText(ERR_FINDMENU), "Could not find menu 7!");
    EXPECT_EQ(CountMenus(), 1);

    // Applets older than 6.0 cannot create menus.
    kernel::SetAppletVersion(1, 5, 9);
    EXPECT_EQ(Create(N(6), table), ERR_OLDAPPLET);
    kernel::SetAppletVersion(0, 0, 0);
    EXPECT_EQ(CountMenus(), 1);
}

// The engine frees menus without the script state: what scripts attached
// goes to the kernel's script-data release, once per freed menu, and never
// for a menu that stays.
TEST_F(MenuTest, EngineHandsEachFreedMenusDataOverOnce) {
    display::DisplayRecord* d = DisplayWithMenu();
    ASSERT_EQ(Create(N(2), T({T({S("Edit")})})), 0u);
    // Stand-ins for the data lists, which the engine only hands on.
    int tokens[3] = {};
    auto token = [&](int32_t id) { return reinterpret_cast<kernel::ObjectDataItem*>(&tokens[id]); };
    Menu(1)->header.data = token(1);
    Menu(2)->header.data = token(2);
    std::vector<int32_t> freed;  // the ids of the menus whose data went
    // The callback holds references to freed and tokens, both local to this test, so it must be
    // unset before they go out of scope.
    kernel::SetScriptDataRelease({.freeObjectData = [&](kernel::ObjectDataItem* head) {
        freed.push_back(int32_t(reinterpret_cast<int*>(head) - tokens));
    }, .dupObjectData = nullptr, .releaseRef = nullptr});
    const ObjectID one = Num(1), two = Num(2), seven = Num(7);
    // Menu 1 is on the display, so the strict call refuses it, and its data must not be released
    // either.
    EXPECT_EQ(display::FreeMenuObject(&one, true), ERR_MENUATTACHED);
    EXPECT_EQ(display::FreeMenuObject(&seven, false), ERR_NONE) << "not found, not strict";
    EXPECT_EQ(display::FreeMenuObject(&seven, true), ERR_FINDMENU);
    // None of the three calls above freed a menu, so the callback must not have run yet.
    EXPECT_TRUE(freed.empty());
    EXPECT_EQ(display::FreeMenuObject(&two, true), ERR_NONE);
    EXPECT_EQ(freed, std::vector<int32_t>{2});
    EXPECT_EQ(CountMenus(), 1);
    // Detached first, so that the display does not keep a pointer to a menu that FreeAllMenus is
    // about to destroy.
    d->win.menu = nullptr;
    display::FreeAllMenus();
    kernel::SetScriptDataRelease({});
    // Menu 2 appears once although FreeAllMenus ran after it had been freed, and menu 1 is added
    // by that last call.
    EXPECT_EQ(freed, (std::vector<int32_t>{2, 1}));
    EXPECT_EQ(CountMenus(), 0);
}

TEST_F(MenuTest, AttachedMenuIsKept) {
    display::DisplayRecord* d = DisplayWithMenu();
    // The script command takes the strict path: the same free that FreeMenuObject refuses when its
    // second argument is true.
    EXPECT_EQ(Call(libs::CmdFreeMenu, [&] { vm::PushNumber(L, 1); }), ERR_MENUATTACHED);
    EXPECT_EQ(kernel::ErrorText(ERR_MENUATTACHED), "Cannot free menu while it is still attached to a display!");
    // Replacing an attached menu by id is refused the same way.
    EXPECT_EQ(Create(N(1), T({T({S("New")})})), ERR_MENUATTACHED);
    // The old tree is still in place, so the refusal comes before anything of menu 1 is destroyed.
    EXPECT_STREQ(Menu(1)->first->name, "File");
    ASSERT_EQ(Create(N(2), T({T({S("Edit")})})), 0u);
    // Attaching another menu takes the place of the first, which is what allows menu 1 to be freed
    // in the next step.
    EXPECT_EQ(display::AttachMenu(d, Menu(2)), 0u);
    EXPECT_EQ(Call(libs::CmdFreeMenu, [&] { vm::PushNumber(L, 1); }), 0u);
    EXPECT_EQ(Menu(1), nullptr);
}

TEST_F(MenuTest, ItemStatesFollowTheCommands) {
    DisplayWithMenu();
    // The table has this id as "Snd"; the commands match ids in any case, just like FindMenuItem.
    EXPECT_EQ(Query(libs::CmdIsMenuItemSelected, 1, "snd"), 0);
    EXPECT_EQ(Query(libs::CmdIsMenuItemDisabled, 1, "QUIT"), 0);
    EXPECT_EQ(Query(libs::CmdIsMenuItemDisabled, 1, "deep"), 1) << "from the table's flags";
    EXPECT_EQ(Query(libs::CmdIsMenuItemSelected, 1, "deep"), 0);

    EXPECT_EQ(ItemCommand(libs::CmdSelectMenuItem, 1, "SND"), 0u);
    EXPECT_EQ(Query(libs::CmdIsMenuItemSelected, 1, "snd"), 1);
    // Deselecting clears the selected bit only; the item must remain a toggle, or the query below
    // would answer with an error.
    EXPECT_EQ(ItemCommand(libs::CmdDeselectMenuItem, 1, "snd"), 0u);
    EXPECT_EQ(Query(libs::CmdIsMenuItemSelected, 1, "snd"), 0);
    EXPECT_EQ(ItemCommand(libs::CmdDisableMenuItem, 1, "quit"), 0u);
    EXPECT_EQ(Query(libs::CmdIsMenuItemDisabled, 1, "quit"), 1);
    // Deep starts out disabled by its table flags, so this shows that a command can clear a state
    // the table has set.
    EXPECT_EQ(ItemCommand(libs::CmdEnableMenuItem, 1, "Deep"), 0u);
    EXPECT_EQ(Query(libs::CmdIsMenuItemDisabled, 1, "deep"), 0);
    // Disabling leaves the selection alone and the other way round.
    EXPECT_EQ(ItemCommand(libs::CmdSelectMenuItem, 1, "snd"), 0u);
    EXPECT_EQ(ItemCommand(libs::CmdDisableMenuItem, 1, "snd"), 0u);
    // Quit is the first child and Sound the next. Its flags are 1 from the table, 2 from the
    // select and 4 from the disable, 7 together.
    EXPECT_EQ(Menu(1)->first->submenu->next->flags, uint32_t(1 | 2 | 4));

    // Toggle-only commands on a plain item.
    EXPECT_EQ(ItemCommand(libs::CmdSelectMenuItem, 1, "quit"), ERR_WRONGUSAGE);
    EXPECT_EQ(ItemCommand(libs::CmdDeselectMenuItem, 1, "quit"), ERR_WRONGUSAGE);
    // Quit was created with flags 0, so even asking for its selection is an error and not the
    // answer 0.
    EXPECT_EQ(Query(libs::CmdIsMenuItemSelected, 1, "quit"), -int64_t(ERR_WRONGUSAGE));
}

TEST_F(MenuTest, ItemCommandChecksInOrder) {
    display::DisplayRecord* d = DisplayWithMenu();
    EXPECT_EQ(ItemCommand(libs::CmdEnableMenuItem, 1, "nosuch"), ERR_FINDMENUITEM);
    EXPECT_EQ(kernel::ErrorText(ERR_FINDMENUITEM), "Cannot find menu item nosuch!");
    // Display 0 addresses the application's context menu and not a display record, so the item id
    // plays no part in this error.
    EXPECT_EQ(ItemCommand(libs::CmdEnableMenuItem, 0, "quit"), ERR_NOCONTEXTMENU);
    EXPECT_EQ(kernel::ErrorText(ERR_NOCONTEXTMENU), "Application does not expose a context menu!");
    EXPECT_EQ(ItemCommand(libs::CmdEnableMenuItem, 9, "quit"), ERR_FINDDISPLAY);

    // From here on the faults are piled up without undoing the earlier ones, so each new code
    // shows a check that runs before the previous one. The resulting order is: no menu, closed
    // display, full screen, unknown item.
    d->win.fullScreen = 1;
    EXPECT_EQ(ItemCommand(libs::CmdEnableMenuItem, 1, "nosuch"), ERR_FULLSCREEN);
    EXPECT_EQ(kernel::ErrorText(ERR_FULLSCREEN), "This functionality is not supported in full screen mode!");
    d->state = display::DISPSTATE_CLOSED;
    EXPECT_EQ(ItemCommand(libs::CmdEnableMenuItem, 1, "nosuch"), ERR_CLOSEDDISPLAY);
    d->win.menu = nullptr;
    // The display is now full screen, closed and without a menu, and the item is unknown; the
    // missing menu is reported first.
    EXPECT_EQ(ItemCommand(libs::CmdEnableMenuItem, 1, "nosuch"), ERR_NOMENU);
    display::DisplayAdapter adapter{};
    // With an adapter installed, the same call on display 0 that gave ERR_NOCONTEXTMENU above is
    // refused for the adapter instead.
    display::Displays().displayAdapter = &adapter;
    EXPECT_EQ(ItemCommand(libs::CmdEnableMenuItem, 0, "quit"), ERR_DISPLAYADAPTERSUPPORT);
    // The adapter is a local variable, so the global pointer is cleared before the variable goes
    // away.
    display::Displays().displayAdapter = nullptr;
    // Only the display number is pushed. The missing item id is reported even though the display
    // also has no menu, so the arguments are checked first.
    EXPECT_EQ(Call(libs::CmdIsMenuItemSelected, [&] { vm::PushNumber(L, 1); }), ERR_MISSINGPARAMTR);
}

}  // namespace
}  // namespace tb::test
