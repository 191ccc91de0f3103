// Paths drawn on the current output or kept as path layers: the renderer
// DrawPath and the shapes drawn through the vector engine hand their
// streams to, the vector fonts of the streams' text, and the parameters a
// path layer keeps so that the layer engine can draw it again from its
// record alone.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/error_codes.h"
#include "draw/geometry.h"
#include "draw/style.h"
#include "draw/vector/vector_engine.h"
#include "drawn/stroke_params.h"
#include "kernel/object_registry.h"
#include "scene/layers/display_tags.h"

namespace tb::text {
struct PlatformFont;
}
namespace tb::layers {
struct tbLayer;
struct LayerFrame;
struct PathFrameRecord;
}  // namespace tb::layers

namespace tb::drawn {

// The vector-font handle that an engine made for a font, made on first use
// and kept with the font. ERR_VFONT when the engine cannot make one.
[[nodiscard]] ErrorCode GetVectorFontHandle(text::PlatformFont* font, draw::vector::VectorEngine* engine,
                                            void** handle);
// Rewrites the font handle of every Text record of a stream to the engine's
// handle for the same font. ERR_VFONT for a record whose font is gone.
[[nodiscard]] ErrorCode RebindTextHandles(uint8_t* stream, size_t size, draw::vector::VectorEngine* engine);

// What the renderer draws.
struct PathCall {
    uint8_t* stream = nullptr;  // the path's own stream, or a layer's copy
    size_t size = 0;            // bytes readable from stream
    draw::vector::VectorEngine* engine = nullptr;
    int32_t join = 0, cap = 0, fillRule = 0;
    double dashOffset = 0.0;
    const double* dashes = nullptr;
    int32_t dashCount = 0;
    draw::DrawStyle style;
    uint32_t colour = 0;
    int32_t x = 0, y = 0;
    layers::TransformRecord transform;
    layers::LayerStyle* layerStyle = nullptr;
    int32_t insertPosition = -1;
    layers::tbLayer* rebuildLayer = nullptr;
    layers::LayerFrame* rebuildFrame = nullptr;
};

// Renderer flags.
enum PathRenderFlags : uint32_t {
    PATH_NODIRECT = 1,    // no direct drawing after adding the layer
    PATH_ATPOSITION = 8,  // a new layer at insertPosition
    PATH_REBUILD = 16,    // the layer engine renders an existing layer
};

// Draws a path into the current output or adds it as a path layer.
[[nodiscard]] ErrorCode RenderPath(PathCall* call, uint32_t flags);
// Lets the layer engine render path layers.
void InstallPathLayerRenderer();

// A stream drawn at (x, y) in the colour with the current vector settings
// and draw style, and the display tags (null: none) resolved against the
// path's box.
struct PathStreamDraw {
    uint8_t* stream = nullptr;
    size_t size = 0;
    int32_t x = 0, y = 0;
    uint32_t colour = 0;
    const layers::DisplayTags* tags = nullptr;
};
[[nodiscard]] ErrorCode DrawPathStream(const PathStreamDraw& request);

// What a path layer keeps beside its stream, dashes and fill record: the
// vector engine, the stroke settings and the parts of the draw style the
// fill record does not hold.
struct PathLayerParams : StrokeParams {
    draw::vector::VectorEngine* engine = nullptr;  // null: the built-in engine
    int32_t join = 0, cap = 0, fillRule = 0;
    double dashOffset = 0.0;
};
// A path layer's parameters; a record without them gives the defaults.
void ReadPathLayerParams(const layers::PathFrameRecord* r, PathLayerParams* out);
// Writes the parameters into the record, the draw style clamped; then
// measures the path's untransformed box. ERR_MEM, ERR_EMPTYPATH.
[[nodiscard]] ErrorCode WritePathLayerParams(layers::PathFrameRecord* r, const PathLayerParams& p,
                                             int32_t* boxWidth, int32_t* boxHeight);
// Replaces the record's stream by a copy of the path object's. ERR_FINDPATH,
// ERR_EMPTYPATH, ERR_MEM.
[[nodiscard]] ErrorCode CopyPathIntoRecord(const kernel::ObjectID& id, layers::PathFrameRecord* r);

// A shape of the draw library drawn through the vector engine (while
// ForcePathUse is on): a box (size1 x size2 with the corners), a circle
// (radius size1), an ellipse or arc (radii size1 and size2; the arc as a pie
// from start to end), or a polygon of points; its top-left at (x, y), with
// the display tags (null: none).
struct ShapeAsPath {
    uint32_t type = 0;  // BOX 14, CIRCLE 15, ELLIPSE 16, POLYGON 27, ARC 31
    int32_t x = 0, y = 0;
    uint32_t colour = 0;
    const layers::DisplayTags* tags = nullptr;
    double size1 = 0.0, size2 = 0.0;
    double start = 0.0, end = 0.0;
    int32_t clockwise = 1;
    int32_t corners[4] = {};
    std::vector<draw::DPoint> points;
};
[[nodiscard]] ErrorCode DrawShapeAsPath(const ShapeAsPath& shape);

}  // namespace tb::drawn
