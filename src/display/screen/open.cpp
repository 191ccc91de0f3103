// Opening and closing display windows, and the display commands that do.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <sys/time.h>

#include "display/requesters/dispatch.h"
#include "display/screen/screen.h"
#include "gfx/bitmap_lock.h"
#include "gfx/adapter.h"
#include "gfx/blit.h"
#include "gfx/coords.h"
#include "output/pointer_image.h"
#include "image/bgpic.h"
#include "image/brush.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "kernel/messages.h"
#include "kernel/runtime_state.h"
#include "layers/sprites/sprite.h"
#include "platform/native_stubs.h"
#include "platform/wake_pipe.h"
#include "platform/window_backend.h"
#include "platform/x11/pointers.h"
#include "platform/x11/present.h"
#include "platform/x11/connection.h"
#include "platform/x11/display_link.h"
#include "platform/x11/screen_modes.h"
#include "platform/x11/startup.h"
#include "platform/x11/window.h"
#include "vm/api.h"

namespace tb::display {

namespace {

// Set by the first preparation that is given a display, cleared by ResetFirstOpen.
bool g_firstOpenDone = false;

// Does the work that has to happen once, around the opening of the first display. The flag is set
// before the steps run, so a step that fails is not tried again by the next call until
// ResetFirstOpen.
uint32_t PrepareDisplaysAfterFirstOpen(vm::ScriptState* L, DisplayRecord* d) {
    if (g_firstOpenDone || !d) return ERR_NONE;
    g_firstOpenDone = true;
    if (const platform::WindowBackend& backend = WindowBackendNow(); backend.Attach && d->window) {
        if (uint32_t err = backend.Attach(d->window)) return err;
    }
    if (uint32_t err = image::RebuildBGPicBitmaps()) return err;
    if (uint32_t err = ConvertPicturesToDisplayFormat()) return err;
    if (uint32_t err = layers::RealizeSpriteFrames()) return err;
    kernel::PrintStatusDone();
    kernel::AttrValue quiet = 0;
    kernel::GetRuntimeAttr(nullptr, kernel::RTA_QUIET, &quiet);
    if (!quiet) kernel::ConsolePrintf("%s\n", kernel::GetLocaleMessage(kernel::MSG_ANDACTION));
    platform::ScriptPhaseHook();
    // Status lines belong to the start; the script's own loads print none.
    kernel::SetRuntimeAttr(nullptr, kernel::RTA_QUIET, 1);
    if (d->screen.desktop && d->bgpic && d->bgpic->shown.bitmap) {
        // The desktop display shows what its monitor showed before it.
        MonitorRect m;
        if (uint32_t err = GetDisplayMonitorGeometry(d, &m)) return err;
        gfx::BitmapHandle* grab = nullptr;
        if (uint32_t err = GrabDisplayPixels(d, m.x, m.y, m.width, m.height, 0, 0, &grab)) return err;
        // The old grab is freed after the new one has succeeded, so a failed grab leaves the old
        // one in place.
        gfx::FreeColorBitmap(Displays().desktopGrab);
        Displays().desktopGrab = grab;
        // The copy is limited to the smaller extent on each axis: a 1920x1080 grab into a
        // 1280x1200 picture copies 1280x1080.
        gfx::BlitBitmap(grab, 0, 0, d->bgpic->shown.bitmap, 0, 0, std::min(m.width, d->bgpic->shownWidth),
                        std::min(m.height, d->bgpic->shownHeight));
    }
    // Goes through the whole list, not just d, because this function does its work once for the
    // program's displays.
    for (DisplayRecord* o = Displays().displayList; o; o = o->Next())
        if (uint32_t err = SetupScalingAtCreate(L, o)) return err;
    return ERR_NONE;
}

// The desktop mode of a monitor (0-based), which a full-screen display changed.
void RestoreDesktop(DisplayRecord* d, int32_t monitor) {
    // The monitor is a parameter of its own because CloseDisplayWindow may have to restore one
    // that d has already left.
    const platform::WindowBackend& backend = WindowBackendNow();
    if (!backend.RestoreMode || !d->window) return;
    (void)backend.RestoreMode(d->window, monitor);
}

void RestoreDesktop(DisplayRecord* d) { RestoreDesktop(d, d->monitor); }

}  // namespace

void ResetFirstOpen() { g_firstOpenDone = false; }

bool FirstDisplayOpened() { return g_firstOpenDone; }

// Prefers the first active, visible display that is no backfill, then the display with number 1,
// then the head of the list. The result is null when the list is empty.
DisplayRecord* ChooseCurrentDisplay() {
    DisplayRecord* first = Displays().displayList;
    for (DisplayRecord* d = first; d; d = d->Next())
        if ((d->flags & DISPF_ACTIVE) && !(d->flags & DISPF_HIDDEN) && !d->isBackfill) return d;
    ObjectID one{1, nullptr};
    DisplayRecord* d = nullptr;
    if (FindDisplay(&one, &d) == ERR_NONE) return d;
    // Not finding display 1 is no error here, so the error argument is cleared before the
    // fallback.
    kernel::SetErrorArg(nullptr);
    // Neither qualifies: the first display rather than none at all.
    return first;
}

uint32_t OpenAllDisplays(vm::ScriptState* L, kernel::AppletInfo*, kernel::PlayerSettings*) {
    if (!Displays().displayList) return ERR_NONE;
    if (const platform::WindowBackend& backend = WindowBackendNow(); backend.Prepare)
        if (uint32_t err = backend.Prepare(L)) return err;
    kernel::PrintStatus("Preparing display", nullptr, 1);
    bool first = true;
    for (DisplayRecord* d = Displays().displayList; d; d = d->Next()) {
        if (d->state != DISPSTATE_CLOSED || (d->flags & DISPF_HIDDEN) || d->isBackfill) continue;
        d->activated = (d->flags & DISPF_ACTIVE) ? 1 : 0;
        // The 2 is kOpenFirst: the first display opened runs the one-time preparation inside its
        // own opening, the others pass 0.
        if (uint32_t err = OpenDisplayWindow(L, d, first ? 2 : 0)) return err;
        first = false;
    }
    // No display qualified for opening, for example because they are hidden; the one-time
    // preparation still has to run, with the head of the list.
    if (first)
        if (uint32_t err = PrepareDisplaysAfterFirstOpen(L, Displays().displayList)) return err;
    DisplayRecord* current = ChooseCurrentDisplay();
    if (current) {
        Displays().currentDisplay = current;
        // The fallbacks of ChooseCurrentDisplay can return a closed display, which becomes current
        // but must not be activated.
        if (current->state == DISPSTATE_OPEN) ActivateDisplayWindow(current, 1);
        UpdateOutputBGPic(current);
    }
    // Brushes bound to a display that could only be made once one existed.
    return image::RebuildBrushBitmaps(0, 0);
}

namespace {

// Bits of OpenDisplayWindow's openFlags. This one makes a window that goes full-screen take the
// monitor it mostly lies on; it has an effect together with kOpenSwitch.
constexpr uint32_t kOpenTakeMonitor = 1;
constexpr uint32_t kOpenFirst = 2;
constexpr uint32_t kOpenSwitch = 4;
// For a switch that leaves a monitor: it goes through even when the monitor already has the wanted
// size, and the desktop mode is restored by CloseDisplayWindow instead of by OpenDisplayWindow.
constexpr uint32_t kOpenLeaveMonitor = 8;

// Full-screen displays on monitors other than the first keep desktop
// coordinates, which a screen-mode change shifts: they are made relative to
// their monitor before the change and moved to its new origin after it.
void ShiftOtherFullScreenDisplays(DisplayRecord* except, bool toRelative) {
    // The two calls must come in pairs, true before and false after. Example: x 2000 on a monitor
    // at 1920 becomes 80; if the mode change moves that monitor to 1280, the second call makes it
    // 1360.
    for (DisplayRecord* o = Displays().displayList; o; o = o->Next()) {
        if (o == except || !o->fullScreen || o->monitor == 0 || o->state == DISPSTATE_CLOSED) continue;
        MonitorRect m;
        if (GetDisplayMonitorGeometry(o, &m)) continue;
        if (toRelative) {
            o->x -= m.x;
            o->y -= m.y;
        } else {
            o->x += m.x;
            o->y += m.y;
            MoveWindowTo(o);
        }
    }
}

// A full-screen display without both screen dimensions: the screen mode is
// chosen to hold the window with its frame; a window too large for its
// monitor loses its frame when that makes it fit.
void FitScreenSize(DisplayRecord* d) {
    if (DetermineBorderSizes(d)) return;
    MonitorRect m;
    GetDisplayMonitorGeometry(d, &m);
    // A missing dimension is taken from the monitor for the comparison; whether it was given is
    // looked up again at the end.
    int32_t sw = d->screen.width ? d->screen.width : m.width;
    int32_t sh = d->screen.height ? d->screen.height : m.height;
    int32_t outerW = d->width + d->borderWidth, outerH = d->height + d->borderHeight;
    if (outerW > sw || outerH > sh) {
        // Example: a 1920x1080 window with a frame of 10x30 needs 1930x1110 and does not fit a
        // 1920x1080 monitor, but does without its frame, so the frame is dropped and the outer
        // size becomes the bare window's.
        if (!(d->flags & DISPF_BORDERLESS) && d->width <= sw && d->height <= sh) {
            d->flags |= DISPF_BORDERLESS;
            DetermineBorderSizes(d);
            outerW = d->width;
            outerH = d->height;
        } else {
            // Zero marks a dimension the window does not fit, so that the window's outer size
            // replaces it below.
            if (outerW > sw) sw = 0;
            if (outerH > sh) sh = 0;
        }
    }
    // A given dimension that fits is kept, otherwise the outer size is used. For a borderless
    // 800x600 window with width 1024 given and no height, the mode is 1024x600.
    d->screen.width = d->screen.width && sw ? sw : outerW;
    d->screen.height = d->screen.height && sh ? sh : outerH;
}

bool OtherFullScreenOnMonitor(const DisplayRecord* d) {
    for (DisplayRecord* o = Displays().displayList; o; o = o->Next())
        if (o != d && !o->isBackfill && o->fullScreen && o->monitor == d->monitor) return true;
    return false;
}

// The planes that shape the window: the display's own window mask and
// alpha channel (a scaled picture), else the picture's shown ones; only
// planes covering the whole window are used.
struct WindowShape {
    // The views hold pointers obtained from these locks, so the locks are kept as members beside
    // them.
    gfx::BitmapLock maskLock, alphaLock;
    platform::PlaneView mask, alpha;
    bool hasMask = false, hasAlpha = false;

