/*
 * Carries out window commands on display records: a function finds its display, by id through
 * FindDisplay or as the current one, checks its state, and hands the work to the window code,
 * passing error codes straight back. The shared state is Displays().currentDisplay, which
 * SelectDisplayCore changes, and the state and win fields of the record. A closed display is
 * accepted where the record alone can hold the change, such as a title or a position, and refused
 * where a window must exist.
 */
#include "scene/present/window_ops.h"

#include <cstdio>
#include <vector>

#include "gfx/coords.h"
#include "platform/window_backend.h"
#include "scene/pictures/bgpic.h"
#include "scene/redirect/redirect.h"
#include "scene/present/screen.h"
#include "scene/records/display.h"
#include "scene/layers/video_hooks.h"

namespace tb::display {

ErrorCode CloseDisplayById(const kernel::ObjectID& id) {
    DisplayRecord* d = nullptr;
    if (ErrorCode err = FindDisplay(&id, &d)) return err;
    if (d->state == DISPSTATE_CLOSED) return ERR_WRONGUSAGE;
    const layers::VideoHooks& svc = layers::GetVideoHooks();
    // The hook is optional: when none is set, the check is skipped and closing goes on.
    if (svc.hasAttachedVideos && svc.hasAttachedVideos(d)) return ERR_VIDATTACHED;
    // The saved flag counts like the live one, so a display with hwDoubleBuffer at 0 but its saved
    // value set is refused too.
    if (d->output.hwDoubleBuffer || d->output.savedHwDoubleBuffer) return ERR_HWDBFREEDISP;
    return CloseDisplayWindow(d, 4);
}

ErrorCode SelectDisplayCore(DisplayRecord* display, int32_t noActivate) {
    DisplayState& state = Displays();
    DisplayRecord* old = state.currentDisplay;
    if (display == old) return ERR_NONE;
    // A double-buffered display is left as it is here, even when its outputType is not
    // kOutputDisplay.
    if (old && !old->output.doubleBuffer && old->output.outputType != kOutputDisplay)
        if (ErrorCode err = output::EndSelectOutput(old, 0)) return err;
    // A closed or minimized display can become current as well; it is just not activated.
    if (!noActivate && display->state == DISPSTATE_OPEN) ActivateDisplayWindow(display, 1);
    state.currentDisplay = display;
    UpdateOutputBGPic(display);
    return ERR_NONE;
}

ErrorCode SelectDisplayById(const kernel::ObjectID& id, int32_t noActivate) {
    DisplayRecord* d = nullptr;
    if (ErrorCode err = FindDisplay(&id, &d)) return err;
    return SelectDisplayCore(d, noActivate);
}

ErrorCode ActivateDisplayById(const kernel::ObjectID& id, bool activate) {
    DisplayRecord* d = nullptr;
    if (ErrorCode err = FindDisplay(&id, &d)) return err;
    if (d->state != DISPSTATE_OPEN) return ERR_CLOSEDDISPLAY;
    ActivateDisplayWindow(d, activate ? 1 : 0);
    return ERR_NONE;
}

ErrorCode ShowCurrentDisplay() {
    DisplayRecord* d = CurrentDisplay();
    if (!d || d->state != DISPSTATE_MINIMIZED) return ERR_WRONGUSAGE;
    // Set before the call, whereas HideCurrentDisplay sets its state after it: ShowHideWindow
    // finds DISPSTATE_OPEN both ways.
    d->state = DISPSTATE_OPEN;
    ShowHideWindow(d, 0);
    d->win.activated = 1;
    return ERR_NONE;
}

ErrorCode HideCurrentDisplay() {
    DisplayRecord* d = CurrentDisplay();
    if (!d || d->state != DISPSTATE_OPEN) return ERR_WRONGUSAGE;
    ShowHideWindow(d, 1);
    d->state = DISPSTATE_MINIMIZED;
    d->win.activated = 0;
    return ERR_NONE;
}

ErrorCode SetCurrentDisplayTitle(const char* title, size_t length) {
    DisplayRecord* d = CurrentDisplay();
    if (!d) return ERR_FINDDISPLAY;
    if (!title) return ERR_STRINGEXPECTED;
    // Leaves room for the terminator. The copy below stops at the first zero byte, so a title
    // containing one is stored shorter than length.
    if (length > kTitleSize - 1) return ERR_WRONGUSAGE;
    std::snprintf(d->win.title, sizeof d->win.title, "%s", title);
    if (d->state != DISPSTATE_CLOSED) SetWindowTitle(d);
    return ERR_NONE;
}

ErrorCode CurrentDisplaySizeBase(int32_t* width, int32_t* height) {
    *width = *height = 0;
    // Both results are 0 by now, so a caller that gets the error reads 0x0.
    DisplayRecord* d = CurrentDisplay();
    if (!d) return ERR_FINDDISPLAY;
    *width = d->bgpic ? d->bgpic->ownWidth : d->width;
    *height = d->bgpic ? d->bgpic->ownHeight : d->height;
    return ERR_NONE;
}

ErrorCode ResizeCurrentDisplay(const DisplayResize& r) {
    DisplayRecord* d = CurrentDisplay();
    if (!d) return ERR_FINDDISPLAY;
    if (!d->win.bordersKnown)
        if (ErrorCode err = DetermineBorderSizes(d)) return err;
    // KEEPPOSITION keeps the window's current coordinate (its outer origin
    // relative to its monitor).
    MonitorRect m;
    if (ErrorCode err = GetDisplayMonitorGeometry(d, &m)) return err;
    // win.x counts from the desktop's origin, the request from the monitor's: a window at 2020 on
    // a monitor starting at 1920 is passed on as 100.
    const int32_t x = r.x == kKeepPosition ? d->win.x - m.x : r.x;
    const int32_t y = r.y == kKeepPosition ? d->win.y - m.y : r.y;
    if (ErrorCode err = ResizeDisplay(d, x, y, r.width, r.height, 1, r.smooth, d->state == DISPSTATE_CLOSED, 0))
        return err;
    // Cleared after success; a failed resize leaves the flag alone. MoveCurrentDisplay clears it
    // before its first step that can fail.
    d->win.savedValid = 0;
    return ERR_NONE;
}

ErrorCode MoveCurrentDisplay(int32_t x, int32_t y) {
    DisplayRecord* d = CurrentDisplay();
    if (!d) return ERR_FINDDISPLAY;
    d->win.savedValid = 0;
    MonitorRect m;
    if (ErrorCode err = GetDisplayMonitorGeometry(d, &m)) return err;
    if (x == kKeepPosition) x = d->win.x - m.x;
    if (y == kKeepPosition) y = d->win.y - m.y;
    if (ErrorCode err = PlaceOnMonitor(d, x, y)) return err;
    // A closed display has no window to move, so its call ends with PlaceOnMonitor.
    if (d->state != DISPSTATE_CLOSED) MoveWindowTo(d);
    return ERR_NONE;
}

ErrorCode ResolveDisplaySize(int32_t baseWidth, int32_t baseHeight, int32_t* width, int32_t* height) {
    if (ErrorCode err = gfx::ApplyAspectRatio(baseWidth, baseHeight, width, height)) return err;
    // Tested after the ratio is applied, so that a side derived from the other one is held to the
    // limit too.
    if (*width > kMaxDisplaySide || *height > kMaxDisplaySide) return ERR_WRONGUSAGE;
    return ERR_NONE;
}

ErrorCode MonitorsTable(kernel::ValueTable* out) {
    const std::vector<MonitorRect> list = ListMonitors(CurrentDisplay());
    if (list.empty()) return ERR_MEM;
    for (const MonitorRect& m : list) {
        kernel::ValueTable& item = out->ItemTable();
        item.Number("x", m.x);
        item.Number("y", m.y);
        item.Number("width", m.width);
        item.Number("height", m.height);
    }
    return ERR_NONE;
}

ErrorCode DisplayModesTable(int32_t monitor, kernel::ValueTable* out) {
    DisplayRecord* current = CurrentDisplay();
    // Monitors count from 1 here and from 0 in ListDisplayModes: with two monitors, 1 and 2 pass
    // and become 0 and 1.
    if (monitor < 1 || monitor > CountMonitors(current)) return ERR_MONITORRANGE;
    std::vector<platform::ModeEntry> modes;
    if (ErrorCode err = ListDisplayModes(current, monitor - 1, &modes)) return err;
    for (const platform::ModeEntry& mode : modes) {
        kernel::ValueTable& item = out->ItemTable();
        item.Number("width", mode.width);
        item.Number("height", mode.height);
    }
    return ERR_NONE;
}

}  // namespace tb::display
