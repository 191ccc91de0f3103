// The waiting commands of the `event` library: WaitEvent and CheckEvent
// run the event loop one step; the mouse and key waits pump until the
// state they wait for is reached.
#include "events/events.h"
#include "scene/present/screen.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "events/event_queue.h"
#include "libs/event/event_bindings.h"
#include "libs/support/event_loop.h"
#include "platform/window_backend.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

using display::CurrentDisplay;
using display::DisplayRecord;

namespace {

// One round of the waiting commands. Returns an error to end the command
// with; *stop is set when it must stop waiting without one.
ErrorCode WaitRound(vm::ScriptState* L, bool* stop) {
    if (const ErrorCode err = WaitForEvents(L, 1, 0, nullptr)) return err;
    ErrorCode error = ERR_NONE;
    if (CheckEvents(L, 2, &error)) {
        if (error) return error;
        *stop = true;
    }
    return ERR_NONE;
}

bool ButtonDown(int which) {
    DisplayRecord* d = CurrentDisplay();
    return d && d->input.mouseButtons[which] != 0;
}

bool KeyDown(int32_t code) {
    DisplayRecord* d = CurrentDisplay();
    return d && code >= 0 && code < display::kKeyStates && d->input.keyStates[code] != 0;
}

template <typename Pred>
ErrorCode WaitWhile(vm::ScriptState* L, bool* stop, Pred pred) {
    while (!*stop && pred())
        if (ErrorCode err = WaitRound(L, stop)) return err;
    return ERR_NONE;
}

ErrorCode WaitMouse(vm::ScriptState* L, int which) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    if (!CurrentDisplay()) return ERR_NONE;
    bool stop = false;
    if (ErrorCode err = WaitWhile(L, &stop, [&] { return !ButtonDown(which); })) return err;
    if (ErrorCode err = WaitWhile(L, &stop, [&] { return ButtonDown(which); })) return err;
    display::FlushEvents(display::kFlushAll, 1);
    return ERR_NONE;
}

ErrorCode WhileMouse(vm::ScriptState* L, int which) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    if (!CurrentDisplay()) return ERR_NONE;
    bool stop = false;
    return WaitWhile(L, &stop, [&] { return ButtonDown(which); });
}

}  // namespace

uint32_t CmdWaitEvent(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    EventLoopStep step;
    if (ErrorCode err = RunEventLoopStep(L, true, false, &step)) return err;
    return step.labelJump ? vm::kJumpAfterCall : step.pushed;
}

uint32_t CmdCheckEvent(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    if (display::WindowBackendNow().Caps() & platform::kBackendPumpsOnCheck) {
        ErrorCode error = ERR_NONE;
        if (CheckEvents(L, 4, &error)) return error;
    }
    EventLoopStep step;
    if (ErrorCode err = RunEventLoopStep(L, false, false, &step)) return err;
    return step.labelJump ? vm::kJumpAfterCall : step.pushed;
}

uint32_t CmdWaitLeftMouse(vm::ScriptState* L) { return WaitMouse(L, 0); }
uint32_t CmdWaitRightMouse(vm::ScriptState* L) { return WaitMouse(L, 1); }
uint32_t CmdWaitMidMouse(vm::ScriptState* L) { return WaitMouse(L, 2); }
uint32_t CmdWhileMouseDown(vm::ScriptState* L) { return WhileMouse(L, 0); }
uint32_t CmdWhileRightMouseDown(vm::ScriptState* L) { return WhileMouse(L, 1); }

uint32_t CmdWaitKeyDown(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const int32_t code = int32_t(display::KeyCodeFromName(vm::CheckString(L, 1, nullptr), false));
    if (code == 0) return ERR_WRONGUSAGE;
    if (!CurrentDisplay()) return 0;
    bool stop = false;
    if (ErrorCode err = WaitWhile(L, &stop, [&] { return KeyDown(code); })) return err;
    if (ErrorCode err = WaitWhile(L, &stop, [&] { return !KeyDown(code); })) return err;
    if (ErrorCode err = WaitWhile(L, &stop, [&] { return KeyDown(code); })) return err;
    display::FlushEvents(display::kFlushAll, 1);
    return 0;
}

uint32_t CmdWhileKeyDown(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    if (display::LastLabelKey() < 0 || !CurrentDisplay()) return 0;
    bool stop = false;
    return WaitWhile(L, &stop, [&] { return KeyDown(display::LastLabelKey()); });
}

}  // namespace tb::libs
