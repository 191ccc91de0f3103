// The label-event commands of the `event` library: registering, changing
// and removing the rectangles and keys the dispatcher turns into label
// jumps, and waiting while the pointer stays on one.
#include "events/events.h"
#include "scene/present/screen.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/latin1_case.h"
#include "libs/event/event_bindings.h"
#include "libs/support/event_loop.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "vm/state.h"
#include "libs/support/arg_readers.h"

namespace tb::libs {

using display::CurrentDisplay;
using display::DisplayRecord;

namespace {

// The names of the window and ALL types; CreateKeyDown with one of them
// registers that type instead of a key.
struct TypeName {
    const char* name;
    uint32_t type;
};
constexpr TypeName kTypeNames[] = {
    {"MOVEWINDOW", display::MOVEWINDOW},
    {"SIZEWINDOW", display::SIZEWINDOW},
    {"INACTIVEWINDOW", display::INACTIVEWINDOW},
    {"ACTIVEWINDOW", display::ACTIVEWINDOW},
    {"CLOSEWINDOW", display::CLOSEWINDOW},
    {"ONBUTTONCLICKALL", display::ONBUTTONCLICKALL},
    {"ONBUTTONRIGHTCLICKALL", display::ONBUTTONRIGHTCLICKALL},
    {"ONBUTTONOVERALL", display::ONBUTTONOVERALL},
    {"ONKEYDOWNALL", display::ONKEYDOWNALL},
};

constexpr uint32_t kButtonTypes[] = {display::ONBUTTONOVER, display::ONBUTTONCLICK,
                                     display::ONBUTTONRIGHTCLICK};


struct Rect {
    int32_t x1, y1, x2, y2;
};
Rect RectArgs(vm::ScriptState* L) { return {IntArg(L, 2), IntArg(L, 3), IntArg(L, 4), IntArg(L, 5)}; }

}  // namespace

uint32_t CmdCreateButton(vm::ScriptState* L) {
    kernel::CheckArgs(L, 5, 5, 0, 0);
    const int32_t id = IntArg(L, 1);
    const Rect r = RectArgs(L);
    // A registration that cannot be made is left out.
    for (uint32_t type : kButtonTypes) (void)display::AddLegacyEvent(type, id, r.x1, r.y1, r.x2, r.y2, nullptr);
    return 0;
}

uint32_t CmdModifyButton(vm::ScriptState* L) {
    kernel::CheckArgs(L, 5, 5, 0, 0);
    const int32_t id = IntArg(L, 1);
    const Rect r = RectArgs(L);
    for (uint32_t type : kButtonTypes) display::ModifyLegacyEvent(type, id, r.x1, r.y1, r.x2, r.y2, nullptr);
    return 0;
}

uint32_t CmdRemoveButton(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const int32_t id = IntArg(L, 1);
    for (uint32_t type : kButtonTypes) display::RemoveLegacyEvent(type, id);
    return 0;
}

uint32_t CmdCreateKeyDown(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const int32_t id = IntArg(L, 1);
    const char* key = vm::CheckString(L, 2, nullptr);
    for (const TypeName& t : kTypeNames) {
        if (kernel::CompareLatin1NoCase(t.name, key) != 0) continue;
        if (ErrorCode err = display::AddLegacyEvent(t.type, 0, 0, 0, 0, 0, nullptr)) return err;
        if (t.type >= display::ONBUTTONCLICKALL)
            display::LegacyEvents().allSwitch[t.type - display::ONBUTTONCLICKALL] = 1;
        if (t.type == display::CLOSEWINDOW) display::SetCurrentCloseHandled(1);
        return 0;
    }
    return display::AddLegacyEvent(display::ONKEYDOWN, id, 0, 0, 0, 0, key);
}

uint32_t CmdModifyKeyDown(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const int32_t id = IntArg(L, 1);
    display::ModifyLegacyEvent(display::ONKEYDOWN, id, 0, 0, 0, 0, vm::CheckString(L, 2, nullptr));
    return 0;
}

uint32_t CmdRemoveKeyDown(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    display::RemoveLegacyEvent(display::ONKEYDOWN, IntArg(L, 1));
    return 0;
}

namespace {

uint32_t SwitchEvent(vm::ScriptState* L, uint32_t on) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const uint32_t type = uint32_t(IntArg(L, 1));
    const int32_t id = IntArg(L, 2);
    if (type == display::CLOSEWINDOW) display::SetCurrentCloseHandled(int32_t(on));
    if (type >= display::ONBUTTONCLICKALL && type <= display::ONKEYDOWNALL)
        display::LegacyEvents().allSwitch[type - display::ONBUTTONCLICKALL] = on;
    if (display::LegacyEvent* e = display::FindLegacyEvent(type, id)) e->enabled = on;
    return 0;
}

}  // namespace

uint32_t CmdEnableEvent(vm::ScriptState* L) { return SwitchEvent(L, 1); }
uint32_t CmdDisableEvent(vm::ScriptState* L) { return SwitchEvent(L, 0); }

uint32_t CmdGetEventCode(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    vm::PushNumber(L, display::LegacyEvents().eventCode);
    return 1;
}

// Stays while the pointer is on the over-button registration the dispatcher
// last found under it, delivering what comes meanwhile (without new
// over-button jumps). A label jump from inside ends it with a repeat-call
// jump request.
uint32_t CmdWhileMouseOn(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    for (;;) {
        const display::LegacyEvent* button = display::LegacyEvents().underPointer;
        DisplayRecord* d = CurrentDisplay();
        if (!button || !d) return 0;
        int32_t wx = 0, wy = 0, x = 0, y = 0;
        display::GetDisplayMousePos(d, &wx, &wy);
        display::WindowToImage(d, wx, wy, &x, &y);
        if (!display::LegacyEventContains(button, x, y)) return 0;
        display::EventMessage m;
        if (const ErrorCode err = display::DispatchNextEvent(1, &m)) return err;
        if (m.kind == display::MSG_LABELJUMP) return vm::kJumpRepeatCall;
        if (m.kind != display::MSG_NONE) return 0;
        if (const ErrorCode err = WaitForEvents(L, 1, 0, nullptr)) return err;
        ErrorCode error = ERR_NONE;
        if (CheckEvents(L, 2, &error)) return error;
    }
}

uint32_t CmdBreakWhileMouseOn(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    display::LegacyEvents().underPointer = nullptr;
    return 0;
}

uint32_t CmdClearEvents(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    display::FreeLegacyEvents();
    return 0;
}

}  // namespace tb::libs
