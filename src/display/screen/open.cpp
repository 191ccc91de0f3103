// Opening and closing display windows, and the display commands that do.
#include <algorithm>
#include <cstring>
#include <sys/time.h>

#include "display/screen/screen.h"
#include "gfx/blit.h"
#include "gfx/coords.h"
#include "image/bgpic.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "kernel/messages.h"
#include "kernel/runtime_state.h"
#include "platform/native_stubs.h"
#include "platform/wake_pipe.h"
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

bool g_firstOpenDone = false;

uint32_t PrepareDisplaysAfterFirstOpen(vm::ScriptState* L, DisplayRecord* d) {
    if (g_firstOpenDone || !d) return ERR_NONE;
    g_firstOpenDone = true;
    if (platform::PlatformDisplay* p = PlatformOf(d)) {
        SyncPlatformDisplay(d);
        if (uint32_t err = platform::OSAttachDisplayConnection(p)) return err;
    }
    if (uint32_t err = ConvertPicturesToDisplayFormat()) return err;
    kernel::PrintStatusDone();
    kernel::AttrValue quiet = 0;
    kernel::GetRuntimeAttr(nullptr, kernel::RTA_QUIET, &quiet);
    if (!quiet) kernel::ConsolePrintf("%s\n", kernel::GetLocaleMessage(kernel::MSG_ANDACTION));
    platform::ScriptPhaseHook();
    if (d->screen.desktop && d->bgpic && d->bgpic->shown.bitmap) {
        // The desktop display shows what its monitor showed before it.
        MonitorRect m;
        if (uint32_t err = GetDisplayMonitorGeometry(d, &m)) return err;
        platform::PlatformDisplay* p = PlatformOf(d);
        gfx::BitmapHandle* grab = p ? platform::OSGrabDesktop(p, m.x, m.y, m.width, m.height) : nullptr;
        if (!grab) return ERR_GRABSCREEN;
        gfx::FreeColorBitmap(Displays().desktopGrab);
        Displays().desktopGrab = grab;
        gfx::BlitBitmap(grab, 0, 0, d->bgpic->shown.bitmap, 0, 0, std::min(m.width, d->bgpic->shownWidth),
                        std::min(m.height, d->bgpic->shownHeight));
    }
    for (DisplayRecord* o = Displays().displayList; o; o = o->Next())
        if (uint32_t err = SetupScalingAtCreate(L, o)) return err;
    return ERR_NONE;
}

void RestoreDesktop(DisplayRecord* d) {
    if (platform::PlatformDisplay* p = PlatformOf(d)) platform::RestoreDesktopMode(p);
}

}  // namespace

void ResetFirstOpen() { g_firstOpenDone = false; }

DisplayRecord* ChooseCurrentDisplay() {
    DisplayRecord* first = Displays().displayList;
    for (DisplayRecord* d = first; d; d = d->Next())
        if ((d->flags & DISPF_ACTIVE) && !(d->flags & DISPF_HIDDEN) && !d->isBackfill) return d;
    ObjectID one{1, nullptr};
    DisplayRecord* d = nullptr;
    if (FindDisplay(&one, &d) == ERR_NONE) return d;
    kernel::SetErrorArg(nullptr);
    // Neither qualifies: the first display rather than none at all.
    return first;
}

uint32_t OpenAllDisplays(vm::ScriptState* L, kernel::AppletInfo*, kernel::PlayerSettings*) {
    if (!Displays().displayList) return ERR_NONE;
    if (!HasDisplayAdapter())
        if (uint32_t err = platform::OSBeginDisplays(L)) return err;
    kernel::PrintStatus("Preparing display", nullptr, 1);
    bool first = true;
    for (DisplayRecord* d = Displays().displayList; d; d = d->Next()) {
        if (d->state != DISPSTATE_CLOSED || (d->flags & DISPF_HIDDEN) || d->isBackfill) continue;
        d->activated = (d->flags & DISPF_ACTIVE) ? 1 : 0;
        if (uint32_t err = OpenDisplayWindow(L, d, first ? 2 : 0)) return err;
        first = false;
    }
    if (first)
        if (uint32_t err = PrepareDisplaysAfterFirstOpen(L, Displays().displayList)) return err;
    DisplayRecord* current = ChooseCurrentDisplay();
    if (current) {
        Displays().currentDisplay = current;
        if (current->state == DISPSTATE_OPEN) ActivateDisplayWindow(current, 1);
        UpdateOutputBGPic(current);
    }
    return ERR_NONE;
}

