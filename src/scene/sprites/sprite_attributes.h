// GetAttribute's answers for sprites, read from the sprite record and its
// entry on the current display's picture as typed values; the caller pushes
// them.
//
// Main thread only.
#pragma once

#include "common/error_codes.h"
#include "scene/records/attribute_answer.h"

namespace tb::layers {

// The lookup's error, then ERR_UNKNOWNATTR for an attribute sprites do not
// answer. The position and the current frame need the sprite on the current
// display's picture: ERR_SPRITEONSCREEN (the id as the error's number) or
// ERR_SPRITEONSCREEN2 for an automatic handle.
[[nodiscard]] ErrorCode SpriteAttribute(const display::RecordAttributeRequest& request,
                                        display::AttributeAnswer* answer);

}  // namespace tb::layers
