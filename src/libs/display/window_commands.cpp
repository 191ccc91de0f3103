// Opening, closing, showing and hiding display windows, their titles and
// their mode.
#include <cstdio>

#include "scene/records/display.h"
#include "scene/present/screen.h"
#include "scene/present/window_ops.h"
#include "kernel/args.h"
#include "kernel/errors.h"
#include "libs/display/display_bindings.h"
#include "libs/display/display_options.h"
#include "scene/present/display_option_keys.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

using namespace display;

uint32_t CmdOpenDisplay(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    DisplayRecord* d = nullptr;
    if (ErrorCode err = FindDisplay(&id, &d)) return err;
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
                if (v - 1 != d->win.monitor) {
                    d->win.monitor = v - 1;
                    d->win.x = d->win.y = kCenter;
                    d->win.xAuto = d->win.yAuto = 1;
                }
            }
            char mode[32] = {};
            vm::PushString(L, "mode");
            vm::GetTable(L, 2);
            if (vm::IsString(L, -1) && vm::GetValueType(L, -1) == vm::TYPE_STRING) {
                std::snprintf(mode, sizeof mode, "%s", vm::GetStringAt(L, -1));
                const int32_t m = DisplayModeByName(mode);
                if (!m) {
                    vm::SetStackTop(L, -2);
                    return ERR_WRONGUSAGE;
                }
                d->win.screen.mode = m;
            }
            vm::SetStackTop(L, -2);
            kernel::GetFieldNum(L, 2, "scrwidth", &d->win.screen.width, nullptr);
            kernel::GetFieldNum(L, 2, "scrheight", &d->win.screen.height, nullptr);
            kernel::GetFieldNum(L, 2, "scrdepth", &d->win.screen.depth, nullptr);
            if (kernel::GetFieldNum(L, 2, "x", &d->win.x, nullptr)) d->win.xAuto = 1;
            if (kernel::GetFieldNum(L, 2, "y", &d->win.y, nullptr)) d->win.yAuto = 1;
            vm::PushString(L, "xserver");
            vm::GetTable(L, 2);
            if (vm::GetValueType(L, -1) == vm::TYPE_STRING) {
                if (vm::StringLength(L, -1) >= kXServerNameSize) {
                    vm::SetStackTop(L, -2);
                    return ERR_WRONGUSAGE;
                }
                std::snprintf(d->win.xServer, sizeof d->win.xServer, "%s", vm::GetStringAt(L, -1));
            }
            vm::SetStackTop(L, -2);
            vm::PushString(L, "desktop");
            vm::GetTable(L, 2);
            if (vm::GetValueType(L, -1) != vm::TYPE_NIL) d->win.screen.desktop = vm::GetBooleanAt(L, -1) ? 1 : 0;
            vm::SetStackTop(L, -2);
            if (ErrorCode err = ParseBackfillTable(L, 2, &d->win.screen)) return err;
        } else if (type != vm::TYPE_NIL) {
            return ERR_TABEXPECTED;
        }
    }
    d->win.activated = (d->flags & DISPF_ACTIVE) ? 1 : 0;
    if (ErrorCode err = OpenDisplayWindow(d, FirstDisplayOpened() ? 0 : 2)) return err;
    if (!noSelect) return SelectDisplayCore(d, 1);
    return ERR_NONE;
}

uint32_t CmdCloseDisplay(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    return CloseDisplayById(id);
}

uint32_t CmdShowDisplay(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    return ShowCurrentDisplay();
}

uint32_t CmdHideDisplay(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    return HideCurrentDisplay();
}

uint32_t CmdSetTitle(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const bool text = vm::IsString(L, 1);
    const size_t length = text ? vm::StringLength(L, 1) : 0;
    return SetCurrentDisplayTitle(text ? vm::GetStringAt(L, 1) : nullptr, length);
}

uint32_t CmdChangeDisplayMode(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 4, 0, 0);
    DisplayRecord* d = CurrentDisplay();
    if (!d || d->state == DISPSTATE_CLOSED) return ERR_CLOSEDDISPLAY;
    const int32_t mode = kernel::TruncateToInt32(vm::GetNumberAt(L, 1));
    if (mode != 1 && mode != 2) return ERR_WRONGUSAGE;
    // The mode the display already has: nothing, except that full screen
    // may ask for another screen size.
    if (mode == 1 && !d->win.fullScreen) return ERR_NONE;
    uint32_t openFlags = 4;
    if (vm::GetStackTop(L) >= 4) {
        if (vm::GetValueType(L, 4) != vm::TYPE_TABLE) return ERR_TABEXPECTED;
        int32_t v = 0;
        if (kernel::GetFieldNum(L, 4, "monitor", &v, nullptr)) {
            if (v < 1 || v > CountMonitors(d)) return ERR_MONITORRANGE;
            if (v - 1 != d->win.monitor) {
                d->win.x = d->win.y = kCenter;
                d->win.xAuto = d->win.yAuto = 1;
                if (d->win.fullScreen) {
                    d->win.previousMonitor = d->win.monitor + 1;
                    openFlags |= 8;
                }
                d->win.monitor = v - 1;
            }
        }
        if (ErrorCode err = ParseBackfillTable(L, 4, &d->win.screen)) return err;
    }
    if (mode == 2) {
        int32_t w = d->width, h = d->height;
        if (vm::GetStackTop(L) >= 3 && vm::GetValueType(L, 2) != vm::TYPE_NIL) {
            w = kernel::TruncateToInt32(vm::GetNumberAt(L, 2));
            h = kernel::TruncateToInt32(vm::GetNumberAt(L, 3));
        }
        if (w < 1 || h < 1 || w < d->width || h < d->height || w > kMaxDisplaySide || h > kMaxDisplaySide)
            return ERR_WRONGUSAGE;
        d->win.screen.width = w;
        d->win.screen.height = h;
    }
    d->win.screen.mode = mode;
    return OpenDisplayWindow(d, openFlags);
}

}  // namespace tb::libs