uint32_t OpenDisplayWindow(vm::ScriptState* L, DisplayRecord* d, uint32_t openFlags) {
    if (d->screen.desktop) {
        if (HasDisplayAdapter()) return ERR_DISPLAYADAPTERSUPPORT;
        if (d->autoScale || d->layerScale) return ERR_DDAUTOSCALE;
        d->screen.mode = 1;
        d->flags = DISPF_BORDERLESS | DISPF_FIXED | DISPF_NOMODESWITCH | DISPF_NOHIDE | DISPF_ACTIVE;
    }
    const int32_t mode = d->screen.mode;
    if (mode == 3 || mode == 4) return ERR_USERABORT;  // no requester on this player yet
    if (mode == 6) d->flags |= DISPF_BORDERLESS | DISPF_FIXED | DISPF_FAKEFULLSCREEN;
    const bool goFull = mode == 2;
    bool modeChanged = false;
    if (goFull) {
        if (!(d->flags & DISPF_KEEPFRAMEINFULLSCREEN)) d->flags |= DISPF_BORDERLESS | DISPF_FIXED;
        if (!HasDisplayAdapter()) {
            for (DisplayRecord* o = Displays().displayList; o; o = o->Next())
                if (o != d && o->fullScreen && !o->isBackfill && o->monitor == d->monitor) {
                    kernel::SetErrorNumArg(d->monitor + 1);
                    return ERR_MONITORFULLSCREEN;
                }
            SyncPlatformDisplay(d);
            const int32_t sw = d->screen.width ? d->screen.width : d->width;
            const int32_t sh = d->screen.height ? d->screen.height : d->height;
            if (uint32_t err = platform::OSChangeDisplayMode(PlatformOf(d), sw, sh)) return err;
            modeChanged = true;
        }
        d->xAuto = d->yAuto = 1;
        d->x = d->y = kCenter;
        d->fullScreen = 1;
    }
    // The first display: conversions of what was loaded before any display
    // existed, scaling set-up. An error puts the desktop mode back.
    if (openFlags & 2) {
        if (uint32_t err = PrepareDisplaysAfterFirstOpen(L, d)) {
            if (modeChanged) RestoreDesktop(d);
            return err;
        }
    }
    auto fail = [&](uint32_t err) {
        FreeBackfillObjects(L, d);
        if (modeChanged) RestoreDesktop(d);
        d->fullScreen = 0;
        return err;
    };
    if (NeedsBackfill(d) && (goFull || mode == 6 || (d->flags & DISPF_FAKEFULLSCREEN) || d->screen.backfill.type)) {
        if (uint32_t err = CreateBackfillDisplay(L, d)) return fail(err);
        DisplayRecord* b = BackfillOf(d);
        if (b)
            if (uint32_t err = RealizeDisplayWindow(L, b, 0, 0)) return fail(err);
    }
    if (uint32_t err = RealizeDisplayWindow(L, d, d->activated, 0)) return fail(err);
    return ERR_NONE;
}

