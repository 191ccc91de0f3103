// A menu table as a value, read from the script before any item is made,
// and the item tree built from it: every check of the nesting, the names,
// the flags, the ids and the hot keys is made here in the order of a walk
// through the table, so the first error is the one the walk meets.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "scene/present/menu/menu.h"

namespace tb::display {

// The type of a value in the table, as far as the checks care.
enum class MenuValueType : uint8_t { kNil, kString, kNumber, kTable, kOther };

struct MenuTextValue {
    MenuValueType type = MenuValueType::kNil;
    std::string text;  // up to the first NUL byte
};

// One entry of a list. A list holds the entries from index 0 until the
// first nil, and ends after an entry that is not a table (the walk stops
// there).
struct MenuEntryValue {
    MenuValueType type = MenuValueType::kNil;  // the entry itself
    MenuTextValue name;                        // index 0
    MenuValueType subType = MenuValueType::kNil;  // index 1
    // The submenu when index 1 holds a table, read while the level below is
    // still allowed.
    std::vector<MenuEntryValue> sub;
    MenuValueType flagsType = MenuValueType::kNil;
    double flags = 0;
    MenuTextValue id, hotkey;
};

// Builds the item list of a menu table read at depth (0 for the top level).
// On an error nothing stays allocated and *first is null: ERR_TABLEORNIL,
// ERR_STRINGEXPECTED, ERR_WRONGUSAGE (an empty title), ERR_MENUCOMPLEXITY,
// ERR_NUMEXPECTED (flags), ERR_EMPTYMENUTREE (no title), ERR_MEM.
[[nodiscard]] ErrorCode BuildMenuTree(const std::vector<MenuEntryValue>& entries, int32_t depth, MenuItem** first);

struct CreateMenuRequest {
    bool automatic = false;  // a new menu with a handle (else under id)
    kernel::ObjectID id;
    ErrorCode readError = ERR_NONE;  // reading the table failed (after the old menu went)
    std::vector<MenuEntryValue> entries;
};
// CreateMenu: the menu of that number freed first (ERR_MENUATTACHED while a
// display has it), then the tree built (its errors) and the menu added.
[[nodiscard]] ErrorCode CreateMenuFromValues(const CreateMenuRequest& r, MenuRecord** out);

// The item commands: the item (FindDisplayMenuItem's errors) of the menu of
// a display, its state bits set and cleared, or one bit reported.
struct MenuItemRequest {
    kernel::ObjectID display;
    const char* item = nullptr;
    bool toggleOnly = false;  // the select commands work on toggle items only
};
[[nodiscard]] ErrorCode ChangeDisplayMenuItem(const MenuItemRequest& r, uint32_t set, uint32_t clear);
[[nodiscard]] ErrorCode QueryDisplayMenuItem(const MenuItemRequest& r, uint32_t bit, bool* isSet);

}  // namespace tb::display
