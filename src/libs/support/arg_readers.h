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
#include "vm/api.h"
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

// A number field of the options table at `table` read as a switch: false
// when absent or 0.
inline bool FieldFlag(vm::ScriptState* L, int table, const char* key) {
    int32_t v = 0;
    kernel::GetFieldNum(L, table, key, &v, nullptr);
    return v != 0;
}

// The "loader" and "adapter" keys of an options table at index (nothing
// there, or not a table: loader is defaultLoader, adapter empty).
inline void ReadLoaderOptions(vm::ScriptState* L, int32_t index, std::string_view defaultLoader,
                              std::string* loader, std::string* adapter) {
    *loader = defaultLoader;
    adapter->clear();
    if (index > vm::GetStackTop(L) || vm::GetValueType(L, index) != vm::TYPE_TABLE) return;
    char buf[256] = {};
    if (kernel::GetFieldStr(L, index, "loader", buf, sizeof buf, nullptr)) *loader = buf;
    buf[0] = 0;
    if (kernel::GetFieldStr(L, index, "adapter", buf, sizeof buf, nullptr)) *adapter = buf;
}

}  // namespace tb::libs
