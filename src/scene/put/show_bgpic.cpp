// Showing background pictures: the picture as shown and as composed with its
// layers, the BGPic's shown planes at the display's scale size, showing a
// BGPic on the current display (through the display attribute path), image
// layers, and the two questions asked of a picture's on-screen sprites.
#include <algorithm>
#include <climits>
#include <cstring>

#include "scene/present/display_options.h"
#include "scene/layers/shown_objects.h"
#include "scene/present/screen.h"
#include "gfx/blit.h"
#include "gfx/raster/geometry.h"
#include "scene/drawing/clip_region.h"
#include "scene/target/output_target.h"
#include "scene/compositor/safe_blt.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/brush.h"
#include "scene/put/display_image.h"
#include "scene/pictures/onscreen_sprite.h"
#include "common/error_codes.h"
#include "scene/compositor/compositor.h"
#include "scene/layering/layer_engine.h"
#include "scene/target/work_bitmaps.h"
#include "scene/layers/layer.h"
#include "platform/window_backend.h"

namespace tb::display {

// Redraws one area of a picture with its layers and hands out the bitmap it was drawn into. When
// allocated is 1 the caller owns that bitmap and must free it; when it is 0 the bitmap is the
// display's own and must be left alone.
ErrorCode RenderBGPicArea(image::BGPicNode* bg, int32_t x, int32_t y, int32_t w, int32_t h,
                          gfx::BitmapHandle** out, int32_t* allocated) {
    DisplayRecord* d = CurrentDisplay();
    const bool layerScaled = IsLayerScaled(d);
    // The display's compose bitmap serves only for the picture it shows now and without layer
    // scaling. Otherwise a new bitmap of the picture's own size is used, and with layer scaling
    // REDRAW_OWNSIZE makes the redraw match it.
    if (d && bg == d->bgpic && !layerScaled && d->composeBitmap) {
        *out = d->composeBitmap;
        *allocated = 0;
    } else {
        *out = gfx::AllocColorBitmap(bg->ownWidth, bg->ownHeight, 0, nullptr);
        if (!*out) return ERR_BITMAP;
        *allocated = 1;
    }
    layers::RedrawRect(d, bg, *out, x, y, w, h, layerScaled ? uint32_t(layers::REDRAW_OWNSIZE) : 0u);
    return ERR_NONE;
}

ErrorCode InsertImageLayer(const ImageLayerRequest& r, layers::tbLayer** out) {
    layers::LayerFrame* frame = layers::NewLayerFrame();
    // The planes belong to this function from the call on, so without a frame they are freed here
    // and the caller must not free them again.
    if (!frame) {
        gfx::FreeColorBitmap(r.bitmap);
        gfx::FreeMask(r.mask);
        gfx::FreeAlphaChannel(r.alpha);
        return ERR_MEM;
    }
    frame->x = r.x;
    frame->y = r.y;
    // The frame keeps the unscaled source size, separate from the transform passed to AddLayer.
    frame->srcWidth = r.width;
    frame->srcHeight = r.height;
    frame->srcX = r.sourceX;
    frame->srcY = r.sourceY;
    return layers::AddLayer({.type = r.type, .id = r.id, .x = r.x, .y = r.y, .w = r.width, .h = r.height,
                             .transform = r.transform, .style = r.style, .bitmap = r.bitmap, .mask = r.mask,
                             .alpha = r.alpha, .frame = frame, .insertPosition = r.insertPosition,
                             .flags = r.flags},
                            out);
}

// Shows a picture on the current display. For a transition it also takes a snapshot of the old
// picture before the change and a copy of the new one after it.
ErrorCode ShowBGPic(const ShowBGPicRequest& r) {
    const ObjectID* id = &r.id;
    const int32_t x = r.x, y = r.y, forTransition = r.forTransition ? 1 : 0;
    image::BGPicNode* bg = nullptr;
    if (ErrorCode err = image::FindBGPic(id, &bg, 0)) return err;
    DisplayRecord* d = CurrentDisplay();
    if (!d) return ERR_FINDDISPLAY;
    gfx::BitmapHandle* old = nullptr;
    if (forTransition) {
        image::BGPicNode* cur = d->bgpic;
        if (!cur || !d->composeBitmap) return ERR_BITMAP;
        // The old picture needs a bitmap of its own, because the compose bitmap will not keep it
        // once the new picture is shown.
        old = gfx::AllocColorBitmap(cur->shownWidth, cur->shownHeight, 0, nullptr);
        if (!old) return ERR_BITMAP;
        // Brings the compose bitmap up to date first, so the snapshot holds the current layers.
        layers::RedrawRect(d, cur, d->composeBitmap, 0, 0, cur->shownWidth, cur->shownHeight, 0);
        gfx::BlitBitmap(d->composeBitmap, 0, 0, old, 0, 0, cur->shownWidth, cur->shownHeight);
        // The snapshot is brought to the new picture's size: going from 640 by 480 to 800 by 600,
        // it becomes 800 by 600. With layer scaling it keeps its size.
        if (!IsLayerScaled(d) && (cur->shownWidth != bg->shownWidth || cur->shownHeight != bg->shownHeight)) {
            gfx::BitmapHandle* scaled = nullptr;
            const ErrorCode err = gfx::ScaleImage({.bitmap = old, .width = cur->shownWidth,
                                                   .height = cur->shownHeight, .newWidth = bg->shownWidth,
                                                   .newHeight = bg->shownHeight, .outBitmap = &scaled});
            // Freed before the error test, since the scaled image is a separate bitmap and the
            // unscaled one is of no use either way.
            gfx::FreeColorBitmap(old);
            if (err) return err;
            old = scaled;
        }
    }
    // The picture is shown as SetDisplayAttributes would show a table of
    // {bgpic, x, y}: the same lookups and checks, in the same order.
    auto read = [&](DisplayOptions* o, bool* scaleGiven) -> ErrorCode {
        *scaleGiven = false;
        // This request brings no regions, so the given ones start out equal to those already in
        // the options.
        std::memcpy(o->dragRegionsGiven, o->dragRegions, sizeof o->dragRegions);
        std::memcpy(o->sizeRegionsGiven, o->sizeRegions, sizeof o->sizeRegions);
        // Leaving xGiven unset is what tells the later steps that the script named no position; x
        // and y can be kept independently.
        if (x != kKeepPosition) {
            o->x = x;
            o->xGiven = true;
        }
        if (y != kKeepPosition) {
            o->y = y;
            o->yGiven = true;
        }
        image::BGPicNode* shown = nullptr;
        if (ErrorCode err = image::FindBGPic(id, &shown, 0)) return err;
        if (ErrorCode err = TakeBGPicOptions(o, shown, d)) return err;
        // A picture that tiles its own copy of a texture needs the brush no
        // longer; else its brush must still be there.
        const bool ownTexture = shown->fill.style == image::FILL_TEXTURE && shown->fill.textureBitmap;
        // The brush itself is not used here; the lookup only makes a missing one fail before
        // anything is shown.
        if (shown->fill.regenerable && o->fillStyle == 3 && !ownTexture) {
            image::BrushNode* brush = nullptr;
            if (ErrorCode err = image::FindBrush(&o->textureBrush, &brush, 0)) return err;
        }
        // Comes after TakeBGPicOptions, which can set the size from the picture, and before
        // FinishDisplayOptions works with it.
        if (o->width < 1 || o->height < 1) return ERR_WRONGUSAGE;
        return FinishDisplayOptions(o, d);
    };
    const ErrorCode err = ApplyDisplayAttributes(d, read, forTransition);
    if (err) {
        gfx::FreeColorBitmap(old);
        return err;
    }
    if (!forTransition) return ERR_NONE;
    gfx::BitmapHandle* shown = GetComposedBGPicBitmap(d, d->bgpic);
    // d->bgpic is the new picture by now, but the old one is drawn on the display, so the
    // transition starts from what the user saw before.
    display::UpdateDisplayRect(old, 0, 0, d, 0, 0, old->width, old->height, 1);
    // The composed bitmap stays with the display, so the caller gets a copy that it can own.
    gfx::BitmapHandle* copy = gfx::AllocColorBitmap(d->bgpic->shownWidth, d->bgpic->shownHeight, 0, nullptr);
    if (!copy) {
        gfx::FreeColorBitmap(old);
        return ERR_BITMAP;
    }
    if (shown) gfx::BlitBitmap(shown, 0, 0, copy, 0, 0, d->bgpic->shownWidth, d->bgpic->shownHeight);
    // Each bitmap goes to the caller, who must then free it, or is freed here when no place for it
    // was given. The two are decided separately, and on the error returns above neither output is
    // written.
    if (r.newOut) *r.newOut = copy;
    else gfx::FreeColorBitmap(copy);
    if (r.oldOut) *r.oldOut = old;
    else gfx::FreeColorBitmap(old);
    return ERR_NONE;
}

}  // namespace tb::display
