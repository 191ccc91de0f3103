/*
 * Builds menu trees from script tables, keeps them in a list of menu objects, and carries out the
 * script commands that create, free, change and query them. ParseMenuTree and ParseMenuEntry call
 * each other, one walking a level and the other reading an entry and descending into its submenu.
 * Displays hold plain pointers to menus, so FreeMenuObject refuses to free a menu that a display
 * still uses. The item commands start from a display, search its menu by item id, and then read or
 * change the flags stored in the tree. Commands return an error code, or 1 when they have pushed a
 * result.
 */
#include "display/menu/menu.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "display/display.h"
#include "display/screen/screen.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "kernel/latin1_case.h"
#include "platform/x11/window.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::display {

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
uint32_t ReadTextField(vm::ScriptState* L, int32_t t, const char* key, char** out) {
    // The key is pushed before the lookup, so t must be an absolute index; a negative one would
    // now point at a different slot.
    vm::PushString(L, key);
    vm::GetTable(L, t);
    uint32_t err = 0;
    const int type = vm::GetValueType(L, -1);
    if (type == vm::TYPE_STRING) {
        *out = CopyText(L, -1);
        if (!*out) err = ERR_MEM;
    } else if (type != vm::TYPE_NIL) {
        err = ERR_STRINGEXPECTED;
    }
    // Setting the top to -2 removes exactly one value, here the field just read; the same idiom
    // pops values throughout the parser.
    vm::SetStackTop(L, -2);
    return err;
}

// Reads one entry (the table at e) into a new item.
uint32_t ParseMenuEntry(vm::ScriptState* L, int32_t e, int32_t depth, MenuItem** out) {
    *out = nullptr;
    // Entry tables count from 0: index 0 holds the name and index 1 the optional submenu.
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
    // The item and its name share one allocation, so "File" adds 5 bytes after the struct.
    // FreeMenuTree therefore never frees the name on its own.
    void* block = std::malloc(sizeof(MenuItem) + (named ? nameLength + 1 : 0));
    if (!block) {
        vm::SetStackTop(L, -2);
        return ERR_MEM;
    }
    auto* item = new (block) MenuItem;
    if (named) {
        item->name = static_cast<char*>(block) + sizeof(MenuItem);
        std::memcpy(item->name, name, nameLength + 1);
    }
    vm::SetStackTop(L, -2);
    // Handles a half-filled item, so the MenuItem constructor must leave next, submenu, id and
    // hotkey null for FreeMenuTree to work.
    auto fail = [&](uint32_t err) {
        FreeMenuTree(item);
        return err;
    };

    vm::RawGetIndex(L, e, 1);
    const int subType = vm::GetValueType(L, -1);
    if (subType == vm::TYPE_TABLE) {
        // Depth counts from 0, so kMaxMenuLevels is the total number of levels. If it were 3, an
        // entry at depth 1 could open a submenu and one at depth 2 could not.
        if (depth + 1 >= kMaxMenuLevels) {
            vm::SetStackTop(L, -2);
            return fail(ERR_MENUCOMPLEXITY);
        }
        // The stack top serves as an absolute index, which stays valid while the nested parse
        // pushes values.
        const uint32_t err = ParseMenuTree(L, vm::GetStackTop(L), depth + 1, &item->submenu);
        vm::SetStackTop(L, -2);
        if (err) return fail(err);
    } else {
        vm::SetStackTop(L, -2);
        // Only entries without a submenu get this far, so "flags", "id" and "hotkey" are not read
        // for an entry that opens one.
        if (subType != vm::TYPE_NIL) return fail(ERR_TABLEORNIL);
        vm::PushString(L, "flags");
        vm::GetTable(L, e);
        const int flagsType = vm::GetValueType(L, -1);
        if (flagsType == vm::TYPE_NUMBER) {
            // Bits other than the three known flags are dropped silently.
            item->flags = uint32_t(int64_t(vm::GetNumberAt(L, -1))) &
                          (MENUITEM_TOGGLE | MENUITEM_SELECTED | MENUITEM_DISABLED);
        }
        vm::SetStackTop(L, -2);
        if (flagsType != vm::TYPE_NUMBER && flagsType != vm::TYPE_NIL) return fail(ERR_NUMEXPECTED);
        if (uint32_t err = ReadTextField(L, e, "id", &item->id)) return fail(err);
        if (uint32_t err = ReadTextField(L, e, "hotkey", &item->hotkey)) return fail(err);
    }
    *out = item;
    return 0;
}

