#include "stdlib/system/timers.h"

#include <time.h>

#include <new>

#include "display/events/events.h"
#include "display/screen/screen.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "kernel/runtime_state.h"
#include "platform/timers.h"
#include "platform/wake_pipe.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::stdlib {

namespace {

kernel::ObjectHeader* g_timers = nullptr;

enum WaitUnit : int32_t { kUnitSeconds = 0, kUnitMilliseconds = 1, kUnitTicks = 2 };

platform::TimePair Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return {static_cast<uint32_t>(ts.tv_sec), static_cast<uint32_t>(ts.tv_nsec / 1000)};
}

TimerObject* AsTimer(kernel::ObjectHeader* h) { return reinterpret_cast<TimerObject*>(h); }

TimerObject* LookUp(const kernel::ObjectID& id) {
    for (kernel::ObjectHeader* h = g_timers; h; h = h->next)
        if (kernel::MatchesObjectID(h, kernel::OBJ_TIMER, id)) return AsTimer(h);
    return nullptr;
}

// Clears a timer in place (keeping its list position) and starts it from 0.
void RestartTimer(vm::ScriptState* L, TimerObject* timer) {
    kernel::FreeObjectDataList(L, timer->header.data);
    const int32_t id = timer->header.id;
    kernel::ObjectHeader* next = timer->header.next;
    *timer = TimerObject{};
    kernel::SetObjectIdentity(&timer->header, kernel::OBJ_TIMER, id);
    timer->header.next = next;
    timer->startTime = Now();
}

kernel::ObjectID TimerIdArg(vm::ScriptState* L, int index) {
    kernel::ObjectID id;
    kernel::GetObjectIDArg(&id, L, index);
    return id;
}

bool OneShotExpired(timer_t timer) {
    itimerspec left{};
    if (timer_gettime(timer, &left) != 0) return true;
    return left.it_value.tv_sec == 0 && left.it_value.tv_nsec == 0;
}

// Runs the script's handlers for every event waiting in the queue: 0, the
// error a handler ended with, or a label jump request.
uint32_t DeliverPendingCallbacks(vm::ScriptState* L) {
    uint32_t idle = 0;
    do {
        if (uint32_t err = display::RunEventLoopStep(L, 0, 1, &idle)) return err;
    } while (!idle);
    return 0;
}

// Waits with the event machinery running. A display adapter that sleeps
// itself does the waiting. Otherwise the wait blocks until something
// happens or its one-shot timer fires, pumps the window system and runs the
// handlers of the events that came in, so event handlers run while the
// script waits. Inside a handler (no dispatching there) or without the event
// library, the platform's timed wait pumps without calling handlers.
uint32_t WaitMillis(vm::ScriptState* L, int32_t ms) {
    const display::DisplayAdapter* adapter = display::ActiveAdapter();
    const bool adapterSleeps = adapter && (adapter->flags & display::kAdapterSleep);
    if (adapterSleeps || !display::Dispatcher() || kernel::Runtime().callbackDepth != 0 ||
        platform::WakePipeWriteEnd() < 0)
        return display::WaitWithEvents(L, ms);
    timer_t timer;
    if (!platform::ArmPosixTimer(0, ms, nullptr, &timer)) return display::WaitWithEvents(L, ms);
    uint32_t result = 0;
    for (;;) {
        if ((result = DeliverPendingCallbacks(L))) break;
        if (OneShotExpired(timer)) break;
        if ((result = display::WaitForEvents(L, 1, 0, nullptr))) break;
        uint32_t code = 0;
        if (display::CheckEvents(L, 2, nullptr, &code)) {
            result = code ? code : ERR_USERABORT;
            break;
        }
    }
    timer_delete(timer);
    return result;
}

}  // namespace

uint32_t RegisterTimerList() { return kernel::RegisterObjectList(&g_timers); }

void FreeAllTimerObjects(vm::ScriptState* L) {
    while (g_timers) {
        TimerObject* timer = AsTimer(g_timers);
        g_timers = g_timers->next;
        kernel::FreeObjectDataList(L, timer->header.data);
        delete timer;
    }
}

uint32_t FindTimer(const kernel::ObjectID* id, TimerObject** out) {
    *out = LookUp(*id);
    if (*out) return 0;
    if (id->handle) return ERR_FINDARRAY;
    kernel::SetErrorNumArg(id->id);
    return ERR_FINDTIMER;
}

int32_t TimerValue(const TimerObject* timer) {
    platform::TimePair value = timer->elapsed;
    if (!timer->paused) {
        platform::TimePair running = Now();
        platform::SubTime(&running, &timer->startTime);
        platform::AddTime(&value, &running);
    }
    // Unsigned arithmetic wraps; the value is read as signed 32 bits.
    return static_cast<int32_t>(value.seconds * 1000u + value.micros / 1000u);
}

