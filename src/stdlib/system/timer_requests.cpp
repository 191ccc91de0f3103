/*
 * Carries out the stopwatch commands by turning an id into a timer record and acting on it. The
 * calls that need an existing timer go through FindTimer and hand its error back before touching
 * anything, while StartTimer uses LookUpTimer because a missing timer is normal there. Restart and
 * DiscardTimer deal with the script values first, since the record functions they then call just
 * drop the pointer.
 */
#include "stdlib/system/timer_requests.h"

#include "common/error_codes.h"

namespace tb::stdlib {

namespace {

// Releases a timer's script values and starts it again from 0.
void Restart(TimerObject* timer, const FreeTimerData& freeData) {
    if (freeData && timer->header.data) freeData(timer->header.data);
    timer->header.data = nullptr;
    RestartTimer(timer);
}

}  // namespace

ErrorCode StartTimer(bool automatic, int32_t id, const FreeTimerData& freeData, TimerObject** out, bool* created) {
    *created = false;
    if (!automatic) {
        if (TimerObject* existing = LookUpTimer(kernel::ObjectID{id, nullptr})) {
            Restart(existing, freeData);
            *out = existing;
            return ERR_NONE;
        }
    }
    *created = true;
    // Id 0 asks for an automatic handle. *created is already true here even when this returns
    // ERR_MEM, so callers must look at the error first.
    return CreateTimer(automatic ? 0 : id, out);
}

namespace {

// Releases a timer's script data (when there is a releaser) and frees it.
void DiscardTimer(TimerObject* timer, const FreeTimerData& freeData) {
    if (freeData && timer->header.data) freeData(timer->header.data);
    timer->header.data = nullptr;
    DestroyTimer(timer);
}

}  // namespace

ErrorCode StopTimerById(const kernel::ObjectID& id, const FreeTimerData& freeData) {
    TimerObject* timer = nullptr;
    if (ErrorCode err = FindTimer(&id, &timer)) return err;
    DiscardTimer(timer, freeData);
    return ERR_NONE;
}

ErrorCode PauseTimerById(const kernel::ObjectID& id) {
    TimerObject* timer = nullptr;
    if (ErrorCode err = FindTimer(&id, &timer)) return err;
    PauseTimer(timer);
    return ERR_NONE;
}

ErrorCode ResumeTimerById(const kernel::ObjectID& id) {
    TimerObject* timer = nullptr;
    if (ErrorCode err = FindTimer(&id, &timer)) return err;
    ResumeTimer(timer);
    return ERR_NONE;
}

ErrorCode TimerValueById(const kernel::ObjectID& id, int32_t* out) {
    TimerObject* timer = nullptr;
    if (ErrorCode err = FindTimer(&id, &timer)) return err;
    *out = TimerValue(timer);
    return ERR_NONE;
}

ErrorCode ResetTimerById(const kernel::ObjectID& id, int32_t startMillis) {
    TimerObject* timer = nullptr;
    if (ErrorCode err = FindTimer(&id, &timer)) return err;
    ResetTimer(timer, startMillis);
    return ERR_NONE;
}

ErrorCode TimerRemaining(const kernel::ObjectID& id, int32_t time, int64_t* out) {
    TimerObject* timer = nullptr;
    if (ErrorCode err = FindTimer(&id, &timer)) return err;
    // The value of a paused timer stands still, so a wait for it to reach a later time would not
    // end.
    if (timer->paused) return ERR_WRONGUSAGE;
    *out = int64_t(time) - TimerValue(timer);
    return ERR_NONE;
}

ErrorCode FinishTimerWait(const kernel::ObjectID& id, bool restart, const FreeTimerData& freeData) {
    TimerObject* timer = nullptr;
    if (ErrorCode err = FindTimer(&id, &timer)) return err;
    // The lookup above runs without a restart too, so a timer stopped during the wait is reported
    // either way.
    if (restart) Restart(timer, freeData);
    return ERR_NONE;
}

void DestroyAllTimers(const FreeTimerData& freeData) {
    kernel::ObjectHeader** timers = TimerListHead();
    // Discarding unlinks the head, so *timers moves on to the next timer until the list is empty.
    while (*timers) {
        DiscardTimer(reinterpret_cast<TimerObject*>(*timers), freeData);
    }
}

}  // namespace tb::stdlib
