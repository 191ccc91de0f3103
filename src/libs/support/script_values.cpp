// Script values the graphics bindings and their neighbours share: object
// ids as results, and the options of image-saving commands.
#include "kernel/args.h"
#include "libs/support/script_values.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

void PushObjectID(vm::ScriptState* L, const kernel::ObjectID* id) {
    if (id->id != 0 || !id->handle)
        vm::PushNumber(L, id->id);
    else
        vm::PushPointer(L, id->handle);
}

void ParseImageSaveOptions(vm::ScriptState* L, int index, int32_t* quality, int32_t* colours, int32_t* dither) {
    if (vm::GetStackTop(L) != index) return;
    if (vm::GetValueType(L, index) == vm::TYPE_TABLE) {
        kernel::GetFieldNum(L, index, "quality", quality, nullptr);
        kernel::GetFieldNum(L, index, "colors", colours, nullptr);
        kernel::GetFieldNum(L, index, "dither", dither, nullptr);
        return;
    }
    *quality = vm::GetValueType(L, index) == vm::TYPE_NIL ? 90 : kernel::TruncateToInt32(vm::CheckNumber(L, index));
}

}  // namespace tb::libs
