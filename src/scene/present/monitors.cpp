// Monitors, screen modes and screen grabs (also kept as a brush), through the
// window back-end.
#include <algorithm>

#include "scene/present/screen.h"
#include "scene/pictures/brush.h"
#include "common/error_codes.h"
#include "platform/window_backend.h"

namespace tb::display {

namespace {

// A null display gives a null window, so the back-end can be asked without a particular display.
void* WindowOf(const DisplayRecord* d) { return d ? d->win.window : nullptr; }

}  // namespace

std::vector<MonitorRect> ListMonitors(DisplayRecord* d) {
    std::vector<MonitorRect> out;
    const platform::WindowBackend& backend = WindowBackendNow();
    // Without a Monitors entry the list is empty. GetDisplayMonitorGeometry then reports
    // ERR_GETMONITORINFO, and FindMonitorOfDisplay falls back to 0.
    if (!backend.Monitors) return out;
    for (const platform::MonitorInfo& m : backend.Monitors(WindowOf(d), d ? d->win.monitor : 0))
        out.push_back({m.x, m.y, m.width, m.height});
    return out;
}

int32_t CountMonitors(DisplayRecord* d) { return int32_t(ListMonitors(d).size()); }

ErrorCode GetDisplayMonitorGeometry(DisplayRecord* d, MonitorRect* out) {
    *out = MonitorRect{};
    const std::vector<MonitorRect> list = ListMonitors(d);
    if (!d || d->win.monitor < 0 || size_t(d->win.monitor) >= list.size()) return ERR_GETMONITORINFO;
    *out = list[size_t(d->win.monitor)];
    return ERR_NONE;
}

// The outputs are written on an error too, with the default rectangle. Null pointers are skipped.
ErrorCode GetDisplayMonitorGeometry(DisplayRecord* d, int32_t* x, int32_t* y, int32_t* width, int32_t* height) {
    MonitorRect m;
    const ErrorCode err = GetDisplayMonitorGeometry(d, &m);
    if (x) *x = m.x;
    if (y) *y = m.y;
    if (width) *width = m.width;
    if (height) *height = m.height;
    return err;
}

int32_t FindMonitorOfDisplay(DisplayRecord* d, const std::vector<MonitorRect>& monitors) {
    // The monitor holding most of the window: with edges counted inclusive
    // a window exactly covering one monitor would also "touch" its right
    // neighbour and be taken for it.
    int64_t best = 0;
    int32_t index = -1;
    for (size_t i = 0; i < monitors.size(); ++i) {
        const MonitorRect& m = monitors[i];
        // The sums are widened to 64 bits so that far edges can't overflow. A window at x 1800,
        // 400 wide, overlaps a monitor spanning 0 to 1920 by 120 and its neighbour from 1920 by
        // 280, so at equal heights the neighbour wins.
        const int64_t w = std::min(int64_t(d->win.x) + d->width, int64_t(m.x) + m.width) - std::max(d->win.x, m.x);
        const int64_t h = std::min(int64_t(d->win.y) + d->height, int64_t(m.y) + m.height) - std::max(d->win.y, m.y);
        // Both sides must be positive on their own, since two negative ones would multiply to a
        // positive area. On a tie the lower index stays.
        if (w > 0 && h > 0 && w * h > best) {
            best = w * h;
            index = int32_t(i);
        }
    }
    if (index >= 0) return index;
    // Reached only when no monitor overlaps the window, as with a window of zero size. Right and
    // bottom edges are exclusive here, so a centre at x 1920 belongs to the monitor starting
    // there.
    const int64_t cx = int64_t(d->win.x) + d->width / 2, cy = int64_t(d->win.y) + d->height / 2;
    for (size_t i = 0; i < monitors.size(); ++i) {
        const MonitorRect& m = monitors[i];
        if (cx >= m.x && cx < int64_t(m.x) + m.width && cy >= m.y && cy < int64_t(m.y) + m.height)
            return int32_t(i);
    }
    // Index 0 is returned for an empty list too, so a caller must check it against the list before
    // using it.
    return 0;
}

int32_t FindMonitorOfDisplay(DisplayRecord* d) { return FindMonitorOfDisplay(d, ListMonitors(d)); }

ErrorCode ListDisplayModes(DisplayRecord* d, int32_t monitor, std::vector<platform::ModeEntry>* out) {
    out->clear();
    const platform::WindowBackend& backend = WindowBackendNow();
    if (backend.Modes)
        if (ErrorCode err = backend.Modes(WindowOf(d), d ? d->win.xServer : "", monitor, out)) return err;
    // A back-end without a Modes entry ends here as well, with the same error as one that lists no
    // modes.
    if (out->empty()) return ERR_NODISPMODES;
    // Sorted by width, then height. The stable sort keeps modes of equal size in the order the
    // back-end gave them.
    std::stable_sort(out->begin(), out->end(), [](const platform::ModeEntry& a, const platform::ModeEntry& b) {
        return a.width != b.width ? a.width < b.width : a.height < b.height;
    });
    return ERR_NONE;
}

ErrorCode GrabDisplayPixels(DisplayRecord* d, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t,
                            uint32_t, gfx::BitmapHandle** out) {
    *out = nullptr;
    // Empty sizes are refused before the back-end is asked. The two unnamed parameters have no
    // effect.
    if (width < 1 || height < 1) return ERR_GRABSCREEN;
    const platform::WindowBackend& backend = WindowBackendNow();
    if (!backend.GrabDesktop) return ERR_GRABSCREEN;
    return backend.GrabDesktop(WindowOf(d), d ? d->win.xServer : "", x, y, width, height, out);
}

ErrorCode GrabDesktopBrush(ObjectID* id, DisplayRecord* d, int64_t right, int64_t bottom, int32_t x, int32_t y,
                           int32_t width, int32_t height) {
    // A negative origin is refused, not cut, unlike an overhang at the right or bottom.
    if (x < 0 || y < 0) return ERR_WRONGUSAGE;
    // Cut at the monitor's right and bottom edges, wherever the monitor lies
    // on the desktop.
    if (int64_t(x) + width > right) width = int32_t(right - x);
    // The edges are exclusive and compared in 64 bits. With bottom 1080, y 1000 and height 200,
    // the height becomes 80.
    if (int64_t(y) + height > bottom) height = int32_t(bottom - y);
    // An origin on or past an edge leaves a size of zero or less after the cut, which is caught
    // here.
    if (width < 1 || height < 1) return ERR_WRONGUSAGE;
    gfx::BitmapHandle* bitmap = nullptr;
    if (ErrorCode err = GrabDisplayPixels(d, x, y, width, height, 0, 0, &bitmap)) return err;
    if (ErrorCode err = image::AddBrush(id, {.width = width, .height = height, .rowLength = width,
            .bitmap = bitmap}, nullptr)) {
        // The grabbed bitmap still belongs to this function when no brush could be made, so it is
        // freed here. After a success it stays with the brush.
        gfx::FreeColorBitmap(bitmap);
        return err;
    }
    return ERR_NONE;
}

}  // namespace tb::display
