// Lines: a straight segment of thickness 1 to 64, optionally anti-aliased,
// as an image of the line's size, and the clipping of a segment to a range
// on one axis.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "draw/geometry.h"
#include "gfx/bitmap.h"

namespace tb::draw {

// Clips a segment on axis a to min..max, moving b along it (new values
// truncated). False when the segment lies wholly outside.
bool ClipSegmentAxis(int32_t* a1, int32_t* b1, int32_t* a2, int32_t* b2, int32_t min, int32_t max);

struct LineJob {
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // resolved end points
    uint32_t colour = 0;                     // top byte a transparency
    int32_t thickness = 1;
    bool antiAlias = false;
};

// Transforms the end points about the anchor of the line's box and scales
// the thickness by the matrix's real scale (a rotation keeps it).
void TransformLine(LineJob* job, const Matrix2& m, double anchorX, double anchorY);

// Thickness into 1..64.
int32_t ClampThickness(int32_t t);

struct LineImage {
    gfx::BitmapHandle* bitmap = nullptr;
    gfx::BitmapHandle* mask = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
    int32_t left = 0, top = 0, width = 0, height = 0;
    void Free();
};

// The line's geometry alone (no planes).
void LayoutLine(const LineJob& job, LineImage* out);
// The line drawn into a bitmap of its size with a mask, or an alpha plane
// when anti-aliased or translucent. 0, ERR_BITMAP, ERR_ALLOCALPHA,
// ERR_ALLOCMASK.
ErrorCode RenderLineImage(const LineJob& job, LineImage* out);

}  // namespace tb::draw
