// The X11 back-end's end of the wake pipe: the pointer-poll threads post
// "pointer moved" messages, the main wait drains the pipe.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tb::platform {

struct X11WakeMessage {
    uint32_t code;        // 0 wake, 1 timer fired, 2 pointer moved, 3 reader quit
    uintptr_t argument;   // the timer or the DisplayConnection
};

// Writes one message; never blocks, a full pipe drops it.
void PostX11Wake(uint32_t code, uintptr_t argument);

// Read end of the wake pipe, -1 while none exists.
int X11WakeReadFd();

// Reads whole messages until the pipe is empty; returns how many were read
// into `out` (at most `capacity`; the rest are read and handed over in
// further calls by the caller's loop).
size_t ReadX11WakeMessages(X11WakeMessage* out, size_t capacity);

// A timer-fired message (code 1) goes back to the timer layer.
void ForwardTimerFired(const X11WakeMessage& message);

}  // namespace tb::platform
