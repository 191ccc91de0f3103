// The X11 back-end's end of the wake pipe: the pointer-poll threads post
// "pointer moved" messages, the main wait drains the pipe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/wake_pipe.h"

namespace tb::platform {

// Reads whole messages until the pipe is empty or `capacity` were read.
size_t ReadX11WakeMessages(WakeMessage* out, size_t capacity);

// A timer-fired message goes back to the timer layer.
void ForwardTimerFired(const WakeMessage& message);

}  // namespace tb::platform
