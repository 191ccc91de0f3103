// Anti-aliased and thick lines and coverage plotting through the pen, and
// the even-odd polygon fill into a 1-bit mask.
#pragma once

#include <cstdint>

#include "gfx/pixel.h"

namespace tb::gfx {

// A one-pixel anti-aliased line: two pixels across the minor axis share the
// intensity (16.16 fixed point along the minor axis).
void DrawLineAA(Pen* pen, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

// A line of the pen's thickness: Bresenham with spans across the major axis,
// every pixel at the pen's current opacity.
void DrawThickLine(Pen* pen, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

// Plots a w x h coverage plane (rows bytesPerRow apart) whose byte (i, j)
// belongs to pixel (x0 + i, y0 + j); zero bytes draw nothing. With `solid`
// the pen's current opacity is used as it is, else the byte scaled by the
// base opacity.
void PlotCoverage(const uint8_t* coverage, int32_t x0, int32_t y0, Pen* pen, int32_t w, int32_t h,
                  int32_t bytesPerRow, int32_t solid);

// Even-odd fill of a closed polygon (count points, x and y each) into a
// mask of width x height pixels: sets bits, never clears them; rows and
// spans outside the mask are cut off. `scratch` holds at least `count`
// entries.
void ScanPolygonToMask(uint8_t* mask, int32_t bytesPerRow, int32_t width, int32_t height, int32_t* scratch,
                       const int32_t* points, int32_t count);

}  // namespace tb::gfx