uint32_t RealizeDisplayWindow(vm::ScriptState* L, DisplayRecord* d, int32_t activate, int32_t) {
    MonitorRect mon;
    if (uint32_t err = GetDisplayMonitorGeometry(d, &mon)) return err;
    if (d->bgpic && (d->bgpic->shown.mask || d->bgpic->shown.alpha)) d->flags |= DISPF_BORDERLESS;
    if (uint32_t err = DetermineBorderSizes(d)) return err;
    if (IsScaled(d)) {
        // The script's regions are in picture pixels; the window is scaled.
        auto scale = [d](const ScreenRegion* given, ScreenRegion* used, int32_t count) {
            for (int32_t i = 0; i < count; ++i) {
                used[i] = given[i];
                used[i].x = int32_t(given[i].x * d->scaleFactorX);
                used[i].y = int32_t(given[i].y * d->scaleFactorY);
                used[i].width = int32_t(given[i].width * d->scaleFactorX);
                used[i].height = int32_t(given[i].height * d->scaleFactorY);
            }
        };
        if (d->hasDragRegions) scale(d->dragRegionsGiven, d->dragRegions, d->dragRegionCount);
        if (d->hasSizeRegions) scale(d->sizeRegionsGiven, d->sizeRegions, d->sizeRegionCount);
    }
    if (d->monitor == 0) {
        d->xAuto = d->yAuto = 0;
        d->x = gfx::ResolveX(d->x, d->width + d->borderWidth, mon.width, 0) + mon.x;
        d->y = gfx::ResolveY(d->y, d->height + d->borderHeight, mon.height, 0) + mon.y;
    } else {
        const bool autoX = d->xAuto, autoY = d->yAuto;
        d->x = gfx::ResolveX(d->x, d->width + d->borderWidth, mon.width, 0) + (autoX ? mon.x : 0);
        d->y = gfx::ResolveY(d->y, d->height + d->borderHeight, mon.height, 0) + (autoY ? mon.y : 0);
        d->xAuto = d->yAuto = 0;
    }
    SetDefaultRegions(d);
    if (const DisplayAdapter* a = ActiveAdapter()) {
        void* handle = a->OpenDisplay ? a->OpenDisplay(d->title, d->x, d->y, d->width, d->height,
                                                       BuildAdapterDisplayFlags(d))
                                      : nullptr;
        if (!handle) return ERR_WINDOW;
        d->window = handle;
    } else {
        platform::PlatformDisplay* p = PlatformOf(d);
        if (!p) return ERR_WINDOW;
        if (!platform::OSDisplaySizeSupported(p)) {
            char size[32];
            std::snprintf(size, sizeof size, "%dx%d", d->width, d->height);
            kernel::SetErrorArg(size);
            return ERR_DISPLAYSIZE;
        }
        SyncPlatformDisplay(d);
        if (uint32_t err = platform::OpenX11Window(p, activate != 0, nullptr, nullptr)) {
            platform::CloseX11Window(p);
            return err;
        }
        d->shaped = 0;
    }
    d->state = DISPSTATE_OPEN;
    d->activated = activate;
    SyncPlatformDisplay(d);
    if (platform::PlatformDisplay* p = PlatformOf(d)) {
        platform::WaitUntilViewable(p->window);
        const bool fullScreenLike = d->fullScreen || (d->flags & DISPF_FAKEFULLSCREEN);
        if (((d->flags & DISPF_HIDEPOINTER) && fullScreenLike) || d->pointerHidden) platform::OSHidePointer(p);
    }
    RefreshDisplay(L, d, 128);
    timeval tv{};
    gettimeofday(&tv, nullptr);
    d->openTime = EventStamp{uint32_t(tv.tv_sec), uint32_t(tv.tv_usec)};
    return ERR_NONE;
}

uint32_t CloseDisplayWindow(vm::ScriptState* L, DisplayRecord* d, uint32_t flags) {
    if (const DisplayAdapter* a = ActiveAdapter()) {
        if (a->CloseDisplay)
            if (uint32_t r = a->CloseDisplay(d->window)) return r;
        d->window = nullptr;
    } else if (platform::PlatformDisplay* p = PlatformOf(d)) {
        platform::CloseX11Window(p);
        if (d->fullScreen && !d->isBackfill && !(flags & 2)) {
            FreeBackfillObjects(L, d);
            RestoreDesktop(d);
        }
    }
    if (flags & 4) FreeBackfillObjects(L, d);
    ResetDisplayInput(d);
    d->activated = 0;
    d->state = DISPSTATE_CLOSED;
    d->fullScreen = 0;
    SyncPlatformDisplay(d);
    return ERR_NONE;
}

namespace {

DisplayRecord* CurrentOrNull() { return CurrentDisplay(); }

}  // namespace

