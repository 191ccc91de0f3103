// The sprite commands' steps after their arguments are read: showing,
// removing and changing sprites on the current display's picture.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "kernel/object_registry.h"

namespace tb::layers {

struct SpriteNode;

// The display checks of the commands that show or remove sprites (a
// display output, layers off).
[[nodiscard]] ErrorCode CheckSpritesShowable();

// DisplaySprite: after the checks, the sprite shown at x/y with a frame.
[[nodiscard]] ErrorCode DisplaySpriteById(const kernel::ObjectID& id, int32_t x, int32_t y, int32_t frame);
// RemoveSprite: ERR_SPRITEONSCREEN (a number) or ERR_SPRITEONSCREEN2 (a
// handle) when the sprite is not on the display.
[[nodiscard]] ErrorCode RemoveSpriteById(const kernel::ObjectID& id);
// RemoveSprites of the current display.
[[nodiscard]] ErrorCode RemoveDisplaySprites(bool keepImages);

// The lookup of a sprite whose frames change: ERR_MODIFYSPRITE while it is
// on screen, ERR_MODIFYSPRITE2 for a link or a link's member.
[[nodiscard]] ErrorCode FindModifiableSprite(const kernel::ObjectID& id, SpriteNode** out);

}  // namespace tb::layers
