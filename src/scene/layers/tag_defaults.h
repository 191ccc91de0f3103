// SetDrawTagsDefault: the display tags a script wrote become the templates
// every later tag table starts from.
//
// Main thread only.
#pragma once

#include "common/error_codes.h"
#include "scene/layers/display_tags.h"

namespace tb::layers {

// Resolves the tags over the current templates without a size (the
// smoothing default is the template's) and makes the result the new
// templates, without a layer name. On an error the templates stay.
[[nodiscard]] ErrorCode SetDisplayTagDefaults(const DisplayTags& tags);

}  // namespace tb::layers
