// Script timers and the plain sleep.
//
// Script timers share one POSIX timer that raises SIGRTMIN: it is armed for
// the earliest due time of a queue of all script timers (a binary heap in a
// flat array), so creating, changing and removing a timer costs no kernel
// timer of its own and no walk, however many there are. The signal handler
// only posts a WakeMessage {kWakeTimerFired, ...} into the wake pipe;
// whoever drains the pipe (the back-end's wait, platform/wake_wait.h, or
// the WakePipeReader thread while a display adapter owns the event loop)
// calls MarkTimerFiredMsg, which marks every timer that is due and arms the
// shared timer for the next one; the event engine collects fired timers
// with TakeFiredTimer. The list and the queue are touched only under their
// recursive mutex. Timed waits that serve events are the event engine's
// (events/timed_wait.h); here is only the plain sleep.
#pragma once

#include <signal.h>
#include <time.h>

#include <cstdint>

#include "common/error_codes.h"
#include "platform/wake_pipe.h"

namespace tb::platform {

enum TimerKind : uint32_t { kTimerInterval = 0, kTimerOneShot = 1, kTimerNothing = 9 };

enum TimerOp : uint32_t {
    kTimerAddInterval = 0,
    kTimerAddOneShot = 1,
    kTimerRemoveInterval = 2,
    kTimerRemoveOneShot = 3,
    kTimerChangeInterval = 4,
};

inline constexpr size_t kNotQueued = ~size_t{0};

// A timer of the list. ControlTimer allocates its timers and finds them by
// kind and id; StartPlacedTimer uses storage the caller keeps (usually a
// member of its own record), which is reached through the pointer only.
struct PlatformTimer {
    PlatformTimer* next = nullptr;
    PlatformTimer* prev = nullptr;  // null for the first timer of the list
    uint32_t kind = kTimerInterval;  // kTimerInterval or kTimerOneShot
    uint32_t id[2] = {0, 0};         // chosen by the event layer, compared as a pair
    uint32_t fired = 0;              // 1 between expiry and collection
    int64_t due = 0;                 // next expiry, CLOCK_MONOTONIC nanoseconds
    int64_t period = 0;              // nanoseconds between expiries of an interval
    size_t queueSlot = kNotQueued;   // place in the due queue; kNotQueued once a one-shot expired
    PlatformTimer* samePrev = nullptr;  // the other timers of the same kind and id, in list order
    PlatformTimer* sameNext = nullptr;
    void* owner = nullptr;  // the caller's record of a placed timer
    uint8_t placed = 0;     // storage of the caller: never filed by id, never freed here
    uint8_t listed = 0;     // 1 while in the list
};

// Installs TimerSignalHandler for SIGRTMIN (ERR_SIGNAL) and creates the
// timer-list mutex (ERR_SEMAPHORE); 0 on success. Called once at start-up.
ErrorCode InitTimerSignals();

// Creates a POSIX timer that raises SIGRTMIN carrying value, first expiry
// after ms (at least 1 ms), periodic when periodic is non-zero. 1 on
// success, 0 when creation or arming failed (nothing is left behind).
uint32_t ArmPosixTimer(uint32_t periodic, int32_t ms, void* value, timer_t* out);

// op: TimerOp. Returns 0, ERR_MEM or ERR_TIMER; unknown ops and unknown ids
// return 0 and change nothing.
ErrorCode ControlTimer(uint32_t op, const uint32_t id[2], int32_t ms);

// A timer in storage the caller keeps until StopPlacedTimer (or until
// FreeAllTimers forgets it): it is listed and queued like the others but
// found only through its address, so starting, stopping and changing it
// look nothing up. The storage must not be listed already.
struct PlacedTimerRequest {
    PlatformTimer* storage = nullptr;
    uint32_t kind = kTimerInterval;  // kTimerInterval or kTimerOneShot
    uint32_t id[2] = {0, 0};         // handed back by TakeFiredTimer
    int32_t ms = 0;                  // at least 1 ms is used
    void* owner = nullptr;           // handed back by TakeFiredTimer
};
// 0, ERR_MEM or ERR_TIMER (nothing is listed then).
ErrorCode StartPlacedTimer(const PlacedTimerRequest& request);
// Takes a placed timer out of the list and the queue; one that is not
// listed (stopped, collected or forgotten) is left alone.
void StopPlacedTimer(PlatformTimer* timer);
// A new period for a listed placed interval, counted from now; the fired
// flag stays. Anything else changes nothing. 0 or ERR_TIMER.
ErrorCode ChangePlacedTimer(PlatformTimer* timer, int32_t ms);
// The successor of a listed timer; NULL at the tail or when not listed.
PlatformTimer* NextListedTimer(PlatformTimer* timer);

// Collects timer (NULL: the list head) when it has fired: a one-shot is
// removed (*kind = 1) and freed unless placed, an interval has its flag
// cleared (*kind = 0); *kind = 9 when nothing was collected. *owner (when
// given) is the collected timer's owner (NULL for ControlTimer's). Returns
// the timer's successor (the cursor of the event layer's walk; NULL ends
// the walk).
PlatformTimer* TakeFiredTimer(PlatformTimer* timer, uint32_t* kind, uint32_t id[2], void** owner = nullptr);

// First timer of that kind and id; *successor is set only when one is found.
PlatformTimer* FindPlatformTimer(uint32_t kind, const uint32_t id[2], PlatformTimer** successor);

// For a message of the shared timer: marks every timer that is due (an
// interval then waits for its next period, a one-shot leaves the queue)
// and arms the shared timer for the next due time. Other messages (a stale
// or forged argument) change nothing.
void MarkTimerFiredMsg(const WakeMessage& msg);

// Frees ControlTimer's timers and forgets placed ones (their storage stays
// the caller's; stopping them later does nothing).
void FreeAllTimers();
void ShutdownTimers();

void TimerSignalHandler(int signal, siginfo_t* info, void* context);

// With a display adapter loaded: starts the thread that drains the wake pipe
// while the adapter owns the event loop (0 or ERR_THREAD). Without one: 0.
ErrorCode StartWakePipeReader();
// Posts {kWakeReaderQuit, 0} and joins the thread (when it runs).
void StopWakePipeReader();

// Sleeps ms milliseconds without handling events; ms <= 0 returns at once.
// Signals (timers) do not cut the sleep short.
void DelayMS(int32_t ms);

}  // namespace tb::platform
