// The on-screen half of the display library: the services it installs into
// the display records and the X11 back-end.
#include "display/events/events.h"
#include "display/menu/menu.h"
#include "display/screen/screen.h"
#include "image/bgpic.h"
#include "kernel/error_codes.h"
#include "platform/window_backend.h"
#include "platform/x11/display_link.h"
#include "platform/x11/window.h"

namespace tb::display {

namespace {

// Threads the platform parts of the display records into one list, rewriting their next pointers
// on each call. A record without a platform part is skipped: for parts A, none, C the result is A
// followed by C.
platform::PlatformDisplay* FirstPlatformDisplay() {
    platform::PlatformDisplay* first = nullptr;
    // link is the slot to fill next, at first the local head and then the next field of the last
    // part. The final null therefore ends a filled list and also gives null when no part was
    // found.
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
    const platform::WindowBackend& backend = WindowBackendNow();
    // Without a window or a FreeWindow entry d->window keeps its value.
    if (!d->window || !backend.FreeWindow) return;
    // The record goes whatever closing says.
    if (backend.CloseWindow) (void)backend.CloseWindow(&d->window);
    backend.FreeWindow(d->window);
    d->window = nullptr;
}

}  // namespace

void InstallScreenServices() {
    DisplayServices& s = Displays().services;
    // Closing and freeing backfills use no script state.
    s.closeWindow = [](DisplayRecord* d, uint32_t flags) { return CloseDisplayWindow(nullptr, d, flags); };
    s.activateWindow = [](DisplayRecord* d, int32_t activation) { ActivateDisplayWindow(d, activation); };
    s.freeWindowRecord = FreeWindowRecord;
    s.freeBackfillObjects = [](DisplayRecord* d) { FreeBackfillObjects(nullptr, d); };
    // ResetFirstOpen makes the next first open run its one-time preparation again. The grab
    // pointer is cleared because that preparation frees whatever it still holds.
    s.freeDisplayCaches = [] {
        FreeScaleCache();
        ResetFirstOpen();
        gfx::FreeColorBitmap(Displays().desktopGrab);
        Displays().desktopGrab = nullptr;
    };

    platform::DisplayServices ps;
    ps.FirstDisplay = FirstPlatformDisplay;
    ps.Describe = [](const platform::PlatformDisplay* p, platform::WindowDescription* out) {
        if (const DisplayRecord* d = RecordOf(const_cast<platform::PlatformDisplay*>(p))) DescribeWindow(d, out);
    };
    ps.IsDisplayOnFreeMonitor = [](const platform::PlatformDisplay* p) {
        const DisplayRecord* d = RecordOf(const_cast<platform::PlatformDisplay*>(p));
        return d && IsDisplayOnFreeMonitor(const_cast<DisplayRecord*>(d));
    };
    platform::SetDisplayServices(ps);
    // Static, so that the address handed over on the next line stays valid after this function
    // returns.
    static ScriptWindowEvents publishedStateEvents(nullptr);
    platform::SetInstalledWindowEvents(&publishedStateEvents);
    InstallBGPicShowServices();
}

}  // namespace tb::display
