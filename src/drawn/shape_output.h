// Shapes and lines drawn on the current output or kept as shape layers: the
// renderers the shape commands hand their shapes to, the decisions of which
// shapes the outline renderer draws, and the parameters a shape layer keeps
// so that the layer engine can draw it again from its record alone.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "draw/lines.h"
#include "draw/renderer.h"
#include "drawn/stroke_params.h"
#include "scene/layers/display_tags.h"

namespace tb::layers {
struct tbLayer;
struct LayerFrame;
struct ShapeFrameRecord;
}  // namespace tb::layers

namespace tb::drawn {

// Renderer flags (shape and line renderers).
enum DrawRenderFlags : uint32_t {
    DRAW_NODIRECT = 1,    // no direct drawing after adding the layer
    DRAW_LAYERFRAME = 2,  // passed on to AddLayer
    DRAW_ATPOSITION = 8,  // a new layer at insertPosition
    DRAW_REBUILD = 16,    // the layer system renders an existing layer
};

// Where a rebuilt shape goes (DRAW_REBUILD): the frame to fill.
struct RebuildTarget {
    layers::tbLayer* layer = nullptr;
    layers::LayerFrame* frame = nullptr;
};

// One shape handed to the renderer by a builder.
struct ShapeCall {
    draw::ShapeJob job;       // style: the caller's style (copied and adjusted by the renderer)
    int32_t x = 0, y = 0;     // position as the command gave it
    layers::TransformRecord transform;
    layers::LayerStyle* layerStyle = nullptr;
    int32_t insertPosition = -1;
    RebuildTarget rebuild;
    // A shape layer's private copy of its texture (ARGB), or null.
    const uint32_t* texture = nullptr;
    int32_t textureWidth = 0, textureHeight = 0;
};

// Draws a shape into the current output or adds it as a layer. 0 or error.
[[nodiscard]] ErrorCode RenderShape(ShapeCall* call, uint32_t flags);

struct LineCall {
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // as given (special positions allowed)
    uint32_t colour = 0;
    int32_t thickness = 1;
    draw::DrawStyle style;
    layers::TransformRecord transform;
    layers::LayerStyle* layerStyle = nullptr;
    int32_t insertPosition = -1;
    RebuildTarget rebuild;
};
[[nodiscard]] ErrorCode RenderLine(LineCall* call, uint32_t flags);

// The lineBased decision of curved shapes and of boxes.
int32_t CurvedLineBased(const draw::DrawStyle& s);
int32_t BoxLineBased(const draw::DrawStyle& s, const int32_t corners[4], const layers::TransformRecord& t);

// Off: plain boxes always take the general path (tests compare the two).
void SetFastBoxPathEnabled(bool on);

// Installs the shape layers' drawing routines into the layer engine.
void InstallShapeLayerRenderers();

// What a shape layer keeps beside its fill record: the shape's radii,
// angles, direction, corner levels and line thickness, and the parts of the
// draw style the fill record does not hold.
struct ShapeLayerParams : StrokeParams {
    int32_t radiusX = 0, radiusY = 0, startAngle = 0, endAngle = 360, clockwise = 1;
    int32_t corners[4] = {};
    int32_t thickness = 1;
};
// A shape layer's parameters; a record without them gives the defaults.
void ReadShapeLayerParams(const layers::ShapeFrameRecord* r, ShapeLayerParams* out);
// Writes the parameters of a shape of that type into the record: the draw
// style (fill record and parameters) clamped, the corner levels limited.
// A textured fill keeps the record's copy of the texture when keepTexture
// is set and it has one, else reads the texture brush again. ERR_MEM, the
// texture brush's errors.
[[nodiscard]] ErrorCode WriteShapeLayerParams(uint32_t type, layers::ShapeFrameRecord* r, ShapeLayerParams p,
                                              bool keepTexture);

}  // namespace tb::drawn
