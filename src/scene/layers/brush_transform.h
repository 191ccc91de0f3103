// A brush transformed in place by a 2 x 2 matrix: a vector brush is
// rendered again by its loader at the new size, other brushes have their
// planes transformed. The new planes replace the old ones only on success.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "scene/pictures/brush.h"

namespace tb::layers {

// matrix: m11, m12, m21, m22. The errors of the transform; ERR_TFIMAGE for a
// vector brush whose loader cannot transform it.
[[nodiscard]] ErrorCode TransformBrush(image::BrushNode* node, const double matrix[4], int32_t smooth);

}  // namespace tb::layers
