// The menu commands of the `display` library: CreateMenu reads the nested
// menu table, FreeMenu frees a menu, and the item commands change and
// report the toggle and disabled states of a display's menu items.
#include <cstdlib>
#include <cstring>
#include <new>

#include "scene/records/display.h"
#include "scene/present/menu/menu.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "kernel/object_registry.h"
#include "libs/display/display_bindings.h"
#include "libs/display/menu_commands.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

namespace {

// A heap copy of the string at idx (which may hold NUL bytes: the copy ends
// at the first one, like every text the menu keeps).
char* CopyText(vm::ScriptState* L, int32_t idx) {
    const char* s = vm::GetStringAt(L, idx);
    const size_t n = std::strlen(s);
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (copy) std::memcpy(copy, s, n + 1);
    return copy;
}

// Reads the string field `key` of the table at t into *out (null when the
// field is nil). ERR_STRINGEXPECTED for another type, ERR_MEM.
ErrorCode ReadTextField(vm::ScriptState* L, int32_t t, const char* key, char** out) {
    vm::PushString(L, key);
    vm::GetTable(L, t);
    ErrorCode err = ERR_NONE;
    const int type = vm::GetValueType(L, -1);
    if (type == vm::TYPE_STRING) {
        *out = CopyText(L, -1);
        if (!*out) err = ERR_MEM;
    } else if (type != vm::TYPE_NIL) {
        err = ERR_STRINGEXPECTED;
    }
    vm::SetStackTop(L, -2);
    return err;
}

// Reads one entry (the table at e) into a new item.
ErrorCode ParseMenuEntry(vm::ScriptState* L, int32_t e, int32_t depth, display::MenuItem** out) {
    *out = nullptr;
    vm::RawGetIndex(L, e, 0);
    const int nameType = vm::GetValueType(L, -1);
    const char* name = nullptr;
    size_t nameLength = 0;
    if (nameType == vm::TYPE_STRING) {
        name = vm::GetStringAt(L, -1);
        nameLength = std::strlen(name);
    } else if (nameType != vm::TYPE_NIL || depth == 0) {
        vm::SetStackTop(L, -2);
        return ERR_STRINGEXPECTED;
    }
    if (depth == 0 && nameLength == 0) {
        vm::SetStackTop(L, -2);
        return ERR_WRONGUSAGE;
    }
    const bool named = name && nameLength > 0;
    void* block = std::malloc(sizeof(display::MenuItem) + (named ? nameLength + 1 : 0));
    if (!block) {
        vm::SetStackTop(L, -2);
        return ERR_MEM;
    }
    auto* item = new (block) display::MenuItem;
    if (named) {
        item->name = static_cast<char*>(block) + sizeof(display::MenuItem);
        std::memcpy(item->name, name, nameLength + 1);
    }
    vm::SetStackTop(L, -2);
    auto fail = [&](ErrorCode err) {
        display::FreeMenuTree(item);
        return err;
    };

    vm::RawGetIndex(L, e, 1);
    const int subType = vm::GetValueType(L, -1);
    if (subType == vm::TYPE_TABLE) {
        if (depth + 1 >= display::kMaxMenuLevels) {
            vm::SetStackTop(L, -2);
            return fail(ERR_MENUCOMPLEXITY);
        }
        const ErrorCode err = ParseMenuTree(L, vm::GetStackTop(L), depth + 1, &item->submenu);
        vm::SetStackTop(L, -2);
        if (err) return fail(err);
    } else {
        vm::SetStackTop(L, -2);
        if (subType != vm::TYPE_NIL) return fail(ERR_TABLEORNIL);
        vm::PushString(L, "flags");
        vm::GetTable(L, e);
        const int flagsType = vm::GetValueType(L, -1);
        if (flagsType == vm::TYPE_NUMBER) {
            item->flags = uint32_t(int64_t(vm::GetNumberAt(L, -1))) &
                          (display::MENUITEM_TOGGLE | display::MENUITEM_SELECTED | display::MENUITEM_DISABLED);
        }
        vm::SetStackTop(L, -2);
        if (flagsType != vm::TYPE_NUMBER && flagsType != vm::TYPE_NIL) return fail(ERR_NUMEXPECTED);
        if (ErrorCode err = ReadTextField(L, e, "id", &item->id)) return fail(err);
        if (ErrorCode err = ReadTextField(L, e, "hotkey", &item->hotkey)) return fail(err);
    }
    *out = item;
    return ERR_NONE;
}

}  // namespace

