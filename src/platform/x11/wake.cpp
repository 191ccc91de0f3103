// Stand-in pipe until the platform's WakePipe is in place; the calls above
// are the only ones the back-end makes.
#include "platform/x11/wake.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

namespace tb::platform {

namespace {

int g_fds[2] = {-1, -1};
std::once_flag g_once;

void EnsurePipe() {
    std::call_once(g_once, [] {
        int fds[2];
        if (pipe(fds) != 0) return;
        for (int fd : fds) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        g_fds[0] = fds[0];
        g_fds[1] = fds[1];
    });
}

}  // namespace

void PostX11Wake(uint32_t code, uintptr_t argument) {
    EnsurePipe();
    if (g_fds[1] < 0) return;
    X11WakeMessage m{code, argument};
    ssize_t n = write(g_fds[1], &m, sizeof m);
    (void)n;
}

int X11WakeReadFd() {
    EnsurePipe();
    return g_fds[0];
}

size_t ReadX11WakeMessages(X11WakeMessage* out, size_t capacity) {
    int fd = X11WakeReadFd();
    size_t count = 0;
    while (fd >= 0 && count < capacity) {
        X11WakeMessage m;
        if (read(fd, &m, sizeof m) != static_cast<ssize_t>(sizeof m)) break;
        out[count++] = m;
    }
    return count;
}

void ForwardTimerFired(const X11WakeMessage&) {}

}  // namespace tb::platform
