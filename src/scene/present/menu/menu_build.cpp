/*
 * Turns menu table values into a linked item tree and carries out the item commands on finished
 * menus. BuildMenuTree and BuildEntry call each other, going one level deeper each round, and both
 * free what they have built before passing an error up. CreateMenuFromValues hands the finished
 * tree to AddMenu, which owns it from then on.
 */
#include "scene/present/menu/menu_build.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tb::display {

namespace menu_build {
namespace {

// A heap copy of the text, or null for a nil field. ERR_STRINGEXPECTED for
// another type, ERR_MEM.
ErrorCode CopyText(const MenuTextValue& v, char** out) {
    *out = nullptr;
    if (v.type == MenuValueType::kNil) return ERR_NONE;
    if (v.type != MenuValueType::kString) return ERR_STRINGEXPECTED;
    char* copy = static_cast<char*>(std::malloc(v.text.size() + 1));
    if (!copy) return ERR_MEM;
    std::memcpy(copy, v.text.c_str(), v.text.size() + 1);
    *out = copy;
    return ERR_NONE;
}

// The flags number's toggle, selected and disabled bits (other bits and
// numbers out of the 64-bit range count for nothing).
uint32_t FlagBits(double v) {
    // The negated comparison also catches NaN, for which the comparison is false. Converting a
    // double beyond the int64_t range would be undefined. A value of 6.9 is cut to 6, and -1 has
    // all three bits set.
    if (!(std::fabs(v) < 9.2e18)) return 0;
    return uint32_t(int64_t(v)) & (MENUITEM_TOGGLE | MENUITEM_SELECTED | MENUITEM_DISABLED);
}

ErrorCode BuildEntry(const MenuEntryValue& e, int32_t depth, MenuItem** out) {
    *out = nullptr;
    const bool hasName = e.name.type == MenuValueType::kString;
    // Below the top level a nil name is allowed and leaves the name null, as an empty string does.
    // A title needs a text that is not empty.
    if (!hasName && (e.name.type != MenuValueType::kNil || depth == 0)) return ERR_STRINGEXPECTED;
    const size_t nameLength = hasName ? e.name.text.size() : 0;
    if (depth == 0 && nameLength == 0) return ERR_WRONGUSAGE;
    // The name is kept in the item's own block.
    void* block = std::malloc(sizeof(MenuItem) + (nameLength ? nameLength + 1 : 0));
    if (!block) return ERR_MEM;
    // The constructor nulls all pointers, so the item can be given to FreeMenuTree however far the
    // build got.
    auto* item = new (block) MenuItem;
    if (nameLength) {
        item->name = static_cast<char*>(block) + sizeof(MenuItem);
        std::memcpy(item->name, e.name.text.c_str(), nameLength + 1);
    }
    auto fail = [&](ErrorCode err) {
        FreeMenuTree(item);
        return err;
    };
    if (e.subType == MenuValueType::kTable) {
        // With three levels, entries at depth 0 and 1 may open a submenu. At depth 2 the test is 3
        // >= 3, so even an empty table is refused.
        if (depth + 1 >= kMaxMenuLevels) return fail(ERR_MENUCOMPLEXITY);
        if (ErrorCode err = BuildMenuTree(e.sub, depth + 1, &item->submenu)) return fail(err);
    } else {
        // Flags, id and hot key are looked at only for entries without a submenu; on an entry that
        // has one they are ignored, whatever their type.
        if (e.subType != MenuValueType::kNil) return fail(ERR_TABLEORNIL);
        if (e.flagsType == MenuValueType::kNumber) item->flags = FlagBits(e.flags);
        else if (e.flagsType != MenuValueType::kNil) return fail(ERR_NUMEXPECTED);
        if (ErrorCode err = CopyText(e.id, &item->id)) return fail(err);
        if (ErrorCode err = CopyText(e.hotkey, &item->hotkey)) return fail(err);
    }
    *out = item;
    return ERR_NONE;
}

}  // namespace
}  // namespace menu_build

ErrorCode BuildMenuTree(const std::vector<MenuEntryValue>& entries, int32_t depth, MenuItem** first) {
    *first = nullptr;
    // Points at the field that receives the next item: the caller's pointer first, then each
    // item's next. This keeps table order without a special case for the first item.
    MenuItem** link = first;
    for (const MenuEntryValue& e : entries) {
        ErrorCode err = ERR_TABLEORNIL;
        if (e.type == MenuValueType::kTable) err = menu_build::BuildEntry(e, depth, link);
        if (err) {
            // BuildEntry leaves *link null when it fails, so the list is properly ended here and
            // only the earlier siblings are freed.
            FreeMenuTree(*first);
            *first = nullptr;
            return err;
        }
        link = &(*link)->next;
    }
    // An empty submenu table is accepted and leaves the parent's submenu null.
    if (depth == 0 && !*first) return ERR_EMPTYMENUTREE;
    return ERR_NONE;
}

ErrorCode CreateMenuFromValues(const CreateMenuRequest& r, MenuRecord** out) {
    // The old menu goes before the new entries are checked, so a later error leaves the number
    // without a menu. A number not in use is no error, because the call is not strict.
    if (!r.automatic)
        if (ErrorCode err = FreeMenuObject(&r.id, false)) return err;
    if (r.readError) return r.readError;
    MenuItem* first = nullptr;
    if (ErrorCode err = BuildMenuTree(r.entries, 0, &first)) return err;
    return AddMenu(first, r.automatic ? nullptr : &r.id, out);
}

ErrorCode ChangeDisplayMenuItem(const MenuItemRequest& r, uint32_t set, uint32_t clear) {
    MenuItem* item = nullptr;
    if (ErrorCode err = FindDisplayMenuItem(r.display, r.item, r.toggleOnly, &item)) return err;
    return SetMenuItemState(item, set, clear);
}

// On an error *isSet keeps the caller's value.
ErrorCode QueryDisplayMenuItem(const MenuItemRequest& r, uint32_t bit, bool* isSet) {
    MenuItem* item = nullptr;
    if (ErrorCode err = FindDisplayMenuItem(r.display, r.item, r.toggleOnly, &item)) return err;
    uint32_t state = 0;
    if (ErrorCode err = GetMenuItemState(item, &state)) return err;
    *isSet = (state & bit) != 0;
    return ERR_NONE;
}

}  // namespace tb::display
