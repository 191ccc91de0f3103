#include "platform/wake_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace tb::platform {

namespace {

// The wake pipe's two ends, the lock that makes it once, and the display
// adapter's way to take over the event loop.
struct WakePipe {
    // Plain ints read by signal handlers must be lock-free atomics.
    std::atomic<int> readEnd{-1};
    std::atomic<int> writeEnd{-1};
    std::mutex createLock;
    std::atomic<ForceAdapterEventLoopFn> forceAdapter{nullptr};
};
// One per process: signal handlers and every thread write into the one pipe.
WakePipe gWake;
static_assert(std::atomic<int>::is_always_lock_free);

bool SetNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags != -1 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) != -1;
}

}  // namespace

int CreateWakePipe(int* readEnd, int* writeEnd) {
    std::lock_guard<std::mutex> lock(gWake.createLock);
    if (gWake.writeEnd.load() < 0) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return 0;
        if (!SetNonBlocking(fds[0]) || !SetNonBlocking(fds[1])) {
            close(fds[0]);
            close(fds[1]);
            return 0;
        }
        gWake.readEnd.store(fds[0]);
        gWake.writeEnd.store(fds[1]);
    }
    if (readEnd) *readEnd = gWake.readEnd.load();
    if (writeEnd) *writeEnd = gWake.writeEnd.load();
    return 1;
}

int WakePipeReadEnd() { return gWake.readEnd.load(); }
int WakePipeWriteEnd() { return gWake.writeEnd.load(); }

void PostWakeMessage(uint32_t code, uintptr_t argument) {
    const int savedErrno = errno;
    const int fd = gWake.writeEnd.load(std::memory_order_acquire);
    if (fd >= 0) {
        WakeMessage msg;
        msg.code = code;
        msg.argument = argument;
        ssize_t ignored = write(fd, &msg, sizeof msg);
        (void)ignored;
    }
    errno = savedErrno;
}

bool ReadWakeMessage(int fd, WakeMessage& msg) {
    for (;;) {
        const ssize_t n = read(fd, &msg, sizeof msg);
        if (n == static_cast<ssize_t>(sizeof msg)) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

void SetDisplayAdapterEventLoop(ForceAdapterEventLoopFn force) { gWake.forceAdapter.store(force); }

bool DisplayAdapterLoaded() { return gWake.forceAdapter.load() != nullptr; }

uint32_t AskAdapterEventLoop() {
    ForceAdapterEventLoopFn force = gWake.forceAdapter.load();
    return force ? force() : 0;
}

uint32_t WakeEventLoop() {
    if (const uint32_t answer = AskAdapterEventLoop()) return answer;
    PostWakeMessage(kWakeOnly, 0);
    return 0;
}

}  // namespace tb::platform
