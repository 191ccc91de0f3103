// Display size and place, monitors and screen modes.
#include "scene/records/display.h"
#include "scene/present/window_ops.h"
#include "kernel/args.h"
#include "libs/display/display_bindings.h"
#include "libs/support/value_table.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

using namespace display;

// Resizes and moves the current display and reports monitors and screen modes to the script. The
// two queries let the engine fill a ValueTable, which is pushed as the single result. For a resize
// the base size is fetched first, as the width and height arguments are read against it, and
// ResolveDisplaySize may change both before the optional third argument is looked at.
uint32_t CmdChangeDisplaySize(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    int32_t bw = 0, bh = 0;
    if (ErrorCode err = CurrentDisplaySizeBase(&bw, &bh)) return err;
    int32_t pct = 0;
    int32_t iw = kernel::TruncateToInt32(kernel::GetNumOrPercentArg(L, 1, bw, 1, &pct));
    int32_t ih = kernel::TruncateToInt32(kernel::GetNumOrPercentArg(L, 2, bh, 1, &pct));
    if (ErrorCode err = ResolveDisplaySize(bw, bh, &iw, &ih)) return err;
    int32_t x = kCenter, y = kCenter;
    int32_t smooth = 0;
    if (vm::GetStackTop(L) >= 3) {
        // The third argument is either a table with x, y and smooth or a plain value taken as
        // smooth alone, in which case x and y stay kCenter.
        if (vm::GetValueType(L, 3) == vm::TYPE_TABLE) {
            kernel::GetFieldNum(L, 3, "x", &x, nullptr);
            kernel::GetFieldNum(L, 3, "y", &y, nullptr);
            vm::PushString(L, "smooth");
            vm::GetTable(L, 3);
            // Numbers count as true unless 0, other types go by GetBooleanAt, and a missing key
            // leaves smooth at 0.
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
    kernel::ValueTable monitors;
    if (ErrorCode err = MonitorsTable(&monitors)) return err;
    PushValueTable(L, monitors);
    return 1;
}

uint32_t CmdGetDisplayModes(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 1, 0, 0);
    // Monitor 1 is used both when the argument is left out and when it is nil.
    int32_t monitor = 1;
    if (vm::GetStackTop(L) >= 1 && vm::GetValueType(L, 1) != vm::TYPE_NIL)
        monitor = kernel::TruncateToInt32(vm::GetNumberAt(L, 1));
    kernel::ValueTable modes;
    if (ErrorCode err = DisplayModesTable(monitor, &modes)) return err;
    PushValueTable(L, modes);
    return 1;
}

}  // namespace tb::libs
