/*
 * Pushes a global function found by its lower-cased name, then the arguments in order, and returns
 * the status of Call.
 */
#include "vm/script_call.h"

#include <cstdio>

#include "common/error_codes.h"
#include "vm/api.h"
#include "common/latin1.h"

namespace tb::vm {

uint32_t CallScriptFunction(ScriptState* L, const char* name, int32_t nresults, int32_t nargs,
                            const ScriptCallArg* args) {
    if (!L) return 0;
    char lower[64];
    std::snprintf(lower, sizeof lower, "%s", name);
    StrToLower(lower);
    // Testing nargs first keeps a negative count from reaching the room check. The two extra slots
    // cover the function and one spare.
    if (nargs < 0 || !EnsureStackRoom(L, nargs + 2)) RaiseError(L, ERR_STACK);
    PushString(L, lower);
    // Replaces the name on the stack with the global's value, which puts the callee directly below
    // its arguments.
    GetTable(L, GLOBALS_INDEX);
    for (int32_t i = 0; i < nargs; ++i) {
        const ScriptCallArg& a = args[i];
        switch (a.kind) {
        case ARG_INT32: PushNumber(L, double(a.i32)); break;
        case ARG_UINT32: PushNumber(L, double(a.u32)); break;
        case ARG_STRING: PushString(L, a.text); break;
        case ARG_NIL: PushNil(L); break;
        case ARG_POINTER: PushPointer(L, a.pointer); break;
        case ARG_OBJECTID:
            if (a.objectHandle) PushPointer(L, a.objectHandle);
            else PushNumber(L, double(a.objectId));
            break;
        default: RaiseError(L, ERR_WRONGOP);
        }
    }
    return Call(L, nargs, nresults);
}

}  // namespace tb::vm
