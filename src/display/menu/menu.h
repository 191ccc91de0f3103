// Menu strips: MENU objects built from a script's nested table, attached to
// displays with the display option "menu", and the per-item commands.
//
// The X11 back-end shows no menu bar, so the item states live in the tree
// itself: the commands change and report `flags`, and the platform calls
// (which do nothing here) are still made where a native menu would follow.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "kernel/object_registry.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::display {

struct DisplayRecord;

enum MenuItemFlags : uint32_t {
    MENUITEM_TOGGLE = 1,
    MENUITEM_SELECTED = 2,
    MENUITEM_DISABLED = 4,
};

// One item; the name text is stored in the same heap block after the fields.
struct MenuItem {
    MenuItem* next = nullptr;
    char* name = nullptr;     // points into this block; null: no name
    char* id = nullptr;       // own heap copy, or null
    char* hotkey = nullptr;   // own heap copy, or null
    uint32_t flags = 0;       // MenuItemFlags
    MenuItem* submenu = nullptr;
};

struct MenuRecord {
    kernel::ObjectHeader header;  // type OBJ_MENU
    MenuItem* first = nullptr;    // first top-level item (menu title)
};

// A menu tree has at most this many levels (titles, items, sub-items).
constexpr int32_t kMaxMenuLevels = 3;

// ERR_FINDMENU (number as error argument), or ERR_FINDARRAY for a handle.
uint32_t FindMenu(const kernel::ObjectID* id, MenuRecord** out);
// Reads the menu table at tableIndex (depth 0 for the top level) into a
// new item list; on an error nothing is left allocated and *first is null.
uint32_t ParseMenuTree(vm::ScriptState* L, int32_t tableIndex, int32_t depth, MenuItem** first);
// Frees the items of a level, their submenus and the following siblings.
void FreeMenuTree(MenuItem* first);
// Not found: the lookup error when strict, else 0. ERR_MENUATTACHED while
// a display has the menu attached.
uint32_t FreeMenuObject(vm::ScriptState* L, const kernel::ObjectID* id, bool strict);
// Depth first in tree order; ids are compared without regard to case.
MenuItem* FindMenuItem(MenuItem* first, const char* id);
// True while any display has this menu attached.
bool IsMenuAttached(const MenuRecord* menu);
// Attaches a menu (or none) to a display and tells the platform.
uint32_t AttachMenu(DisplayRecord* display, MenuRecord* menu);

uint32_t CmdCreateMenu(vm::ScriptState* L);
uint32_t CmdFreeMenu(vm::ScriptState* L);
uint32_t CmdSelectMenuItem(vm::ScriptState* L);
uint32_t CmdDeselectMenuItem(vm::ScriptState* L);
uint32_t CmdIsMenuItemSelected(vm::ScriptState* L);
uint32_t CmdDisableMenuItem(vm::ScriptState* L);
uint32_t CmdEnableMenuItem(vm::ScriptState* L);
uint32_t CmdIsMenuItemDisabled(vm::ScriptState* L);

// Installs the freeing of every menu at library close.
void InstallMenuServices();

}  // namespace tb::display
