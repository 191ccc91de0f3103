// Freeing, selecting and activating displays.
#include "scene/records/display.h"
#include "scene/present/display_library.h"
#include "scene/present/screen.h"
#include "scene/present/window_ops.h"
#include "kernel/args.h"
#include "libs/display/display_bindings.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

using namespace display;

uint32_t CmdFreeDisplay(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    return RemoveDisplay(&id, 1);
}

uint32_t CmdSelectDisplay(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    int32_t noActivate = kernel::TruncateToInt32(vm::OptNumber(L, 2, 0));
    DisplayRecord* display = nullptr;
    if (ErrorCode err = FindDisplay(&id, &display)) return err;
    return SelectDisplayCore(display, noActivate);
}

uint32_t CmdActivateDisplay(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    int32_t flag = kernel::TruncateToInt32(vm::OptNumber(L, 2, 0));
    DisplayRecord* display = nullptr;
    if (ErrorCode err = FindDisplay(&id, &display)) return err;
    if (display->state != DISPSTATE_OPEN) return ERR_CLOSEDDISPLAY;
    ActivateDisplayWindow(display, flag == 0 ? 1 : 0);
    return 0;
}

}  // namespace tb::libs
