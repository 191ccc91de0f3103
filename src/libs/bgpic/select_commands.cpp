// SelectBGPic and EndSelect: drawing into a BGPic (its pixels, or new layers
// of it) and back to the display, through the output redirection of
// output/redirect.h.
#include "common/error_codes.h"
#include "kernel/args.h"
#include "libs/bgpic/bgpic_bindings.h"
#include "scene/redirect/redirect.h"
#include "scene/target/output_target.h"
#include "vm/api.h"

namespace tb::libs {

uint32_t CmdSelectBGPic(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 3, 0, 0);
    const int32_t mode = vm::OptInteger(L, 2, display::SELMODE_LAYERS);
    if (mode == display::SELMODE_LAYERS) {
        if (vm::GetValueType(L, 1) == vm::TYPE_NIL) return output::SelectBGPicLayers(nullptr);
        kernel::ObjectID id;
        kernel::GetObjectIDArg(&id, L, 1);
        return output::SelectBGPicLayers(&id);
    }
    kernel::ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    return output::SelectOutput(kernel::OBJ_BGPIC, &id, display::kOutBrush, 0, mode, vm::OptInteger(L, 3, 0));
}

uint32_t CmdEndSelect(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    return output::EndCurrentSelection();
}

}  // namespace tb::libs
