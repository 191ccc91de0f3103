// Layers of whole objects inserted at a position (InsertLayer, and the
// moves that put an object back on the picture).
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "scene/layers/layer.h"

namespace tb::anim {

struct ObjectLayerRequest {
    // 1-based; 0 or past the top: on top.
    int32_t position = 0;
    // A brush (3), an anim (4), a text object (8) or a video (50).
    uint32_t type = 0;
    kernel::ObjectID id;
    int32_t x = 0, y = 0;
    bool noRefresh = false;
    bool hidden = false;
};

// Adds a layer showing the whole of a brush, the first frame of an anim, a
// text object (placed at its drawing offsets) or a video's frame at the
// position and refreshes it unless noRefresh or hidden; *out (may be null)
// gets the layer. ERR_INVINSERT for a negative position, ERR_WRONGUSAGE for
// other types, and the lookup errors.
[[nodiscard]] ErrorCode InsertObjectLayer(const ObjectLayerRequest& request, layers::tbLayer** out);

}  // namespace tb::anim
