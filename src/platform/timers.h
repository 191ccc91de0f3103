// Script timers, the 20 ms heartbeat and timed waits.
//
// Script timers share one POSIX timer that raises SIGRTMIN: it is armed for
// the earliest due time of a queue of all script timers (a binary heap in a
// flat array), so creating, changing and removing a timer costs no kernel
// timer of its own and no walk, however many there are. The signal handler
// only posts a WakeMessage {kWakeTimerFired, ...} into the wake pipe;
// whoever drains the pipe (the main wait of platform/x11, or the
// WakePipeReader thread while a display adapter owns the event loop) calls
// MarkTimerFiredMsg, which marks every timer that is due and arms the shared
// timer for the next one; the event layer collects fired timers with
// TakeFiredTimer. The list and the queue are touched only under their
// recursive mutex.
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

struct PlatformTimer {
    PlatformTimer* next;
    PlatformTimer* prev;   // null for the first timer of the list
    uint32_t kind;         // kTimerInterval or kTimerOneShot
    uint32_t id[2];        // chosen by the event layer, compared as a pair
    uint32_t fired;        // 1 between expiry and collection
    int64_t due;           // next expiry, CLOCK_MONOTONIC nanoseconds
    int64_t period;        // nanoseconds between expiries of an interval
    size_t queueSlot;      // place in the due queue; kNotQueued once a one-shot expired
    PlatformTimer* samePrev;  // the other timers of the same kind and id, in list order
    PlatformTimer* sameNext;
};
inline constexpr size_t kNotQueued = ~size_t{0};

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

// Collects timer (NULL: the list head) when it has fired: a one-shot is
// removed and freed (*kind = 1), an interval has its flag cleared (*kind =
// 0); *kind = 9 when nothing was collected. Returns the timer's successor
// (the cursor of the event layer's walk; NULL ends the walk).
PlatformTimer* TakeFiredTimer(PlatformTimer* timer, uint32_t* kind, uint32_t id[2]);

// First timer of that kind and id; *successor is set only when one is found.
PlatformTimer* FindPlatformTimer(uint32_t kind, const uint32_t id[2], PlatformTimer** successor);

// For a message of the shared timer: marks every timer that is due (an
// interval then waits for its next period, a one-shot leaves the queue)
// and arms the shared timer for the next due time. Other messages (a stale
// or forged argument) change nothing.
void MarkTimerFiredMsg(const WakeMessage& msg);

void FreeAllTimers();
void ShutdownTimers();

void TimerSignalHandler(int signal, siginfo_t* info, void* context);

// With a display adapter loaded: starts the thread that drains the wake pipe
// while the adapter owns the event loop (0 or ERR_THREAD). Without one: 0.
ErrorCode StartWakePipeReader();
// Posts {kWakeReaderQuit, 0} and joins the thread (when it runs).
void StopWakePipeReader();

// The event layer's services used here. The event layer installs them; until
// it does, the heartbeat answers ERR_TIMER and OSWaitMillis only sleeps.
struct EventLayerHooks {
    // Blocks until something happens; ERR_NONE or an error ending the wait.
    ErrorCode (*waitForEvents)(uint32_t flags) = nullptr;
    // One round of event handling; true means stop, *error holds the code
    // (ERR_NONE for a user quit).
    bool (*checkEvents)(uint32_t flags, ErrorCode* error) = nullptr;
    // Internal interval timer of the event layer (no script function); id is
    // in/out.
    ErrorCode (*addInterval)(uint32_t id[2], uint32_t ms) = nullptr;
    ErrorCode (*removeInterval)(uint32_t id[2]) = nullptr;
};
void SetEventLayerHooks(const EventLayerHooks& hooks);
const EventLayerHooks& CurrentEventLayerHooks();

// Heartbeat slots: 0 the sound library, 1 InstallEventHandler.
enum HeartbeatSlot : uint32_t { kHeartbeatSound = 0, kHeartbeatEvents = 1 };
ErrorCode AcquireHeartbeatTimer(uint32_t slot);
void ReleaseHeartbeatTimer(uint32_t slot);

// Sleeps ms milliseconds without handling events; ms <= 0 returns at once.
// Signals (timers) do not cut the sleep short.
void DelayMS(int32_t ms);

// Waits ms milliseconds while handling events: 0, the error of the event
// layer, or ERR_USERABORT when it says stop without an error. ms <= 0
// returns 0 at once.
ErrorCode OSWaitMillis(int32_t ms);

}  // namespace tb::platform
