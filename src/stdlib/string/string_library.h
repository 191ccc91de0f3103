// The opener of the `string` library.
#pragma once

#include <cstdint>

namespace tb::vm {
struct ScriptState;
}

namespace tb::stdlib {

// Registers the library's commands as globals into the table on the stack
// top (the globals table while start-up runs the openers) and enters the
// library as "string" in the library registry. 0 or ERR_MEM.
uint32_t OpenStringLibrary(vm::ScriptState* L);

}  // namespace tb::stdlib
