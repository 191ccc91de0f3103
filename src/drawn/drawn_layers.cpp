/*
 * Converts a draw style into a layer's fill record, and rebuilds a layer by rendering its frame
 * without the matrix and then handing the frame, with the real transform, to AddLayer.
 */
#include "drawn/drawn_layers.h"

#include "common/error_codes.h"
#include "scene/layers/layer.h"

namespace tb::drawn {

void FillFromDrawStyle(const draw::DrawStyle& s, layers::FillRecord* fill) {
    fill->fillStyle = s.fillStyle;
    fill->formStyle = s.formFlags;
    fill->gradient = s.gradient;
    fill->textureBrush = s.textureBrush;
    fill->textureX = s.textureX;
    fill->textureY = s.textureY;
}

ErrorCode RecreateLayerInPlace(layers::tbLayer* layer, layers::LayerFrame* frame, bool anchored,
                               const layers::TransformRecord* t, uint32_t flags, const layers::RenderRequest* request,
                               const FrameRenderer& render) {
    if (!frame) return ERR_MEM;
    layers::TransformRecord plain = *t;
    // Only the matrix of the copy is reset; its other fields still reach the renderer. The
    // caller's matrix goes to AddLayer below.
    plain.m11 = plain.m22 = 1.0;
    plain.m12 = plain.m21 = 0.0;
    if (const ErrorCode err = render(frame, &plain)) {
        layers::FreeLayerFrame(frame);
        return err;
    }
    int32_t left = frame->left, top = frame->top;
    if (anchored) {
        // The anchor is a fraction of the source size, truncated: width 101 with anchorX 0.5 adds
        // 50.
        left += int32_t(frame->srcWidth * t->anchorX);
        top += int32_t(frame->srcHeight * t->anchorY);
    }
    // Without a request the position is -1. Flags outside these four are dropped.
    return layers::AddLayer({.type = layer->type, .x = left, .y = top, .w = frame->width, .h = frame->height,
                             .transform = t, .bitmap = frame->bitmap, .mask = frame->mask, .alpha = frame->alpha,
                             .frame = frame, .insertPosition = request ? request->position : -1,
                             .flags = flags & (layers::ADDLAYER_HIDDEN | layers::ADDLAYER_REPLACE |
                                               layers::ADDLAYER_KEEPPLACE | layers::ADDLAYER_KEEPFILTERS)},
                            nullptr);
}

}  // namespace tb::drawn
