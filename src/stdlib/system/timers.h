// Stopwatch timers (object type TIMER) and the waiting commands of the
// system library. Timers count milliseconds on the monotonic clock, so a
// step of the wall clock never makes them jump. Main thread only.
#pragma once

#include <cstdint>

#include "kernel/object_registry.h"
#include "platform/time_locale.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::stdlib {

struct TimerObject {
    kernel::ObjectHeader header;
    platform::TimePair startTime;  // when the running timer was last started or resumed; zero while paused
    platform::TimePair elapsed;    // time counted before startTime
    uint32_t paused = 0;
};

// A tick of Wait's TICKS unit, in milliseconds.
inline constexpr int32_t kTickMillis = 20;

// Registers the timer list with the object registry (the library opener).
uint32_t RegisterTimerList();
// Frees every timer (the library closer).
void FreeAllTimerObjects(vm::ScriptState* L);

// ERR_FINDARRAY for a handle, else ERR_FINDTIMER with the id as argument.
uint32_t FindTimer(const kernel::ObjectID* id, TimerObject** out);
// The timer's value in milliseconds (wraps to negative after ~24.8 days).
int32_t TimerValue(const TimerObject* timer);

uint32_t CmdStartTimer(vm::ScriptState* L);
uint32_t CmdStopTimer(vm::ScriptState* L);
uint32_t CmdPauseTimer(vm::ScriptState* L);
uint32_t CmdResumeTimer(vm::ScriptState* L);
uint32_t CmdGetTimer(vm::ScriptState* L);
uint32_t CmdResetTimer(vm::ScriptState* L);
uint32_t CmdWaitTimer(vm::ScriptState* L);
uint32_t CmdWait(vm::ScriptState* L);

}  // namespace tb::stdlib
