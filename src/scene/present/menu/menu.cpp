/*
 * Keeps the menu objects in the display library's menu list and finds the items that the commands
 * read or change. An item tree becomes an object in AddMenu, and displays then refer to it by
 * plain pointer. No references are counted, so whether a menu is in use is found by walking the
 * display list. An item command goes through FindDisplayMenuItem first, then asks the platform.
 */
#include "scene/present/menu/menu.h"

#include <cstdlib>
#include <new>

#include "scene/records/display.h"
#include "scene/present/screen.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "common/latin1.h"
#include "platform/display_link.h"
#include "kernel/script_data.h"

namespace tb::display {

namespace {

// The menu must be out of the menu list before this runs, because the list links through the
// header that is deleted here.
void DeleteMenu(MenuRecord* menu) {
    FreeMenuTree(menu->first);
    menu->first = nullptr;
    kernel::ReleaseObjectData(menu->header.data);
    menu->header.data = nullptr;
    delete menu;
}

}  // namespace

// The cast from header to record relies on the header being the first member of MenuRecord. On an
// error *out is left untouched.
ErrorCode FindMenu(const ObjectID* id, MenuRecord** out) {
    kernel::ObjectHeader* h = nullptr;
    if (const ErrorCode err = kernel::FindObjectInList(&Displays().menuList, kernel::OBJ_MENU, id, 0, ERR_FINDMENU,
                                                       nullptr, &h))
        return err;
    *out = reinterpret_cast<MenuRecord*>(h);
    return ERR_NONE;
}

ErrorCode AddMenu(MenuItem* first, const ObjectID* id, MenuRecord** out) {
    auto* menu = new (std::nothrow) MenuRecord;
    if (!menu) {
        FreeMenuTree(first);
        return ERR_MEM;
    }
    menu->first = first;
    kernel::SetObjectIdentity(&menu->header, kernel::OBJ_MENU, id ? id->id : 0);
    kernel::LinkObject(&Displays().menuList, &menu->header);
    *out = menu;
    return ERR_NONE;
}

void FreeMenuTree(MenuItem* first) {
    while (first) {
        // The sibling is read before its predecessor is freed. Recursion only goes down into
        // submenus, so stack use grows with the nesting and not with the length of a list.
        MenuItem* next = first->next;
        FreeMenuTree(first->submenu);
        std::free(first->id);
        std::free(first->hotkey);
        // Items are built by placement new in a malloc block, so destructor and free are separate
        // steps. The name lies in that block and goes with it.
        first->~MenuItem();
        std::free(first);
        first = next;
    }
}

MenuItem* FindMenuItem(MenuItem* first, const char* id) {
    for (MenuItem* item = first; item; item = item->next) {
        if (item->id && StrICmp(item->id, id) == 0) return item;
        // A submenu is searched before the next sibling, so of two equal ids the first in tree
        // order wins. Items without an id still have their submenu searched.
        if (MenuItem* found = FindMenuItem(item->submenu, id)) return found;
    }
    return nullptr;
}

bool IsMenuAttached(const MenuRecord* menu) {
    for (DisplayRecord* d = Displays().displayList; d; d = d->Next())
        if (d->win.menu == menu) return true;
    return false;
}

ErrorCode AttachMenu(DisplayRecord* display, MenuRecord* menu) {
    if (display->win.menu == menu) return ERR_NONE;
    // The platform call receives only the display, so the record has to hold the new menu before
    // it is made.
    display->win.menu = menu;
    return platform::OSSetWindowMenu(PlatformOf(display));
}

ErrorCode FreeMenuObject(const ObjectID* id, bool strict) {
    MenuRecord* menu = nullptr;
    if (const ErrorCode err = FindMenu(id, &menu)) return strict ? err : ERR_NONE;
    // Displays hold a raw pointer to the menu, which would dangle if an attached one were deleted.
    if (IsMenuAttached(menu)) return ERR_MENUATTACHED;
    kernel::UnlinkObject(&Displays().menuList, &menu->header);
    DeleteMenu(menu);
    return ERR_NONE;
}

void FreeAllMenus() {
    kernel::ObjectHeader* h = Displays().menuList;
    Displays().menuList = nullptr;
    kernel::ForgetObjectList(&Displays().menuList);
    while (h) {
        kernel::ObjectHeader* next = h->next;
        DeleteMenu(reinterpret_cast<MenuRecord*>(h));
        h = next;
    }
}

ErrorCode FindDisplayMenuItem(const ObjectID& displayId, const char* itemId, bool toggleOnly, MenuItem** out) {
    if (WindowBackendNow().Caps() & platform::kBackendNoMenus) return ERR_DISPLAYADAPTERSUPPORT;
    if (displayId.id == 0 && !displayId.handle) return ERR_NOCONTEXTMENU;
    DisplayRecord* d = nullptr;
    if (const ErrorCode err = FindDisplay(&displayId, &d)) return err;
    auto* menu = static_cast<MenuRecord*>(d->win.menu);
    // The order of the checks decides the error: a closed display without a menu gives ERR_NOMENU,
    // not ERR_CLOSEDDISPLAY.
    if (!menu) return ERR_NOMENU;
    if (d->state == DISPSTATE_CLOSED) return ERR_CLOSEDDISPLAY;
    if (d->win.fullScreen) return ERR_FULLSCREEN;
    MenuItem* item = FindMenuItem(menu->first, itemId);
    if (!item) {
        kernel::SetErrorArg(itemId);
        return ERR_FINDMENUITEM;
    }
    if (toggleOnly && !(item->flags & MENUITEM_TOGGLE)) return ERR_WRONGUSAGE;
    *out = item;
    return ERR_NONE;
}

// The platform keeps no item state on X11: the tree holds it.
ErrorCode SetMenuItemState(MenuItem* item, uint32_t set, uint32_t clear) {
    // Asking the platform first leaves the flags unchanged when it fails.
    if (const ErrorCode err = platform::OSSetMenuItemState(item)) return err;
    // Clearing comes before setting, so a bit in both masks ends up set. Flags 5 with set 2 and
    // clear 4 become 1, then 3.
    item->flags = (item->flags & ~clear) | set;
    return ERR_NONE;
}

ErrorCode GetMenuItemState(MenuItem* item, uint32_t* state) {
    *state = item->flags;
    return platform::OSGetMenuItemState(item);
}

}  // namespace tb::display
