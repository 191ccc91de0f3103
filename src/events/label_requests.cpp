/*
 * Translates label commands into changes to the one registration list that LabelScan and
 * LabelHover walk. A button becomes three entries with the same id and rectangle, so adding,
 * changing and removing it loop over one type table. A key becomes a single entry unless its text
 * names a window or ALL type.
 */
#include "events/label_requests.h"

#include "common/latin1.h"
#include "scene/present/screen.h"
#include "scene/records/display.h"

namespace tb::display {

namespace {

// The names of the window and ALL types; a key of one of these names
// registers that type instead of a key.
struct TypeName {
    const char* name;
    uint32_t type;
};
constexpr TypeName kTypeNames[] = {
    {"MOVEWINDOW", MOVEWINDOW},
    {"SIZEWINDOW", SIZEWINDOW},
    {"INACTIVEWINDOW", INACTIVEWINDOW},
    {"ACTIVEWINDOW", ACTIVEWINDOW},
    {"CLOSEWINDOW", CLOSEWINDOW},
    {"ONBUTTONCLICKALL", ONBUTTONCLICKALL},
    {"ONBUTTONRIGHTCLICKALL", ONBUTTONRIGHTCLICKALL},
    {"ONBUTTONOVERALL", ONBUTTONOVERALL},
    {"ONKEYDOWNALL", ONKEYDOWNALL},
};

constexpr uint32_t kButtonTypes[] = {ONBUTTONOVER, ONBUTTONCLICK, ONBUTTONRIGHTCLICK};

}  // namespace

void AddLabelButton(int32_t id, const LabelRect& r) {
    for (uint32_t type : kButtonTypes) (void)AddLegacyEvent(type, id, r.x1, r.y1, r.x2, r.y2, nullptr);
}

void ModifyLabelButton(int32_t id, const LabelRect& r) {
    for (uint32_t type : kButtonTypes) ModifyLegacyEvent(type, id, r.x1, r.y1, r.x2, r.y2, nullptr);
}

void RemoveLabelButton(int32_t id) {
    for (uint32_t type : kButtonTypes) RemoveLegacyEvent(type, id);
}

ErrorCode AddLabelKey(int32_t id, const char* key) {
    for (const TypeName& t : kTypeNames) {
        if (StrICmp(t.name, key) != 0) continue;
        // The id passed in is not used for a named type, which is stored under id 0. A failed add
        // returns before the switch or the close flag changes.
        if (ErrorCode err = AddLegacyEvent(t.type, 0, 0, 0, 0, 0, nullptr)) return err;
        if (t.type >= ONBUTTONCLICKALL) LegacyEvents().allSwitch[t.type - ONBUTTONCLICKALL] = 1;
        if (t.type == CLOSEWINDOW) SetCurrentCloseHandled(1);
        return ERR_NONE;
    }
    return AddLegacyEvent(ONKEYDOWN, id, 0, 0, 0, 0, key);
}

void SwitchLabelEvent(uint32_t type, int32_t id, bool on) {
    if (type == CLOSEWINDOW) SetCurrentCloseHandled(on ? 1 : 0);
    // The range test keeps other types from indexing outside the ALL switches; the switch changes
    // even when no entry matches the id.
    if (type >= ONBUTTONCLICKALL && type <= ONKEYDOWNALL) LegacyEvents().allSwitch[type - ONBUTTONCLICKALL] = on;
    if (LegacyEvent* e = FindLegacyEvent(type, id)) e->enabled = on;
}

bool PointerOnLabelButton() {
    // RemoveLegacyEvent and FreeLegacyEvents clear this pointer, so it does not outlive its entry.
    const LegacyEvent* button = LegacyEvents().underPointer;
    DisplayRecord* d = CurrentDisplay();
    if (!button || !d) return false;
    int32_t wx = 0, wy = 0, x = 0, y = 0;
    GetDisplayMousePos(d, &wx, &wy);
    WindowToImage(d, wx, wy, &x, &y);
    return LegacyEventContains(button, x, y);
}

}  // namespace tb::display
