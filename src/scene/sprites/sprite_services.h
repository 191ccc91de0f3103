// What the other parts of the display engine ask of sprites: the on-screen
// sprites drawn over a refreshed rectangle and cleared with their picture,
// and the planes of a sprite's frame for ConvertToBrush, GetBrushLink and
// CreatePointer.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "kernel/object_registry.h"

namespace tb::image {
struct BrushSourcePlanes;
}

namespace tb::layers {

// The planes of frame 1 .. frame count of a sprite (a link's frames run
// through its members), realized first when it was made before any
// display; the sprite keeps them. ERR_ANIMFRAME and the lookup errors.
[[nodiscard]] ErrorCode SpritePointerFrame(const kernel::ObjectID* id, int32_t frame, void** bitmap, void** mask,
                                           void** alpha, int32_t* width, int32_t* height);
// ConvertToBrush and GetBrushLink of a sprite: the same frame's own planes,
// which the brush copies (fresh 0).
[[nodiscard]] ErrorCode SpriteBrushSource(const kernel::ObjectID* id, int32_t frame, image::BrushSourcePlanes* out);

}  // namespace tb::layers
