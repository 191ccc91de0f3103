// The label-event commands of the `event` library: registering, changing
// and removing the rectangles and keys the dispatcher turns into label
// jumps, and waiting while the pointer stays on one.
#include "events/events.h"
#include "events/input_waits.h"
#include "events/label_requests.h"
#include "kernel/args.h"
#include "common/error_codes.h"
#include "libs/event/event_bindings.h"
#include "libs/support/event_loop.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "vm/state.h"
#include "libs/support/arg_readers.h"

namespace tb::libs {

namespace {

// Checks the arguments of the label-event commands and passes them to the engine, which keeps the
// registered rectangles and keys. The commands share the engine's LegacyEvents() state: one reads
// its event code, another clears its pointer to the button under the mouse, and WhileMouseOn waits
// in the engine. RectArgs reads arguments 2 to 5 in order, because a braced list is evaluated from
// left to right.
display::LabelRect RectArgs(vm::ScriptState* L) { return {IntArg(L, 2), IntArg(L, 3), IntArg(L, 4), IntArg(L, 5)}; }

// Argument 1 is the event type and argument 2 the id; EnableEvent and DisableEvent differ only in
// the flag.
uint32_t SwitchEvent(vm::ScriptState* L, bool on) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const uint32_t type = uint32_t(IntArg(L, 1));
    display::SwitchLabelEvent(type, IntArg(L, 2), on);
    return 0;
}

}  // namespace

uint32_t CmdCreateButton(vm::ScriptState* L) {
    kernel::CheckArgs(L, 5, 5, 0, 0);
    // Read in its own statement so that argument 1 is checked before the rectangle; inside one
    // call the order of evaluation would be unspecified.
    const int32_t id = IntArg(L, 1);
    display::AddLabelButton(id, RectArgs(L));
    return 0;
}

uint32_t CmdModifyButton(vm::ScriptState* L) {
    kernel::CheckArgs(L, 5, 5, 0, 0);
    const int32_t id = IntArg(L, 1);
    display::ModifyLabelButton(id, RectArgs(L));
    return 0;
}

uint32_t CmdRemoveButton(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    display::RemoveLabelButton(IntArg(L, 1));
    return 0;
}

uint32_t CmdCreateKeyDown(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const int32_t id = IntArg(L, 1);
    // Unlike CreateButton, this returns the engine's error code to the script, so a refused key is
    // reported.
    return display::AddLabelKey(id, vm::CheckString(L, 2, nullptr));
}

uint32_t CmdModifyKeyDown(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const int32_t id = IntArg(L, 1);
    // For a key event only the id and the key name carry data; the four numbers are passed as 0.
    display::ModifyLegacyEvent(display::ONKEYDOWN, id, 0, 0, 0, 0, vm::CheckString(L, 2, nullptr));
    return 0;
}

uint32_t CmdRemoveKeyDown(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    display::RemoveLegacyEvent(display::ONKEYDOWN, IntArg(L, 1));
    return 0;
}

uint32_t CmdEnableEvent(vm::ScriptState* L) { return SwitchEvent(L, true); }
uint32_t CmdDisableEvent(vm::ScriptState* L) { return SwitchEvent(L, false); }

uint32_t CmdGetEventCode(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    vm::PushNumber(L, display::LegacyEvents().eventCode);
    return 1;
}

// A label jump from inside ends it with a repeat-call jump request.
uint32_t CmdWhileMouseOn(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    ScriptWindowEvents events(L);
    bool labelJump = false;
    // An error takes precedence over a label jump, and a wait that ends with neither returns 0,
    // meaning no results.
    if (ErrorCode err = display::WaitWhileOnLabelButton(events, &labelJump)) return err;
    return labelJump ? vm::kJumpRepeatCall : 0;
}

uint32_t CmdBreakWhileMouseOn(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    // Clears only the shared pointer; the label button it referred to is not removed here.
    display::LegacyEvents().underPointer = nullptr;
    return 0;
}

uint32_t CmdClearEvents(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    display::FreeLegacyEvents();
    return 0;
}

}  // namespace tb::libs
