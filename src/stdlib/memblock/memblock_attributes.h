// GetAttribute's answer for memory blocks, read from the block's record as a
// typed value; the caller pushes it.
//
// Main thread only.
#pragma once

#include "common/error_codes.h"
#include "scene/records/attribute_answer.h"

namespace tb::stdlib {

// The lookup's error, then ERR_UNKNOWNATTR for anything but ATTRSIZE: the
// block's size in bytes (0 for an open-ended block over someone else's
// bytes).
[[nodiscard]] ErrorCode MemBlockAttribute(const display::RecordAttributeRequest& request,
                                          display::AttributeAnswer* answer);

}  // namespace tb::stdlib
