// Layers of whole objects inserted at a position (InsertLayer, and the
// moves that put an object back on the picture).
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "scene/layers/layer.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::libs {

// Adds a layer showing the whole of a brush (type 3), the first frame of an
// anim (type 4), a text object (type 8, placed at its drawing offsets) or
// a video's frame (type 50) at a 1-based position (0 or past the top: on
// top) and refreshes it unless noRefresh or hidden. ERR_INVINSERT for a
// negative position, ERR_WRONGUSAGE for other types, and the lookup errors.
[[nodiscard]] ErrorCode InsertObjectLayer(vm::ScriptState* L, int32_t position, uint32_t type,
                                          const kernel::ObjectID* id, int32_t x, int32_t y, int32_t noRefresh,
                                          int32_t hidden, layers::tbLayer** out);

}  // namespace tb::libs
