// The shape commands past their arguments: Box, Circle, Ellipse, Arc and
// Polygon drawn by the outline renderer, or through the vector engine while
// ForcePathUse is on.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "common/error_codes.h"
#include "draw/geometry.h"
#include "scene/layers/display_tags.h"

namespace tb::drawn {

struct ShapeDraw {
    uint32_t type = 0;  // draw::SHAPE_BOX, _CIRCLE, _ELLIPSE, _ARC or _POLYGON
    int32_t x = 0, y = 0;  // the top-left (a polygon's: of its bounds)
    int32_t width = 0, height = 0;
    uint32_t colour = 0;
    int32_t radiusX = 0, radiusY = 0;             // circle (radiusX), ellipse, arc
    int32_t start = 0, end = 0, clockwise = 1;    // arc
    int32_t corners[4] = {};                      // box
    std::vector<draw::DPoint> points;             // polygon, relative to (x, y)
    const layers::TransformRecord* transform = nullptr;  // the parsed draw tags (renderer)
    layers::LayerStyle* style = nullptr;
    const layers::DisplayTags* tags = nullptr;  // the tags as written (vector engine)
};

// The sizes the shape commands take: a radius is cut to 2^24 and a box side
// to 2^29 (sizes that still cover any picture); a radius spans 2 * radius
// + 1 pixels (at most INT32_MAX).
int32_t ShapeRadius(int32_t radius);
int32_t ShapeBoxSide(int32_t side);
int32_t ShapeSpan(int32_t radius);

// Through the vector engine (*viaPath set): ERR_WRONGUSAGE for an empty box,
// a radius below 1 or a negative arc angle; equal arc angles draw nothing.
// Otherwise the renderer's checks and errors.
[[nodiscard]] ErrorCode DrawShape(ShapeDraw request, bool* viaPath);

// The rotation an old-style shape command gives as a plain number: the angle
// (degrees, taken modulo 360) turns the transform of a width x height shape;
// an angle that is not finite leaves it as it is.
void RotateShapeTransform(double angle, int32_t width, int32_t height, layers::TransformRecord* t);

}  // namespace tb::drawn
