// The move-queue commands of the `layers` library.
#pragma once

#include <cstdint>

namespace tb::vm {
struct ScriptState;
}

namespace tb::libs {

uint32_t CmdAddMove(vm::ScriptState* L);
uint32_t CmdClearMove(vm::ScriptState* L);
uint32_t CmdDoMove(vm::ScriptState* L);
uint32_t CmdNextFrame(vm::ScriptState* L);

}  // namespace tb::libs
