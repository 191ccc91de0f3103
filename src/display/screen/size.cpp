// Display size, auto scaling with kept proportions, moving, monitors and
// screen modes.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "display/screen/screen.h"
#include "gfx/coords.h"
#include "image/bgpic.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "platform/x11/display_link.h"
#include "platform/x11/screen_modes.h"
#include "vm/api.h"

namespace tb::display {

// Both scale sizes must be non-zero, so a display with a scaling mode switched on but no size set
// yet still counts as unscaled.
bool IsScaled(const DisplayRecord* d) {
    return (d->autoScale || d->layerScale) && d->scaleWidth && d->scaleHeight;
}

// Tries the full width first and falls back to the full height when the result would be too tall.
// A 400x200 picture in 800x600 becomes 800x400 with margins of 100 above and below; in 800x300 the
// height of 400 does not fit, so it becomes 600x300 with 100 on each side. bw and bh are divisors
// and must not be zero.
void KeepProportions(DisplayRecord* d, int32_t bw, int32_t bh, int32_t W, int32_t H) {
    d->scaleWidth = W;
    d->scaleHeight = int32_t(double(bh) / double(bw) * W);
    if (d->scaleHeight <= H) {
        d->marginTop = (H - d->scaleHeight) / 2;
        // The second margin takes the remainder, so an odd leftover pixel goes to the bottom and
        // the parts still add up to H.
        d->marginBottom = H - d->scaleHeight - d->marginTop;
        d->marginLeft = d->marginRight = 0;
    } else {
        d->scaleHeight = H;
        d->scaleWidth = int32_t(double(bw) / double(bh) * H);
        d->marginLeft = (W - d->scaleWidth) / 2;
        d->marginRight = W - d->scaleWidth - d->marginLeft;
        d->marginTop = d->marginBottom = 0;
    }
}

namespace {

bool Transparent(const DisplayRecord* d) {
    return d->bgpic && (d->bgpic->shown.mask || d->bgpic->shown.alpha);
}

void UpdateScaleFactors(DisplayRecord* d) {
    // Factors of 1.0 are what remains when the display is unscaled or its picture has no usable
    // size, which also avoids a division by zero.
    d->scaleFactorX = d->scaleFactorY = 1.0;
    if (!IsScaled(d) || !d->bgpic || d->bgpic->shownWidth < 1 || d->bgpic->shownHeight < 1) return;
    d->scaleFactorX = double(d->scaleWidth) / d->bgpic->shownWidth;
    d->scaleFactorY = double(d->scaleHeight) / d->bgpic->shownHeight;
}

}  // namespace

uint32_t SetupScalingAtCreate(vm::ScriptState* L, DisplayRecord* d) {
    if (uint32_t err = SetupDisplayWorkBitmaps(d, d->bgpic)) return err;
    if (!d->autoScale && !d->layerScale) return ERR_NONE;
    // The area is the window's size: the scale size at creation, and what
    // kept proportions left it at when the set-up runs again at first open.
    int32_t w = d->scaleWidth ? d->width : 0, h = d->scaleHeight ? d->height : 0;
    // Fitting to the monitor overrides the stored size; the borders are taken off so that the
    // whole window, not just its inside, matches the monitor.
    if (d->flags & DISPF_FITSCALE) {
        MonitorRect m;
        if (uint32_t err = GetDisplayMonitorGeometry(d, &m)) return err;
        d->x = m.x;
        d->y = m.y;
        d->xAuto = d->yAuto = 0;
        w = m.width - d->borderWidth;
        h = m.height - d->borderHeight;
        d->scaleWidth = w;
        d->scaleHeight = h;
    }
    if (!w || !h) return ERR_NONE;
    // byScript is 0, so the two zero coordinates are not used and the position in the record
    // stays.
    return ResizeDisplay(L, d, 0, 0, w, h, 0, 1);
}

// Resolves x and y against the outer window size and then adds the monitor's origin, so d->width
// and d->height must already hold their new values.
uint32_t PlaceOnMonitor(DisplayRecord* d, int32_t x, int32_t y) {
    MonitorRect m;
    if (uint32_t err = GetDisplayMonitorGeometry(d, &m)) return err;
    d->x = gfx::ResolveX(x, d->width + d->borderWidth, m.width, 0) + m.x;
    d->y = gfx::ResolveY(y, d->height + d->borderHeight, m.height, 0) + m.y;
    d->xAuto = d->yAuto = 0;
    return ERR_NONE;
}

// With byScript 0, w and h are the window's new size and become the scaling area if a scaling mode
// is on. With byScript 1 they are the size of the content, and the window follows only while auto
// scaling is inactive.
uint32_t ResizeDisplay(vm::ScriptState* L, DisplayRecord* d, int32_t x, int32_t y, int32_t w, int32_t h,
                       int32_t byScript, int32_t noRefresh) {
    const bool transparent = Transparent(d);
    const int32_t oldWidth = d->width, oldHeight = d->height;
    if (!byScript) {
        d->width = w;
        d->height = h;
        if (IsScaled(d) || d->autoScale || d->layerScale) {
            // A picture with a mask or alpha channel skips the margins and is stretched over the
            // whole area.
            if ((d->flags & DISPF_KEEPPROPORTIONS) && !transparent && d->bgpic) {
                KeepProportions(d, d->bgpic->shownWidth, d->bgpic->shownHeight, w, h);
            } else {
                d->marginLeft = d->marginTop = d->marginRight = d->marginBottom = 0;
                d->scaleWidth = w;
                d->scaleHeight = h;
            }
        }
    } else if (!(d->autoScale && IsScaled(d))) {
        d->width = w;
        d->height = h;
        if (d->state != DISPSTATE_CLOSED)
            if (uint32_t err = PlaceOnMonitor(d, x, y)) return err;
        // A closed display stores the coordinates as given, without resolving them against a
        // monitor.
        if (d->state == DISPSTATE_CLOSED) {
            d->x = x;
            d->y = y;
        }
    }
    // Active auto scaling leaves the picture's own pixels alone and changes only the factors;
    // otherwise the picture itself is resized and the work bitmaps are set up again for it.
    if (d->autoScale && IsScaled(d)) {
        UpdateScaleFactors(d);
    } else if (d->bgpic && (d->bgpic->ownWidth != w || d->bgpic->ownHeight != h)) {
        if (uint32_t err = image::ResizeBGPic(L, d->bgpic, w, h, d->smoothScale)) return err;
        if (uint32_t err = SetupDisplayWorkBitmaps(d, d->bgpic)) return err;
    }
    if (d->state != DISPSTATE_CLOSED && !noRefresh) {
        const bool windowOnly = !byScript || (d->autoScale && IsScaled(d));
        // The second argument is 1 exactly when the call does not come from a script.
        ApplyWindowGeometry(d, windowOnly && !byScript ? 1 : 0);
        if (!transparent) RefreshDisplay(L, d, 201);
    }
    SyncPlatformDisplay(d);
    if (d->width != oldWidth || d->height != oldHeight) AnnounceDisplaySize(d);
    return ERR_NONE;
}

uint32_t CmdChangeDisplaySize(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    DisplayRecord* d = CurrentDisplay();
    if (!d) return ERR_FINDDISPLAY;
    // Percentages refer to the picture's own size, not to a scaled window size.
    const int32_t bw = d->bgpic ? d->bgpic->ownWidth : d->width;
    const int32_t bh = d->bgpic ? d->bgpic->ownHeight : d->height;
    int32_t pct = 0;
    double w = kernel::GetNumOrPercentArg(L, 1, bw, 1, &pct);
    double h = kernel::GetNumOrPercentArg(L, 2, bh, 1, &pct);
    // The keep marker given as a size derives that side from the other: with a 640x480 picture and
    // a height of 240, the width becomes 240 * 640 / 480 = 320.
    if (int32_t(w) == kKeepPosition && bh) w = double(h) * bw / bh;
    if (int32_t(h) == kKeepPosition && bw) h = double(w) * bh / bw;
    int32_t x = kCenter, y = kCenter;
    if (vm::GetStackTop(L) >= 3) {
        if (vm::GetValueType(L, 3) == vm::TYPE_TABLE) {
            kernel::GetFieldNum(L, 3, "x", &x, nullptr);
            kernel::GetFieldNum(L, 3, "y", &y, nullptr);
            int32_t smooth = 0;
            if (kernel::GetFieldNum(L, 3, "smooth", &smooth, nullptr)) d->smoothScale = smooth ? 1 : 0;
        } else {
            d->smoothScale = vm::GetNumberAt(L, 3) != 0 ? 1 : 0;
        }
    }
    const int32_t iw = kernel::TruncateToInt32(w), ih = kernel::TruncateToInt32(h);
    if (iw < 1 || ih < 1) return ERR_WRONGUSAGE;
    if (!d->bordersKnown)
        if (uint32_t err = DetermineBorderSizes(d)) return err;
    // KEEPPOSITION keeps the window's current coordinate (its outer origin
    // relative to its monitor).
    MonitorRect m;
    if (uint32_t err = GetDisplayMonitorGeometry(d, &m)) return err;
    // d->x is absolute, while PlaceOnMonitor adds the monitor's origin again, so the origin is
    // taken off here.
    if (x == kKeepPosition) x = d->x - m.x;
    if (y == kKeepPosition) y = d->y - m.y;
    if (uint32_t err = ResizeDisplay(L, d, x, y, iw, ih, 1, d->state == DISPSTATE_CLOSED)) return err;
    d->savedValid = 0;
    return ERR_NONE;
}

uint32_t CmdMoveDisplay(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    DisplayRecord* d = CurrentDisplay();
    if (!d) return ERR_FINDDISPLAY;
    d->savedValid = 0;
    int32_t x = kernel::TruncateToInt32(vm::GetNumberAt(L, 1));
    int32_t y = kernel::TruncateToInt32(vm::GetNumberAt(L, 2));
    MonitorRect m;
    if (uint32_t err = GetDisplayMonitorGeometry(d, &m)) return err;
    if (x == kKeepPosition) x = d->x - m.x;
    if (y == kKeepPosition) y = d->y - m.y;
    if (uint32_t err = PlaceOnMonitor(d, x, y)) return err;
    // A closed display has only its record updated.
    if (d->state != DISPSTATE_CLOSED) MoveWindowTo(d);
    return ERR_NONE;
}

}  // namespace tb::display
