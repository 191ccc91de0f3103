// The layers commands that remove layers: RemoveLayer, FreeLayers and Undo.

#include "libs/support/layer_args.h"
#include "kernel/args.h"
#include "common/error_codes.h"
#include "scene/steps/layer_effect_ops.h"
#include "scene/layering/layer_engine.h"
#include "libs/layers/layers_bindings.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

uint32_t CmdRemoveLayer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    // Uses a layer reference like HideLayer and ShowLayer, so the engine and not this command
    // works out which layers it selects.
    return layers::RemoveSelectedLayers(ReadLayerRef(L, 1));
}

uint32_t CmdFreeLayers(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 1, 0, 0);
    // Defaults to 0, so the keep flag is off unless the script passes a nonzero value.
    const int32_t keep = vm::OptInteger(L, 1, 0);
    return layers::FreeLayersOfPicture(keep != 0);
}

uint32_t CmdUndo(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 4, 0, 0);
    const uint32_t type = vm::CheckInteger(L, 1);
    kernel::ObjectID id{};
    // The id may be nil or absent (type -1); it then stays zero-initialised. Reading it regardless
    // would demand an id for a call that gives only a type.
    if (vm::GetValueType(L, 2) != vm::TYPE_NIL && vm::GetValueType(L, 2) != -1) kernel::GetObjectIDArg(&id, L, 2);
    // Without a level, one is used.
    const int32_t level = vm::OptInteger(L, 3, 1);
    const int32_t noRefresh = vm::OptInteger(L, 4, 0);
    return layers::UndoLayerOfObject(type, id, level, noRefresh);
}

}  // namespace tb::libs
