// CreateSprite's sources as values: the arguments after the kind read
// before the engine runs (each a value or the error its reading gave), then
// the frames cut from the brush, anim, text object or member sprites they
// name, checked in the order the arguments are used.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "scene/layers/display_tags.h"

namespace tb::anim {

// One argument from the third on, read both ways.
struct SpriteSourceArg {
    bool nil = false;  // nil (an optional number takes its default)
    layers::TagField<kernel::ObjectID> id;
    layers::TagField<int32_t> number;
};

struct CreateSpriteRequest {
    kernel::ObjectID id;  // the new sprite's number, or {0, non-null}: automatic
    int32_t kind = 0;     // kernel::OBJ_BRUSH, OBJ_ANIM, OBJ_TEXTOBJECT, OBJ_SPRITE
    std::vector<SpriteSourceArg> args;  // arguments 3, 4, ...
};

// Makes the sprite (*made: its id). A read error reached is kept in
// *readError; on any error nothing is made.
[[nodiscard]] ErrorCode CreateSpriteFromSource(const CreateSpriteRequest& request, kernel::ObjectID* made,
                                               layers::TagReadError* readError);

}  // namespace tb::anim
