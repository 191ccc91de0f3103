// The layers commands that remove layers: RemoveLayer, FreeLayers and Undo.

#include "scene/records/display.h"
#include "gfx/blit.h"
#include "libs/support/layer_args.h"
#include "scene/compose/async_draw.h"
#include "scene/pictures/bgpic.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "scene/compose/compositor.h"
#include "scene/compose/layer_effect_ops.h"
#include "scene/compose/layer_engine.h"
#include "libs/layers/layers_bindings.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "vm/object.h"

namespace tb::libs {

namespace {

using layers::CurrentBGPic;
using layers::ObjectID;
using layers::tbLayer;

constexpr int32_t kMaxRemovedAtOnce = 256;
}  // namespace

uint32_t CmdRemoveLayer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    if (ErrorCode err = layers::CheckLayerOutput()) return err;
    image::BGPicNode* bg = CurrentBGPic();
    tbLayer* chosen[kMaxRemovedAtOnce];
    int32_t count = 0, state = 0, byGroup = 0;
    do {
        tbLayer* layer = nullptr;
        if (ErrorCode err = NextSelectedLayer(L, 1, bg, &layer, &state, &byGroup)) return err;
        if (!layer) break;
        if (display::IsAsyncDrawLayer(layer)) return ERR_REMADLAYER;
        if (count == kMaxRemovedAtOnce) return ERR_INTERNAL;
        chosen[count++] = layer;
    } while (state != -1);
    layers::RemoveChosenLayers(chosen, count);
    return 0;
}

uint32_t CmdFreeLayers(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 1, 0, 0);
    const int32_t keep = vm::OptInteger(L, 1, 0);
    return layers::FreeLayersOfPicture(keep != 0);
}

uint32_t CmdUndo(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 4, 0, 0);
    const uint32_t type = vm::CheckInteger(L, 1);
    ObjectID id{};
    if (vm::GetValueType(L, 2) != vm::TYPE_NIL && vm::GetValueType(L, 2) != -1) kernel::GetObjectIDArg(&id, L, 2);
    const int32_t level = vm::OptInteger(L, 3, 1);
    const int32_t noRefresh = vm::OptInteger(L, 4, 0);
    if (image::BGPicNode* bg = CurrentBGPic()) bg->layersChanged = 1;
    return layers::UndoObjectLayer(type, &id, level, noRefresh, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace tb::libs
