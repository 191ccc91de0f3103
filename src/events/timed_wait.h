// Timed waits: every wait of a length that keeps the event machinery
// running (Wait, WaitTimer, the pauses of moves and anims) is this loop.
//
// The event engine owns it: it blocks in the window back-end's wait with the
// wait's deadline (the platform only sleeps on its descriptors until then),
// pumps the back-end, serves timers, sounds, network and script callbacks
// through the dispatcher, and decides when the wait ends. A wait ends at
// its deadline however busy the callbacks are: the deadline is looked at
// after every callback, and the pump (which reads close requests and the
// quit shortcuts) runs between callbacks, so a stop still gets through.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "events/events.h"

namespace tb::display {

// Waits ms milliseconds while the pump runs, calling no handlers (the pauses
// of moves and anims). A window back-end that serves events while it sleeps
// (a display adapter's Sleep) does the waiting. 0 when the time ran out, the
// error of the pump, or ERR_USERABORT when the pump said stop without one;
// ms <= 0 returns 0 at once.
[[nodiscard]] ErrorCode WaitWithEvents(DisplayWindowEvents& events, int32_t ms);

// Waits ms milliseconds as WaitWithEvents, and runs the handlers of the
// events that come in (Wait, WaitTimer): what the callbacks leave is
// dropped, and a handler's error or label jump (*labelJump set) ends the
// wait. Inside a handler (no dispatching there) or without the event
// library the wait pumps without calling handlers.
[[nodiscard]] ErrorCode WaitServingHandlers(DisplayWindowEvents& events, int32_t ms, bool* labelJump);

}  // namespace tb::display
