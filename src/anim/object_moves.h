// Moving an object along a straight path: a brush, an anim, a text object,
// a layer or a sprite. What shows the object at each step is picked here (a
// sprite, a layer, or a drawing over a snapshot of the display), and the
// move runs to its end or is handed to an asynchronous drawing object.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "scene/moves/move.h"

namespace tb::anim {

struct ObjectMoveRequest {
    // kernel::OBJ_BRUSH, OBJ_ANIM, OBJ_TEXTOBJECT, OBJ_LAYER or OBJ_SPRITE.
    uint32_t type = 0;
    kernel::ObjectID id;     // the object, but for a layer
    int32_t layerIndex = 0;  // a layer: its index in the current picture
    // From (x1, y1) to (x2, y2), display tags allowed; a layer keeps an axis
    // at layers::kKeepPosition.
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int32_t speed = layers::kNormalSpeed, fx = 0, animSpeed = layers::kNormalSpeed;
    bool async = false;
    // Between the steps of a move run to its end: one round of the event
    // pump; true stops the move (*error holds why, ERR_NONE for a quit).
    // Unset: nothing is pumped.
    std::function<bool(ErrorCode* error)> pump;
};

// Runs the move to its end or, with async, starts it as an asynchronous
// drawing object given in *handle (left null when the move runs to its end
// here or has nowhere to go). ERR_WRONGUSAGE without a display or for
// another type, ERR_NOLAYERS for a layer with layers off, ERR_LAYERRANGE,
// the objects' lookup errors and the errors of showing them.
[[nodiscard]] ErrorCode MoveObject(const ObjectMoveRequest& request, void** handle);

}  // namespace tb::anim
