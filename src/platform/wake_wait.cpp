#include "platform/wake_wait.h"

#include <poll.h>

#include <ctime>
#include <vector>

#include "platform/timers.h"

namespace tb::platform {

void DrainWakeMessages(WindowEvents& events, WakeHandler other) {
    const int fd = WakePipeReadEnd();
    if (fd < 0) return;
    WakeMessage m;
    while (ReadWakeMessage(fd, m)) {
        if (m.code == kWakeTimerFired) MarkTimerFiredMsg(m);
        else if (other) other(m, events);
    }
}

int64_t MonotonicNowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

namespace {

// poll's time-out for a deadline: whole milliseconds rounded up, so that
// the wait never wakes just before it; -1 without one.
int PollTimeout(int64_t deadlineNs) {
    if (deadlineNs == kNoDeadline) return -1;
    const int64_t now = MonotonicNowNs();
    if (deadlineNs <= now) return 0;
    const int64_t left = deadlineNs - now;  // positive: no overflow
    const int64_t ms = left / 1'000'000 + (left % 1'000'000 != 0);
    return ms > 0x7FFFFFFF ? 0x7FFFFFFF : int(ms);
}

}  // namespace

void WaitWakePipe(WindowEvents& events, const WakeWaitRequest& request) {
    // poll rather than select: no limit on descriptor numbers.
    std::vector<pollfd> fds;
    const int wakeFd = WakePipeReadEnd();
    if (wakeFd >= 0) fds.push_back(pollfd{wakeFd, POLLIN, 0});
    for (size_t i = 0; i < request.extraCount; ++i)
        if (request.extraFds[i] >= 0) fds.push_back(pollfd{request.extraFds[i], POLLIN, 0});
    if (fds.empty() && request.deadlineNs == kNoDeadline) return;
    const int timeout = PollTimeout(request.deadlineNs);
    if (timeout == 0) return;
    if (poll(fds.data(), fds.size(), timeout) < 1) return;
    if (wakeFd < 0 || !(fds[0].revents & POLLIN)) return;
    DrainWakeMessages(events, request.other);
}

}  // namespace tb::platform
