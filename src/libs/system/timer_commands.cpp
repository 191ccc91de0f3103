// The stopwatch timers and the waiting commands of the system library.
#include "common/error_codes.h"
#include "events/timed_wait.h"
#include "kernel/args.h"
#include "kernel/object_registry.h"
#include "libs/support/event_loop.h"
#include "libs/support/object_data.h"
#include "libs/system/system_bindings.h"
#include "stdlib/system/timer_requests.h"
#include "stdlib/system/timers.h"
#include "vm/api.h"

namespace tb::libs {

namespace {

using stdlib::TimerObject;

kernel::ObjectID TimerIdArg(vm::ScriptState* L, int index) {
    kernel::ObjectID id;
    kernel::GetObjectIDArg(&id, L, index);
    return id;
}

// Waits ms milliseconds while the script's handlers run; *labelJump when a
// handler asked for a label jump.
ErrorCode WaitMillis(vm::ScriptState* L, int32_t ms, bool* labelJump) {
    // The event adapter is bound to this script state and lives on the native stack just as long
    // as the wait does.
    ScriptWindowEvents events(L);
    return display::WaitServingHandlers(events, ms, labelJump);
}

}  // namespace

// Converts the count from its unit, ticks by default, to milliseconds and waits that long. A
// duration of zero or less returns at once, without entering the wait and so without serving
// handlers there.
uint32_t CmdWait(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    const int32_t count = kernel::TruncateToInt32(vm::CheckNumber(L, 1));
    const int32_t unit = kernel::TruncateToInt32(vm::OptNumber(L, 2, stdlib::kUnitTicks));
    const int32_t ms = stdlib::WaitDurationMillis(count, unit);
    if (ms <= 0) return 0;
    bool labelJump = false;
    if (ErrorCode err = WaitMillis(L, ms, &labelJump)) return err;
    // The jump request travels in the return value, where a result count would normally stand, so
    // nothing may be pushed for it.
    return labelJump ? vm::kJumpAfterCall : 0;
}

uint32_t CmdStartTimer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    kernel::OptionalID opt;
    // A Nil id asks for a new timer identified by its handle; otherwise the script chose the id
    // itself. The wasNil flag decides this again after the start, when the results are pushed.
    kernel::GetOptionalIDArg(&opt, L, 1);
    TimerObject* timer = nullptr;
    bool created = false;
    if (ErrorCode err = stdlib::StartTimer(opt.wasNil != 0, opt.id, ObjectDataFreer(L), &timer, &created)) return err;
    if (!opt.wasNil) return 0;
    // This handle is the script's only way to name the timer in later calls, so it has to be
    // returned.
    vm::PushPointer(L, timer->header.handle);
    return 1;
}

uint32_t CmdStopTimer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    // Stopping passes a data freer bound to this script state, which pausing and resuming below do
    // without.
    return stdlib::StopTimerById(TimerIdArg(L, 1), ObjectDataFreer(L));
}

uint32_t CmdPauseTimer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return stdlib::PauseTimerById(TimerIdArg(L, 1));
}

uint32_t CmdResumeTimer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return stdlib::ResumeTimerById(TimerIdArg(L, 1));
}

uint32_t CmdGetTimer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    int32_t value = 0;
    if (ErrorCode err = stdlib::TimerValueById(TimerIdArg(L, 1), &value)) return err;
    vm::PushNumber(L, value);
    return 1;
}

uint32_t CmdResetTimer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    const kernel::ObjectID id = TimerIdArg(L, 1);
    // Without a second argument the timer is reset to 0.
    return stdlib::ResetTimerById(id, kernel::TruncateToInt32(vm::OptNumber(L, 2, 0)));
}

// Waits until the timer reaches the given time, then lets FinishTimerWait deal with the timer
// according to the restart flag. If the time has already passed, the wait is skipped and only that
// last step runs.
uint32_t CmdWaitTimer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    const kernel::ObjectID id = TimerIdArg(L, 1);
    const int32_t time = kernel::TruncateToInt32(vm::CheckNumber(L, 2));
    // The comparison catches both an absent and a Nil third argument, and either one means
    // restart.
    const int32_t restart =
        vm::GetValueType(L, 3) <= vm::TYPE_NIL ? 1 : kernel::TruncateToInt32(vm::CheckNumber(L, 3));
    int64_t remaining = 0;
    if (ErrorCode err = stdlib::TimerRemaining(id, time, &remaining)) return err;
    if (remaining >= 1) {
        bool labelJump = false;
        // The remainder is 64 bits wide but the wait takes 32, so it is capped before the cast:
        // 3000000000 becomes 2147483647 instead of a negative number.
        if (ErrorCode err = WaitMillis(L, remaining > INT32_MAX ? INT32_MAX : int32_t(remaining), &labelJump))
            return err;
        // A label jump leaves before FinishTimerWait, so the timer is neither restarted nor
        // otherwise finished here.
        if (labelJump) return vm::kJumpAfterCall;
    }
    return stdlib::FinishTimerWait(id, restart != 0, ObjectDataFreer(L));
}

}  // namespace tb::libs
