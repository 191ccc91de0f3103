// The global "tostring" until the string library's conversions exist: the
// string library's opener replaces this registration with its own command.
#pragma once

#include <cstdint>

namespace tb::vm {
struct ScriptState;
}

namespace tb::stdlib {

// ToString(value): "__tostring" of the value's metatable when it has one,
// else Nil, true/false, "%.14g" numbers, strings as they are, and
// "Table: %p" (Function, Thread, UserData) for reference types.
uint32_t CmdToStringFallback(vm::ScriptState* L);
// Stores the command as the global "tostring".
void RegisterToStringFallback(vm::ScriptState* L);

}  // namespace tb::stdlib
