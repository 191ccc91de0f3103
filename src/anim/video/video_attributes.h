// GetAttribute's answers for videos (hidden clones that only layers keep are
// asked through the layer that shows them).
//
// Main thread only.
#pragma once

#include "common/error_codes.h"
#include "scene/put/record_attributes.h"

namespace tb::anim::videos {

// The lookup's error, ERR_UNKNOWNATTR for an attribute videos do not answer.
[[nodiscard]] ErrorCode VideoAttribute(const display::RecordAttributeRequest& request,
                                       display::AttributeAnswer* answer);

}  // namespace tb::anim::videos
