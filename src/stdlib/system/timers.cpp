#include "stdlib/system/timers.h"

#include <time.h>

#include <new>

#include "common/error_codes.h"
#include "kernel/errors.h"

namespace tb::stdlib {

namespace {

// One per process: timers are the script's objects, and the player runs one script.
kernel::ObjectHeader* g_timers = nullptr;

platform::TimePair Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return {static_cast<uint32_t>(ts.tv_sec), static_cast<uint32_t>(ts.tv_nsec / 1000)};
}

TimerObject* AsTimer(kernel::ObjectHeader* h) { return reinterpret_cast<TimerObject*>(h); }

}  // namespace

kernel::ObjectHeader** TimerListHead() { return &g_timers; }

ErrorCode RegisterTimerList() { return kernel::RegisterObjectList(&g_timers); }

TimerObject* LookUpTimer(const kernel::ObjectID& id) {
    kernel::ObjectHeader* h = kernel::FindObject(kernel::OBJ_TIMER, &id);
    return h ? AsTimer(h) : nullptr;
}

ErrorCode FindTimer(const kernel::ObjectID* id, TimerObject** out) {
    kernel::ObjectHeader* h = nullptr;
    const ErrorCode err = kernel::FindObjectInList(&g_timers, kernel::OBJ_TIMER, id, 0, ERR_FINDTIMER, nullptr, &h);
    *out = err ? nullptr : AsTimer(h);
    return err;
}

ErrorCode CreateTimer(int32_t id, TimerObject** out) {
    auto* timer = new (std::nothrow) TimerObject;
    if (!timer) return ERR_MEM;
    kernel::SetObjectIdentity(&timer->header, kernel::OBJ_TIMER, id);
    timer->startTime = Now();
    kernel::LinkObject(&g_timers, &timer->header);
    *out = timer;
    return ERR_NONE;
}

void RestartTimer(TimerObject* timer) {
    // The header stays whole: its identity, its place in the list and the
    // links the list's index keeps in it (clearing those would leave the
    // index pointing at a timer it could no longer unlink).
    const kernel::ObjectHeader header = timer->header;
    *timer = TimerObject{};
    timer->header = header;
    timer->header.data = nullptr;
    timer->startTime = Now();
}

void DestroyTimer(TimerObject* timer) {
    kernel::UnlinkObject(&g_timers, &timer->header);
    delete timer;
}

void PauseTimer(TimerObject* timer) {
    if (timer->paused) return;
    platform::TimePair running = Now();
    platform::SubTime(&running, &timer->startTime);
    platform::AddTime(&timer->elapsed, &running);
    timer->startTime = {};
    timer->paused = 1;
}

void ResumeTimer(TimerObject* timer) {
    if (!timer->paused) return;
    timer->paused = 0;
    timer->startTime = Now();
}

void ResetTimer(TimerObject* timer, int32_t startMillis) {
    // A negative start value would split into a meaningless {sec, usec}
    // pair; the timer starts from 0 instead.
    if (startMillis < 0) startMillis = 0;
    timer->paused = 0;
    timer->elapsed = {static_cast<uint32_t>(startMillis / 1000), static_cast<uint32_t>(startMillis % 1000) * 1000u};
    timer->startTime = Now();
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

int32_t WaitDurationMillis(int32_t count, int32_t unit) {
    if (count <= 0) return 0;
    int64_t ms = count;
    if (unit == kUnitTicks) ms *= kTickMillis;
    else if (unit == kUnitSeconds) ms *= 1000;
    // Saturate rather than wrap a count too large for 32-bit milliseconds.
    return ms > INT32_MAX ? INT32_MAX : int32_t(ms);
}

}  // namespace tb::stdlib
