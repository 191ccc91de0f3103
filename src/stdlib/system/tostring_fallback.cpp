/*
 * Turns one script value into text and registers that command as a global. A "__tostring"
 * metamethod takes precedence; otherwise the value's type picks the form, and each path leaves one
 * result on the stack.
 */
#include "stdlib/system/tostring_fallback.h"

#include <cstdio>

#include "kernel/args.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::stdlib {

uint32_t CmdToStringFallback(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    if (vm::CallMeta(L, 1, "__tostring")) return 1;
    char text[64];
    switch (vm::GetValueType(L, 1)) {
    case vm::TYPE_NIL:
        vm::PushString(L, "Nil");
        return 1;
    case vm::TYPE_BOOLEAN:
        vm::PushString(L, vm::GetBooleanAt(L, 1) ? "true" : "false");
        return 1;
    case vm::TYPE_NUMBER:
        // At most 14 significant digits and no trailing zeros: 3.0 gives "3", 0.1 gives "0.1" and
        // 1e14 gives "1e+14".
        std::snprintf(text, sizeof text, "%.14g", vm::GetNumberAt(L, 1));
        vm::PushString(L, text);
        return 1;
    case vm::TYPE_STRING:
        vm::PushCopy(L, 1);
        return 1;
    case vm::TYPE_TABLE:
        std::snprintf(text, sizeof text, "Table: %p", vm::GetPointerAt(L, 1));
        break;
    case vm::TYPE_FUNCTION:
        std::snprintf(text, sizeof text, "Function: %p", vm::GetPointerAt(L, 1));
        break;
    case vm::TYPE_THREAD:
        std::snprintf(text, sizeof text, "Thread: %p", vm::GetPointerAt(L, 1));
        break;
    // Any type not listed above is shown as UserData, with the pointer the VM reports for it.
    default:
        std::snprintf(text, sizeof text, "UserData: %p", vm::GetPointerAt(L, 1));
        break;
    }
    vm::PushString(L, text);
    return 1;
}

void RegisterToStringFallback(vm::ScriptState* L) {
    vm::PushString(L, "tostring");
    vm::PushCClosure(L, CmdToStringFallback, 0);
    vm::SetTable(L, vm::GLOBALS_INDEX);
}

}  // namespace tb::stdlib
