// An image (a brush, a brush part, a part of a BGPic, a video frame) as a
// new layer of the current background picture.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "gfx/bitmap.h"
#include "gfx/output/display_tags.h"
#include "kernel/object_registry.h"
#include "layers/layer.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::display {

// Makes the image frame (position, size, offsets of the part inside its
// object) and hands it with the planes to AddLayer. The planes pass to the
// layer; they are freed on failure (ERR_MEM, or AddLayer's error).
uint32_t InsertImageLayer(vm::ScriptState* L, uint32_t type, const kernel::ObjectID* id, int32_t sourceX,
                          int32_t sourceY, int32_t x, int32_t y, int32_t width, int32_t height,
                          const layers::TransformRecord* t, gfx::LayerStyle* style, gfx::BitmapHandle* bitmap,
                          gfx::BitmapHandle* mask, gfx::BitmapHandle* alpha, int32_t insertPosition, uint32_t flags,
                          layers::tbLayer** out);

}  // namespace tb::display