uint32_t CmdOpenDisplay(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    DisplayRecord* d = nullptr;
    if (uint32_t err = FindDisplay(&id, &d)) return err;
    if (d->state != DISPSTATE_CLOSED) return ERR_WRONGUSAGE;
    bool noSelect = false;
    if (vm::GetStackTop(L) >= 2) {
        const int type = vm::GetValueType(L, 2);
        if (type == vm::TYPE_NUMBER) {
            noSelect = vm::GetNumberAt(L, 2) != 0;
        } else if (type == vm::TYPE_TABLE) {
            int32_t v = 0, found = 0;
            kernel::GetFieldNum(L, 2, "noselect", &v, &found);
            if (found) noSelect = v != 0;
            vm::PushString(L, "noselect");
            vm::GetTable(L, 2);
            if (vm::GetValueType(L, -1) == vm::TYPE_BOOLEAN) noSelect = vm::GetBooleanAt(L, -1) != 0;
            vm::SetStackTop(L, -2);
            if (kernel::GetFieldNum(L, 2, "monitor", &v, nullptr)) {
                if (v < 1 || v > CountMonitors(d)) return ERR_MONITORRANGE;
                if (v - 1 != d->monitor) {
                    d->monitor = v - 1;
                    d->x = d->y = kCenter;
                    d->xAuto = d->yAuto = 1;
                }
            }
            char mode[32] = {};
            vm::PushString(L, "mode");
            vm::GetTable(L, 2);
            if (vm::IsString(L, -1) && vm::GetValueType(L, -1) == vm::TYPE_STRING) {
                std::snprintf(mode, sizeof mode, "%s", vm::GetStringAt(L, -1));
                const int32_t m = ParseModeName(mode);
                if (!m) {
                    vm::SetStackTop(L, -2);
                    return ERR_WRONGUSAGE;
                }
                d->screen.mode = m;
            }
            vm::SetStackTop(L, -2);
            kernel::GetFieldNum(L, 2, "scrwidth", &d->screen.width, nullptr);
            kernel::GetFieldNum(L, 2, "scrheight", &d->screen.height, nullptr);
            kernel::GetFieldNum(L, 2, "scrdepth", &d->screen.depth, nullptr);
            if (kernel::GetFieldNum(L, 2, "x", &d->x, nullptr)) d->xAuto = 1;
            if (kernel::GetFieldNum(L, 2, "y", &d->y, nullptr)) d->yAuto = 1;
            vm::PushString(L, "xserver");
            vm::GetTable(L, 2);
            if (vm::GetValueType(L, -1) == vm::TYPE_STRING) {
                if (vm::StringLength(L, -1) >= kXServerNameSize) {
                    vm::SetStackTop(L, -2);
                    return ERR_WRONGUSAGE;
                }
                std::snprintf(d->xServer, sizeof d->xServer, "%s", vm::GetStringAt(L, -1));
            }
            vm::SetStackTop(L, -2);
            vm::PushString(L, "desktop");
            vm::GetTable(L, 2);
            if (vm::GetValueType(L, -1) != vm::TYPE_NIL) d->screen.desktop = vm::GetBooleanAt(L, -1) ? 1 : 0;
            vm::SetStackTop(L, -2);
            if (uint32_t err = ParseBackfillOption(L, 2, &d->screen)) return err;
        } else if (type != vm::TYPE_NIL) {
            return ERR_TABEXPECTED;
        }
    }
    d->activated = (d->flags & DISPF_ACTIVE) ? 1 : 0;
    if (uint32_t err = OpenDisplayWindow(L, d, g_firstOpenDone ? 0 : 2)) return err;
    if (!noSelect) SelectDisplayCore(L, d, 1);
    return ERR_NONE;
}

uint32_t CmdCloseDisplay(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    DisplayRecord* d = nullptr;
    if (uint32_t err = FindDisplay(&id, &d)) return err;
    if (d->state == DISPSTATE_CLOSED) return ERR_WRONGUSAGE;
    const DisplayServices& svc = Displays().services;
    if (svc.hasAttachedVideos && svc.hasAttachedVideos(d)) return ERR_VIDATTACHED;
    if (d->hwDoubleBuffer || d->savedHwDoubleBuffer) return ERR_HWDBFREEDISP;
    return CloseDisplayWindow(L, d, 4);
}

uint32_t CmdShowDisplay(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    DisplayRecord* d = CurrentOrNull();
    if (!d || d->state != DISPSTATE_MINIMIZED) return ERR_WRONGUSAGE;
    d->state = DISPSTATE_OPEN;
    ShowHideWindow(d, 0);
    d->activated = 1;
    SyncPlatformDisplay(d);
    return ERR_NONE;
}

