// The `transitionfx` command library: the commands that show, hide or
// remove objects with an effect, pick a random effect or clear the display
// with one, and the effect constants.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "vm/auxlib.h"

namespace tb::vm {
struct ScriptState;
struct ConstantEntry;
}

namespace tb::libs {

// The constants the opener registers (null-terminated).
extern const vm::ConstantEntry kTransitionFXConstants[];

[[nodiscard]] ErrorCode OpenTransitionFXLibrary(vm::ScriptState* L);
// The constants table (ended by a row without name).
const vm::ConstantEntry* TransitionFXConstants();

uint32_t CmdDisplayBrushFX(vm::ScriptState* L);
uint32_t CmdDisplayTextObjectFX(vm::ScriptState* L);
uint32_t CmdDisplayTransitionFX(vm::ScriptState* L);
uint32_t CmdDisplayBGPicPartFX(vm::ScriptState* L);
uint32_t CmdUndoFX(vm::ScriptState* L);
uint32_t CmdShowLayerFX(vm::ScriptState* L);
uint32_t CmdHideLayerFX(vm::ScriptState* L);
uint32_t CmdRemoveLayerFX(vm::ScriptState* L);
uint32_t CmdGetRandomFX(vm::ScriptState* L);
uint32_t CmdClearScreen(vm::ScriptState* L);

}  // namespace tb::libs
