// The `sprite` command library: its opener, its closer and its one command
// table, and the display checks the sprite and moveobject commands share.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "scene/pictures/bgpic.h"
#include "scene/sprites/sprite.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::libs {

[[nodiscard]] ErrorCode OpenSpriteLibrary(vm::ScriptState* L);
void CloseSpriteLibrary(vm::ScriptState* L);

uint32_t CmdCreateSprite(vm::ScriptState* L);
uint32_t CmdLoadSprite(vm::ScriptState* L);
uint32_t CmdCopySprite(vm::ScriptState* L);
uint32_t CmdFreeSprite(vm::ScriptState* L);
uint32_t CmdDisplaySprite(vm::ScriptState* L);
uint32_t CmdRemoveSprite(vm::ScriptState* L);
uint32_t CmdRemoveSprites(vm::ScriptState* L);
uint32_t CmdScaleSprite(vm::ScriptState* L);
uint32_t CmdFlipSprite(vm::ScriptState* L);

}  // namespace tb::libs
