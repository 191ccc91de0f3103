// Calling a script command or function by its global name from native code.
#pragma once

#include <cstdint>

#include "vm/object.h"

namespace tb::vm {

enum ScriptArgKind : uint32_t {
    ARG_INT32 = 0,     // pushed as a signed number
    ARG_UINT32 = 1,    // pushed as an unsigned number
    ARG_STRING = 2,    // pushed as a string (null pushes nil)
    ARG_NIL = 3,
    ARG_POINTER = 4,   // pushed as light userdata
    ARG_OBJECTID = 5,  // the handle as light userdata when set, else the id as a number
};

struct ScriptCallArg {
    uint32_t kind;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    const char* text = nullptr;
    void* pointer = nullptr;
    int32_t objectId = 0;        // ARG_OBJECTID: the object id ...
    void* objectHandle = nullptr;  // ... and its handle
};

// Calls the global `name` (lower-cased, at most 63 characters) with the
// arguments, unprotected: script errors propagate to the enclosing protected
// run. Returns the status of Call; a null state does nothing and returns 0.
// Kinds above 5 raise ERR_WRONGOP.
uint32_t CallScriptFunction(ScriptState* L, const char* name, int32_t nresults, int32_t nargs,
                            const ScriptCallArg* args);

}  // namespace tb::vm
