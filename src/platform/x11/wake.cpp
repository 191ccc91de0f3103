/*
 * Drains the wake pipe into the caller's array, yielding zero without a pipe, and passes timer
 * messages to the timer layer.
 */
#include "platform/x11/wake.h"

#include "platform/timers.h"

namespace tb::platform {

size_t ReadX11WakeMessages(WakeMessage* out, size_t capacity) {
    const int fd = WakePipeReadEnd();
    size_t count = 0;
    while (fd >= 0 && count < capacity && ReadWakeMessage(fd, out[count])) ++count;
    return count;
}

void ForwardTimerFired(const WakeMessage& message) { MarkTimerFiredMsg(message); }

}  // namespace tb::platform