uint32_t CmdHideDisplay(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    DisplayRecord* d = CurrentOrNull();
    if (!d || d->state != DISPSTATE_OPEN) return ERR_WRONGUSAGE;
    ShowHideWindow(d, 1);
    d->state = DISPSTATE_MINIMIZED;
    d->activated = 0;
    SyncPlatformDisplay(d);
    return ERR_NONE;
}

uint32_t CmdSetTitle(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    DisplayRecord* d = CurrentOrNull();
    if (!d) return ERR_FINDDISPLAY;
    if (!vm::IsString(L, 1)) return ERR_STRINGEXPECTED;
    if (vm::StringLength(L, 1) > kTitleSize - 1) return ERR_WRONGUSAGE;
    std::snprintf(d->title, sizeof d->title, "%s", vm::GetStringAt(L, 1));
    if (d->state != DISPSTATE_CLOSED) SetWindowTitle(d);
    return ERR_NONE;
}

uint32_t CmdChangeDisplayMode(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 4, 0, 0);
    DisplayRecord* d = CurrentOrNull();
    if (!d || d->state == DISPSTATE_CLOSED) return ERR_CLOSEDDISPLAY;
    const int32_t mode = kernel::TruncateToInt32(vm::GetNumberAt(L, 1));
    if (mode != 1 && mode != 2) return ERR_WRONGUSAGE;
    int32_t w = d->width, h = d->height;
    if (vm::GetStackTop(L) >= 3) {
        w = kernel::TruncateToInt32(vm::GetNumberAt(L, 2));
        h = kernel::TruncateToInt32(vm::GetNumberAt(L, 3));
    }
    if (vm::GetStackTop(L) >= 4 && vm::GetValueType(L, 4) == vm::TYPE_TABLE) {
        int32_t v = 0;
        if (kernel::GetFieldNum(L, 4, "monitor", &v, nullptr)) {
            if (v < 1 || v > CountMonitors(d)) return ERR_MONITORRANGE;
            if (v - 1 != d->monitor) {
                if (d->fullScreen) d->previousMonitor = d->monitor;
                d->monitor = v - 1;
                d->x = d->y = kCenter;
                d->xAuto = d->yAuto = 1;
            }
        }
        if (uint32_t err = ParseBackfillOption(L, 4, &d->screen)) return err;
    }
    return SwitchDisplayMode(L, d, mode, w, h);
}

bool IsDisplayOnFreeMonitor(DisplayRecord* d) {
    if (d->isBackfill || d->isResourceMonitor) return false;
    if (d->fullScreen) return true;
    const int32_t monitor = FindMonitorOfDisplay(d, ListMonitors(d));
    for (DisplayRecord* o = Displays().displayList; o; o = o->Next())
        if (o != d && o->fullScreen && !o->isBackfill && o->monitor == monitor) return false;
    return true;
}

uint32_t SwitchDisplayMode(vm::ScriptState* L, DisplayRecord* d, int32_t mode, int32_t w, int32_t h) {
    if (mode == 1 && !d->fullScreen) return ERR_NONE;
    if (mode == 2 && !d->fullScreen) {
        // Full screen on the monitor that holds most of the window.
        d->monitor = FindMonitorOfDisplay(d, ListMonitors(d));
    }
    if (mode == 2) {
        if (w < 1 || h < 1 || w < d->width || h < d->height) return ERR_WRONGUSAGE;
        d->screen.width = w;
        d->screen.height = h;
    }
    if (mode == 1) {
        // Back to a window at its saved place and style.
        CloseDisplayWindow(L, d, 0);
        if (d->savedValid) {
            d->x = d->savedX;
            d->y = d->savedY;
            d->flags = d->savedFlags;
        } else {
            d->x = d->y = kCenter;
            d->flags &= ~(DISPF_BORDERLESS | DISPF_FIXED);
        }
        d->savedValid = 0;
        d->screen.mode = 1;
        return RealizeDisplayWindow(L, d, 1, 0);
    }
    if (!d->fullScreen) {
        d->savedX = d->x;
        d->savedY = d->y;
        d->savedFlags = d->flags;
        d->savedValid = 1;
    }
    CloseDisplayWindow(L, d, 1 | 2);
    d->screen.mode = 2;
    d->activated = 1;
    return OpenDisplayWindow(L, d, 4);
}

}  // namespace tb::display