    WindowShape(DisplayRecord* d) {
        gfx::BitmapHandle* m = d->windowMask;
        gfx::BitmapHandle* a = d->windowAlpha;
        // One plane of the display's own is enough to leave the picture out; the two sources are
        // not mixed.
        if (!m && !a && d->bgpic && d->bgpic->shownWidth == d->width && d->bgpic->shownHeight == d->height) {
            m = d->bgpic->shown.mask;
            a = d->bgpic->shown.alpha;
        }
        // Alpha has precedence. The mask is used when there is no alpha plane, when it is too
        // small or when it cannot be locked, so at most one of the two flags ends up set.
        if (a && Covers(a, d) && alphaLock.Lock(a, gfx::kLockRead)) {
            alpha = platform::PlaneView{alphaLock.pixels(), alphaLock.rowLength()};
            hasAlpha = true;
        } else if (m && Covers(m, d) && maskLock.Lock(m, gfx::kLockRead)) {
            mask = platform::PlaneView{maskLock.pixels(), maskLock.rowLength()};
            hasMask = true;
        }
    }
    static bool Covers(const gfx::BitmapHandle* plane, const DisplayRecord* d) {
        return plane->width >= d->width && plane->height >= d->height;
    }
};

}  // namespace

// Settles an asking mode into 1 or 2. Mode 3 first asks which kind is wanted: answer 1 gives mode
// 2, answer 2 gives mode 1, answer 0 goes on to the mode list. Mode 4 starts at the list. A
// cancelled question leaves the screen settings unchanged.
uint32_t AskDisplayMode(vm::ScriptState*, DisplayRecord* d) {
    if (d->screen.mode == 3) {
        uint32_t choice = 0;
        if (uint32_t err = ShowMessageRequester(nullptr, d->title, kernel::GetLocaleMessage(kernel::MSG_SELECTDISPLAYMODE),
                                                kernel::GetLocaleMessage(kernel::MSG_DISPLAYMODEBUTTONS),
                                                platform::REQICON_QUESTION, 0, &choice))
            return err;
        if (choice == 1) {
            d->screen.mode = 2;
            return ERR_NONE;
        }
        if (choice == 2) {
            d->screen.mode = 1;
            return ERR_NONE;
        }
        if (choice != 0) return ERR_USERABORT;
    }
    std::vector<platform::ModeEntry> modes;
    if (uint32_t err = ListDisplayModes(d, d->monitor, &modes)) return err;
    std::string list;
    int32_t preselect = -1;
    for (size_t i = 0; i < modes.size(); ++i) {
        // Two signed 32-bit numbers of up to 11 characters, the x and the terminator need 24
        // bytes, so 32 hold the longest entry.
        char entry[32];
        std::snprintf(entry, sizeof entry, "%dx%d", modes[i].width, modes[i].height);
        // Each entry ends with a zero byte and one more ends the list; append stops at the entry's
        // terminator, hence the separate push_back.
        list.append(entry).push_back('\0');
        // Picks the first mode in sorted order that holds the window: for 900x700 among 800x600,
        // 1024x768 and 1280x1024 that is index 1. If none does, the first entry is preselected.
        if (preselect < 0 && modes[i].width >= d->width && modes[i].height >= d->height) preselect = int32_t(i);
    }
    list.push_back('\0');
    if (preselect < 0) preselect = 0;
    int32_t index = -1;
    if (uint32_t err = ShowListRequester(nullptr, d->title, kernel::GetLocaleMessage(kernel::MSG_SELECTDISPLAYMODE),
                                         list.c_str(), preselect, 0, &index))
        return err;
    if (index < 0 || size_t(index) >= modes.size()) return ERR_USERABORT;
    d->screen.width = modes[size_t(index)].width;
    d->screen.height = modes[size_t(index)].height;
    d->screen.mode = 2;
    return ERR_NONE;
}

// Settles mode and size, checks that the monitor is free, closes the old window on a switch,
// changes the screen mode, then creates the backfill and opens the windows. Errors before the mode
// change return directly; those after it go through fail, which takes the screen changes back.
uint32_t OpenDisplayWindow(vm::ScriptState* L, DisplayRecord* d, uint32_t openFlags) {
    const bool modeSwitch = openFlags & kOpenSwitch;
    const bool adapter = HasDisplayAdapter();
    if (d->screen.desktop) {
        if (adapter) return ERR_DISPLAYADAPTERSUPPORT;
        if (d->autoScale || d->layerScale) return ERR_DDAUTOSCALE;
        d->screen.mode = 1;
        // The flags are replaced, not added to: a desktop display keeps none of those it was
        // given.
        d->flags = DISPF_BORDERLESS | DISPF_FIXED | DISPF_NOMODESWITCH | DISPF_NOHIDE | DISPF_ACTIVE;
    }
    if (d->screen.mode == 3 || d->screen.mode == 4)
        if (uint32_t err = AskDisplayMode(L, d)) return err;
    const int32_t mode = d->screen.mode;
    if (!modeSwitch) d->flags &= ~DISPF_FAKEFULLSCREEN;
    if (mode == 6) d->flags |= DISPF_BORDERLESS | DISPF_FIXED | DISPF_FAKEFULLSCREEN;
    const bool goFull = mode == 2;
    // On a switch these two flags are left alone here and set further down, after the window's
    // flags have been stored for the way back.
    if (goFull && !modeSwitch && !(d->flags & DISPF_KEEPFRAMEINFULLSCREEN))
        d->flags |= DISPF_BORDERLESS | DISPF_FIXED;
    if (goFull && !(d->screen.width && d->screen.height)) FitScreenSize(d);
    const bool withBackfill =
        NeedsBackfill(d) && (d->screen.backfill.type || goFull || mode == 6 || (d->flags & DISPF_FAKEFULLSCREEN));

    const bool wasFull = d->fullScreen != 0;
    if (modeSwitch) {
        // A switch between two windowed modes has nothing to do. One between two full-screen modes
        // is skipped when the monitor already has the wanted size.
        if (!goFull && !wasFull) return ERR_NONE;
        if (goFull && wasFull && !(openFlags & kOpenLeaveMonitor)) {
            MonitorRect m;
            if (!GetDisplayMonitorGeometry(d, &m) && m.width == d->screen.width && m.height == d->screen.height)
                return ERR_NONE;
        }
        // Must come before the check for another full-screen display and before the mode change,
        // as both go by d->monitor.
        if ((openFlags & kOpenTakeMonitor) && goFull && !wasFull) d->monitor = FindMonitorOfDisplay(d);
    }
    if (!adapter && (goFull || modeSwitch) && OtherFullScreenOnMonitor(d)) {
        // Monitors are counted from 0 internally and reported from 1.
        kernel::SetErrorNumArg(d->monitor + 1);
        return ERR_MONITORFULLSCREEN;
    }
    if (modeSwitch) {
        // Bit 1 keeps the display's brushes for the reopening. Bit 2 stops the closing from
        // restoring the desktop mode, which this function then changes itself; when leaving a
        // monitor that bit is absent and closing restores it.
        if (d->state != DISPSTATE_CLOSED)
            if (uint32_t err = CloseDisplayWindow(L, d, (openFlags & kOpenLeaveMonitor) ? 1 : 1 | 2)) return err;
        FreeBackfillObjects(L, d);
        // CloseDisplayWindow zeroed the field; it is put back so that the display counts as
        // full-screen until the new value is assigned below.
        if (wasFull && goFull) d->fullScreen = 1;
        // Used up by the closing above; left set, it would make a later close restore the wrong
        // monitor.
        if (openFlags & kOpenLeaveMonitor) d->previousMonitor = 0;
    }

    bool modeChanged = false, shifted = false;
    if (!adapter && (goFull || modeSwitch)) {
        ShiftOtherFullScreenDisplays(d, true);
        shifted = true;
    }
    if (goFull && !adapter) {
        const int32_t sw = d->screen.width ? d->screen.width : d->width;
        const int32_t sh = d->screen.height ? d->screen.height : d->height;
        const platform::WindowBackend& backend = WindowBackendNow();
        // A back-end without ChangeMode counts as success. On failure the mode is unchanged and no
        // backfill exists yet, so shifting the other displays back is enough.
        if (uint32_t err = backend.ChangeMode ? backend.ChangeMode(d->window, sw, sh) : uint32_t{ERR_NONE}) {
            ShiftOtherFullScreenDisplays(d, false);
            return err;
        }
        modeChanged = true;
    } else if (modeSwitch && !adapter && !(openFlags & kOpenLeaveMonitor)) {
        RestoreDesktop(d);
    }
    d->fullScreen = goFull ? 1 : 0;

    // The order matters: the shift adds the monitors' current origins, so the desktop mode has to
    // be restored before it.
    auto fail = [&](uint32_t err) {
        FreeBackfillObjects(L, d);
        if (modeChanged) {
            RestoreDesktop(d);
            d->fullScreen = 0;
        }
        if (shifted) ShiftOtherFullScreenDisplays(d, false);
        return err;
    };
    if (openFlags & kOpenFirst)
        if (uint32_t err = PrepareDisplaysAfterFirstOpen(L, d)) return fail(err);
    if (withBackfill)
        if (uint32_t err = CreateBackfillDisplay(L, d)) return fail(err);
    if (modeSwitch) {
        if (goFull) {
            // Stored when coming from a window. A change from one full-screen mode to another
            // would otherwise overwrite the window's position with the centred one.
            if (!wasFull) {
                d->savedX = d->x;
                d->savedY = d->y;
                d->savedFlags = d->flags;
                d->savedValid = 1;
            }
            // The auto marks tell RealizeDisplayWindow that the position is relative to the
            // monitor, so its origin still has to be added.
            d->x = d->y = kCenter;
            d->xAuto = d->yAuto = 1;
            d->flags = (d->flags | DISPF_BORDERLESS | DISPF_FIXED) & ~DISPF_SIZEABLE;
        } else if (d->savedValid) {
            // Stored positions are already in desktop coordinates, so the auto marks are cleared
            // and no origin is added on monitors other than the first.
            d->x = d->savedX;
            d->y = d->savedY;
            d->flags = d->savedFlags;
            d->xAuto = d->yAuto = 0;
        } else {
            d->x = d->y = kCenter;
            d->xAuto = d->yAuto = 1;
            d->flags &= ~(DISPF_BORDERLESS | DISPF_FIXED);
        }
        d->activated = 1;
    }
    // The backfill's window is opened before the display's own, without activation and without
    // restoring brushes.
    if (DisplayRecord* b = BackfillOf(d))
        if (uint32_t err = RealizeDisplayWindow(L, b, 0, 0)) return fail(err);
    if (uint32_t err = RealizeDisplayWindow(L, d, d->activated, 1)) return fail(err);
    if (shifted) ShiftOtherFullScreenDisplays(d, false);
    return ERR_NONE;
}

// Resolves the position, opens the window through the adapter or the back-end, then sets the
// pointer and draws. Without an adapter d->window must already exist. An error here leaves undoing
// to the caller, as fail in OpenDisplayWindow does.
uint32_t RealizeDisplayWindow(vm::ScriptState* L, DisplayRecord* d, int32_t activate, int32_t restoreBrushes) {
    MonitorRect mon;
    if (uint32_t err = GetDisplayMonitorGeometry(d, &mon)) return err;
    // Has to precede DetermineBorderSizes, since the outer size computed from its results decides
    // the position.
    if (d->bgpic && (d->bgpic->shown.mask || d->bgpic->shown.alpha)) d->flags |= DISPF_BORDERLESS;
    if (uint32_t err = DetermineBorderSizes(d)) return err;
    if ((d->autoScale || d->layerScale) && IsScaled(d)) {
        // The script's regions are in picture pixels; the window is scaled.
        if (d->hasDragRegions) ScaleRegions(d, d->dragRegionsGiven, d->dragRegions, d->dragRegionCount);
        if (d->hasSizeRegions) ScaleRegions(d, d->sizeRegionsGiven, d->sizeRegions, d->sizeRegionCount);
    }
    const int32_t outerW = d->width + d->borderWidth, outerH = d->height + d->borderHeight;
    if (d->monitor == 0) {
        d->xAuto = d->yAuto = 0;
        d->x = gfx::ResolveX(d->x, outerW, mon.width, 0) + mon.x;
        d->y = gfx::ResolveY(d->y, outerH, mon.height, 0) + mon.y;
    } else {
        // Example on a monitor at 1920: a resolved x of 560 becomes 2480 with the auto mark, while
        // a resolved 2000 without it stays 2000. The marks are cleared afterwards because x and y
        // are desktop coordinates from then on.
        const bool autoX = d->xAuto, autoY = d->yAuto;
        d->x = gfx::ResolveX(d->x, outerW, mon.width, 0) + (autoX ? mon.x : 0);
        d->y = gfx::ResolveY(d->y, outerH, mon.height, 0) + (autoY ? mon.y : 0);
        d->xAuto = d->yAuto = 0;
    }
    SetDefaultRegions(d);
    if (const DisplayAdapter* a = ActiveAdapter()) {
        uint32_t wholeWindow = 0, reopened = 0;
        // At most twelve of the fourteen entries are filled, so at least two zeroed ones follow
        // the last tag.
        gfx::AdapterTag tags[14] = {};
        size_t n = 0;
        auto tag = [&](uintptr_t t, uintptr_t v) { tags[n++] = gfx::AdapterTag{t, v}; };
        tag(1, uintptr_t(d->bgpic ? d->bgpic->shownWidth : d->width));
        // Tags 2 and 4 carry addresses of locals, through which the adapter can report back; they
        // are valid during the OpenDisplay call and read right after it.
        tag(2, reinterpret_cast<uintptr_t>(&wholeWindow));
        tag(3, uintptr_t(d->bgpic ? d->bgpic->shownHeight : d->height));
        tag(4, reinterpret_cast<uintptr_t>(&reopened));
        tag(5, reinterpret_cast<uintptr_t>(L));
        tag(6, uintptr_t(d->monitor));
        if (d->fullScreen) {
            tag(7, uintptr_t(d->screen.width));
            tag(8, uintptr_t(d->screen.height));
            tag(9, uintptr_t(d->screen.depth));
        }
        if (d->scaleWidth) tag(10, uintptr_t(d->scaleWidth));
        if (d->scaleHeight) tag(11, uintptr_t(d->scaleHeight));
        tag(12, uintptr_t(d->smoothScale));
        void* handle = a->OpenDisplay ? a->OpenDisplay(d->title, d->x, d->y, d->width, d->height,
                                                       BuildAdapterDisplayFlags(d), tags)
                                      : nullptr;
        if (!handle) return ERR_WINDOW;
        if (wholeWindow) d->flags |= DISPF_ADAPTERWHOLEWINDOW;
        if (reopened) d->flags |= DISPF_ADAPTERREOPENED;
        d->window = handle;
    } else {
        const platform::WindowBackend& backend = WindowBackendNow();
        if (!d->window || !backend.OpenWindow) return ERR_WINDOW;
        {
            // The enclosing block ends the life of the shape and its two locks before the brushes
            // are restored below.
            WindowShape shape(d);
            if (uint32_t err = backend.OpenWindow(d->window, activate != 0, shape.hasMask ? &shape.mask : nullptr,
                                                  shape.hasAlpha ? &shape.alpha : nullptr))
                return err;
        }
        // Only an alpha plane counts here; a mask alone leaves the field 0.
        d->shaped = (d->windowAlpha || (d->bgpic && d->bgpic->shown.alpha)) ? 1 : 0;
    }
    if (restoreBrushes)
        if (uint32_t err = image::RestoreDisplayBrushes(d)) return err;
    d->state = DISPSTATE_OPEN;
    d->activated = activate;
    // Waits before the pointer is set and the first refresh draws into the window.
    if (const platform::WindowBackend& backend = WindowBackendNow(); backend.WaitVisible && d->window)
        backend.WaitVisible(d->window);
    const bool fullScreenLike = d->fullScreen || (d->flags & DISPF_FAKEFULLSCREEN);
    // The hide flag takes effect in real or fake full-screen mode, pointerHidden in any mode.
    // Otherwise the display's own pointer image is used, and without one the pointer is simply
    // made visible.
    if (((d->flags & DISPF_HIDEPOINTER) && fullScreenLike) || d->pointerHidden) {
        SetDisplayPointerVisible(d, 0);
    } else if (const auto* image = static_cast<const gfx::PointerImage*>(d->pointer)) {
        SetDisplayPointer(d, image->cursor, uint32_t(image->type));
    } else {
        SetDisplayPointerVisible(d, 1);
    }
    RefreshDisplay(L, d, 128);
    timeval tv{};
    gettimeofday(&tv, nullptr);
    d->openTime = EventStamp{uint32_t(tv.tv_sec), uint32_t(tv.tv_usec)};
    return ERR_NONE;
}

// Bit 1 of flags releases the brushes instead of freeing them, so that RealizeDisplayWindow can
// restore them; bit 2 leaves the screen mode alone; bit 4 frees the backfill in any case. Videos
// and brushes are dealt with while the window still exists.
uint32_t CloseDisplayWindow(vm::ScriptState* L, DisplayRecord* d, uint32_t flags) {
    if (Displays().services.stopVideos) Displays().services.stopVideos(L, d);
    if (flags & 1) {
        if (uint32_t err = image::ReleaseDisplayBrushes(d)) return err;
    } else {
        image::FreeDisplayBrushes(d);
    }
    if (const DisplayAdapter* a = ActiveAdapter()) {
        // An adapter that refuses to close ends the call here, with window handle and state
        // unchanged.
        if (a->CloseDisplay)
            if (uint32_t r = a->CloseDisplay(d->window)) return r;
        d->window = nullptr;
    } else if (const platform::WindowBackend& backend = WindowBackendNow(); d->window) {
        // Unlike the adapter's handle, d->window is kept: a later OpenWindow needs it, and the
        // freeWindowRecord service disposes of it.
        if (backend.CloseWindow) backend.CloseWindow(d->window);
        if (d->fullScreen && !d->isBackfill && !(flags & 2)) {
            FreeBackfillObjects(L, d);
            // previousMonitor counts from 1 with 0 for none: 2 restores monitor 1, while 0
            // restores the display's present monitor.
            RestoreDesktop(d, d->previousMonitor ? d->previousMonitor - 1 : d->monitor);
        }
    }
    if (flags & 4) FreeBackfillObjects(L, d);
    ResetDisplayInput(d);
    d->activated = 0;
    d->state = DISPSTATE_CLOSED;
    d->fullScreen = 0;
    return ERR_NONE;
}

// A full-screen display counts as being on a free monitor itself. For a window, the monitor is
// found from its position, not from d->monitor, which may differ once the window has been moved.
bool IsDisplayOnFreeMonitor(DisplayRecord* d) {
    if (d->isBackfill || d->isResourceMonitor) return false;
    if (d->fullScreen) return true;
    const int32_t monitor = FindMonitorOfDisplay(d, ListMonitors(d));
    for (DisplayRecord* o = Displays().displayList; o; o = o->Next())
        if (o != d && o->fullScreen && !o->isBackfill && o->monitor == monitor) return false;
    return true;
}

// The new settings are stored before opening and stay stored if that fails. The caller must
// include kOpenSwitch in openFlags for an open window to be closed first; with mode 2, a zero w or
// h lets FitScreenSize choose.
uint32_t SwitchDisplayMode(vm::ScriptState* L, DisplayRecord* d, int32_t mode, int32_t w, int32_t h,
                           uint32_t openFlags) {
    d->screen.mode = mode;
    d->screen.width = w;
    d->screen.height = h;
    return OpenDisplayWindow(L, d, openFlags);
}

}  // namespace tb::display
