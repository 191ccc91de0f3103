// The waiting commands' loops: the event pump runs round by round until
// the mouse button or key reaches the state waited for (or the pump asks
// to stop). The click and key-press waits take only the presses made
// during them (what was queued before the call is read first), and also see
// a press that was let go within one round, so that no click is lost.
// Nothing is waited for without a current display.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "events/events.h"

namespace tb::display {

enum class InputWait : uint8_t {
    kMouseClick,       // the button goes down and up again; the queue is flushed
    kMouseRelease,     // the button is up
    kKeyPress,         // the key is up, goes down and up again; the queue is flushed
    kLabelKeyRelease,  // the key of the last label event is up
};

struct InputWaitRequest {
    InputWait kind = InputWait::kMouseClick;
    int button = 0;        // 0 left, 1 right, 2 middle
    int32_t keyCode = 0;   // kKeyPress
};

// An error the pump gave ends the wait with it; a stop request ends it
// without one.
ErrorCode WaitForInput(DisplayWindowEvents& events, const InputWaitRequest& request);

// WhileMouseOn: stays while the pointer is on the over-button registration
// the dispatcher last found under it, delivering what comes meanwhile
// (without new over-button jumps); a delivered message ends it. *labelJump
// is set when that message was a label jump.
ErrorCode WaitWhileOnLabelButton(DisplayWindowEvents& events, bool* labelJump);

}  // namespace tb::display
