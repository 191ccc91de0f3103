// Opening and closing display windows, and the display commands that do.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>
#include <sys/time.h>

#include "scene/requesters/dispatch.h"
#include "scene/present/double_buffer.h"
#include "scene/records/display_index.h"
#include "scene/present/screen.h"
#include "scene/present/screen_scripts.h"
#include "gfx/bitmap_lock.h"
#include "gfx/blit.h"
#include "gfx/coords.h"
#include "scene/records/pointer_record.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/brush.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "kernel/messages.h"
#include "kernel/runtime_state.h"
#include "scene/sprites/sprite.h"
#include "platform/native_stubs.h"
#include "platform/wake_pipe.h"
#include "platform/window_backend.h"
#include "scene/pictures/buttons.h"
#include "scene/layers/video_hooks.h"

namespace tb::display {

namespace {

// One per process: the displays are prepared once, after the first one opens.
bool g_firstOpenDone = false;

// Runs its body once. The guard is set before the first step, so a step that fails is not tried
// again by a later open until ResetFirstOpen clears it. A null display returns before that and
// does not use up the one run.
ErrorCode PrepareDisplaysAfterFirstOpen(DisplayRecord* d) {
    if (g_firstOpenDone || !d) return ERR_NONE;
    g_firstOpenDone = true;
    // OpenDisplayWindow gets here before it creates the window, so the handle can still be null,
    // and Attach is then left out.
    if (const platform::WindowBackend& backend = WindowBackendNow(); backend.Attach && d->win.window) {
        if (ErrorCode err = backend.Attach(d->win.window)) return err;
    }
    // The desktop grab further down draws into the shown bitmap of a background picture, so it has
    // to come after this rebuild.
    if (ErrorCode err = image::RebuildBGPicBitmaps()) return err;
    if (ErrorCode err = ConvertPicturesToDisplayFormat()) return err;
    if (ErrorCode err = layers::RealizeSpriteFrames()) return err;
    kernel::PrintStatusDone();
    // Starts at 0, so a query that leaves it untouched counts as not quiet and the message is
    // printed.
    kernel::AttrValue quiet = 0;
    kernel::GetRuntimeAttr(nullptr, kernel::RTA_QUIET, &quiet);
    if (!quiet) kernel::ConsolePrintf("%s\n", kernel::GetLocaleMessage(kernel::MSG_ANDACTION));
    platform::ScriptPhaseHook();
    // Status lines belong to the start; the script's own loads print none.
    kernel::SetRuntimeAttr(nullptr, kernel::RTA_QUIET, 1);
    if (d->win.screen.desktop && d->bgpic && d->bgpic->shown.bitmap) {
        // The desktop display shows what its monitor showed before it.
        MonitorRect m;
        if (ErrorCode err = GetDisplayMonitorGeometry(d, &m)) return err;
        gfx::BitmapHandle* grab = nullptr;
        if (ErrorCode err = GrabDisplayPixels(d, m.x, m.y, m.width, m.height, 0, 0, &grab)) return err;
        // The old grab is freed only after the new one has succeeded, so a failed grab keeps the
        // previous bitmap valid. Displays().desktopGrab then owns the new one.
        gfx::FreeColorBitmap(Displays().desktopGrab);
        Displays().desktopGrab = grab;
        // Copies no more than both sides hold: a 1920x1080 monitor and an 800x600 picture give the
        // top left 800x600 pixels of the monitor, unscaled.
        gfx::BlitBitmap(grab, 0, 0, d->bgpic->shown.bitmap, 0, 0, std::min(m.width, d->bgpic->shownWidth),
                        std::min(m.height, d->bgpic->shownHeight));
    }
    // Goes through the whole list and not just d, because this function does its work once for all
    // displays.
    for (DisplayRecord* o = Displays().displayList; o; o = o->Next())
        if (ErrorCode err = SetupScalingAtCreate(o)) return err;
    return ERR_NONE;
}

// The desktop mode of a monitor (0-based), which a full-screen display changed.
void RestoreDesktop(DisplayRecord* d, int32_t monitor) {
    const platform::WindowBackend& backend = WindowBackendNow();
    if (!backend.RestoreMode || !d->win.window) return;
    // Closing goes on whatever the mode switch answers: the desktop stays in
    // the mode it is in.
    (void)backend.RestoreMode(d->win.window, monitor);
}

// Uses the monitor the display is on now. CloseDisplayWindow calls the other form, as it may have
// to restore the monitor the display came from.
void RestoreDesktop(DisplayRecord* d) { RestoreDesktop(d, d->win.monitor); }

}  // namespace

// After this, the next open that carries kOpenFirst goes through the whole preparation again.
void ResetFirstOpen() { g_firstOpenDone = false; }

// Turns true when the preparation begins, not when it has succeeded.
bool FirstDisplayOpened() { return g_firstOpenDone; }

// Tries three choices in turn: the first active display that is neither hidden nor a backfill,
// then the display with ID 1, then the head of the list. The result is null only when the list is
// empty, and it may be a display that is closed.
DisplayRecord* ChooseCurrentDisplay() {
    DisplayRecord* first = Displays().displayList;
    for (DisplayRecord* d = first; d; d = d->Next())
        if ((d->flags & DISPF_ACTIVE) && !(d->flags & DISPF_HIDDEN) && !d->win.isBackfill) return d;
    ObjectID one{1, nullptr};
    DisplayRecord* d = nullptr;
    if (FindDisplay(&one, &d) == ERR_NONE) return d;
    // A failed lookup is no error for the caller here, so the error argument is cleared again.
    kernel::SetErrorArg(nullptr);
    // Neither qualifies: the first display rather than none at all.
    return first;
}

// Opens the displays in list order and stops at the first error, which leaves those already opened
// as they are. An empty list is a success and does not even prepare the back-end.
ErrorCode OpenAllDisplays(kernel::AppletInfo*, kernel::PlayerSettings*) {
    if (!Displays().displayList) return ERR_NONE;
    if (const platform::WindowBackend& backend = WindowBackendNow(); backend.Prepare)
        if (ErrorCode err = backend.Prepare()) return err;
    kernel::PrintStatus("Preparing display", nullptr, 1);
    // Doubles as "nothing opened yet": still true after the loop, it means that no display was
    // eligible.
    bool first = true;
    for (DisplayRecord* d = Displays().displayList; d; d = d->Next()) {
        // Backfills are passed over because OpenDisplayWindow creates and opens them together with
        // the display they belong to.
        if (d->state != DISPSTATE_CLOSED || (d->flags & DISPF_HIDDEN) || d->win.isBackfill) continue;
        // OpenDisplayWindow hands this value on as the activate argument of the new window, so it
        // must be set before the call.
        d->win.activated = (d->flags & DISPF_ACTIVE) ? 1 : 0;
        // The 2 is kOpenFirst, so only the first display opened triggers the one-time preparation.
        if (ErrorCode err = OpenDisplayWindow(d, first ? 2 : 0)) return err;
        first = false;
    }
    // With every display hidden, already open or a backfill, no open has run the preparation, so
    // it runs here with the head of the list.
    if (first)
        if (ErrorCode err = PrepareDisplaysAfterFirstOpen(Displays().displayList)) return err;
    DisplayRecord* current = ChooseCurrentDisplay();
    if (current) {
        Displays().currentDisplay = current;
        // The current display may be a hidden one that was never opened. It still becomes current,
        // but only an open window is activated.
        if (current->state == DISPSTATE_OPEN) ActivateDisplayWindow(current, 1);
        UpdateOutputBGPic(current);
    }
    // Brushes bound to a display that could only be made once one existed.
    return image::RebuildBrushBitmaps(0, 0);
}

namespace {

// Has an effect only when a windowed display switches to full screen: it first takes the number of
// the monitor its window is on now.
constexpr uint32_t kOpenTakeMonitor = 1;
// Runs the one-time preparation before this display's window is created.
constexpr uint32_t kOpenFirst = 2;
// Marks the change of an existing display into or out of full screen: the old window is closed and
// a new one is opened in its place.
constexpr uint32_t kOpenSwitch = 4;
// For a switch that leaves its monitor: the shortcut for an unchanged screen size is skipped,
// CloseDisplayWindow restores the old monitor's desktop, and previousMonitor is cleared
// afterwards.
constexpr uint32_t kOpenLeaveMonitor = 8;

// Full-screen displays on monitors other than the first keep desktop
// coordinates, which a screen-mode change shifts: they are made relative to
// their monitor before the change and moved to its new origin after it.
void ShiftOtherFullScreenDisplays(DisplayRecord* except, bool toRelative) {
    for (DisplayRecord* o = Displays().displayList; o; o = o->Next()) {
        // The first monitor needs no shift, and a closed display has no window to move.
        if (o == except || !o->win.fullScreen || o->win.monitor == 0 || o->state == DISPSTATE_CLOSED) continue;
        MonitorRect m;
        if (GetDisplayMonitorGeometry(o, &m)) continue;
        // The origin is read afresh in each pass. An x of 1930 on a monitor starting at 1920
        // becomes 10; if the mode change moves that monitor to 1280, the second pass makes it
        // 1290.
        if (toRelative) {
            o->win.x -= m.x;
            o->win.y -= m.y;
        } else {
            o->win.x += m.x;
            o->win.y += m.y;
            // Only the second pass moves the window, since the relative values in between are no
            // desktop positions.
            MoveWindowTo(o);
        }
    }
}

// A full-screen display without both screen dimensions: the screen mode is
// chosen to hold the window with its frame; a window too large for its
// monitor loses its frame when that makes it fit.
void FitScreenSize(DisplayRecord* d) {
    // Without border sizes the screen size stays as it was, and OpenDisplayWindow puts the
    // window's own size in for a missing dimension.
    if (DetermineBorderSizes(d)) return;
    MonitorRect m;
    // Without the monitor (an empty rectangle) the window's own size is
    // taken below.
    (void)GetDisplayMonitorGeometry(d, &m);
    int32_t sw = d->win.screen.width ? d->win.screen.width : m.width;
    int32_t sh = d->win.screen.height ? d->win.screen.height : m.height;
    int32_t outerW = d->width + d->win.borderWidth, outerH = d->height + d->win.borderHeight;
    if (outerW > sw || outerH > sh) {
        // The frame goes only if the bare window then fits both ways. A 1920x1080 window with 6x28
        // of borders needs 1926x1108 and is too large for a 1920x1080 monitor, but fits without
        // its frame.
        if (!(d->flags & DISPF_BORDERLESS) && d->width <= sw && d->height <= sh) {
            d->flags |= DISPF_BORDERLESS;
            // Borderless sizes are all 0 when they cannot be read.
            (void)DetermineBorderSizes(d);
            outerW = d->width;
            outerH = d->height;
        } else {
            // A 0 marks a dimension that cannot hold the window, so the outer size is taken for it
            // below.
            if (outerW > sw) sw = 0;
            if (outerH > sh) sh = 0;
        }
    }
    // A dimension that was given stays if it holds the window, and otherwise the outer size is
    // used. A given width of 800 with no height and a borderless 640x480 window results in
    // 800x480.
    d->win.screen.width = d->win.screen.width && sw ? sw : outerW;
    d->win.screen.height = d->win.screen.height && sh ? sh : outerH;
}

// Backfills do not count, because they belong to another display on the same monitor and would
// block it.
bool OtherFullScreenOnMonitor(const DisplayRecord* d) {
    for (DisplayRecord* o = Displays().displayList; o; o = o->Next())
        if (o != d && !o->win.isBackfill && o->win.fullScreen && o->win.monitor == d->win.monitor) return true;
    return false;
}

// The planes that shape the window: the display's own window mask and
// alpha channel (a scaled picture), else the picture's shown ones; only
// planes covering the whole window are used.
struct WindowShape {
    // The plane views point into the locked pixels, so the object has to live until the back-end
    // has finished with them.
    gfx::BitmapLock maskLock, alphaLock;
    platform::PlaneView mask, alpha;
    bool hasMask = false, hasAlpha = false;

