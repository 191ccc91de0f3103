// The menu commands of the `display` library: CreateMenu reads the nested
// menu table, FreeMenu frees a menu, and the item commands change and
// report the toggle and disabled states of a display's menu items.
#include <vector>

#include "scene/records/display.h"
#include "scene/present/menu/menu.h"
#include "scene/present/menu/menu_build.h"
#include "kernel/args.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "kernel/object_registry.h"
#include "libs/display/display_bindings.h"
#include "libs/display/menu_commands.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

namespace menu_read {
namespace {

using display::MenuEntryValue;
using display::MenuTextValue;
using display::MenuValueType;

// Creating a menu first copies the nested script table into a tree of MenuEntryValue, with
// ReadMenuList and ReadMenuEntry calling each other once per level, and then hands the whole
// request to the menu engine. Types are stored beside the values, so a field of the wrong type is
// carried along instead of stopping the copy. The item commands go through ChangeItem or
// QueryItem, which take the display and item from MenuItemArgs and the state bits from the
// command.
MenuValueType TypeAt(vm::ScriptState* L, int32_t idx) {
    switch (vm::GetValueType(L, idx)) {
    case vm::TYPE_NIL: return MenuValueType::kNil;
    case vm::TYPE_STRING: return MenuValueType::kString;
    case vm::TYPE_NUMBER: return MenuValueType::kNumber;
    case vm::TYPE_TABLE: return MenuValueType::kTable;
    default: return MenuValueType::kOther;
    }
}

// The value on the stack top as text (taken off the stack).
MenuTextValue PopText(vm::ScriptState* L) {
    // Text is filled in only for a string; a number gives kNumber with empty text.
    MenuTextValue v{TypeAt(L, -1), {}};
    if (v.type == MenuValueType::kString) v.text = vm::GetStringAt(L, -1);
    vm::SetStackTop(L, -2);
    return v;
}

void ReadMenuList(vm::ScriptState* L, int32_t list, int32_t depth, std::vector<MenuEntryValue>* out);

// e is the absolute index of the entry table and stays right while values come and go above it.
// The name is at raw index 0 and the submenu at raw index 1; the rest are string keys.
void ReadMenuEntry(vm::ScriptState* L, int32_t e, int32_t depth, MenuEntryValue* out) {
    vm::RawGetIndex(L, e, 0);
    out->name = PopText(L);
    vm::RawGetIndex(L, e, 1);
    // The type is kept even when the depth limit stops the descent, and the entry then says kTable
    // with an empty sub. With a limit of 3, an entry at depth 2 would not descend, since 2 + 1 < 3
    // fails.
    out->subType = TypeAt(L, -1);
    // A level below the deepest allowed is refused without being read.
    if (out->subType == MenuValueType::kTable && depth + 1 < display::kMaxMenuLevels)
        ReadMenuList(L, vm::GetStackTop(L), depth + 1, &out->sub);
    // The submenu may be dropped only now, because the nested read used its stack slot as the list
    // index.
    vm::SetStackTop(L, -2);
    vm::PushString(L, "flags");
    vm::GetTable(L, e);
    out->flagsType = TypeAt(L, -1);
    if (out->flagsType == MenuValueType::kNumber) out->flags = vm::GetNumberAt(L, -1);
    vm::SetStackTop(L, -2);
    vm::PushString(L, "id");
    vm::GetTable(L, e);
    out->id = PopText(L);
    vm::PushString(L, "hotkey");
    vm::GetTable(L, e);
    out->hotkey = PopText(L);
}

// Reads from index 0 up to the first nil. A value that is not a table is still recorded with its
// type, but ends the list: a table, the number 5 and another table give two entries, the second a
// bare kNumber.
void ReadMenuList(vm::ScriptState* L, int32_t list, int32_t depth, std::vector<MenuEntryValue>* out) {
    for (int32_t i = 0;; ++i) {
        vm::RawGetIndex(L, list, i);
        const MenuValueType type = TypeAt(L, -1);
        if (type == MenuValueType::kNil) {
            vm::SetStackTop(L, -2);
            break;
        }
        // The reference holds through the nested read, because that read adds to entry.sub and not
        // to out, so this vector cannot reallocate meanwhile.
        MenuEntryValue& entry = out->emplace_back();
        entry.type = type;
        if (type == MenuValueType::kTable) ReadMenuEntry(L, vm::GetStackTop(L), depth, &entry);
        vm::SetStackTop(L, -2);
        if (type != MenuValueType::kTable) break;
    }
}

}  // namespace

}  // namespace menu_read

