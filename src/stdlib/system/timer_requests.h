// What the stopwatch commands ask of the timer records, by id: starting
// (or restarting) a timer, stopping, pausing, resuming, reading and
// resetting it, and what is left of a WaitTimer.
#pragma once

#include <cstdint>
#include <functional>

#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "stdlib/system/timers.h"

namespace tb::stdlib {

// How script values kept with a timer are released (the script side's).
using FreeTimerData = std::function<void(kernel::ObjectDataItem*)>;

// A numbered timer that exists starts again from 0 (its script values
// released); otherwise a new timer (automatic: a handle), *created set.
[[nodiscard]] ErrorCode StartTimer(bool automatic, int32_t id, const FreeTimerData& freeData, TimerObject** out,
                                   bool* created);
[[nodiscard]] ErrorCode StopTimerById(const kernel::ObjectID& id, const FreeTimerData& freeData);
[[nodiscard]] ErrorCode PauseTimerById(const kernel::ObjectID& id);
[[nodiscard]] ErrorCode ResumeTimerById(const kernel::ObjectID& id);
[[nodiscard]] ErrorCode TimerValueById(const kernel::ObjectID& id, int32_t* out);
[[nodiscard]] ErrorCode ResetTimerById(const kernel::ObjectID& id, int32_t startMillis);
// The milliseconds until the timer reaches time (may be 0 or less).
// ERR_WRONGUSAGE for a paused timer.
[[nodiscard]] ErrorCode TimerRemaining(const kernel::ObjectID& id, int32_t time, int64_t* out);
// After WaitTimer's wait: the timer (a handler may have stopped it) starts
// again from 0 when restart is set.
[[nodiscard]] ErrorCode FinishTimerWait(const kernel::ObjectID& id, bool restart, const FreeTimerData& freeData);
// Every timer goes, its script values released (the library closes).
void DestroyAllTimers(const FreeTimerData& freeData);

}  // namespace tb::stdlib
