// GetAttribute's answers for anims, read from the anim record as typed
// values; the caller pushes them.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "scene/layers/display_tags.h"
#include "scene/put/record_attributes.h"

namespace tb::anim {

struct AnimAttributeRequest {
    kernel::ObjectID id;
    int32_t attribute = 0;
    // The frame ATTRFRAMEDELAY asks about (1-based), as the script's extra
    // argument was read: absent, a number, or the error reading it gave.
    layers::TagField<int32_t> frame;
};

// The lookup's error (hidden anims that only layers keep are found), then
// ERR_UNKNOWNATTR for an attribute anims do not answer; for ATTRFRAMEDELAY
// the frame's read error (copied to *readError) or ERR_ANIMFRAME for a
// frame out of range.
[[nodiscard]] ErrorCode AnimAttribute(const AnimAttributeRequest& request, display::AttributeAnswer* answer,
                                      layers::TagReadError* readError);

}  // namespace tb::anim
