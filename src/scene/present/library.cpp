// The on-screen half of the display library: the services it installs into
// the window back-ends.
#include "scene/present/menu/menu.h"
#include "scene/present/screen.h"
#include "scene/present/screen_scripts.h"
#include "scene/present/window_icons.h"
#include "scene/pictures/bgpic.h"
#include "scene/records/display_index.h"
#include "common/error_codes.h"
#include "platform/window_backend.h"
#include "platform/display_link.h"

namespace tb::display {

namespace {

// The displays whose window is open, in list order (kept as windows open
// and close; closed displays have nothing for the back-ends to read).
platform::PlatformDisplay* FirstPlatformDisplay() {
    return WindowBackendNow().platformWindows ? FirstOpenPlatformWindow() : nullptr;
}

// One per process: the display library installs its script calls once.
ScreenScripts* g_screenScripts = nullptr;

DisplayRecord* RecordOf(platform::PlatformDisplay* p) { return p ? static_cast<DisplayRecord*>(p->record) : nullptr; }

}  // namespace

void SetScreenScripts(ScreenScripts* scripts) { g_screenScripts = scripts; }

ScreenScripts* InstalledScreenScripts() { return g_screenScripts; }

void InstallScreenServices() {
    platform::DisplayServices ps;
    ps.FirstDisplay = FirstPlatformDisplay;
    ps.Describe = [](const platform::PlatformDisplay* p, platform::WindowDescription* out) {
        if (const DisplayRecord* d = RecordOf(const_cast<platform::PlatformDisplay*>(p))) DescribeWindow(d, out);
    };
    ps.IsDisplayOnFreeMonitor = [](const platform::PlatformDisplay* p) {
        const DisplayRecord* d = RecordOf(const_cast<platform::PlatformDisplay*>(p));
        return d && IsDisplayOnFreeMonitor(const_cast<DisplayRecord*>(d));
    };
    ps.AppletIcons = [] {
        std::vector<platform::AppletIcon> icons;
        for (const WindowIcon& icon : WindowIcons()) icons.push_back({icon.pixels.data(), icon.width, icon.height});
        return icons;
    };
    platform::SetDisplayServices(ps);
}

}  // namespace tb::display
