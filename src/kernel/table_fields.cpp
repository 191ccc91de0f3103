/*
 * Reads option fields and flag arguments from the VM stack. The two field readers push the key,
 * let GetTable put the value in its place, judge it by its type and pop it, so the stack height
 * stays the same.
 */
#include "kernel/table_fields.h"

#include "common/error_codes.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::kernel {

FieldText GetFieldText(vm::ScriptState* L, int table, const char* key, size_t limit) {
    FieldText f;
    // Pushing the key moves the top, which would shift a negative table index; hence the absolute
    // one.
    vm::PushString(L, key);
    vm::GetTable(L, table);
    const int type = vm::GetValueType(L, -1);
    // Testing the type first keeps CheckString from raising.
    if (type == vm::TYPE_STRING || type == vm::TYPE_NUMBER) {
        size_t length = 0;
        const char* text = vm::CheckString(L, -1, &length);
        if (length > limit) {
            f.error = ERR_WRONGUSAGE;
        } else {
            // Copying by length keeps zero bytes inside the text.
            f.value.assign(text, length);
            f.found = true;
        }
    } else if (type != vm::TYPE_NIL) {
        f.error = ERR_STRINGEXPECTED;
    }
    vm::SetStackTop(L, -2);
    return f;
}

bool GetFieldFlag(vm::ScriptState* L, int table, const char* key, bool fallback) {
    vm::PushString(L, key);
    vm::GetTable(L, table);
    bool value = fallback;
    switch (vm::GetValueType(L, -1)) {
    case vm::TYPE_NUMBER: value = vm::GetNumberAt(L, -1) != 0; break;
    case vm::TYPE_BOOLEAN: value = vm::GetBooleanAt(L, -1) != 0; break;
    default: break;
    }
    vm::SetStackTop(L, -2);
    return value;
}

bool GetFlagArg(vm::ScriptState* L, int index, bool fallback) {
    switch (vm::GetValueType(L, index)) {
    case vm::TYPE_NUMBER: return vm::GetNumberAt(L, index) != 0;
    case vm::TYPE_BOOLEAN: return vm::GetBooleanAt(L, index) != 0;
    case vm::TYPE_NIL:
    case vm::TYPE_NONE: return fallback;
    default: return vm::CheckNumber(L, index) != 0;
    }
}

}  // namespace tb::kernel
