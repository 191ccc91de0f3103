// The waiting commands of the `event` library: WaitEvent and CheckEvent
// run the event loop one step; the mouse and key waits pump until the
// state they wait for is reached.
#include "events/events.h"
#include "kernel/args.h"
#include "common/error_codes.h"
#include "events/input_waits.h"
#include "libs/event/event_bindings.h"
#include "libs/support/event_loop.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

namespace {

// Offers two ways of waiting. WaitEvent and CheckEvent run a single event loop step and return
// either the count of values it pushed or a jump request. The other commands describe what they
// wait for in an InputWaitRequest and go through Wait, which gives the engine a ScriptWindowEvents
// object that lives just for that call. Its error code is the command's result, so success returns
// 0 and no values.
ErrorCode Wait(vm::ScriptState* L, const display::InputWaitRequest& r) {
    ScriptWindowEvents events(L);
    return display::WaitForInput(events, r);
}

// The button numbers are those of the IsLeftMouse family: 0 left, 1 right, 2 middle.
ErrorCode WaitMouse(vm::ScriptState* L, display::InputWait kind, int button) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    return Wait(L, {.kind = kind, .button = button});
}

}  // namespace

uint32_t CmdWaitEvent(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    EventLoopStep step;
    if (ErrorCode err = RunEventLoopStep(L, {.block = true}, &step)) return err;
    // A label jump replaces the result count, so the pushed count is returned only when no jump is
    // due.
    return step.labelJump ? vm::kJumpAfterCall : step.pushed;
}

uint32_t CmdCheckEvent(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    EventLoopStep step;
    // Asks for pumpFirst where WaitEvent asks for block; the handling of the outcome is the same.
    if (ErrorCode err = RunEventLoopStep(L, {.pumpFirst = true}, &step)) return err;
    return step.labelJump ? vm::kJumpAfterCall : step.pushed;
}

uint32_t CmdWaitLeftMouse(vm::ScriptState* L) { return WaitMouse(L, display::InputWait::kMouseClick, 0); }
uint32_t CmdWaitRightMouse(vm::ScriptState* L) { return WaitMouse(L, display::InputWait::kMouseClick, 1); }
uint32_t CmdWaitMidMouse(vm::ScriptState* L) { return WaitMouse(L, display::InputWait::kMouseClick, 2); }
uint32_t CmdWhileMouseDown(vm::ScriptState* L) { return WaitMouse(L, display::InputWait::kMouseRelease, 0); }
uint32_t CmdWhileRightMouseDown(vm::ScriptState* L) { return WaitMouse(L, display::InputWait::kMouseRelease, 1); }

uint32_t CmdWaitKeyDown(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const int32_t code = int32_t(display::KeyCodeFromName(vm::CheckString(L, 1, nullptr), false));
    // Code 0 stands for no usable key, so it is refused here instead of starting a wait for it.
    if (code == 0) return ERR_WRONGUSAGE;
    return Wait(L, {.kind = display::InputWait::kKeyPress, .keyCode = code});
}

uint32_t CmdWhileKeyDown(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    // The request names no key; its kind alone tells the engine which release to wait for.
    return Wait(L, {.kind = display::InputWait::kLabelKeyRelease});
}

}  // namespace tb::libs
