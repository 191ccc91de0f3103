// Argument readers that every command library shares: whole numbers,
// colours, object ids and strings read from the script stack with the
// library's usual conversions.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kernel/args.h"
#include "kernel/numbers.h"
#include "kernel/object_registry.h"
#include "vm/auxlib.h"

namespace tb::libs {

// A number argument truncated to 32 bits (saturating, NaN 0).
inline int32_t IntArg(vm::ScriptState* L, int index) {
    return kernel::TruncateToInt32(vm::CheckNumber(L, index));
}

// As IntArg; an absent argument (past the top) gives def.
inline int32_t OptIntArg(vm::ScriptState* L, int index, int32_t def) {
    return kernel::TruncateToInt32(vm::OptNumber(L, index, def));
}

// The argument is there and not nil.
inline bool Present(vm::ScriptState* L, int index) { return vm::GetValueType(L, index) > vm::TYPE_NIL; }

// As IntArg; an absent or nil argument gives def.
inline int32_t IntArgOr(vm::ScriptState* L, int index, int32_t def) {
    return Present(L, index) ? IntArg(L, index) : def;
}

// A 32-bit colour: negative numbers as their signed pattern, others as
// unsigned, both saturating (NaN 0).
inline uint32_t ColourArg(vm::ScriptState* L, int index) { return vm::CheckInteger(L, index); }

// An object id argument (a number or a handle); raises the id errors.
inline kernel::ObjectID IdArg(vm::ScriptState* L, int index) {
    kernel::ObjectID id;
    kernel::GetObjectIDArg(&id, L, index);
    return id;
}

// A string argument (numbers converted), with embedded zeros kept.
inline std::string_view TextArg(vm::ScriptState* L, int index) {
    size_t length = 0;
    const char* s = vm::CheckString(L, index, &length);
    return {s, length};
}

inline std::string StringArg(vm::ScriptState* L, int index) { return std::string(TextArg(L, index)); }

}  // namespace tb::libs