uint32_t CmdStartTimer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    kernel::OptionalID opt;
    kernel::GetOptionalIDArg(&opt, L, 1);
    if (!opt.wasNil) {
        if (TimerObject* existing = LookUp(kernel::ObjectID{opt.id, nullptr})) {
            RestartTimer(L, existing);
            return 0;
        }
    }
    auto* timer = new (std::nothrow) TimerObject;
    if (!timer) return ERR_MEM;
    kernel::SetObjectIdentity(&timer->header, kernel::OBJ_TIMER, opt.wasNil ? 0 : opt.id);
    timer->startTime = Now();
    kernel::ObjectHeader** tail = &g_timers;
    while (*tail) tail = &(*tail)->next;
    *tail = &timer->header;
    if (opt.wasNil) {
        vm::PushPointer(L, timer->header.handle);
        return 1;
    }
    return 0;
}

uint32_t CmdStopTimer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const kernel::ObjectID id = TimerIdArg(L, 1);
    TimerObject* timer = nullptr;
    if (uint32_t err = FindTimer(&id, &timer)) return err;
    for (kernel::ObjectHeader** link = &g_timers; *link; link = &(*link)->next) {
        if (*link == &timer->header) {
            *link = timer->header.next;
            break;
        }
    }
    kernel::FreeObjectDataList(L, timer->header.data);
    delete timer;
    return 0;
}

uint32_t CmdPauseTimer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const kernel::ObjectID id = TimerIdArg(L, 1);
    TimerObject* timer = nullptr;
    if (uint32_t err = FindTimer(&id, &timer)) return err;
    if (timer->paused) return 0;
    platform::TimePair running = Now();
    platform::SubTime(&running, &timer->startTime);
    platform::AddTime(&timer->elapsed, &running);
    timer->startTime = {};
    timer->paused = 1;
    return 0;
}

uint32_t CmdResumeTimer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const kernel::ObjectID id = TimerIdArg(L, 1);
    TimerObject* timer = nullptr;
    if (uint32_t err = FindTimer(&id, &timer)) return err;
    if (!timer->paused) return 0;
    timer->paused = 0;
    timer->startTime = Now();
    return 0;
}

uint32_t CmdGetTimer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    const kernel::ObjectID id = TimerIdArg(L, 1);
    TimerObject* timer = nullptr;
    if (uint32_t err = FindTimer(&id, &timer)) return err;
    vm::PushNumber(L, TimerValue(timer));
    return 1;
}

uint32_t CmdResetTimer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    const kernel::ObjectID id = TimerIdArg(L, 1);
    // A negative start value would split into a meaningless {sec, usec}
    // pair; the timer starts from 0 instead.
    int32_t start = kernel::TruncateToInt32(vm::OptNumber(L, 2, 0));
    if (start < 0) start = 0;
    TimerObject* timer = nullptr;
    if (uint32_t err = FindTimer(&id, &timer)) return err;
    timer->paused = 0;
    timer->elapsed = {static_cast<uint32_t>(start / 1000), static_cast<uint32_t>(start % 1000) * 1000u};
    timer->startTime = Now();
    return 0;
}

uint32_t CmdWaitTimer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    const kernel::ObjectID id = TimerIdArg(L, 1);
    const int32_t time = kernel::TruncateToInt32(vm::CheckNumber(L, 2));
    const int32_t restart = vm::GetValueType(L, 3) <= vm::TYPE_NIL ? 1 : kernel::TruncateToInt32(vm::CheckNumber(L, 3));
    TimerObject* timer = nullptr;
    if (uint32_t err = FindTimer(&id, &timer)) return err;
    if (timer->paused) return ERR_WRONGUSAGE;
    const int64_t remaining = int64_t(time) - TimerValue(timer);
    if (remaining >= 1) {
        if (uint32_t result = WaitMillis(L, remaining > INT32_MAX ? INT32_MAX : int32_t(remaining))) return result;
        // An event handler run during the wait may have stopped the timer.
        if (uint32_t err = FindTimer(&id, &timer)) return err;
    }
    if (restart) RestartTimer(L, timer);
    return 0;
}

uint32_t CmdWait(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    const int32_t count = kernel::TruncateToInt32(vm::CheckNumber(L, 1));
    const int32_t unit = kernel::TruncateToInt32(vm::OptNumber(L, 2, kUnitTicks));
    if (count <= 0) return 0;
    int64_t ms = count;
    if (unit == kUnitTicks) ms *= kTickMillis;
    else if (unit == kUnitSeconds) ms *= 1000;
    // Saturate rather than wrap a count too large for 32-bit milliseconds.
    return WaitMillis(L, ms > INT32_MAX ? INT32_MAX : int32_t(ms));
}

}  // namespace tb::stdlib
