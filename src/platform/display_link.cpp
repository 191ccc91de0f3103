/*
 * Links the window back-ends with the engines above them through one process-wide record. Function
 * pointers for services and videos are installed from above and called from below, while window
 * events go the other way: DeliverWindowEvent queues them under a mutex and TakeWindowEvents moves
 * them out in order. An atomic count beside the queue answers the empty case without the lock. A
 * queued event carries its payload with it, so the code that takes it out must also free it.
 */
#include "platform/display_link.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include "kernel/runtime_state.h"
#include "platform/joystick.h"
#include "platform/wake_pipe.h"

namespace tb::platform {

namespace {

// Gives each service a callable function, so callers need no null check. The default Describe
// writes nothing, which leaves the description as its constructor made it.
DisplayServices Defaults() {
    DisplayServices s;
    s.FirstDisplay = [] { return static_cast<PlatformDisplay*>(nullptr); };
    s.Describe = [](const PlatformDisplay*, WindowDescription*) {};
    s.IsDisplayOnFreeMonitor = [](const PlatformDisplay*) { return true; };
    s.AppletIcons = [] { return std::vector<AppletIcon>{}; };
    return s;
}

// What the back-ends read of the engines above (the display list the display
// engine fills, the video lister), and the window events handed up to the
// event engine.
struct DisplayLink {
    DisplayServices services = Defaults();
    std::atomic<VideoLister> videoLister{nullptr};
    // Window events waiting to be taken. The count lets the taker skip the lock
    // when none waits.
    std::mutex waitingMutex;
    std::vector<WindowEvent> waiting;
    std::atomic<size_t> waitingCount{0};
    WindowEvents* installedEvents = nullptr;
};
// One per process: the back-ends read the engines above through this one link.
DisplayLink gLink;

template <typename T>
void Take(T& slot, T value) {
    if (value) slot = value;
}

}  // namespace

void SetDisplayServices(const DisplayServices& s) {
    // Starts again from the defaults, so a member left null in this call does not keep the
    // function of an earlier one.
    gLink.services = Defaults();
    Take(gLink.services.FirstDisplay, s.FirstDisplay);
    Take(gLink.services.Describe, s.Describe);
    Take(gLink.services.IsDisplayOnFreeMonitor, s.IsDisplayOnFreeMonitor);
    Take(gLink.services.AppletIcons, s.AppletIcons);
}

const DisplayServices& Services() { return gLink.services; }

void SetVideoLister(VideoLister lister) { gLink.videoLister.store(lister); }

VideoLister InstalledVideoLister() { return gLink.videoLister.load(); }

void ListVideos(std::vector<VideoPlacement>& out) {
    // Loaded once into a local: the pointer tested is the pointer called, even if another thread
    // replaces it in between.
    if (VideoLister lister = gLink.videoLister.load()) lister(out);
}

void DeliverWindowEvent(const WindowEvent& event) {
    {
        std::lock_guard lock(gLink.waitingMutex);
        if (gLink.waiting.size() < kMaxWaitingWindowEvents) {
            try {
                gLink.waiting.push_back(event);
                // Stored under the lock, so the count agrees with the queue whenever the mutex is
                // free.
                gLink.waitingCount.store(gLink.waiting.size(), std::memory_order_release);
                return;
            } catch (const std::bad_alloc&) {
            }
        }
    }
    // Reached when the backlog is full or push_back ran out of memory. The event was not queued,
    // so its payload has no other owner.
    std::free(event.payload);
}

void TakeWindowEvents(std::vector<WindowEvent>& out) {
    if (gLink.waitingCount.load(std::memory_order_acquire) == 0) return;
    std::lock_guard lock(gLink.waitingMutex);
    if (out.empty()) {
        // Hands over the whole array without copying and leaves the queue with the caller's empty
        // one.
        out.swap(gLink.waiting);
    } else {
        out.insert(out.end(), gLink.waiting.begin(), gLink.waiting.end());
        gLink.waiting.clear();
    }
    gLink.waitingCount.store(0, std::memory_order_release);
}

bool WindowEventsWaiting() { return gLink.waitingCount.load(std::memory_order_acquire) != 0; }

void DropWindowEvents() {
    std::vector<WindowEvent> dropped;
    TakeWindowEvents(dropped);
    for (const WindowEvent& e : dropped) std::free(e.payload);
}

WindowDescription Described(const PlatformDisplay* d) {
    WindowDescription w;
    if (d) gLink.services.Describe(d, &w);
    return w;
}

WindowEvents& NoWindowEvents() {
    static WindowEvents none;
    return none;
}

void SetInstalledWindowEvents(WindowEvents* events) { gLink.installedEvents = events; }

WindowEvents& InstalledWindowEvents() { return gLink.installedEvents ? *gLink.installedEvents : NoWindowEvents(); }

}  // namespace tb::platform
