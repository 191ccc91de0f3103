// DisplayTextObject with its display tags as the script wrote them: the
// engine finds the object, starts from the object's own placement and
// resolves the tags against its size.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "scene/layers/display_tags.h"

namespace tb::drawn {

struct ShowTextObjectRequest {
    kernel::ObjectID id;
    int32_t x = 0, y = 0;
    const layers::DisplayTags* tags = nullptr;  // resolved when a table was given
};

// ERR_WRONGUSAGE without a display, the lookup's error, the tags' error (a
// tag's read error kept in tags->reported), then the output's.
[[nodiscard]] ErrorCode ShowTextObject(const ShowTextObjectRequest& request);

}  // namespace tb::drawn
