// Freeing, selecting and activating displays.
#include "scene/present/display_library.h"
#include "scene/present/window_ops.h"
#include "kernel/args.h"
#include "libs/display/display_bindings.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

using namespace display;

// Frees, selects or activates the display named by the first argument. Each command checks the
// argument count, reads the id and returns the code of the engine function it calls.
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
    const int32_t noActivate = kernel::TruncateToInt32(vm::OptNumber(L, 2, 0));
    return SelectDisplayById(id, noActivate);
}

uint32_t CmdActivateDisplay(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    const int32_t flag = kernel::TruncateToInt32(vm::OptNumber(L, 2, 0));
    // The flag is passed on inverted: left out it is 0 and the engine gets true, while 1 gives
    // false.
    return ActivateDisplayById(id, flag == 0);
}

}  // namespace tb::libs
