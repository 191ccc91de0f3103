// Display size and place, monitors and screen modes.
#include <vector>

#include "scene/records/display.h"
#include "scene/present/screen.h"
#include "scene/present/window_ops.h"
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
    int32_t bw = 0, bh = 0;
    if (ErrorCode err = CurrentDisplaySizeBase(&bw, &bh)) return err;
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
    return ResizeCurrentDisplay({iw, ih, x, y, smooth});
}

uint32_t CmdMoveDisplay(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const int32_t x = kernel::TruncateToInt32(vm::GetNumberAt(L, 1));
    const int32_t y = kernel::TruncateToInt32(vm::GetNumberAt(L, 2));
    return MoveCurrentDisplay(x, y);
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
    std::vector<platform::ModeEntry> modes;
    if (ErrorCode err = ListMonitorModes(monitor, &modes)) return err;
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
