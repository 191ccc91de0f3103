// Image geometry on whole images.
#include "gfx/kernels2/geometry.h"

#include <algorithm>
#include <cmath>

#include "gfx/kernels2/k2_pixel.h"

namespace tb::gfx {

// Maps the picture's four corners through the matrix and takes their extremes, which bound every
// mapped point because a linear map turns the rectangle into a parallelogram.
void AffineOutputSize(const double m[4], int32_t width, int32_t height, int32_t* outWidth, int32_t* outHeight,
                      double* outMinX, double* outMinY) {
    const double cx[4] = {0, double(width), double(width), 0};
    const double cy[4] = {0, 0, double(height), double(height)};
    double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
    for (int k = 0; k < 4; ++k) {
        // A size of 0 or more comes through unchanged: 100 + 0.5 truncates to 100.
        const double x = std::trunc(cx[k] + 0.5), y = std::trunc(cy[k] + 0.5);
        const double X = m[0] * x + m[2] * y, Y = m[1] * x + m[3] * y;
        minX = std::min(minX, X);
        maxX = std::max(maxX, X);
        minY = std::min(minY, Y);
        maxY = std::max(maxY, Y);
    }
    // Rounds to nearest, an exact half going down: an extent of 10.5 gives 10, 10.6 gives 11.
    if (outWidth) *outWidth = k2::SaturateInt(std::ceil((maxX - minX) - 0.5));
    if (outHeight) *outHeight = k2::SaturateInt(std::ceil((maxY - minY) - 0.5));
    if (outMinX) *outMinX = minX;
    if (outMinY) *outMinY = minY;
}

}  // namespace tb::gfx
