// The main thread's end of the wake pipe, for every window back-end: fired
// timers go back to the timer layer, and whatever else a back-end's own
// threads post (the X11 pointer threads' motion) to the back-end's handler.
//
// This is the only blocking wait of the platform: it sleeps on the wake
// pipe and the back-end's descriptors until one can be read or a deadline
// passes. Which wait runs, how long, and what happens around it is the
// event engine's affair (events/timed_wait.cpp); the platform never calls
// up into it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/wake_pipe.h"
#include "platform/window_backend.h"

namespace tb::platform {

// Serves one message the common code does not know.
using WakeHandler = void (*)(const WakeMessage& message, WindowEvents& events);

// Reads the wake pipe without blocking and serves every whole message in it.
void DrainWakeMessages(WindowEvents& events, WakeHandler other = nullptr);

// Nanoseconds on the monotonic clock: the time base of wait deadlines.
int64_t MonotonicNowNs();

// What WaitWakePipe waits on besides the wake pipe, and until when.
struct WakeWaitRequest {
    const int* extraFds = nullptr;  // a window system's connections (-1 entries are skipped)
    size_t extraCount = 0;
    WakeHandler other = nullptr;    // serves the messages the common code does not know
    int64_t deadlineNs = kNoDeadline;  // on MonotonicNowNs; kNoDeadline: none
};

// Sleeps until the wake pipe or one of the extra descriptors can be read,
// or the deadline passes, then drains the wake pipe if it woke that.
// Returns at once when the deadline has passed already, or when there is
// nothing to wait on and no deadline.
void WaitWakePipe(WindowEvents& events, const WakeWaitRequest& request = {});

}  // namespace tb::platform
