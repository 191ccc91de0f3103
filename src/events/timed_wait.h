// Waiting a time while the event machinery runs (Wait, WaitTimer): the
// handlers of the events that come in run during the wait.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "events/events.h"

namespace tb::display {

// Runs the handlers of every event waiting in the queue, up to the error a
// handler ended with or a label jump (*labelJump set); what the callbacks
// leave is dropped.
[[nodiscard]] ErrorCode DeliverPendingCallbacks(DisplayWindowEvents& events, bool* labelJump);

// Waits ms milliseconds. A window back-end that serves events while it
// sleeps does the waiting. Otherwise the wait blocks until something
// happens or its one-shot timer fires, pumps the window system and runs the
// handlers of the events that came in; a handler's label jump ends the wait
// (*labelJump set). Inside a handler (no dispatching there), without the
// event library or without a wake pipe, the timed wait pumps without
// calling handlers.
[[nodiscard]] ErrorCode WaitServingHandlers(DisplayWindowEvents& events, int32_t ms, bool* labelJump);

}  // namespace tb::display
