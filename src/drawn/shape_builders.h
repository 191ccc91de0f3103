// The shape commands' builders: a shape call from the current draw style,
// and the checks and geometry of boxes, ellipses (circles) and arcs before
// they go to the renderer.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "drawn/shape_output.h"

namespace tb::drawn {

// A call for a shape of that type and size at x/y in the current draw style.
struct ShapeCallRequest {
    uint32_t type = 0;
    int32_t x = 0, y = 0, width = 0, height = 0;
    uint32_t colour = 0;
    const layers::TransformRecord* transform = nullptr;
    layers::LayerStyle* layerStyle = nullptr;
};
ShapeCall NewShapeCall(const ShapeCallRequest& request);

// ERR_WRONGUSAGE for an empty box; the corner levels are clamped.
[[nodiscard]] ErrorCode RenderBox(ShapeCall* call, int32_t corners[4], uint32_t flags);
// ERR_WRONGUSAGE for a radius below 1.
[[nodiscard]] ErrorCode RenderEllipse(ShapeCall* call, int32_t radiusX, int32_t radiusY, uint32_t flags);
// ERR_WRONGUSAGE for a radius below 1 or a negative angle; equal angles draw
// nothing.
struct ArcGeometry {
    int32_t radiusX = 0, radiusY = 0;
    int32_t start = 0, end = 0;
    int32_t clockwise = 1;
};
[[nodiscard]] ErrorCode RenderArc(ShapeCall* call, const ArcGeometry& arc, uint32_t flags);

}  // namespace tb::drawn