// The common first steps of the item commands: the display and the item.
uint32_t FindItemOfDisplay(vm::ScriptState* L, bool toggleOnly, DisplayRecord** outDisplay, MenuItem** outItem) {
    // The checks run in a fixed order that decides which error a script sees: back-end support,
    // the empty id, the display, its menu, its state, and last the item.
    kernel::CheckArgs(L, 2, 2, 0, 0);
    ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    const char* itemId = vm::CheckString(L, 2, nullptr);
    if (WindowBackendNow().Caps() & platform::kBackendNoMenus) return ERR_DISPLAYADAPTERSUPPORT;
    if (id.id == 0 && !id.handle) return ERR_NOCONTEXTMENU;
    DisplayRecord* d = nullptr;
    if (uint32_t err = FindDisplay(&id, &d)) return err;
    auto* menu = static_cast<MenuRecord*>(d->menu);
    if (!menu) return ERR_NOMENU;
    if (d->state == DISPSTATE_CLOSED) return ERR_CLOSEDDISPLAY;
    if (d->fullScreen) return ERR_FULLSCREEN;
    MenuItem* item = FindMenuItem(menu->first, itemId);
    if (!item) {
        kernel::SetErrorArg(itemId);
        return ERR_FINDMENUITEM;
    }
    // Selecting only makes sense for toggle items, so those commands reject other items here.
    if (toggleOnly && !(item->flags & MENUITEM_TOGGLE)) return ERR_WRONGUSAGE;
    *outDisplay = d;
    *outItem = item;
    return 0;
}

// The platform keeps no item state on X11: the tree holds it.
uint32_t SetItemState(DisplayRecord*, MenuItem* item, uint32_t set, uint32_t clear) {
    // The platform is asked first, and the flags stay unchanged if it reports an error.
    if (uint32_t err = platform::OSSetMenuItemState(item)) return err;
    // Clearing comes before setting: toggle plus disabled with disabled cleared leaves toggle
    // alone.
    item->flags = (item->flags & ~clear) | set;
    return 0;
}

uint32_t ItemState(DisplayRecord*, MenuItem* item, uint32_t* state) {
    *state = item->flags;
    return platform::OSGetMenuItemState(item);
}

uint32_t ChangeItem(vm::ScriptState* L, bool toggleOnly, uint32_t set, uint32_t clear) {
    DisplayRecord* d = nullptr;
    MenuItem* item = nullptr;
    if (uint32_t err = FindItemOfDisplay(L, toggleOnly, &d, &item)) return err;
    return SetItemState(d, item, set, clear);
}

// Pushes whether the given flag bit is set and returns 1 for that single result.
uint32_t QueryItem(vm::ScriptState* L, bool toggleOnly, uint32_t bit) {
    DisplayRecord* d = nullptr;
    MenuItem* item = nullptr;
    if (uint32_t err = FindItemOfDisplay(L, toggleOnly, &d, &item)) return err;
    uint32_t state = 0;
    if (uint32_t err = ItemState(d, item, &state)) return err;
    vm::PushBoolean(L, (state & bit) ? 1 : 0);
    return 1;
}

// Frees every menu without checking for attached displays, unlike FreeMenuObject. The list head is
// emptied first, so it never points at a record being deleted.
void FreeAllMenus(vm::ScriptState* L) {
    kernel::ObjectHeader* h = Displays().menuList;
    Displays().menuList = nullptr;
    kernel::ForgetObjectList(&Displays().menuList);
    while (h) {
        // The link is read before the record that holds it is deleted.
        kernel::ObjectHeader* next = h->next;
        auto* menu = reinterpret_cast<MenuRecord*>(h);
        FreeMenuTree(menu->first);
        kernel::FreeObjectDataList(L, menu->header.data);
        delete menu;
        h = next;
    }
}

}  // namespace

// The cast from header to record relies on the header being the first member of MenuRecord.
uint32_t FindMenu(const ObjectID* id, MenuRecord** out) {
    kernel::ObjectHeader* h = nullptr;
    if (uint32_t err = kernel::FindObjectInList(&Displays().menuList, kernel::OBJ_MENU, id, 0, ERR_FINDMENU, nullptr, &h))
        return err;
    *out = reinterpret_cast<MenuRecord*>(h);
    return 0;
}

uint32_t ParseMenuTree(vm::ScriptState* L, int32_t tableIndex, int32_t depth, MenuItem** first) {
    *first = nullptr;
    if (!vm::EnsureStackRoom(L, 4)) return ERR_MEM;
    // link points at the place where the next item belongs: the caller's pointer at first, then
    // the next field of the latest item. This keeps script order without a special case for the
    // first item.
    MenuItem** link = first;
    // The first nil ends the level, so entries after a gap in the table are not read.
    for (int32_t i = 0;; ++i) {
        vm::RawGetIndex(L, tableIndex, i);
        const int type = vm::GetValueType(L, -1);
        if (type == vm::TYPE_NIL) {
            vm::SetStackTop(L, -2);
            break;
        }
        uint32_t err = ERR_TABLEORNIL;
        if (type == vm::TYPE_TABLE) err = ParseMenuEntry(L, vm::GetStackTop(L), depth, link);
        vm::SetStackTop(L, -2);
        if (err) {
            // One bad entry discards the whole level built so far, and the null result keeps the
            // caller from freeing it again.
            FreeMenuTree(*first);
            *first = nullptr;
            return err;
        }
        link = &(*link)->next;
    }
    // Only the top level must contain something; an empty submenu table is accepted and leaves a
    // null submenu.
    if (depth == 0 && !*first) return ERR_EMPTYMENUTREE;
    return 0;
}

