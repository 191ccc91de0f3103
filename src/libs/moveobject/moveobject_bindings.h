// The `moveobject` command library: its opener, its one command table and
// its effect constants.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "vm/auxlib.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::libs {

// The constants the opener registers (null-terminated).
extern const vm::ConstantEntry kMoveObjectConstants[];

[[nodiscard]] ErrorCode OpenMoveObjectLibrary(vm::ScriptState* L);

uint32_t CmdMoveBrush(vm::ScriptState* L);
uint32_t CmdMoveAnim(vm::ScriptState* L);
uint32_t CmdMoveTextObject(vm::ScriptState* L);
uint32_t CmdMoveLayer(vm::ScriptState* L);
uint32_t CmdMoveSprite(vm::ScriptState* L);

}  // namespace tb::libs
