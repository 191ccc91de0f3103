// The engine of drawn things (shapes, paths and text drawn on the output or
// kept as layers). What shape and path layers share in their drawing
// routines: the draw style rebuilt from the fill record and parameters such
// a layer keeps, and a layer re-created in place from its stored drawing.
#pragma once

#include <cstdint>
#include <functional>

#include "common/error_codes.h"

#include "draw/style.h"
#include "drawn/stroke_params.h"
#include "scene/layering/layer_engine.h"
#include "scene/layers/frame_records.h"

namespace tb::drawn {

// The draw style of a kept drawing: the fill record's fields, and the edge,
// shadow and line width of the parameters (any record with those fields).
template <class Params>
draw::DrawStyle DrawStyleFromFill(const layers::FillRecord& fill, const Params& p) {
    draw::DrawStyle s;
    s.fillStyle = fill.fillStyle;
    s.formFlags = fill.formStyle;
    s.gradient = fill.gradient;
    s.textureBrush = fill.textureBrush;
    s.textureX = fill.textureX;
    s.textureY = fill.textureY;
    CopyStroke(p, &s);
    return s;
}

// The fill record of a draw style (the inverse of DrawStyleFromFill's fill
// part).
void FillFromDrawStyle(const draw::DrawStyle& s, layers::FillRecord* fill);

// Draws a kept drawing into a frame through a transform.
using FrameRenderer = std::function<ErrorCode(layers::LayerFrame* frame, const layers::TransformRecord* t)>;

// A layer re-created in place: `frame` (the layer's copy of its original
// frame, null when it could not be made) is drawn afresh untransformed and
// added as a new layer of the layer's type with transform t, at the
// request's position. `anchored`: the frame is placed by its anchor point
// inside its untransformed box. The frame is freed on failure.
[[nodiscard]] ErrorCode RecreateLayerInPlace(layers::tbLayer* layer, layers::LayerFrame* frame,
                                             bool anchored, const layers::TransformRecord* t, uint32_t flags,
                                             const layers::RenderRequest* request, const FrameRenderer& render);

}  // namespace tb::drawn
