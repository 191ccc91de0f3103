/*
 * Fills a shape call from the current draw style, then checks and completes its geometry and hands
 * it to RenderShape. A caller starts with NewShapeCall and passes the result to one of the Render
 * functions, which adds the radii, angles or corners and picks line-based drawing from the style.
 * A failed check returns before RenderShape is reached.
 */
#include "drawn/shape_builders.h"

#include <algorithm>

#include "draw/geometry.h"
#include "draw/style.h"

namespace tb::drawn {

ShapeCall NewShapeCall(const ShapeCallRequest& r) {
    ShapeCall c;
    c.job.desc.type = r.type;
    c.job.desc.width = r.width;
    c.job.desc.height = r.height;
    c.job.colour = r.colour;
    c.job.style = *draw::GetDrawStyle();
    c.x = r.x;
    c.y = r.y;
    if (r.transform) c.transform = *r.transform;
    c.layerStyle = r.layerStyle;
    return c;
}

ErrorCode RenderBox(ShapeCall* c, int32_t corners[4], uint32_t flags) {
    if (c->job.desc.width <= 0 || c->job.desc.height <= 0) return ERR_WRONGUSAGE;
    // Clamped in the caller's array and before the copy, so that the stored corners and the
    // BoxLineBased choice work from the same levels.
    draw::ClampCornerRadii(corners);
    std::copy(corners, corners + 4, c->job.desc.corners);
    c->job.lineBased = BoxLineBased(c->job.style, corners, c->transform);
    return RenderShape(c, flags);
}

ErrorCode RenderEllipse(ShapeCall* c, int32_t rx, int32_t ry, uint32_t flags) {
    if (rx <= 0 || ry <= 0) return ERR_WRONGUSAGE;
    c->job.desc.radiusX = rx;
    c->job.desc.radiusY = ry;
    c->job.desc.startAngle = 0;
    c->job.desc.endAngle = 360;
    c->job.desc.clockwise = 1;
    c->job.lineBased = CurvedLineBased(c->job.style);
    return RenderShape(c, flags);
}

ErrorCode RenderArc(ShapeCall* c, const ArcGeometry& a, uint32_t flags) {
    if (a.radiusX <= 0 || a.radiusY <= 0) return ERR_WRONGUSAGE;
    if (a.start < 0 || a.end < 0) return ERR_WRONGUSAGE;
    if (a.start == a.end) return ERR_NONE;
    c->job.desc.radiusX = a.radiusX;
    c->job.desc.radiusY = a.radiusY;
    c->job.desc.startAngle = a.start;
    c->job.desc.endAngle = a.end;
    c->job.desc.clockwise = a.clockwise;
    c->job.lineBased = CurvedLineBased(c->job.style);
    return RenderShape(c, flags);
}

}  // namespace tb::drawn