ErrorCode ParseMenuTree(vm::ScriptState* L, int32_t tableIndex, int32_t depth, display::MenuItem** first) {
    *first = nullptr;
    if (!vm::EnsureStackRoom(L, 4)) return ERR_MEM;
    display::MenuItem** link = first;
    for (int32_t i = 0;; ++i) {
        vm::RawGetIndex(L, tableIndex, i);
        const int type = vm::GetValueType(L, -1);
        if (type == vm::TYPE_NIL) {
            vm::SetStackTop(L, -2);
            break;
        }
        ErrorCode err = ERR_TABLEORNIL;
        if (type == vm::TYPE_TABLE) err = ParseMenuEntry(L, vm::GetStackTop(L), depth, link);
        vm::SetStackTop(L, -2);
        if (err) {
            display::FreeMenuTree(*first);
            *first = nullptr;
            return err;
        }
        link = &(*link)->next;
    }
    if (depth == 0 && !*first) return ERR_EMPTYMENUTREE;
    return ERR_NONE;
}

namespace {

// The common first steps of the item commands: the display and the item.
ErrorCode FindItemOfDisplay(vm::ScriptState* L, bool toggleOnly, display::MenuItem** outItem) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    kernel::ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    const char* itemId = vm::CheckString(L, 2, nullptr);
    return display::FindDisplayMenuItem(id, itemId, toggleOnly, outItem);
}

ErrorCode ChangeItem(vm::ScriptState* L, bool toggleOnly, uint32_t set, uint32_t clear) {
    display::MenuItem* item = nullptr;
    if (ErrorCode err = FindItemOfDisplay(L, toggleOnly, &item)) return err;
    return display::SetMenuItemState(item, set, clear);
}

// Whether the state bit of the menu item the arguments name is set.
ErrorCode QueryItem(vm::ScriptState* L, bool toggleOnly, uint32_t bit, bool* set) {
    display::MenuItem* item = nullptr;
    if (ErrorCode err = FindItemOfDisplay(L, toggleOnly, &item)) return err;
    uint32_t state = 0;
    if (ErrorCode err = display::GetMenuItemState(item, &state)) return err;
    *set = (state & bit) != 0;
    return ERR_NONE;
}

}  // namespace

uint32_t CmdCreateMenu(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 6, 0);
    kernel::ObjectID id;
    const bool automatic = vm::GetValueType(L, 1) == vm::TYPE_NIL;
    if (!automatic) kernel::GetObjectIDArg(&id, L, 1);
    if (vm::GetValueType(L, 2) != vm::TYPE_TABLE) return ERR_TABEXPECTED;
    if (!automatic)
        if (ErrorCode err = display::FreeMenuObject(&id, false)) return err;
    display::MenuItem* first = nullptr;
    if (ErrorCode err = ParseMenuTree(L, 2, 0, &first)) return err;
    display::MenuRecord* menu = nullptr;
    if (ErrorCode err = display::AddMenu(first, automatic ? nullptr : &id, &menu)) return err;
    if (automatic) {
        vm::PushPointer(L, menu->header.handle);
        return 1;
    }
    return 0;
}

uint32_t CmdFreeMenu(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    kernel::ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    return display::FreeMenuObject(&id, true);
}

uint32_t CmdSelectMenuItem(vm::ScriptState* L) { return ChangeItem(L, true, display::MENUITEM_SELECTED, 0); }
uint32_t CmdDeselectMenuItem(vm::ScriptState* L) { return ChangeItem(L, true, 0, display::MENUITEM_SELECTED); }
uint32_t CmdDisableMenuItem(vm::ScriptState* L) { return ChangeItem(L, false, display::MENUITEM_DISABLED, 0); }
uint32_t CmdEnableMenuItem(vm::ScriptState* L) { return ChangeItem(L, false, 0, display::MENUITEM_DISABLED); }
uint32_t CmdIsMenuItemSelected(vm::ScriptState* L) {
    bool set = false;
    if (ErrorCode err = QueryItem(L, true, display::MENUITEM_SELECTED, &set)) return err;
    vm::PushNumber(L, set ? 1 : 0);
    return 1;
}

uint32_t CmdIsMenuItemDisabled(vm::ScriptState* L) {
    bool set = false;
    if (ErrorCode err = QueryItem(L, false, display::MENUITEM_DISABLED, &set)) return err;
    vm::PushNumber(L, set ? 1 : 0);
    return 1;
}

}  // namespace tb::libs
