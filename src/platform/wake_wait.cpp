#include "platform/wake_wait.h"

#include <poll.h>

#include <vector>

#include "platform/startup.h"
#include "platform/timers.h"

namespace tb::platform {

namespace {

SampleLoopHandler g_sampleLoop = nullptr;

}  // namespace

void SetSampleLoopHandler(SampleLoopHandler handler) { g_sampleLoop = handler; }

void DispatchSampleLoop(uintptr_t channel) {
    if (g_sampleLoop) g_sampleLoop(channel);
}

void DrainWakeMessages(WindowEvents& events, WakeHandler other) {
    const int fd = WakePipeReadEnd();
    if (fd < 0) return;
    WakeMessage m;
    while (ReadWakeMessage(fd, m)) {
        if (m.code == kWakeTimerFired) MarkTimerFiredMsg(m);
        else if (m.code == kWakeSampleLoop) DispatchSampleLoop(m.argument);
        else if (other) other(m, events);
    }
}

void WaitWakePipe(WindowEvents& events, const int* extraFds, size_t extraCount, WakeHandler other) {
    // poll rather than select: no limit on descriptor numbers.
    std::vector<pollfd> fds;
    const int wakeFd = WakePipeReadEnd();
    if (wakeFd >= 0) fds.push_back(pollfd{wakeFd, POLLIN, 0});
    for (size_t i = 0; i < extraCount; ++i)
        if (extraFds[i] >= 0) fds.push_back(pollfd{extraFds[i], POLLIN, 0});
    if (fds.empty()) return;
    if (poll(fds.data(), fds.size(), -1) < 1) return;
    if (wakeFd < 0 || !(fds[0].revents & POLLIN)) return;
    DrainWakeMessages(events, other);
}

}  // namespace tb::platform
