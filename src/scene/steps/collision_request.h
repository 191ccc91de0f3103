// Collision's arguments as values: each argument from the second on read
// as an object id, a number and a layer (a value or the error its reading
// gave), then the two shapes built from what the mode names, in the order
// the arguments are used, and tested.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "scene/layers/display_tags.h"

namespace tb::layers {

// Collision modes.
enum CollisionMode : int32_t {
    COLLIDE_BRUSH = 3,
    COLLIDE_BOX = 14,
    COLLIDE_LAYER = 22,
    COLLIDE_SPRITE = 32,
    COLLIDE_BRUSH_VS_BOX = 46,
    COLLIDE_LAYER_VS_BOX = 47,
    COLLIDE_SPRITE_VS_BOX = 48,
};

struct CollisionArg {
    TagField<kernel::ObjectID> id;
    TagField<int32_t> number;
    // As a layer: a position (isNumber), a name (isName), or neither.
    bool isNumber = false, isName = false;
    std::string name;
};

struct CollisionRequest {
    int32_t mode = 0;
    std::vector<CollisionArg> args;  // arguments 2, 3, ... (at least to 9)
};

// *result: 1 when the two collide. A read error reached is kept in
// *readError.
[[nodiscard]] ErrorCode TestCollision(const CollisionRequest& request, int32_t* result, TagReadError* readError);

}  // namespace tb::layers
