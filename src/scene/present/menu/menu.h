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
#include <functional>

#include "common/error_codes.h"
#include "kernel/object_registry.h"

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
ErrorCode FindMenu(const kernel::ObjectID* id, MenuRecord** out);
// Makes a MENU object of an item list (which it owns from then on, also on
// an error): with an id under that number, else with an automatic handle.
// ERR_MEM.
ErrorCode AddMenu(MenuItem* first, const kernel::ObjectID* id, MenuRecord** out);
// Frees the items of a level, their submenus and the following siblings.
void FreeMenuTree(MenuItem* first);
// A menu that goes frees its items, then the data scripts attached to it
// (through the kernel's script-data table), then its record.
// Not found: the lookup error when strict, else 0. ERR_MENUATTACHED while
// a display has the menu attached.
ErrorCode FreeMenuObject(const kernel::ObjectID* id, bool strict);
// Frees every menu (library close).
void FreeAllMenus();
// Depth first in tree order; ids are compared without regard to case.
MenuItem* FindMenuItem(MenuItem* first, const char* id);
// True while any display has this menu attached.
bool IsMenuAttached(const MenuRecord* menu);
// Attaches a menu (or none) to a display and tells the platform.
ErrorCode AttachMenu(DisplayRecord* display, MenuRecord* menu);

// The item of the menu of an open window display, for the item commands:
// ERR_DISPLAYADAPTERSUPPORT (a back-end without menus), ERR_NOCONTEXTMENU
// (display 0), the display lookup error, ERR_NOMENU, ERR_CLOSEDDISPLAY,
// ERR_FULLSCREEN, ERR_FINDMENUITEM (the id as error argument), and with
// toggleOnly ERR_WRONGUSAGE for an item that is no toggle.
ErrorCode FindDisplayMenuItem(const kernel::ObjectID& displayId, const char* itemId, bool toggleOnly,
                              MenuItem** out);
// Sets and clears MenuItemFlags bits of an item, after the platform did.
ErrorCode SetMenuItemState(MenuItem* item, uint32_t set, uint32_t clear);
// The item's MenuItemFlags.
ErrorCode GetMenuItemState(MenuItem* item, uint32_t* state);

}  // namespace tb::display