// The menu table at tableIndex into values; false when the stack cannot
// grow for the reading.
bool ReadMenuTable(vm::ScriptState* L, int32_t tableIndex, int32_t depth, std::vector<display::MenuEntryValue>* out) {
    // Room is asked for once for the whole recursion. While a level descends it holds its entry
    // and its submenu, and a key or value comes on top, which fits in four slots a level.
    if (!vm::EnsureStackRoom(L, 4 * display::kMaxMenuLevels)) return false;
    menu_read::ReadMenuList(L, tableIndex, depth, out);
    return true;
}

namespace {

// The arguments of the item commands: the display and the item's id.
display::MenuItemRequest MenuItemArgs(vm::ScriptState* L, bool toggleOnly) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    display::MenuItemRequest r;
    kernel::GetObjectIDArg(&r.display, L, 1);
    r.item = vm::CheckString(L, 2, nullptr);
    r.toggleOnly = toggleOnly;
    return r;
}

uint32_t ChangeItem(vm::ScriptState* L, bool toggleOnly, uint32_t set, uint32_t clear) {
    return display::ChangeDisplayMenuItem(MenuItemArgs(L, toggleOnly), set, clear);
}

uint32_t QueryItem(vm::ScriptState* L, bool toggleOnly, uint32_t bit) {
    bool set = false;
    if (ErrorCode err = display::QueryDisplayMenuItem(MenuItemArgs(L, toggleOnly), bit, &set)) return err;
    // The answer is the number 1 or 0, not a boolean, and nothing is pushed when the query fails.
    vm::PushNumber(L, set ? 1 : 0);
    return 1;
}

}  // namespace

uint32_t CmdCreateMenu(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 6, 0);
    display::CreateMenuRequest r;
    r.automatic = vm::GetValueType(L, 1) == vm::TYPE_NIL;
    if (!r.automatic) kernel::GetObjectIDArg(&r.id, L, 1);
    if (vm::GetValueType(L, 2) != vm::TYPE_TABLE) return ERR_TABEXPECTED;
    // A stack that cannot grow does not end the command here; the error goes into the request, so
    // CreateMenuFromValues receives it with the rest.
    if (!ReadMenuTable(L, 2, 0, &r.entries)) r.readError = ERR_MEM;
    display::MenuRecord* menu = nullptr;
    if (ErrorCode err = display::CreateMenuFromValues(r, &menu)) return err;
    // Only a menu created with nil as its id returns a value, its handle, by which the script can
    // refer to it.
    if (!r.automatic) return 0;
    vm::PushPointer(L, menu->header.handle);
    return 1;
}

uint32_t CmdFreeMenu(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    kernel::ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    return display::FreeMenuObject(&id, true);
}

// The selected-state commands pass toggleOnly as true and the disabled-state ones as false. Within
// a pair, the same bit goes into set for one command and into clear for the other.
uint32_t CmdSelectMenuItem(vm::ScriptState* L) { return ChangeItem(L, true, display::MENUITEM_SELECTED, 0); }
uint32_t CmdDeselectMenuItem(vm::ScriptState* L) { return ChangeItem(L, true, 0, display::MENUITEM_SELECTED); }
uint32_t CmdDisableMenuItem(vm::ScriptState* L) { return ChangeItem(L, false, display::MENUITEM_DISABLED, 0); }
uint32_t CmdEnableMenuItem(vm::ScriptState* L) { return ChangeItem(L, false, 0, display::MENUITEM_DISABLED); }
uint32_t CmdIsMenuItemSelected(vm::ScriptState* L) { return QueryItem(L, true, display::MENUITEM_SELECTED); }
uint32_t CmdIsMenuItemDisabled(vm::ScriptState* L) { return QueryItem(L, false, display::MENUITEM_DISABLED); }

}  // namespace tb::libs
