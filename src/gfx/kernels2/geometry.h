// Image geometry on whole images (colour bitmap, mask and alpha channel).
#pragma once

#include <cstdint>

namespace tb::gfx {

// Size of the picture that the 2x2 matrix (m00, m01, m10, m11) makes of a
// width x height picture; a point (x, y) goes to (m00 x + m10 y,
// m01 x + m11 y). minX and minY (may be null) get the top-left corner of the
// mapped bounding box.
void AffineOutputSize(const double matrix[4], int32_t width, int32_t height, int32_t* outWidth, int32_t* outHeight,
                      double* outMinX, double* outMinY);

}  // namespace tb::gfx