    // At most one of the two planes is offered. Alpha is tried first, and the mask is taken when
    // alpha is absent, too small or cannot be locked.
    WindowShape(DisplayRecord* d) {
        gfx::BitmapHandle* m = d->win.windowMask;
        gfx::BitmapHandle* a = d->win.windowAlpha;
        // The picture's planes stand in only when the display has none of its own and the picture
        // is shown at exactly the window's size.
        if (!m && !a && d->bgpic && d->bgpic->shownWidth == d->width && d->bgpic->shownHeight == d->height) {
            m = d->bgpic->shown.mask;
            a = d->bgpic->shown.alpha;
        }
        if (a && Covers(a, d) && alphaLock.Lock(a, gfx::kLockRead)) {
            alpha = platform::PlaneView{alphaLock.pixels(), alphaLock.rowLength()};
            hasAlpha = true;
        } else if (m && Covers(m, d) && maskLock.Lock(m, gfx::kLockRead)) {
            mask = platform::PlaneView{maskLock.pixels(), maskLock.rowLength()};
            hasMask = true;
        }
    }
    // A 640x400 plane is refused for a 640x480 window, since rows 400 to 479 would have no data.
    static bool Covers(const gfx::BitmapHandle* plane, const DisplayRecord* d) {
        return plane->width >= d->width && plane->height >= d->height;
    }
};

}  // namespace

// Replaces mode 3 or 4 by 1 or 2, which OpenDisplayWindow then reads. Mode 3 first asks how to
// open, while mode 4 goes straight to the list of screen modes. Every cancelled path returns
// ERR_USERABORT and leaves the mode as it was.
ErrorCode AskDisplayMode(DisplayRecord* d) {
    if (d->win.screen.mode == 3) {
        uint32_t choice = 0;
        if (ErrorCode err = ShowMessageRequester(nullptr, d->win.title, kernel::GetLocaleMessage(kernel::MSG_SELECTDISPLAYMODE),
                                                kernel::GetLocaleMessage(kernel::MSG_DISPLAYMODEBUTTONS),
                                                platform::REQICON_QUESTION, 0, &choice))
            return err;
        // Choice 1 goes full screen with the dimensions already set, choice 2 stays windowed, and
        // choice 0 falls through to the list below.
        if (choice == 1) {
            d->win.screen.mode = 2;
            return ERR_NONE;
        }
        if (choice == 2) {
            d->win.screen.mode = 1;
            return ERR_NONE;
        }
        if (choice != 0) return ERR_USERABORT;
    }
    std::vector<platform::ModeEntry> modes;
    if (ErrorCode err = ListDisplayModes(d, d->win.monitor, &modes)) return err;
    std::string list;
    int32_t preselect = -1;
    for (size_t i = 0; i < modes.size(); ++i) {
        // Two 32-bit numbers of up to 11 characters, the x and the terminator make 24 bytes, so no
        // entry is cut off.
        char entry[32];
        std::snprintf(entry, sizeof entry, "%dx%d", modes[i].width, modes[i].height);
        // Each entry ends in a null character and the list in one more, as in 640x480, null,
        // 800x600, null, null.
        list.append(entry).push_back('\0');
        // The first mode in list order that holds the window is preselected: for a 700x500 window
        // and the modes 640x480, 800x600 and 1024x768 that is index 1. If none is large enough,
        // the first entry is used.
        if (preselect < 0 && modes[i].width >= d->width && modes[i].height >= d->height) preselect = int32_t(i);
    }
    list.push_back('\0');
    if (preselect < 0) preselect = 0;
    int32_t index = -1;
    if (ErrorCode err = ShowListRequester(nullptr, d->win.title, kernel::GetLocaleMessage(kernel::MSG_SELECTDISPLAYMODE),
                                         list.c_str(), preselect, 0, &index))
        return err;
    // Covers a requester closed without a choice, where the index stays -1, and an empty list of
    // modes, for which no index is valid.
    if (index < 0 || size_t(index) >= modes.size()) return ERR_USERABORT;
    d->win.screen.width = modes[size_t(index)].width;
    d->win.screen.height = modes[size_t(index)].height;
    d->win.screen.mode = 2;
    return ERR_NONE;
}

// Settles the mode and refuses what is impossible first, then closes the old window on a switch,
// changes the screen mode, creates the backfill and opens the new window. Until the old window is
// closed an error can simply return; after the mode change it has to go through fail, which undoes
// the steps.
ErrorCode OpenDisplayWindow(DisplayRecord* d, uint32_t openFlags) {
    const bool modeSwitch = openFlags & kOpenSwitch;
    const uint32_t caps = WindowBackendNow().Caps();
    // Screen modes and the one full-screen display per monitor are kept
    // here unless the back-end goes full screen by itself.
    const bool modesHere = !(caps & platform::kBackendOwnFullScreen);
    if (d->win.screen.desktop) {
        if (caps & platform::kBackendNoDesktopDisplays) return ERR_DISPLAYADAPTERSUPPORT;
        if (d->scale.autoScale || d->scale.layerScale) return ERR_DDAUTOSCALE;
        d->win.screen.mode = 1;
        // A plain assignment, so whatever other flags the display had are dropped.
        d->flags = DISPF_BORDERLESS | DISPF_FIXED | DISPF_NOMODESWITCH | DISPF_NOHIDE | DISPF_ACTIVE;
    }
    // Has to come before mode is read below, because AskDisplayMode writes its answer into the
    // same field.
    if (d->win.screen.mode == 3 || d->win.screen.mode == 4)
        if (ErrorCode err = AskDisplayMode(d)) return err;
    const int32_t mode = d->win.screen.mode;
    // A switch keeps the flag from the earlier open, since the backfill test below still looks at
    // it.
    if (!modeSwitch) d->flags &= ~DISPF_FAKEFULLSCREEN;
    if (mode == 6) d->flags |= DISPF_BORDERLESS | DISPF_FIXED | DISPF_FAKEFULLSCREEN;
    const bool goFull = mode == 2;
    // On a switch the flags are changed further down instead, after they have been stored in
    // savedFlags.
    if (goFull && !modeSwitch && !(d->flags & DISPF_KEEPFRAMEINFULLSCREEN))
        d->flags |= DISPF_BORDERLESS | DISPF_FIXED;
    if (goFull && !(d->win.screen.width && d->win.screen.height)) FitScreenSize(d);
    const bool withBackfill =
        NeedsBackfill(d) && (d->win.screen.backfill.type || goFull || mode == 6 || (d->flags & DISPF_FAKEFULLSCREEN));

    const bool wasFull = d->win.fullScreen != 0;
    if (modeSwitch) {
        // From windowed to windowed there is nothing to do.
        if (!goFull && !wasFull) return ERR_NONE;
        // Full screen to full screen on a monitor that already has the wanted size keeps the
        // window.
        if (goFull && wasFull && !(openFlags & kOpenLeaveMonitor)) {
            MonitorRect m;
            if (!GetDisplayMonitorGeometry(d, &m) && m.width == d->win.screen.width && m.height == d->win.screen.height)
                return ERR_NONE;
        }
        if ((openFlags & kOpenTakeMonitor) && goFull && !wasFull) d->win.monitor = FindMonitorOfDisplay(d);
    }
    // Tested before the old window is closed, so a refused switch leaves the display as it is on
    // screen. The message counts monitors from 1, hence the added 1.
    if (modesHere && (goFull || modeSwitch) && OtherFullScreenOnMonitor(d)) {
        kernel::SetErrorNumArg(d->win.monitor + 1);
        return ERR_MONITORFULLSCREEN;
    }
    if (modeSwitch) {
        // Flag 1 keeps the brushes for the new window. Flag 2 keeps CloseDisplayWindow from
        // restoring the desktop, which would only be changed again here; a switch that leaves its
        // monitor needs that restore and goes without the flag.
        if (d->state != DISPSTATE_CLOSED)
            if (ErrorCode err = CloseDisplayWindow(d, (openFlags & kOpenLeaveMonitor) ? 1 : 1 | 2)) return err;
        FreeBackfillObjects(d);
        // CloseDisplayWindow has cleared the field, though the display is still on its way from
        // one full screen to another.
        if (wasFull && goFull) d->win.fullScreen = 1;
        if (openFlags & kOpenLeaveMonitor) d->win.previousMonitor = 0;
    }

    bool modeChanged = false, shifted = false;
    if (modesHere && (goFull || modeSwitch)) {
        ShiftOtherFullScreenDisplays(d, true);
        shifted = true;
    }
    if (goFull && modesHere) {
        const int32_t sw = d->win.screen.width ? d->win.screen.width : d->width;
        const int32_t sh = d->win.screen.height ? d->win.screen.height : d->height;
        const platform::WindowBackend& backend = WindowBackendNow();
        // A back-end without ChangeMode counts as having succeeded. On failure the other displays
        // get their desktop coordinates back here, because fail is not defined yet.
        if (ErrorCode err = backend.ChangeMode ? backend.ChangeMode(d->win.window, sw, sh) : ERR_NONE) {
            ShiftOtherFullScreenDisplays(d, false);
            return err;
        }
        modeChanged = true;
    } else if (modeSwitch && modesHere && !(openFlags & kOpenLeaveMonitor)) {
        // Leaving full screen: the close above was told not to restore the desktop, so it happens
        // here.
        RestoreDesktop(d);
    }
    d->win.fullScreen = goFull ? 1 : 0;

    // Undoes the steps taken so far. The desktop mode is restored before the other displays are
    // shifted back, because the shift reads the monitor origins that the restored mode determines.
    auto fail = [&](ErrorCode err) {
        FreeBackfillObjects(d);
        if (modeChanged) {
            RestoreDesktop(d);
            d->win.fullScreen = 0;
        }
        if (shifted) ShiftOtherFullScreenDisplays(d, false);
        return err;
    };
    if (openFlags & kOpenFirst)
        if (ErrorCode err = PrepareDisplaysAfterFirstOpen(d)) return fail(err);
    if (withBackfill)
        if (ErrorCode err = CreateBackfillDisplay(d)) return fail(err);
    if (modeSwitch) {
        if (goFull) {
            if (!wasFull) {
                // Saved only when coming from a window. From one full screen to another, the
                // centred full-screen position would overwrite the windowed one.
                d->win.savedX = d->win.x;
                d->win.savedY = d->win.y;
                d->win.savedFlags = d->flags;
                d->win.savedValid = 1;
            }
            // The auto flags make RealizeDisplayWindow add the monitor's origin to the centred
            // position on monitors other than the first.
            d->win.x = d->win.y = kCenter;
            d->win.xAuto = d->win.yAuto = 1;
            d->flags = (d->flags | DISPF_BORDERLESS | DISPF_FIXED) & ~DISPF_SIZEABLE;
        } else if (d->win.savedValid) {
            // The saved position already contains the monitor's origin, so the auto flags are
            // cleared to keep it from being added twice on monitors other than the first.
            d->win.x = d->win.savedX;
            d->win.y = d->win.savedY;
            d->flags = d->win.savedFlags;
            d->win.xAuto = d->win.yAuto = 0;
        } else {
            // A display that was full screen from the start has no windowed state to return to, so
            // it is centred with its frame.
            d->win.x = d->win.y = kCenter;
            d->win.xAuto = d->win.yAuto = 1;
            d->flags &= ~(DISPF_BORDERLESS | DISPF_FIXED);
        }
        d->win.activated = 1;
    }
    // The backfill opens first and without activation, so the display's own window comes after it
    // and can take the activation.
    if (DisplayRecord* b = BackfillOf(d))
        if (ErrorCode err = RealizeDisplayWindow(b, 0, 0)) return fail(err);
    if (ErrorCode err = RealizeDisplayWindow(d, d->win.activated, 1)) return fail(err);
    if (shifted) ShiftOtherFullScreenDisplays(d, false);
    return ERR_NONE;
}

// Opens the window for a display or its backfill, in the order the values depend on each other:
// flags, borders, regions, position, window, brushes, pointer and first refresh.
ErrorCode RealizeDisplayWindow(DisplayRecord* d, int32_t activate, int32_t restoreBrushes) {
    MonitorRect mon;
    if (ErrorCode err = GetDisplayMonitorGeometry(d, &mon)) return err;
    // Has to precede the border query, which is given the flags: a window shaped by its picture
    // has no frame to measure.
    if (d->bgpic && (d->bgpic->shown.mask || d->bgpic->shown.alpha)) d->flags |= DISPF_BORDERLESS;
    if (ErrorCode err = DetermineBorderSizes(d)) return err;
    if ((d->scale.autoScale || d->scale.layerScale) && IsScaled(d)) {
        // The script's regions are in picture pixels; the window is scaled.
        if (d->win.hasDragRegions)
            ScaleRegions(d, d->Regions().dragGiven, d->Regions().drag, d->win.dragRegionCount);
        if (d->win.hasSizeRegions)
            ScaleRegions(d, d->Regions().sizeGiven, d->Regions().size, d->win.sizeRegionCount);
    }
    const int32_t outerW = d->width + d->win.borderWidth, outerH = d->height + d->win.borderHeight;
    if (d->win.monitor == 0) {
        d->win.xAuto = d->win.yAuto = 0;
        d->win.x = gfx::ResolveX(d->win.x, outerW, mon.width, 0) + mon.x;
        d->win.y = gfx::ResolveY(d->win.y, outerH, mon.height, 0) + mon.y;
    } else {
        // Read before they are cleared below. On these monitors an explicit position is already in
        // desktop coordinates, and only an automatic one needs the monitor's origin.
        const bool autoX = d->win.xAuto, autoY = d->win.yAuto;
        d->win.x = gfx::ResolveX(d->win.x, outerW, mon.width, 0) + (autoX ? mon.x : 0);
        d->win.y = gfx::ResolveY(d->win.y, outerH, mon.height, 0) + (autoY ? mon.y : 0);
        d->win.xAuto = d->win.yAuto = 0;
    }
    SetDefaultRegions(d);
    {
        const platform::WindowBackend& backend = WindowBackendNow();
        // Other back-end calls may be absent and are then skipped, but without this one there can
        // be no window.
        if (!backend.OpenWindow) return ERR_WINDOW;
        const bool shapes = !(backend.Caps() & platform::kBackendNoWindowShapes);
        platform::OpenWindowRequest request{
            .activate = activate != 0,
            .title = d->win.title,
            .x = d->win.x,
            .y = d->win.y,
            .width = d->width,
            .height = d->height,
            .displayFlags = BuildAdapterDisplayFlags(d),
            .pictureWidth = d->bgpic ? d->bgpic->shownWidth : d->width,
            .pictureHeight = d->bgpic ? d->bgpic->shownHeight : d->height,
            .monitor = d->win.monitor,
            .fullScreen = d->win.fullScreen != 0,
            .screenWidth = d->win.screen.width,
            .screenHeight = d->win.screen.height,
            .screenDepth = d->win.screen.depth,
            .scaleWidth = d->scale.scaleWidth,
            .scaleHeight = d->scale.scaleHeight,
            .smooth = d->scale.smoothScale,
            .script = InstalledScreenScripts() ? InstalledScreenScripts()->AdapterScript() : nullptr,
        };
        platform::OpenWindowResult result;
        {
            // Lives only to the end of this block: the planes stay locked while the back-end reads
            // them and are released before the brushes are restored and the picture is drawn.
            std::optional<WindowShape> shape;
            if (shapes) {
                shape.emplace(d);
                if (shape->hasMask) request.mask = &shape->mask;
                if (shape->hasAlpha) request.alpha = &shape->alpha;
            }
            if (ErrorCode err = backend.OpenWindow(&d->win.window, request, &result)) return err;
        }
        if (backend.platformWindows) NotePlatformWindowOpened(d);
        if (result.wholeWindow) d->flags |= DISPF_ADAPTERWHOLEWINDOW;
        if (result.reopened) d->flags |= DISPF_ADAPTERREOPENED;
        if (shapes) d->win.shaped = (d->win.windowAlpha || (d->bgpic && d->bgpic->shown.alpha)) ? 1 : 0;
    }
    if (restoreBrushes) {
        if (ErrorCode err = image::RestoreDisplayBrushes(d)) return err;
        // The new window's adapter side takes up the hardware double
        // buffering the old window had.
        if (d->output.hwDoubleBuffer || d->output.savedHwDoubleBuffer)
            if (ErrorCode err = AdapterBeginDoubleBuffer(d)) return err;
    }
    // Has to be set before the pointer calls and the refresh below: the pointer functions ignore a
    // closed display, and RefreshDisplay does nothing for one without hooks.
    d->state = DISPSTATE_OPEN;
    d->win.activated = activate;
    if (const platform::WindowBackend& backend = WindowBackendNow(); backend.WaitVisible && d->win.window)
        backend.WaitVisible(d->win.window);
    const bool fullScreenLike = d->win.fullScreen || (d->flags & DISPF_FAKEFULLSCREEN);
    if (((d->flags & DISPF_HIDEPOINTER) && fullScreenLike) || d->input.pointerHidden) {
        SetDisplayPointerVisible(d, 0);
    } else if (const auto* image = static_cast<const display::PointerImage*>(d->input.pointer)) {
        SetDisplayPointer(d, image->cursor, uint32_t(image->type));
    } else {
        SetDisplayPointerVisible(d, 1);
    }
    // The window is open whatever presenting answers; the next refresh
    // shows the picture.
    (void)RefreshDisplay(d, 128);
    timeval tv{};
    gettimeofday(&tv, nullptr);
    d->win.openTime = EventStamp{uint32_t(tv.tv_sec), uint32_t(tv.tv_usec)};
    return ERR_NONE;
}

// Flag 1 releases the brushes in a way that lets them be restored in a new window, flag 2 leaves
// the desktop mode alone and flag 4 frees the backfill. After an error the display still counts as
// open, because its state is changed last.
ErrorCode CloseDisplayWindow(DisplayRecord* d, uint32_t flags) {
    if (const auto stopVideos = layers::GetVideoHooks().stopVideos) stopVideos(d);
    if (flags & 1) {
        if (d->output.hwDoubleBuffer || d->output.savedHwDoubleBuffer)
            if (ErrorCode err = AdapterEndDoubleBuffer(d)) return err;
        if (ErrorCode err = image::ReleaseDisplayBrushes(d)) return err;
    } else {
        image::FreeDisplayBrushes(d);
    }
    const platform::WindowBackend& backend = WindowBackendNow();
    // Taken before CloseWindow, which gets the address of the handle and may change it.
    const bool hadWindow = d->win.window != nullptr;
    NotePlatformWindowClosed(d);
    // A back-end whose handles come with the window forgets this one.
    if (backend.CloseWindow)
        if (ErrorCode err = backend.CloseWindow(&d->win.window)) return err;
    const bool modesHere = !(backend.Caps() & platform::kBackendOwnFullScreen);
    if (hadWindow && modesHere && d->win.fullScreen && !d->win.isBackfill && !(flags & 2)) {
        FreeBackfillObjects(d);
        // previousMonitor counts from 1, with 0 for none: a 2 restores monitor 1, and a 0 restores
        // the monitor the display is on.
        RestoreDesktop(d, d->win.previousMonitor ? d->win.previousMonitor - 1 : d->win.monitor);
    }
    if (flags & 4) FreeBackfillObjects(d);
    ResetDisplayInput(d);
    d->win.activated = 0;
    d->state = DISPSTATE_CLOSED;
    d->win.fullScreen = 0;
    return ERR_NONE;
}

// A full-screen display has its monitor to itself by definition. For a windowed one the monitor is
// looked up anew, and it is free when no other full-screen display, backfills aside, is on it.
bool IsDisplayOnFreeMonitor(DisplayRecord* d) {
    if (d->win.isBackfill || d->win.isResourceMonitor) return false;
    if (d->win.fullScreen) return true;
    const int32_t monitor = FindMonitorOfDisplay(d, ListMonitors(d));
    for (DisplayRecord* o = Displays().displayList; o; o = o->Next())
        if (o != d && o->win.fullScreen && !o->win.isBackfill && o->win.monitor == monitor) return false;
    return true;
}

// Does not add kOpenSwitch itself, so the caller has to pass it for a display that is already
// open. The new mode and size stay in the record even when the open fails.
ErrorCode SwitchDisplayMode(DisplayRecord* d, int32_t mode, int32_t w, int32_t h,
                            uint32_t openFlags) {
    d->win.screen.mode = mode;
    d->win.screen.width = w;
    d->win.screen.height = h;
    return OpenDisplayWindow(d, openFlags);
}

}  // namespace tb::display
