// The main thread's end of the wake pipe, for every window back-end: fired
// timers go back to the timer layer, sample loops to the sound layer's
// handler, and whatever else a back-end's own threads post (the X11 pointer
// threads' motion) to the back-end's handler.
#pragma once

#include <cstddef>

#include "platform/wake_pipe.h"
#include "platform/window_backend.h"

namespace tb::platform {

// Serves one message the common code does not know.
using WakeHandler = void (*)(const WakeMessage& message, WindowEvents& events);

// Reads the wake pipe without blocking and serves every whole message in it.
void DrainWakeMessages(WindowEvents& events, WakeHandler other = nullptr);

// Sleeps until the wake pipe or one of the extra descriptors (a window
// system's connections) can be read, then drains the wake pipe if it woke
// that. Returns at once when there is nothing to wait on.
void WaitWakePipe(WindowEvents& events, const int* extraFds = nullptr, size_t extraCount = 0,
                  WakeHandler other = nullptr);

}  // namespace tb::platform
