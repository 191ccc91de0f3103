// Sprite frames made of anims: every frame of an anim copied (a disk-based
// anim decodes each one), or the frames a file load gave taken over.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "anim/anim_build.h"
#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "scene/sprites/sprite.h"

namespace tb::anim {

// ERR_ANIMFRAME for an anim without frames, the lookup's and the copies'
// errors (the frames copied so far stay in *frames for the caller to free).
[[nodiscard]] ErrorCode SpriteFramesOfAnim(const kernel::ObjectID& id, int32_t* width, int32_t* height,
                                           std::vector<layers::SpriteFrame>* frames);

// The bitmaps of loaded frames pass to sprite frames; frames kept as pixels
// need a display to become bitmaps (ERR_BITMAP), as do no frames at all.
[[nodiscard]] ErrorCode TakeLoadedSpriteFrames(LoadedAnimFrames* loaded, std::vector<layers::SpriteFrame>* frames);

}  // namespace tb::anim
