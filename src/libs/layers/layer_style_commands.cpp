// SetLayerStyle and its front ends (SetLayerTransparency, SetLayerTint,
// ScaleLayer, RotateLayer, TransformLayer, SetLayerAnchor, SetLayerFilter):
// the option tables read into values that the drawn-things engine applies.
#include <vector>

#include "common/error_codes.h"
#include "drawn/style_keys.h"
#include "kernel/args.h"
#include "kernel/errors.h"
#include "libs/layers/layer_style_read.h"
#include "libs/layers/layers_bindings.h"
#include "libs/support/arg_readers.h"
#include "libs/support/protected_read.h"
#include "libs/support/text_constants.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

namespace {

// The front ends: the layer argument and a table built from the other
// arguments in the first two stack places, then the engine.
ErrorCode RunFrontEnd(vm::ScriptState* L) {
    // The table is on the stack top; the layer is argument 1.
    const int32_t table = vm::GetStackTop(L);
    vm::PushCopy(L, 1);
    vm::PushCopy(L, table);
    vm::InsertSlot(L, 1);
    vm::InsertSlot(L, 1);
    // Now: layer, table, the original arguments..., table.
    const ErrorCode err = SetLayerStyleCore(L, 2, 0);
    vm::RemoveSlot(L, 1);
    vm::RemoveSlot(L, 1);
    return err;
}

// Sets key of the options table on the stack top to the value of argument arg.
void SetKeyFromArg(vm::ScriptState* L, const char* key, int32_t arg) {
    vm::PushString(L, key);
    vm::PushCopy(L, arg);
    vm::SetTable(L, -3);
}

}  // namespace

ErrorCode SetLayerStyleCore(vm::ScriptState* L, int32_t argCount, int32_t noRefresh) {
    std::vector<drawn::LayerStylePair> pairs;
    ReadLayerStylePairs(L, argCount, &pairs);
    drawn::SetLayerStyleResult result;
    const ErrorCode err = drawn::SetLayerStyles({&pairs, noRefresh != 0, ScriptConstants(L)}, &result);
    return ErrorCode(RaiseIfRead(L, err, result.readError));
}

uint32_t CmdSetLayerStyle(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, -1, 0, 0);
    const int32_t n = vm::GetStackTop(L);
    // A missing options table of the last pair is found when its turn comes.
    return SetLayerStyleCore(L, n, 0);
}

uint32_t CmdSetLayerTransparency(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    vm::NewTable(L);
    SetKeyFromArg(L, "transparency", 2);
    return RunFrontEnd(L);
}

uint32_t CmdSetLayerTint(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 3, 0, 0);
    vm::NewTable(L);
    SetKeyFromArg(L, "tintcolor", 2);
    SetKeyFromArg(L, "tint", 3);
    return RunFrontEnd(L);
}

uint32_t CmdScaleLayer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    const bool smooth = Present(L, 4);
    vm::NewTable(L);
    SetKeyFromArg(L, "width", 2);
    SetKeyFromArg(L, "height", 3);
    if (smooth) SetKeyFromArg(L, "smoothscale", 4);
    return RunFrontEnd(L);
}

uint32_t CmdRotateLayer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    const bool smooth = Present(L, 3);
    vm::NewTable(L);
    SetKeyFromArg(L, "rotate", 2);
    if (smooth) SetKeyFromArg(L, "smoothscale", 3);
    return RunFrontEnd(L);
}

uint32_t CmdTransformLayer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 5, 6, 0, 0);
    const bool smooth = Present(L, 6);
    vm::NewTable(L);
    vm::PushString(L, "transform");
    vm::NewTable(L);
    for (int32_t i = 0; i < 4; ++i) {
        vm::PushCopy(L, 2 + i);
        vm::RawSetIndex(L, -2, i);
    }
    vm::SetTable(L, -3);
    if (smooth) SetKeyFromArg(L, "smoothscale", 6);
    return RunFrontEnd(L);
}

uint32_t CmdSetLayerAnchor(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 3, 0, 0);
    vm::NewTable(L);
    SetKeyFromArg(L, "anchorx", 2);
    SetKeyFromArg(L, "anchory", 3);
    return RunFrontEnd(L);
}

uint32_t CmdSetLayerFilter(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const int type = vm::GetValueType(L, 2);
    vm::NewTable(L);
    if (type == vm::TYPE_TABLE) {
        vm::PushString(L, "filters");
        vm::PushCopy(L, 2);
        vm::SetTable(L, -3);
    } else if (type == vm::TYPE_NUMBER) {
        if (kernel::TruncateToInt32(vm::GetNumberAt(L, 2)) != 0) return ERR_WRONGUSAGE;
        kernel::SetFieldInt(L, "clearfilters", 1);
    } else {
        kernel::SetErrorNumArg(2);
        return ERR_NUMEXPECTED;
    }
    return RunFrontEnd(L);
}

}  // namespace tb::libs
