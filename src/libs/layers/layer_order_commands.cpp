// Order, visibility and placement commands of the `layers` library.
#include "scene/records/display.h"
#include "scene/pictures/bgpic.h"
#include "kernel/args.h"
#include "common/error_codes.h"
#include "scene/compositor/compositor.h"
#include "scene/layering/layer_order.h"
#include "scene/steps/layer_order_ops.h"
#include "libs/support/layer_args.h"
#include "libs/layers/layers_bindings.h"
#include "anim/object_layers.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

namespace {

using layers::CurrentBGPic;
using layers::kKeepPosition;
using layers::ObjectID;

// Fractions are dropped, so 3.9 becomes 3; CheckNumber makes the argument mandatory, which is why
// optional ones are tested before this is called.
int32_t TruncatedArg(vm::ScriptState* L, int32_t arg) { return kernel::TruncateToInt32(vm::CheckNumber(L, arg)); }

}  // namespace

uint32_t CmdInsertLayer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 5, 6, 0, 0);
    // Resolved against the current picture, as in the other commands here that call CheckLayerArg.
    const int32_t position = CheckLayerArg(L, 1, CurrentBGPic());
    const uint32_t type = uint32_t(TruncatedArg(L, 2));
    ObjectID id{};
    kernel::GetObjectIDArg(&id, L, 3);
    const int32_t x = TruncatedArg(L, 4);
    const int32_t y = TruncatedArg(L, 5);
    // Both nil and an absent argument, whose type is -1, fail the comparison with TYPE_NIL and
    // leave the layer visible. Any other value must be a number, and nonzero hides it.
    const int32_t hidden = vm::GetValueType(L, 6) > vm::TYPE_NIL ? TruncatedArg(L, 6) : 0;
    return anim::InsertObjectLayer(
        {.position = position, .type = type, .id = id, .x = x, .y = y, .hidden = hidden != 0}, nullptr);
}

uint32_t CmdEnableLayers(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    // Works on the current display as a whole, so there is no layer argument to resolve.
    return layers::EnableDisplayLayers(display::CurrentDisplay());
}

uint32_t CmdDisableLayers(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    return layers::DisableDisplayLayers(display::CurrentDisplay());
}

uint32_t CmdLayerToBack(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const int32_t position = CheckLayerArg(L, 1, CurrentBGPic());
    return layers::LayerToBack(position);
}

uint32_t CmdLayerToFront(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const int32_t position = CheckLayerArg(L, 1, CurrentBGPic());
    return layers::LayerToFront(position);
}

uint32_t CmdSwapLayers(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    // Both arguments are turned into positions before anything moves, so the swap works with
    // numbers from the same layer order.
    const int32_t a = CheckLayerArg(L, 1, CurrentBGPic());
    const int32_t b = CheckLayerArg(L, 2, CurrentBGPic());
    return layers::SwapTwoLayers(a, b);
}

uint32_t CmdSetLayerZPos(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    // Fetched once so that source and target are resolved against the same picture.
    image::BGPicNode* bg = CurrentBGPic();
    const int32_t source = CheckLayerArg(L, 1, bg);
    const int32_t target = CheckLayerArg(L, 2, bg);
    return layers::SetLayerZ(source, target);
}

uint32_t CmdHideLayer(vm::ScriptState* L) {
    // A second argument is accepted and has no effect.
    kernel::CheckArgs(L, 1, 2, 0, 0);
    // The final 1 asks for hiding, where CmdShowLayer passes 0. Both coordinates are
    // kKeepPosition, so hiding does not move the layer.
    return layers::SetSelectedLayersVisible(ReadLayerRef(L, 1), kKeepPosition, kKeepPosition, 1);
}

uint32_t CmdShowLayer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 3, 0, 0);
    // Each coordinate is optional by itself: with nil for x and 50 for y, the layer keeps its x
    // and is shown at y 50.
    const int32_t x = vm::GetValueType(L, 2) > vm::TYPE_NIL ? TruncatedArg(L, 2) : kKeepPosition;
    const int32_t y = vm::GetValueType(L, 3) > vm::TYPE_NIL ? TruncatedArg(L, 3) : kKeepPosition;
    // The layer reference is read last, so a bad coordinate is reported before a bad layer.
    // ReadLayerRef yields a selection and not a single checked position.
    return layers::SetSelectedLayersVisible(ReadLayerRef(L, 1), x, y, 0);
}

uint32_t CmdTranslateLayer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 3, 0, 0);
    image::BGPicNode* bg = CurrentBGPic();
    const int32_t position = CheckLayerArg(L, 1, bg);
    const int32_t dx = TruncatedArg(L, 2);
    const int32_t dy = TruncatedArg(L, 3);
    // The two values are offsets from where the layer is now, not a new position.
    return layers::TranslateLayerBy(position, dx, dy);
}

}  // namespace tb::libs
