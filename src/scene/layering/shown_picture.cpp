// The background picture as the display shows it: its shown planes at the
// display's scale size, the picture composed with its layers, and the two
// questions asked of a picture's on-screen sprites.
#include "scene/layering/shown_picture.h"

#include <algorithm>
#include <climits>

#include "gfx/raster/geometry.h"
#include "scene/compositor/compositor.h"
#include "scene/drawing/clip_region.h"
#include "scene/layering/layer_engine.h"
#include "scene/layers/layer.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/onscreen_sprite.h"
#include "scene/target/work_bitmaps.h"

namespace tb::display {

namespace {

bool HasLayers(image::BGPicNode* bg) { return layers::FirstLayer(bg) != nullptr; }

// Frees the planes of `set` that neither `a` nor `b` uses.
void FreeUnsharedPlanes(const image::PlaneSet& set, const image::PlaneSet& a, const image::PlaneSet& b) {
    // Shown planes can be the very handles of the loaded or own set; freeing those would leave the
    // other set with dead handles.
    auto shared = [&](const gfx::BitmapHandle* p) {
        return p == a.bitmap || p == a.mask || p == a.alpha || p == b.bitmap || p == b.mask || p == b.alpha;
    };
    if (set.bitmap && !shared(set.bitmap)) gfx::FreeColorBitmap(set.bitmap);
    if (set.mask && !shared(set.mask)) gfx::FreeMask(set.mask);
    if (set.alpha && !shared(set.alpha)) gfx::FreeAlphaChannel(set.alpha);
}

// An own size of 640x480 shown at 1280x720 gives the factors 2.0 and 1.5. An empty own size gives
// 1.0 instead of a division by zero.
void SetScaleFactors(DisplayRecord* d, const image::BGPicNode* bg) {
    d->scale.scaleFactorX = bg->ownWidth > 0 ? double(d->scale.scaleWidth) / bg->ownWidth : 1.0;
    d->scale.scaleFactorY = bg->ownHeight > 0 ? double(d->scale.scaleHeight) / bg->ownHeight : 1.0;
}

}  // namespace

bool IsLayerScaled(const DisplayRecord* d) { return d && d->scale.layerScale && d->scale.scaleWidth && d->scale.scaleHeight; }

// Without layers and sprites the screen bitmap already is the picture. Otherwise the whole shown
// area is drawn anew into the compose bitmap on each call; the result is null when the display has
// none.
gfx::BitmapHandle* GetComposedBGPicBitmap(DisplayRecord* d, image::BGPicNode* bg) {
    if (!bg || (!HasLayers(bg) && !image::FirstOnScreenSprite(bg))) return d->screenBitmap;
    if (d->composeBitmap && bg->shownWidth > 0 && bg->shownHeight > 0)
        layers::RedrawRect(d, bg, d->composeBitmap, 0, 0, bg->shownWidth, bg->shownHeight,
                           layers::REDRAW_SCREENBACKGROUND);
    return d->composeBitmap;
}

// Scales from the loaded planes, not from the shown ones, so that repeated size changes do not add
// up their losses.
ErrorCode ScaleBGPicToDisplay(DisplayRecord* d, image::BGPicNode* bg, int32_t rebuild) {
    image::PlaneSet scaled;
    if (ErrorCode err = image::ScaleBGPicPlanes(bg->kind, bg->loaded, bg->image, bg->loadedWidth,
                                                bg->loadedHeight, &bg->fill, d->scale.scaleWidth, d->scale.scaleHeight,
                                                d->scale.smoothScale, &scaled))
        return err;
    // The old planes go only after scaling has succeeded; a failure above leaves the picture as it
    // was shown.
    FreeUnsharedPlanes(bg->shown, bg->loaded, bg->own);
    bg->shown = scaled;
    bg->shownWidth = d->scale.scaleWidth;
    bg->shownHeight = d->scale.scaleHeight;
    // The factors are brought up to date before the layers are rescaled at the end.
    SetScaleFactors(d, bg);
    if (rebuild)
        if (ErrorCode err = layers::SetupDisplayWorkBitmaps(d, bg)) return err;
    return layers::RescaleBGPicLayers(d, bg);
}

// Handles three cases: with layer scaling the picture's own shown planes are scaled, with auto
// scaling the caller gets only a scaled mask and alpha, and without scaling the factors return to
// 1. In the first and last case both outputs stay null.
ErrorCode UpdateDisplayScaleForBGPic(DisplayRecord* d, image::BGPicNode* bg,
                                     gfx::BitmapHandle** mask, gfx::BitmapHandle** alpha) {
    *mask = *alpha = nullptr;
    if (IsLayerScaled(d)) {
        // Planes that already have the wanted size are kept, but the factors are still set, as
        // they belong to the display and not to the picture.
        if (bg->shownWidth == d->scale.scaleWidth && bg->shownHeight == d->scale.scaleHeight) {
            SetScaleFactors(d, bg);
            return ERR_NONE;
        }
        return ScaleBGPicToDisplay(d, bg, 0);
    }
    if (d->scale.autoScale && d->scale.scaleWidth && d->scale.scaleHeight) {
        SetScaleFactors(d, bg);
        // Without a mask or alpha channel there is nothing to hand out, which saves the scaling.
        if (!bg->loaded.mask && !bg->loaded.alpha) return ERR_NONE;
        gfx::BitmapHandle* bitmap = nullptr;
        if (ErrorCode err = gfx::ScaleImage({.bitmap = bg->loaded.bitmap, .mask = bg->loaded.mask,
                                             .alpha = bg->loaded.alpha, .width = bg->loadedWidth,
                                             .height = bg->loadedHeight, .newWidth = d->scale.scaleWidth,
                                             .newHeight = d->scale.scaleHeight, .smooth = uint32_t(d->scale.smoothScale),
                                             .outBitmap = &bitmap, .outMask = mask, .outAlpha = alpha}))
            return err;
        // Scaling also yields a colour bitmap, which no one uses here; only the mask and alpha go
        // to the caller.
        gfx::FreeColorBitmap(bitmap);
        return ERR_NONE;
    }
    d->scale.scaleFactorX = d->scale.scaleFactorY = 1.0;
    return ERR_NONE;
}

}  // namespace tb::display
