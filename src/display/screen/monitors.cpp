// Monitors, screen modes and screen grabs: through the display adapter when
// it offers them, else through the X11 back-end.
#include <algorithm>
#include <cstring>
#include <new>

#include "display/screen/screen.h"
#include "gfx/blit.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "platform/window_backend.h"
#include "platform/x11/display_link.h"
#include "platform/x11/present.h"
#include "platform/x11/screen_modes.h"
#include "vm/api.h"

namespace tb::display {

namespace {

// The adapter's monitor information records (ended by a zero width or
// height). Kept signed or unsigned as the adapter hands them.
struct AdapterMonitorEntry {
    int32_t x, y, width, height;
};
// The adapter's untyped block is indexed as an array of this struct, so a different size would
// shift the fields of each entry after the first.
static_assert(sizeof(AdapterMonitorEntry) == 16);
struct AdapterModeEntry {
    uint32_t width, height, third;
};
static_assert(sizeof(AdapterModeEntry) == 12);

// No adapter list runs on without end: a list this long is taken as ended.
constexpr size_t kMaxAdapterEntries = 4096;

// Null without an adapter and also when the active one lacks the monitor flag; callers then turn
// to the window system.
const DisplayAdapter* MonitorAdapter() {
    const DisplayAdapter* a = ActiveAdapter();
    return a && (a->flags & kAdapterMonitorInfo) ? a : nullptr;
}

}  // namespace

std::vector<MonitorRect> ListMonitors(DisplayRecord* d) {
    std::vector<MonitorRect> out;
    if (const DisplayAdapter* a = MonitorAdapter()) {
        void* info = nullptr;
        // An adapter that claims monitor information has the last word: if its call is absent,
        // fails or gives no block, the list stays empty and the window system is not asked.
        if (!a->GetMonitorInfo || a->GetMonitorInfo(0, d ? d->monitor : 0, &info, 0) || !info) return out;
        const auto* e = static_cast<const AdapterMonitorEntry*>(info);
        try {
            for (size_t i = 0; i < kMaxAdapterEntries && e[i].width && e[i].height; ++i)
                out.push_back({e[i].x, e[i].y, e[i].width, e[i].height});
        } catch (const std::bad_alloc&) {
            // Running out of memory gives an empty list, not a partial one, and still reaches the
            // release of the adapter's block.
            out.clear();
        }
        if (a->FreeMonitorInfo) a->FreeMonitorInfo(0, info);
        return out;
    }
    // Without monitor information from the adapter, the window system's.
    const platform::WindowBackend& system = platform::SystemWindowBackend();
    if (!system.Monitors) return out;
    for (const platform::MonitorInfo& m : system.Monitors(d ? PlatformOf(d) : nullptr))
        out.push_back({m.x, m.y, m.width, m.height});
    return out;
}

int32_t CountMonitors(DisplayRecord* d) { return int32_t(ListMonitors(d).size()); }

// d->monitor is a 0-based index into ListMonitors: with two monitors 0 and 1 pass and 2 fails. On
// failure out holds a zeroed rectangle.
uint32_t GetDisplayMonitorGeometry(DisplayRecord* d, MonitorRect* out) {
    *out = MonitorRect{};
    const std::vector<MonitorRect> list = ListMonitors(d);
    if (!d || d->monitor < 0 || size_t(d->monitor) >= list.size()) return ERR_GETMONITORINFO;
    *out = list[size_t(d->monitor)];
    return ERR_NONE;
}

// Each output pointer may be null. The values are written on failure too, and are then zeros.
uint32_t GetDisplayMonitorGeometry(DisplayRecord* d, int32_t* x, int32_t* y, int32_t* width, int32_t* height) {
    MonitorRect m;
    const uint32_t err = GetDisplayMonitorGeometry(d, &m);
    if (x) *x = m.x;
    if (y) *y = m.y;
    if (width) *width = m.width;
    if (height) *height = m.height;
    return err;
}

// Tries the largest overlap, then the window's centre, then falls back to 0, which is returned
// even for an empty list; callers must not take the result as a proven index.
int32_t FindMonitorOfDisplay(DisplayRecord* d, const std::vector<MonitorRect>& monitors) {
    // The monitor holding most of the window: with edges counted inclusive
    // a window exactly covering one monitor would also "touch" its right
    // neighbour and be taken for it.
    int64_t best = 0;
    int32_t index = -1;
    for (size_t i = 0; i < monitors.size(); ++i) {
        const MonitorRect& m = monitors[i];
        // The sums are 64-bit so that large coordinates do not overflow. Example: a window at x
        // 1800, 400 wide, over two 1920-wide monitors side by side overlaps the first by 120 and
        // the second by 280, so at equal heights the second wins.
        const int64_t w = std::min(int64_t(d->x) + d->width, int64_t(m.x) + m.width) - std::max(d->x, m.x);
        const int64_t h = std::min(int64_t(d->y) + d->height, int64_t(m.y) + m.height) - std::max(d->y, m.y);
        // Both extents must be positive, as two negative ones would multiply to a positive area.
        // On equal areas the lower index stays.
        if (w > 0 && h > 0 && w * h > best) {
            best = w * h;
            index = int32_t(i);
        }
    }
    if (index >= 0) return index;
    // A window with area whose centre lies in a monitor also overlaps it, so this test matters for
    // windows of zero width or height. Right and bottom edges are exclusive: a centre at x 1920
    // belongs to the monitor starting there.
    const int64_t cx = int64_t(d->x) + d->width / 2, cy = int64_t(d->y) + d->height / 2;
    for (size_t i = 0; i < monitors.size(); ++i) {
        const MonitorRect& m = monitors[i];
        if (cx >= m.x && cx < int64_t(m.x) + m.width && cy >= m.y && cy < int64_t(m.y) + m.height)
            return int32_t(i);
    }
    return 0;
}

int32_t FindMonitorOfDisplay(DisplayRecord* d) { return FindMonitorOfDisplay(d, ListMonitors(d)); }

uint32_t ListDisplayModes(DisplayRecord* d, int32_t monitor, std::vector<platform::ModeEntry>* out) {
    out->clear();
    if (const DisplayAdapter* a = MonitorAdapter()) {
        void* info = nullptr;
        // The adapter's own error is passed on; success without a block, or an absent call,
        // becomes ERR_NODISPMODES.
        if (a->GetMonitorInfo)
            if (uint32_t err = a->GetMonitorInfo(1, monitor, &info, 0)) return err;
        if (!info) return ERR_NODISPMODES;
        const auto* e = static_cast<const AdapterModeEntry*>(info);
        try {
            for (size_t i = 0; i < kMaxAdapterEntries && e[i].width && e[i].height; ++i) {
                platform::ModeEntry m;
                // The adapter's sizes are unsigned; the clamp keeps a huge one from turning
                // negative.
                m.width = int32_t(std::min<uint32_t>(e[i].width, INT32_MAX));
                m.height = int32_t(std::min<uint32_t>(e[i].height, INT32_MAX));
                out->push_back(m);
            }
        } catch (const std::bad_alloc&) {
            if (a->FreeMonitorInfo) a->FreeMonitorInfo(1, info);
            return ERR_MEM;
        }
        if (a->FreeMonitorInfo) a->FreeMonitorInfo(1, info);
    } else {
        const platform::WindowBackend& system = platform::SystemWindowBackend();
        platform::PlatformDisplay* p = d ? PlatformOf(d) : nullptr;
        if (system.Modes) *out = system.Modes(p, d ? d->xServer : "", monitor);
    }
    if (out->empty()) return ERR_NODISPMODES;
    // Sorted by width, then height: 1024x768, 800x600, 800x480 becomes 800x480, 800x600, 1024x768.
    // AskDisplayMode relies on this order for its preselection.
    std::stable_sort(out->begin(), out->end(), [](const platform::ModeEntry& a, const platform::ModeEntry& b) {
        return a.width != b.width ? a.width < b.width : a.height < b.height;
    });
    return ERR_NONE;
}

uint32_t GrabDisplayPixels(DisplayRecord* d, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t,
                           uint32_t, gfx::BitmapHandle** out) {
    *out = nullptr;
    if (width < 1 || height < 1) return ERR_GRABSCREEN;
    const DisplayAdapter* a = ActiveAdapter();
    if (a && (a->flags & kAdapterGrabScreen)) {
        // As with the monitor list, an adapter that claims grabbing is not backed up by the window
        // system when it fails.
        uint32_t* pixels = a->GrabScreenPixels ? a->GrabScreenPixels(d ? d->window : nullptr, x, y, width, height, 0, 0)
                                               : nullptr;
        if (!pixels) return ERR_GRABSCREEN;
        gfx::BitmapHandle* bitmap = nullptr;
        const int err = gfx::BitmapFromARGB(pixels, -1, width, height, uint32_t(width), false, 0, 0, &bitmap, nullptr,
                                            nullptr);
        // The pixels go back to the adapter before err is examined, so success and failure both
        // release them.
        if (a->FreeGrabScreenPixels) a->FreeGrabScreenPixels(pixels);
        if (err) return uint32_t(err);
        *out = bitmap;
        return ERR_NONE;
    }
    const platform::WindowBackend& system = platform::SystemWindowBackend();
    platform::PlatformDisplay* p = d ? PlatformOf(d) : nullptr;
    *out = system.GrabDesktop ? system.GrabDesktop(p, d ? d->xServer : "", x, y, width, height) : nullptr;
    return *out ? ERR_NONE : ERR_GRABSCREEN;
}

}  // namespace tb::display
