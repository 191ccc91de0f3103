// The sprite commands' steps: replacing a sprite that holds the number a
// new one takes, loading a sprite from an anim file, copying one, and
// freeing one. What scripts attached to a sprite (object data) is copied
// and freed through the kernel's script-data table.
//
// Main thread only.
#pragma once

#include <string>

#include "anim/anim_build.h"
#include "common/error_codes.h"
#include "kernel/object_registry.h"

namespace tb::anim {

// A new sprite's id: a number, or automatic (a handle is made).
struct SpriteTarget {
    kernel::ObjectID id;
    bool automatic = false;
};

// Frees the sprite holding the target's number (none there is no error);
// only a locked one stops. A sprite whose frames cannot become bitmaps
// stops too: left in place, it would share its number with the new one.
[[nodiscard]] ErrorCode ReplaceSpriteTarget(const SpriteTarget& target);

struct LoadSpriteRequest {
    SpriteTarget target;
    std::string file;
    LoadAnimOptions options;
};
// LoadSprite: the target replaced, the anim file's frames as the sprite's
// frames (kept as pixels while no display is open). *made: its id.
[[nodiscard]] ErrorCode LoadSpriteFile(const LoadSpriteRequest& r, kernel::ObjectID* made);

struct CopySpriteRequest {
    kernel::ObjectID source;
    SpriteTarget target;
};
// CopySprite: the source's lookup error, ERR_WRONGUSAGE for a copy onto
// its own number, the target replaced, then the frames, members, key
// colour and object data copied. *made: the copy's id.
[[nodiscard]] ErrorCode CopySprite(const CopySpriteRequest& r, kernel::ObjectID* made);

// FreeSprite: the sprite (hidden ones too) freed with its entries redrawn.
[[nodiscard]] ErrorCode FreeSpriteById(const kernel::ObjectID& id);

}  // namespace tb::anim
