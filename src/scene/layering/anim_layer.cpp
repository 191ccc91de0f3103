/*
 * Switches an anim layer to another frame, swapping in new planes when the caller supplies them.
 * The input is checked before anything changes; then the frame number is stored and the layer's
 * caches are dropped, and only after that is the layer rebuilt and refreshed, so neither step
 * works from the old picture.
 */
#include "scene/layering/anim_layer.h"

#include "common/error_codes.h"
#include "gfx/bitmap.h"
#include "scene/compositor/compositor.h"
#include "scene/compositor/layer_image.h"
#include "scene/layering/layer_engine.h"
#include "scene/layers/layer.h"

namespace tb::layers {

ErrorCode SetAnimLayerFrame(tbLayer* layer, int32_t frame, gfx::BitmapHandle* bitmap,
                            gfx::BitmapHandle* mask, gfx::BitmapHandle* alpha) {
    ErrorCode err = ERR_NONE;
    if (!layer || layer->type != LAYER_ANIM || !layer->original)
        err = ERR_NOANMLAYER;
    else if (frame < 0 || frame >= layer->original->animFrameCount)
        err = ERR_ANIMFRAME;
    if (err) {
        gfx::FreeColorBitmap(bitmap);
        gfx::FreeMask(mask);
        gfx::FreeAlphaChannel(alpha);
        return err;
    }
    if (bitmap) {
        LayerFrame* f = layer->original;
        gfx::FreeColorBitmap(f->bitmap);
        gfx::FreeMask(f->mask);
        gfx::FreeAlphaChannel(f->alpha);
        f->bitmap = bitmap;
        f->mask = mask;
        f->alpha = alpha;
    } else if (layer->original->animFrame == frame) {
        // Without new planes, the frame already shown needs no work, and the caches stay valid.
        return ERR_NONE;
    }
    for (LayerFrame* f : {layer->original, layer->current, layer->shown})
        if (f) f->animFrame = frame;
    FreeLayerShadowCache(layer);
    FreeLayerBorderCache(layer);
    FreeLayerCaches(layer);
    // An identity transform needs no rebuild. A rebuild error does not stop the refresh; it is
    // returned afterwards.
    if (!IsIdentityMatrix(layer->transform)) err = RebuildLayerFrame(layer, 0);
    RefreshLayer(layer, false);
    return err;
}

}  // namespace tb::layers
