// Display size and place, monitors and screen modes.
#include <vector>

#include "scene/records/display.h"
#include "scene/present/screen.h"
#include "gfx/coords.h"
#include "scene/pictures/bgpic.h"
#include "kernel/args.h"
#include "libs/display/display_bindings.h"
#include "platform/window_backend.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

using namespace display;

uint32_t CmdChangeDisplaySize(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    DisplayRecord* d = CurrentDisplay();
    if (!d) return ERR_FINDDISPLAY;
    const int32_t bw = d->bgpic ? d->bgpic->ownWidth : d->width;
    const int32_t bh = d->bgpic ? d->bgpic->ownHeight : d->height;
    int32_t pct = 0;
    int32_t iw = kernel::TruncateToInt32(kernel::GetNumOrPercentArg(L, 1, bw, 1, &pct));
    int32_t ih = kernel::TruncateToInt32(kernel::GetNumOrPercentArg(L, 2, bh, 1, &pct));
    if (ErrorCode err = gfx::ApplyAspectRatio(bw, bh, &iw, &ih)) return err;
    if (iw > kMaxDisplaySide || ih > kMaxDisplaySide) return ERR_WRONGUSAGE;
    int32_t x = kCenter, y = kCenter;
    int32_t smooth = 0;
    if (vm::GetStackTop(L) >= 3) {
        if (vm::GetValueType(L, 3) == vm::TYPE_TABLE) {
            kernel::GetFieldNum(L, 3, "x", &x, nullptr);
            kernel::GetFieldNum(L, 3, "y", &y, nullptr);
            vm::PushString(L, "smooth");
            vm::GetTable(L, 3);
            if (vm::GetValueType(L, -1) == vm::TYPE_NUMBER) smooth = vm::GetNumberAt(L, -1) != 0 ? 1 : 0;
            else if (vm::GetValueType(L, -1) != vm::TYPE_NIL) smooth = vm::GetBooleanAt(L, -1) ? 1 : 0;
            vm::SetStackTop(L, -2);
        } else {
            smooth = vm::GetNumberAt(L, 3) != 0 ? 1 : 0;
        }
    }
    if (!d->bordersKnown)
        if (ErrorCode err = DetermineBorderSizes(d)) return err;
    // KEEPPOSITION keeps the window's current coordinate (its outer origin
    // relative to its monitor).
    MonitorRect m;
    if (ErrorCode err = GetDisplayMonitorGeometry(d, &m)) return err;
    if (x == kKeepPosition) x = d->x - m.x;
    if (y == kKeepPosition) y = d->y - m.y;
    if (ErrorCode err = ResizeDisplay(d, x, y, iw, ih, 1, smooth, d->state == DISPSTATE_CLOSED, 0)) return err;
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
    if (ErrorCode err = GetDisplayMonitorGeometry(d, &m)) return err;
    if (x == kKeepPosition) x = d->x - m.x;
    if (y == kKeepPosition) y = d->y - m.y;
    if (ErrorCode err = PlaceOnMonitor(d, x, y)) return err;
    if (d->state != DISPSTATE_CLOSED) MoveWindowTo(d);
    return ERR_NONE;
}

uint32_t CmdGetMonitors(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    const std::vector<MonitorRect> list = ListMonitors(CurrentDisplay());
    if (list.empty()) return ERR_MEM;
    vm::NewTable(L);
    for (size_t i = 0; i < list.size(); ++i) {
        vm::NewTable(L);
        kernel::SetFieldInt(L, "x", list[i].x);
        kernel::SetFieldInt(L, "y", list[i].y);
        kernel::SetFieldInt(L, "width", list[i].width);
        kernel::SetFieldInt(L, "height", list[i].height);
        vm::RawSetIndex(L, -2, int(i));
    }
    return 1;
}

uint32_t CmdGetDisplayModes(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 1, 0, 0);
    int32_t monitor = 1;
    if (vm::GetStackTop(L) >= 1 && vm::GetValueType(L, 1) != vm::TYPE_NIL)
        monitor = kernel::TruncateToInt32(vm::GetNumberAt(L, 1));
    DisplayRecord* current = CurrentDisplay();
    if (monitor < 1 || monitor > CountMonitors(current)) return ERR_MONITORRANGE;
    std::vector<platform::ModeEntry> modes;
    if (ErrorCode err = ListDisplayModes(current, monitor - 1, &modes)) return err;
    vm::NewTable(L);
    for (size_t i = 0; i < modes.size(); ++i) {
        vm::NewTable(L);
        kernel::SetFieldInt(L, "width", modes[i].width);
        kernel::SetFieldInt(L, "height", modes[i].height);
        vm::RawSetIndex(L, -2, int(i));
    }
    return 1;
}

}  // namespace tb::libs
