// Stopwatch timers (object type TIMER). Timers count milliseconds on the
// monotonic clock, so a step of the wall clock never makes them jump. The
// object data of a timer is released by the caller (it holds script values)
// before a timer is restarted or destroyed. Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "platform/time_locale.h"

namespace tb::stdlib {

struct TimerObject {
    kernel::ObjectHeader header;
    platform::TimePair startTime;  // when the running timer was last started or resumed; zero while paused
    platform::TimePair elapsed;    // time counted before startTime
    uint32_t paused = 0;
};

// A tick of Wait's TICKS unit, in milliseconds.
inline constexpr int32_t kTickMillis = 20;
// Wait's units.
enum WaitUnit : int32_t { kUnitSeconds = 0, kUnitMilliseconds = 1, kUnitTicks = 2 };

// The head of the timer list (registered with the object registry).
kernel::ObjectHeader** TimerListHead();
// Registers the timer list with the object registry (the library opener).
ErrorCode RegisterTimerList();

// The timer of that id, or null.
TimerObject* LookUpTimer(const kernel::ObjectID& id);
// ERR_FINDARRAY for a handle, else ERR_FINDTIMER with the id as argument.
ErrorCode FindTimer(const kernel::ObjectID* id, TimerObject** out);
// A new running timer appended to the list; id 0 gives it an automatic
// handle. ERR_MEM.
ErrorCode CreateTimer(int32_t id, TimerObject** out);
// Starts a timer again from 0 in place (keeping its id and list position).
// Its object data must have been released.
void RestartTimer(TimerObject* timer);
// Unlinks and frees a timer whose object data has been released.
void DestroyTimer(TimerObject* timer);

void PauseTimer(TimerObject* timer);
void ResumeTimer(TimerObject* timer);
// Runs the timer from startMillis (negative values count as 0).
void ResetTimer(TimerObject* timer, int32_t startMillis);
// The timer's value in milliseconds (wraps to negative after ~24.8 days).
int32_t TimerValue(const TimerObject* timer);

// Wait's duration: count units in milliseconds, saturated at INT32_MAX; 0
// for a count of 0 or less. Units other than SECONDS and TICKS count
// milliseconds.
int32_t WaitDurationMillis(int32_t count, int32_t unit);

}  // namespace tb::stdlib
