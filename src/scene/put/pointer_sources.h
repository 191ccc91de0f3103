// The planes CreatePointer makes a pointer image of: a standard pointer, a
// brush or a sprite frame.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "scene/put/pointer_image.h"

namespace tb::output {

struct PointerSourceRequest {
    int32_t type = 0;        // OBJ_POINTER, OBJ_BRUSH or OBJ_SPRITE
    int32_t kind = 0;        // OBJ_POINTER: STDPTR_SYSTEM or STDPTR_BUSY
    kernel::ObjectID object; // OBJ_BRUSH, OBJ_SPRITE
    int32_t frame = 1;       // OBJ_SPRITE
};
// ERR_WRONGUSAGE for another type or standard pointer; the brush's or the
// sprite frame's lookup errors. The hot spot stays unset.
[[nodiscard]] ErrorCode ResolvePointerSource(const PointerSourceRequest& request, PointerImageSource* out);

}  // namespace tb::output
