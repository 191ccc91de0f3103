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

DisplayServices Defaults() {
    DisplayServices s;
    s.FirstDisplay = [] { return static_cast<PlatformDisplay*>(nullptr); };
    s.Describe = [](const PlatformDisplay*, WindowDescription*) {};
    s.IsDisplayOnFreeMonitor = [](const PlatformDisplay*) { return true; };
    s.AppletIcons = [] { return std::vector<AppletIcon>{}; };
    return s;
}

DisplayServices g_services = Defaults();
std::atomic<VideoLister> g_videoLister{nullptr};

// Window events waiting to be taken. The count lets the taker skip the lock
// when none waits.
std::mutex g_waitingMutex;
std::vector<WindowEvent> g_waiting;
std::atomic<size_t> g_waitingCount{0};
WindowEvents* g_installedEvents = nullptr;

template <typename T>
void Take(T& slot, T value) {
    if (value) slot = value;
}

}  // namespace

void SetDisplayServices(const DisplayServices& s) {
    g_services = Defaults();
    Take(g_services.FirstDisplay, s.FirstDisplay);
    Take(g_services.Describe, s.Describe);
    Take(g_services.IsDisplayOnFreeMonitor, s.IsDisplayOnFreeMonitor);
    Take(g_services.AppletIcons, s.AppletIcons);
}

const DisplayServices& Services() { return g_services; }

void SetVideoLister(VideoLister lister) { g_videoLister.store(lister); }

VideoLister InstalledVideoLister() { return g_videoLister.load(); }

void ListVideos(std::vector<VideoPlacement>& out) {
    if (VideoLister lister = g_videoLister.load()) lister(out);
}

void DeliverWindowEvent(const WindowEvent& event) {
    {
        std::lock_guard lock(g_waitingMutex);
        if (g_waiting.size() < kMaxWaitingWindowEvents) {
            try {
                g_waiting.push_back(event);
                g_waitingCount.store(g_waiting.size(), std::memory_order_release);
                return;
            } catch (const std::bad_alloc&) {
            }
        }
    }
    std::free(event.payload);
}

void TakeWindowEvents(std::vector<WindowEvent>& out) {
    if (g_waitingCount.load(std::memory_order_acquire) == 0) return;
    std::lock_guard lock(g_waitingMutex);
    if (out.empty()) {
        out.swap(g_waiting);
    } else {
        out.insert(out.end(), g_waiting.begin(), g_waiting.end());
        g_waiting.clear();
    }
    g_waitingCount.store(0, std::memory_order_release);
}

bool WindowEventsWaiting() { return g_waitingCount.load(std::memory_order_acquire) != 0; }

void DropWindowEvents() {
    std::vector<WindowEvent> dropped;
    TakeWindowEvents(dropped);
    for (const WindowEvent& e : dropped) std::free(e.payload);
}

WindowDescription Described(const PlatformDisplay* d) {
    WindowDescription w;
    if (d) g_services.Describe(d, &w);
    return w;
}

WindowEvents& NoWindowEvents() {
    static WindowEvents none;
    return none;
}

void SetInstalledWindowEvents(WindowEvents* events) { g_installedEvents = events; }

WindowEvents& InstalledWindowEvents() { return g_installedEvents ? *g_installedEvents : NoWindowEvents(); }

}  // namespace tb::platform
