// The on-screen half of the display library: the services it installs into
// the display records and the X11 back-end.
#include "display/menu/menu.h"
#include "display/screen/screen.h"
#include "image/bgpic.h"
#include "kernel/error_codes.h"
#include "platform/x11/display_link.h"
#include "platform/x11/window.h"

namespace tb::display {

namespace {

platform::PlatformDisplay* FirstPlatformDisplay() {
    platform::PlatformDisplay* first = nullptr;
    platform::PlatformDisplay** link = &first;
    for (DisplayRecord* d = Displays().displayList; d; d = d->Next()) {
        platform::PlatformDisplay* p = PlatformOf(d);
        if (!p) continue;
        *link = p;
        link = &p->next;
    }
    *link = nullptr;
    return first;
}

DisplayRecord* RecordOf(platform::PlatformDisplay* p) { return p ? static_cast<DisplayRecord*>(p->record) : nullptr; }

void FreeWindowRecord(DisplayRecord* d) {
    auto* p = static_cast<platform::PlatformDisplay*>(d->window);
    if (!p) return;
    platform::CloseX11Window(p);
    platform::FreeX11WindowRecord(p);
    delete p;
    d->window = nullptr;
}

}  // namespace

void InstallScreenServices() {
    DisplayServices& s = Displays().services;
    s.closeWindow = [](vm::ScriptState* L, DisplayRecord* d, uint32_t flags) { return CloseDisplayWindow(L, d, flags); };
    s.activateWindow = [](DisplayRecord* d, int32_t activation) { ActivateDisplayWindow(d, activation); };
    s.freeWindowRecord = FreeWindowRecord;
    s.freeBackfillObjects = FreeBackfillObjects;
    s.freeDisplayCaches = [] {
        FreeScaleCache();
        ResetFirstOpen();
        gfx::FreeColorBitmap(Displays().desktopGrab);
        Displays().desktopGrab = nullptr;
    };

    platform::DisplayServices ps;
    ps.FirstDisplay = FirstPlatformDisplay;
    ps.RefreshDisplay = [](void* state, platform::PlatformDisplay* p, uint32_t flags) {
        if (DisplayRecord* d = RecordOf(p)) RefreshDisplay(static_cast<vm::ScriptState*>(state), d, flags);
    };
    ps.FlushPendingVideoFrames = [](void* state) {
        FlushPendingVideoFrames(static_cast<vm::ScriptState*>(state));
    };
    ps.ResetDisplayInput = [](platform::PlatformDisplay*) {};
    // The user resized the window: the display follows (not by script).
    ps.ResizeDisplay = [](void* state, platform::PlatformDisplay* p, int32_t x, int32_t y, int32_t w, int32_t h,
                          uint32_t, uint32_t, uint32_t, uint32_t) -> uint32_t {
        DisplayRecord* d = RecordOf(p);
        return d ? ResizeDisplay(static_cast<vm::ScriptState*>(state), d, x, y, w, h, 0, 0) : 0u;
    };
    // The user asked for the other mode (window <-> full screen).
    ps.OpenDisplayWindow = [](void* state, platform::PlatformDisplay* p, int how) -> uint32_t {
        DisplayRecord* d = RecordOf(p);
        if (!d) return 0;
        return SwitchDisplayMode(static_cast<vm::ScriptState*>(state), d, p->requestedMode == 2 ? 2 : 1,
                                 p->requestedWidth, p->requestedHeight, uint32_t(how));
    };
    ps.IsDisplayOnFreeMonitor = [](const platform::PlatformDisplay* p) {
        const DisplayRecord* d = RecordOf(const_cast<platform::PlatformDisplay*>(p));
        return d && IsDisplayOnFreeMonitor(const_cast<DisplayRecord*>(d));
    };
    platform::SetDisplayServices(ps);
    InstallBGPicShowServices();
}

}  // namespace tb::display