// Loops over siblings and recurses only into submenus, so for parsed trees the recursion is
// bounded by the level limit.
void FreeMenuTree(MenuItem* first) {
    while (first) {
        MenuItem* next = first->next;
        FreeMenuTree(first->submenu);
        std::free(first->id);
        std::free(first->hotkey);
        // The item was placed into malloc memory, so its destructor is called by hand and the
        // block goes back through free.
        first->~MenuItem();
        std::free(first);
        first = next;
    }
}

// Searches depth first, visiting an item before its submenu and ignoring case. When ids repeat,
// the first in that order wins; items without an id are passed over but their submenus are still
// searched.
MenuItem* FindMenuItem(MenuItem* first, const char* id) {
    for (MenuItem* item = first; item; item = item->next) {
        if (item->id && kernel::CompareLatin1NoCase(item->id, id) == 0) return item;
        if (MenuItem* found = FindMenuItem(item->submenu, id)) return found;
    }
    return nullptr;
}

bool IsMenuAttached(const MenuRecord* menu) {
    for (DisplayRecord* d = Displays().displayList; d; d = d->Next())
        if (d->menu == menu) return true;
    return false;
}

uint32_t AttachMenu(DisplayRecord* display, MenuRecord* menu) {
    if (display->menu == menu) return 0;
    // The platform call receives only the display, so the new menu is stored in the record
    // beforehand.
    display->menu = menu;
    return platform::OSSetWindowMenu(PlatformOf(display));
}

uint32_t FreeMenuObject(vm::ScriptState* L, const ObjectID* id, bool strict) {
    MenuRecord* menu = nullptr;
    // With strict false an unknown id counts as success, which lets CmdCreateMenu use the same
    // call whether or not the id is taken.
    if (uint32_t err = FindMenu(id, &menu)) return strict ? err : 0;
    if (IsMenuAttached(menu)) return ERR_MENUATTACHED;
    kernel::UnlinkObject(&Displays().menuList, &menu->header);
    FreeMenuTree(menu->first);
    kernel::FreeObjectDataList(L, menu->header.data);
    delete menu;
    return 0;
}

uint32_t CmdCreateMenu(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 6, 0);
    ObjectID id;
    // A nil first argument asks for an automatic identity; the script then receives the new menu's
    // handle as its id.
    const bool automatic = vm::GetValueType(L, 1) == vm::TYPE_NIL;
    if (!automatic) kernel::GetObjectIDArg(&id, L, 1);
    if (vm::GetValueType(L, 2) != vm::TYPE_TABLE) return ERR_TABEXPECTED;
    if (!automatic)
        if (uint32_t err = FreeMenuObject(L, &id, false)) return err;
    MenuItem* first = nullptr;
    if (uint32_t err = ParseMenuTree(L, 2, 0, &first)) return err;
    auto* menu = new (std::nothrow) MenuRecord;
    if (!menu) {
        // The tree has no owner until it is stored in a record, so it must be freed here.
        FreeMenuTree(first);
        return ERR_MEM;
    }
    menu->first = first;
    kernel::SetObjectIdentity(&menu->header, kernel::OBJ_MENU, automatic ? 0 : id.id);
    kernel::LinkObject(&Displays().menuList, &menu->header);
    if (automatic) {
        vm::PushPointer(L, menu->header.handle);
        return 1;
    }
    return 0;
}

uint32_t CmdFreeMenu(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    return FreeMenuObject(L, &id, true);
}

// The last two arguments are the flags to set and to clear; true restricts the command to toggle
// items.
uint32_t CmdSelectMenuItem(vm::ScriptState* L) { return ChangeItem(L, true, MENUITEM_SELECTED, 0); }
uint32_t CmdDeselectMenuItem(vm::ScriptState* L) { return ChangeItem(L, true, 0, MENUITEM_SELECTED); }
uint32_t CmdDisableMenuItem(vm::ScriptState* L) { return ChangeItem(L, false, MENUITEM_DISABLED, 0); }
uint32_t CmdEnableMenuItem(vm::ScriptState* L) { return ChangeItem(L, false, 0, MENUITEM_DISABLED); }
uint32_t CmdIsMenuItemSelected(vm::ScriptState* L) { return QueryItem(L, true, MENUITEM_SELECTED); }
uint32_t CmdIsMenuItemDisabled(vm::ScriptState* L) { return QueryItem(L, false, MENUITEM_DISABLED); }

void InstallMenuServices() {
    // FreeAllMenus is local to this unit, so this pointer is how other code reaches it.
    Displays().services.freeMenus = FreeAllMenus;
}

}  // namespace tb::display
