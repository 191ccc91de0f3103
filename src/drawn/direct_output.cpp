/*
 * Puts a finished image on the current output and computes the placement of a re-rendered one.
 * DrawImageDirect applies the style first, then branches on the output type: a background picture
 * only gets a refresh entry, a scaled display gets nothing, and other outputs get a blit.
 * DrawNewTopLayerDirect feeds the top layer's own frame into that same path.
 */
#include "drawn/direct_output.h"

#include "scene/compositor/safe_blt.h"
#include "scene/pictures/bgpic.h"
#include "scene/compositor/compositor.h"
#include "scene/layering/layer_engine.h"
#include "scene/layers/layer.h"
#include "scene/put/display_image.h"

namespace tb::drawn {

namespace {

constexpr uint32_t kDirectBltFlags = display::SBF_SPRITEPATH | display::SBF_RECOMPOSE | display::SBF_DOUBLEBUFFER;  // 140

}  // namespace

bool IsOffscreenOutput(const display::DisplayRecord* d) {
    return d->output.outputType == display::kOutputBrush || d->output.outputType == display::kOutputMask ||
           d->output.outputType == display::kOutputAlpha;
}

ErrorCode PrepareOffscreenOutput(const display::DisplayRecord* d) {
    image::BGPicNode* node = display::Displays().outputBGPic;
    // selectionPrepared is what limits the preparation to once per selection; without a picture
    // there is nothing to prepare and the call succeeds.
    if (IsOffscreenOutput(d) && node && !node->selectionPrepared) return display::PrepareOutputTarget();
    return ERR_NONE;
}

void DrawImageDirect(const DirectImage& image) {
    display::DisplayRecord* d = image.display;
    gfx::BitmapHandle* mask = image.mask;
    gfx::BitmapHandle* alpha = image.alpha;
    const int32_t left = image.left, top = image.top, w = image.width, h = image.height;
    // Without memory for the alpha channel the image is drawn without its
    // transparency, as it always was.
    (void)layers::ApplyLayerStyleDirect(image.style, image.bitmap, &mask, &alpha, w, h);
    image::BGPicNode* target = display::Displays().outputBGPic;
    if (d->output.outputType == display::kOutputBGPic) {
        // No pixels are written here: the last layer's shown frame is queued on the display's
        // refresh list instead.
        if (target)
            if (layers::tbLayer* last = layers::GetLayerByIndex(target, layers::CountLayers(target)))
                layers::AddLayerDirtyRect(&d->refreshList, last, last->shown);
        return;
    }
    // A scaled display is left untouched: factors 1.5 and 1.0 return here, while 1.0 and 1.0 go on
    // to the blit. A zero scale width or height counts as unscaled.
    if (d->output.outputType == display::kOutputDisplay && d->scale.layerScale && d->scale.scaleWidth && d->scale.scaleHeight &&
        (d->scale.scaleFactorX != 1.0 || d->scale.scaleFactorY != 1.0))
        return;
    if (d->output.doubleBuffer && !d->output.hwDoubleBuffer) layers::AddDirtyRect(left, top, w, h);
    // Without a target picture the blit gets a destination size of 0 by 0 and no clip region.
    const int32_t dstW = target ? target->ownWidth : 0, dstH = target ? target->ownHeight : 0;
    display::SafeBlt({.src = image.bitmap, .dst = d->output.outputBitmap, .dx = left, .dy = top, .w = w, .h = h, .srcW = w,
                      .srcH = h, .dstW = dstW, .dstH = dstH, .flags = kDirectBltFlags, .mask = mask, .alpha = alpha,
                      .clipRegion = target ? target->clipRegion : nullptr});
}

void DrawNewTopLayerDirect(display::DisplayRecord* display, int32_t left, int32_t top, int32_t width,
                           int32_t height) {
    image::BGPicNode* node = display::Displays().outputBGPic;
    layers::tbLayer* last = layers::GetLayerByIndex(node, layers::CountLayers(node));
    // Nothing is drawn when there is no top layer or its original frame has no bitmap.
    if (!last || !last->original || !last->original->bitmap) return;
    const layers::LayerFrame* f = last->original;
    DrawImageDirect({.display = display, .bitmap = f->bitmap, .mask = f->mask, .alpha = f->alpha, .left = left,
                     .top = top, .width = width, .height = height});
}

void FillRebuiltFrame(layers::LayerFrame* frame, const RebuiltFrame& image) {
    frame->bitmap = image.bitmap;
    frame->mask = image.mask;
    frame->alpha = image.alpha;
    // Anchor and corner move by the same offset, so their distance holds: anchor 50 and left 20
    // with offset 8 become 42 and 12.
    frame->anchorLeft = image.anchorX - image.anchorOffsetX;
    frame->anchorTop = image.anchorY - image.anchorOffsetY;
    frame->left = image.left - image.anchorOffsetX;
    frame->top = image.top - image.anchorOffsetY;
    frame->width = image.width;
    frame->height = image.height;
}

}  // namespace tb::drawn
