#include "platform/display_link.h"

#include "kernel/runtime_state.h"
#include "platform/joystick.h"
#include "platform/wake_pipe.h"

namespace tb::platform {

namespace {

DisplayServices Defaults() {
    DisplayServices s;
    s.FirstDisplay = [] { return static_cast<PlatformDisplay*>(nullptr); };
    s.PostEvent = [](PlatformDisplay* d, uint32_t type, int32_t a, int32_t b, int32_t c,
                     void* payload) {
        kernel::Runtime().events.Post(static_cast<display::DisplayRecord*>(d->record), type,
                                      static_cast<uint32_t>(a), static_cast<uint32_t>(b),
                                      static_cast<uint32_t>(c), payload);
    };
    s.Describe = [](const PlatformDisplay*, WindowDescription*) {};
    s.IsDisplayOnFreeMonitor = [](const PlatformDisplay*) { return true; };
    s.DisplayAdapterLoaded = [] { return DisplayAdapterLoaded(); };
    s.PollJoysticks = [] { PollJoysticks(); };
    s.QuitRequested = [] { return kernel::Runtime().quitRequest.load() != 0; };
    s.RequestQuit = [] { kernel::Runtime().quitRequest.store(1); };
    s.ListVideos = [](std::vector<VideoPlacement>&) {};
    s.AppletIcons = [] { return std::vector<AppletIcon>{}; };
    return s;
}

DisplayServices g_services = Defaults();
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
    Take(g_services.PostEvent, s.PostEvent);
    Take(g_services.IsDisplayOnFreeMonitor, s.IsDisplayOnFreeMonitor);
    Take(g_services.DisplayAdapterLoaded, s.DisplayAdapterLoaded);
    Take(g_services.PollJoysticks, s.PollJoysticks);
    Take(g_services.QuitRequested, s.QuitRequested);
    Take(g_services.RequestQuit, s.RequestQuit);
    Take(g_services.ListVideos, s.ListVideos);
    Take(g_services.AppletIcons, s.AppletIcons);
}

const DisplayServices& Services() { return g_services; }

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
