// The `sprite` command library: its opener, its closer and its one command
// table, and the display checks the sprite and moveobject commands share.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "image/bgpic.h"
#include "layers/sprites/sprite.h"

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

// The output must be the current display: ERR_SELECTBG, ERR_SELECTBRUSH,
// ERR_SELECTANIM, ERR_ENDDOUBLEBUFFER, ERR_SELECTMASK,
// ERR_SELECTALPHACHANNEL; with refreshMode also ERR_BEGINREFRESH.
[[nodiscard]] ErrorCode CheckDisplayOutput(bool refreshMode);
// Sprites need layers off on the current display and picture.
[[nodiscard]] ErrorCode CheckSpriteLayersOff();
// Redraws a picture's rectangle on every display that shows it.
layers::SpriteRedraw SpriteRedrawer(vm::ScriptState* L);
// Shows a sprite on the current display's picture (x and y take the
// special positions when resolve is set). The core of DisplaySprite, used
// by moves.
[[nodiscard]] ErrorCode ShowSpriteOnDisplay(vm::ScriptState* L, layers::SpriteNode* node, int32_t x, int32_t y,
                                            int32_t frame, bool resolve);

}  // namespace tb::libs
