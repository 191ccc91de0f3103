/*
 * Turns script values that name a layer into positions or references. Numbers are truncated and
 * passed on with no check that such a layer exists. CheckLayerArg and GetFieldLayer look names up
 * at once and raise when there is no match, while ReadLayerRef leaves lookup and errors to the
 * engine.
 */
#include "libs/support/layer_args.h"

#include "kernel/args.h"
#include "kernel/errors.h"
#include "vm/api.h"
#include "vm/call.h"

namespace tb::libs {

int32_t CheckLayerArg(vm::ScriptState* L, int32_t argIndex, image::BGPicNode* bgpic) {
    const int type = vm::GetValueType(L, argIndex);
    if (type == vm::TYPE_NUMBER) return kernel::TruncateToInt32(vm::GetNumberAt(L, argIndex));
    if (type == vm::TYPE_STRING) {
        const char* name = vm::GetStringAt(L, argIndex);
        // Position 0 means no match, so the result serves as the test as well.
        if (int32_t position = layers::FindLayerByName(bgpic, name)) return position;
        kernel::SetErrorArg(name);
        vm::RaiseError(L, ERR_FINDLAYER);
    }
    kernel::SetErrorNumArg(argIndex);
    vm::RaiseError(L, ERR_STRORNUM);
}

layers::LayerRef ReadLayerRef(vm::ScriptState* L, int32_t argIndex) {
    layers::LayerRef ref;
    const int type = vm::GetValueType(L, argIndex);
    if (type == vm::TYPE_NUMBER)
        ref.position = kernel::TruncateToInt32(vm::GetNumberAt(L, argIndex));
    else if (type == vm::TYPE_STRING)
        ref.name = vm::GetStringAt(L, argIndex);
    else
        ref.wrongTypeArg = argIndex;
    return ref;
}

int32_t GetFieldLayer(vm::ScriptState* L, int32_t tableIndex, const char* key, uint32_t* out, int32_t* found) {
    vm::PushString(L, key);
    vm::GetTable(L, tableIndex);
    const int type = vm::GetValueType(L, -1);
    if (type == vm::TYPE_NIL) {
        // *out and *found stay as they were, so a default the caller put there survives a missing
        // key.
        vm::SetStackTop(L, -2);
        return 0;
    }
    if (type == vm::TYPE_NUMBER) {
        *out = uint32_t(kernel::TruncateToInt32(vm::GetNumberAt(L, -1)));
    } else if (type == vm::TYPE_STRING) {
        const char* name = vm::GetStringAt(L, -1);
        const int32_t position = layers::FindLayerByName(layers::CurrentBGPic(), name);
        if (position == 0) {
            kernel::SetErrorArg(name);
            vm::RaiseError(L, ERR_FINDLAYER);
        }
        *out = uint32_t(position);
    } else {
        vm::RaiseError(L, ERR_WRONGUSAGE);
    }
    // The value is popped only now because name points to the string in that stack slot during the
    // lookup and the error report.
    vm::SetStackTop(L, -2);
    if (found) *found = 1;
    return 1;
}

}  // namespace tb::libs
