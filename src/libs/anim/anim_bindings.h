// The `anim` library: anim objects (loading, building, copying, scaling,
// frame editing, showing and playing), anim streams and SaveAnim; its
// command and constant tables, the opener and the closer.
#pragma once

#include <cstdint>

#include "anim/anim_build.h"
#include "vm/auxlib.h"

namespace tb::libs {

extern const vm::CommandEntry kAnimCommands[];
extern const vm::ConstantEntry kAnimConstants[];

[[nodiscard]] ErrorCode OpenAnimLibrary(vm::ScriptState* L);
void CloseAnimLibrary(vm::ScriptState* L);

uint32_t CmdPlayAnim(vm::ScriptState* L);
uint32_t CmdFreeAnim(vm::ScriptState* L);
uint32_t CmdScaleAnim(vm::ScriptState* L);
uint32_t CmdPlayAnimDisk(vm::ScriptState* L);
uint32_t CmdLoadAnimFrame(vm::ScriptState* L);
uint32_t CmdLoadAnim(vm::ScriptState* L);
uint32_t CmdIsAnim(vm::ScriptState* L);
uint32_t CmdCreateAnim(vm::ScriptState* L);
uint32_t CmdCopyAnim(vm::ScriptState* L);
uint32_t CmdGetAnimFrame(vm::ScriptState* L);
uint32_t CmdDisplayAnimFrame(vm::ScriptState* L);
uint32_t CmdModifyAnimFrames(vm::ScriptState* L);
uint32_t CmdSelectAnim(vm::ScriptState* L);
uint32_t CmdSaveAnim(vm::ScriptState* L);
uint32_t CmdBeginAnimStream(vm::ScriptState* L);
uint32_t CmdWriteAnimFrame(vm::ScriptState* L);
uint32_t CmdFinishAnimStream(vm::ScriptState* L);
uint32_t CmdSetAnimFrameDelay(vm::ScriptState* L);

}  // namespace tb::libs
