/*
 * Moves option keys that were read beforehand into a display's record and then opens its window,
 * or opens it again in another mode. Keys are written straight into the window fields one after
 * another, so an error midway leaves the earlier ones in place. Opening the window comes after the
 * keys because it works from the record they filled. OpenDisplayWithKeys needs a closed display
 * and may select it at the end; ChangeDisplayModeWithKeys works on the current display, which must
 * not be closed.
 */
#include "scene/present/window_option_keys.h"

#include <cstdio>

#include "common/error_arg.h"
#include "scene/present/display_option_keys.h"
#include "scene/present/screen.h"
#include "scene/present/window_ops.h"

namespace tb::display {

namespace window_keys {
namespace {

// The backfill: a table replaces the display's as far as it is good.
ErrorCode TakeBackfill(const BackfillKey& k, ScreenSpec* screen, layers::TagReadError* failed) {
    // Starts from a fresh spec, not from the display's, so what the table leaves out does not keep
    // the display's old value. The result is stored even on an error, provided something was
    // taken.
    BackfillSpec value;
    bool touched = false;
    const ErrorCode err = TakeBackfillKey(k, &value, &touched, failed);
    if (touched) screen->backfill = value;
    return err;
}

// A "monitor" key: 1-based, within the monitors of the display. Another
// monitor centres the window there. *changed tells whether it moved.
ErrorCode TakeMonitor(const layers::TagField<int32_t>& f, DisplayRecord* d, bool* changed,
                      layers::TagReadError* failed) {
    *changed = false;
    int32_t v = 0;
    bool given = false;
    if (ErrorCode err = TakeKey(f, &v, &given, failed)) return err;
    if (!given) return ERR_NONE;
    // Leaves the record alone; the callers store the new monitor. With win.monitor at 0, key 1
    // reports no move and key 2 reports one.
    if (v < 1 || v > CountMonitors(d)) return ERR_MONITORRANGE;
    *changed = v - 1 != d->win.monitor;
    return ERR_NONE;
}

ErrorCode ApplyOpenKeys(const OpenDisplayRequest& r, DisplayRecord* d, bool* noSelect, layers::TagReadError* failed) {
    DisplayWindow& w = d->win;
    int32_t v = 0;
    bool given = false;
    if (ErrorCode err = TakeKey(r.noSelect, &v, &given, failed)) return err;
    if (given) *noSelect = v != 0;
    // Comes after the numeric reading and so overrides it; -1 leaves the earlier result.
    if (r.noSelectBoolean >= 0) *noSelect = r.noSelectBoolean != 0;
    bool moved = false;
    if (ErrorCode err = TakeMonitor(r.monitor, d, &moved, failed)) return err;
    // Must come before the x and y keys, which may replace the centring: monitor 2 with x = 10
    // ends at x 10 and a centred y.
    if (moved) {
        w.monitor = r.monitor.value - 1;
        w.x = w.y = kCenter;
        w.xAuto = w.yAuto = 1;
    }
    if (r.modeGiven) {
        const int32_t m = DisplayModeByName(r.mode.c_str());
        // A result of 0 stands for an unknown name; the monitor change made above stays in the
        // record.
        if (!m) return ERR_WRONGUSAGE;
        w.screen.mode = m;
    }
    if (ErrorCode err = TakeKey(r.scrWidth, &w.screen.width, &given, failed)) return err;
    if (ErrorCode err = TakeKey(r.scrHeight, &w.screen.height, &given, failed)) return err;
    if (ErrorCode err = TakeKey(r.scrDepth, &w.screen.depth, &given, failed)) return err;
    if (ErrorCode err = TakeKey(r.x, &w.x, &given, failed)) return err;
    if (given) w.xAuto = 1;
    if (ErrorCode err = TakeKey(r.y, &w.y, &given, failed)) return err;
    if (given) w.yAuto = 1;
    if (r.xServerGiven) {
        // Tests the whole string's length, so a long name is refused instead of being cut by
        // snprintf; >= keeps a byte for the terminator.
        if (r.xServerLength >= kXServerNameSize) return ERR_WRONGUSAGE;
        std::snprintf(w.xServer, sizeof w.xServer, "%s", r.xServer.c_str());
    }
    if (r.desktop >= 0) w.screen.desktop = r.desktop;
    return TakeBackfill(r.backfill, &w.screen, failed);
}

}  // namespace
}  // namespace window_keys

ErrorCode OpenDisplayWithKeys(const OpenDisplayRequest& r, layers::TagReadError* failed) {
    DisplayRecord* d = nullptr;
    if (ErrorCode err = FindDisplay(&r.id, &d)) return err;
    if (d->state != DISPSTATE_CLOSED) return ERR_WRONGUSAGE;
    bool noSelect = false;
    if (r.options == ArgKind::kNumber) {
        noSelect = r.noSelectNumber;
    } else if (r.options == ArgKind::kTable) {
        if (ErrorCode err = window_keys::ApplyOpenKeys(r, d, &noSelect, failed)) return err;
    } else if (r.options == ArgKind::kOther) {
        return ERR_TABEXPECTED;
    }
    d->win.activated = (d->flags & DISPF_ACTIVE) ? 1 : 0;
    if (ErrorCode err = OpenDisplayWindow(d, FirstDisplayOpened() ? 0 : 2)) return err;
    // Selected without activation, since the window has just been opened. If selecting fails, the
    // error is returned while the window stays open.
    if (!noSelect) return SelectDisplayCore(d, 1);
    return ERR_NONE;
}

ErrorCode ChangeDisplayModeWithKeys(const ChangeDisplayModeRequest& r, layers::TagReadError* failed) {
    DisplayRecord* d = CurrentDisplay();
    if (!d || d->state == DISPSTATE_CLOSED) return ERR_CLOSEDDISPLAY;
    if (r.mode != 1 && r.mode != 2) return ERR_WRONGUSAGE;
    DisplayWindow& w = d->win;
    // The mode the display already has: nothing, except that full screen
    // may ask for another screen size.
    if (r.mode == 1 && !w.fullScreen) return ERR_NONE;
    uint32_t openFlags = 4;
    if (r.options != ArgKind::kAbsent) {
        if (r.options != ArgKind::kTable) return ERR_TABEXPECTED;
        bool moved = false;
        if (ErrorCode err = window_keys::TakeMonitor(r.monitor, d, &moved, failed)) return err;
        if (moved) {
            w.x = w.y = kCenter;
            w.xAuto = w.yAuto = 1;
            if (w.fullScreen) {
                // Keeps the old monitor counted from 1, so index 0 is stored as 1. This must
                // happen before w.monitor is overwritten below.
                w.previousMonitor = w.monitor + 1;
                openFlags |= 8;
            }
            w.monitor = r.monitor.value - 1;
        }
        if (ErrorCode err = window_keys::TakeBackfill(r.backfill, &w.screen, failed)) return err;
    }
    if (r.mode == 2) {
        int32_t width = d->width, height = d->height;
        if (r.sizeGiven) width = r.width, height = r.height;
        // Without a given size the display's own is used. A 640x480 display accepts 800x600 but
        // not 320x240, nor 800x400, because both sides must be large enough. Monitor and backfill
        // changes made above remain when this fails.
        if (width < 1 || height < 1 || width < d->width || height < d->height || width > kMaxDisplaySide ||
            height > kMaxDisplaySide)
            return ERR_WRONGUSAGE;
        w.screen.width = width;
        w.screen.height = height;
    }
    w.screen.mode = r.mode;
    return OpenDisplayWindow(d, openFlags);
}

}  // namespace tb::display
