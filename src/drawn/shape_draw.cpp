/*
 * Sends a shape request either to the vector engine or to the outline renderer, as the forcePath
 * setting says at the time of the call. The path way checks the sizes itself, while the other
 * leaves that to the builders. A polygon goes straight to RenderShape, as no builder covers it.
 * The size helpers cut a command's numbers before they reach later sums.
 */
#include "drawn/shape_draw.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "draw/vector/path_objects.h"
#include "drawn/path_output.h"
#include "drawn/shape_builders.h"
#include "scene/compositor/layer_image.h"

namespace tb::drawn {

namespace {

// The shape as a path: its checks, then the vector engine.
ErrorCode DrawAsPath(ShapeDraw& r) {
    ShapeAsPath p;
    p.type = r.type;
    p.x = r.x;
    p.y = r.y;
    p.colour = r.colour;
    p.tags = r.tags;
    switch (r.type) {
    case draw::SHAPE_BOX:
        if (r.width <= 0 || r.height <= 0) return ERR_WRONGUSAGE;
        p.size1 = r.width, p.size2 = r.height;
        std::copy(r.corners, r.corners + 4, p.corners);
        break;
    case draw::SHAPE_CIRCLE:
        if (r.radiusX <= 0) return ERR_WRONGUSAGE;
        p.size1 = r.radiusX;
        break;
    case draw::SHAPE_ELLIPSE:
    case draw::SHAPE_ARC:
        if (r.radiusX <= 0 || r.radiusY <= 0) return ERR_WRONGUSAGE;
        p.size1 = r.radiusX, p.size2 = r.radiusY;
        if (r.type == draw::SHAPE_ELLIPSE) break;
        if (r.start < 0 || r.end < 0) return ERR_WRONGUSAGE;
        if (r.start == r.end) return ERR_NONE;
        p.start = r.start, p.end = r.end, p.clockwise = r.clockwise;
        break;
    case draw::SHAPE_POLYGON:
        // Counted before the move below takes the points out of r.
        p.size1 = double(r.points.size());
        p.points = std::move(r.points);
        break;
    default: return ERR_WRONGUSAGE;
    }
    return DrawShapeAsPath(p);
}

}  // namespace

ErrorCode DrawShape(ShapeDraw r, bool* viaPath) {
    // While ForcePathUse is on, shapes are drawn through the vector engine.
    *viaPath = draw::vector::CurrentVectorSettings().forcePath != 0;
    if (*viaPath) return DrawAsPath(r);
    ShapeCall c = NewShapeCall({r.type, r.x, r.y, r.width, r.height, r.colour, r.transform, r.style});
    switch (r.type) {
    case draw::SHAPE_BOX: return RenderBox(&c, r.corners, 0);
    case draw::SHAPE_CIRCLE:
    case draw::SHAPE_ELLIPSE: return RenderEllipse(&c, r.radiusX, r.radiusY, 0);
    case draw::SHAPE_ARC: return RenderArc(&c, {r.radiusX, r.radiusY, r.start, r.end, r.clockwise}, 0);
    case draw::SHAPE_POLYGON:
        // The call only borrows the points: r is DrawShape's own copy and lives until RenderShape
        // returns.
        c.job.desc.points = r.points.data();
        c.job.desc.pointCount = int32_t(r.points.size());
        c.job.lineBased = 1;
        return RenderShape(&c, 0);
    default: return ERR_WRONGUSAGE;
    }
}

int32_t ShapeRadius(int32_t radius) { return std::min(radius, int32_t(1) << 24); }

int32_t ShapeBoxSide(int32_t side) { return std::min(side, int32_t(1) << 29); }

// Summed in 64 bits: a radius of 10 spans 21 pixels, while 2^30 would give 2^31 + 1 and is cut to
// INT32_MAX.
int32_t ShapeSpan(int32_t radius) { return int32_t(std::min<int64_t>(2 * int64_t(radius) + 1, INT32_MAX)); }

void RotateShapeTransform(double angle, int32_t width, int32_t height, layers::TransformRecord* t) {
    angle = std::fmod(angle, 360.0);
    // fmod of an infinite or NaN angle is NaN, so testing the result catches both; 450 becomes 90,
    // -450 becomes -90.
    if (!std::isfinite(angle)) return;
    t->rotation = angle;
    layers::BuildLayerMatrix(t, 0, 0, width, height, 1.0, 1.0, angle);
}

}  // namespace tb::drawn
