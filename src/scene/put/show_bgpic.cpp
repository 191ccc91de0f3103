// Showing background pictures: the picture as shown and as composed with its
// layers, the BGPic's shown planes at the display's scale size, showing a
// BGPic on the current display (through the display attribute path), image
// layers, and the two questions asked of a picture's on-screen sprites.
#include <algorithm>
#include <climits>
#include <cstring>

#include "scene/present/display_options.h"
#include "scene/present/screen.h"
#include "gfx/blit.h"
#include "gfx/raster/geometry.h"
#include "scene/records/clip_region.h"
#include "scene/records/output_link.h"
#include "scene/compose/safe_blt.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/brush.h"
#include "scene/put/display_image.h"
#include "scene/pictures/onscreen_sprite.h"
#include "kernel/error_codes.h"
#include "scene/compose/compositor.h"
#include "scene/compose/layer_engine.h"
#include "scene/compose/work_bitmaps.h"
#include "scene/layers/layer.h"
#include "platform/window_backend.h"

namespace tb::display {

namespace {

bool HasLayers(image::BGPicNode* bg) { return layers::FirstLayer(bg) != nullptr; }

// Frees the planes of `set` that neither `a` nor `b` uses.
void FreeUnsharedPlanes(const image::PlaneSet& set, const image::PlaneSet& a, const image::PlaneSet& b) {
    auto shared = [&](const gfx::BitmapHandle* p) {
        return p == a.bitmap || p == a.mask || p == a.alpha || p == b.bitmap || p == b.mask || p == b.alpha;
    };
    if (set.bitmap && !shared(set.bitmap)) gfx::FreeColorBitmap(set.bitmap);
    if (set.mask && !shared(set.mask)) gfx::FreeMask(set.mask);
    if (set.alpha && !shared(set.alpha)) gfx::FreeAlphaChannel(set.alpha);
}

void SetScaleFactors(DisplayRecord* d, const image::BGPicNode* bg) {
    d->scaleFactorX = bg->ownWidth > 0 ? double(d->scaleWidth) / bg->ownWidth : 1.0;
    d->scaleFactorY = bg->ownHeight > 0 ? double(d->scaleHeight) / bg->ownHeight : 1.0;
}

}  // namespace

bool IsLayerScaled(const DisplayRecord* d) { return d && d->layerScale && d->scaleWidth && d->scaleHeight; }

gfx::BitmapHandle* GetComposedBGPicBitmap(DisplayRecord* d, image::BGPicNode* bg) {
    if (!bg || (!HasLayers(bg) && !image::FirstOnScreenSprite(bg))) return d->screenBitmap;
    if (d->composeBitmap && bg->shownWidth > 0 && bg->shownHeight > 0)
        layers::RedrawRect(d, bg, d->composeBitmap, 0, 0, bg->shownWidth, bg->shownHeight,
                           layers::REDRAW_SCREENBACKGROUND);
    return d->composeBitmap;
}

ErrorCode RenderBGPicArea(image::BGPicNode* bg, int32_t x, int32_t y, int32_t w, int32_t h,
                          gfx::BitmapHandle** out, int32_t* allocated) {
    DisplayRecord* d = CurrentDisplay();
    const bool layerScaled = IsLayerScaled(d);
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

ErrorCode ScaleBGPicToDisplay(DisplayRecord* d, image::BGPicNode* bg, int32_t rebuild) {
    image::PlaneSet scaled;
    if (ErrorCode err = image::ScaleBGPicPlanes(bg->kind, bg->loaded, bg->image, bg->loadedWidth,
                                                bg->loadedHeight, &bg->fill, d->scaleWidth, d->scaleHeight,
                                                d->smoothScale, &scaled))
        return err;
    FreeUnsharedPlanes(bg->shown, bg->loaded, bg->own);
    bg->shown = scaled;
    bg->shownWidth = d->scaleWidth;
    bg->shownHeight = d->scaleHeight;
    SetScaleFactors(d, bg);
    if (rebuild)
        if (ErrorCode err = layers::SetupDisplayWorkBitmaps(d, bg)) return err;
    return layers::RescaleBGPicLayers(d, bg);
}

ErrorCode UpdateDisplayScaleForBGPic(DisplayRecord* d, image::BGPicNode* bg,
                                     gfx::BitmapHandle** mask, gfx::BitmapHandle** alpha) {
    *mask = *alpha = nullptr;
    if (IsLayerScaled(d)) {
        if (bg->shownWidth == d->scaleWidth && bg->shownHeight == d->scaleHeight) {
            SetScaleFactors(d, bg);
            return ERR_NONE;
        }
        return ScaleBGPicToDisplay(d, bg, 0);
    }
    if (d->autoScale && d->scaleWidth && d->scaleHeight) {
        SetScaleFactors(d, bg);
        if (!bg->loaded.mask && !bg->loaded.alpha) return ERR_NONE;
        gfx::BitmapHandle* bitmap = nullptr;
        if (ErrorCode err = gfx::ScaleImage({.bitmap = bg->loaded.bitmap, .mask = bg->loaded.mask,
                                             .alpha = bg->loaded.alpha, .width = bg->loadedWidth,
                                             .height = bg->loadedHeight, .newWidth = d->scaleWidth,
                                             .newHeight = d->scaleHeight, .smooth = uint32_t(d->smoothScale),
                                             .outBitmap = &bitmap, .outMask = mask, .outAlpha = alpha}))
            return err;
        gfx::FreeColorBitmap(bitmap);
        return ERR_NONE;
    }
    d->scaleFactorX = d->scaleFactorY = 1.0;
    return ERR_NONE;
}

ErrorCode InsertImageLayer(const ImageLayerRequest& r, layers::tbLayer** out) {
    layers::LayerFrame* frame = layers::NewLayerFrame();
    if (!frame) {
        gfx::FreeColorBitmap(r.bitmap);
        gfx::FreeMask(r.mask);
        gfx::FreeAlphaChannel(r.alpha);
        return ERR_MEM;
    }
    frame->x = r.x;
    frame->y = r.y;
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

int32_t SpritesOverlapRect(const image::BGPicNode* bg, int32_t x, int32_t y, int32_t width, int32_t height) {
    const int64_t x2 = int64_t{x} + width - 1, y2 = int64_t{y} + height - 1;
    for (const image::OnScreenSprite* s = image::FirstOnScreenSprite(bg); s; s = s->next) {
        const int64_t sx2 = int64_t{s->x} + s->width - 1, sy2 = int64_t{s->y} + s->height - 1;
        if (s->x <= x2 && sx2 >= x && s->y <= y2 && sy2 >= y) return 1;
    }
    return 0;
}

void RefreshSpritesUsingClipRegion(const display::ClipRegion* region) {
    DisplayRecord* d = CurrentDisplay();
    if (!d || !d->bgpic || !region) return;
    // The union starts from the widest empty box, so sprites far out on a
    // large picture still count.
    int64_t minX = INT64_MAX, minY = INT64_MAX, maxX = INT64_MIN, maxY = INT64_MIN;
    bool matched = false;
    for (image::OnScreenSprite* s = image::FirstOnScreenSprite(d->bgpic); s; s = s->next) {
        if (s->clipRegion != region) continue;
        s->clipRegion = nullptr;
        matched = true;
        minX = std::min<int64_t>(minX, s->x);
        minY = std::min<int64_t>(minY, s->y);
        maxX = std::max<int64_t>(maxX, int64_t{s->x} + s->width - 1);
        maxY = std::max<int64_t>(maxY, int64_t{s->y} + s->height - 1);
    }
    if (!matched) return;
    const auto clamp = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    layers::RefreshDisplayRect(clamp(minX), clamp(minY), clamp(maxX - minX + 1), clamp(maxY - minY + 1));
}

void InstallBGPicShowServices() {
    layers::GetWorkBitmapServices().pictureResized = [](DisplayRecord* d, int32_t width, int32_t height) {
        const platform::WindowBackend& backend = WindowBackendNow();
        return backend.PictureResized ? backend.PictureResized(d->window, width, height) : ERR_NONE;
    };
    display::GetOutputDisplayLink().refreshSpritesUsingClipRegion = RefreshSpritesUsingClipRegion;
    display::GetSafeBltServices().spriteOverlaps = [](DisplayRecord* d, int32_t x1, int32_t y1, int32_t x2,
                                                  int32_t y2) {
        const image::BGPicNode* pic = Displays().outputBGPic ? Displays().outputBGPic : d->bgpic;
        return SpritesOverlapRect(pic, x1, y1, x2 - x1 + 1, y2 - y1 + 1) != 0;
    };
}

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
        old = gfx::AllocColorBitmap(cur->shownWidth, cur->shownHeight, 0, nullptr);
        if (!old) return ERR_BITMAP;
        layers::RedrawRect(d, cur, d->composeBitmap, 0, 0, cur->shownWidth, cur->shownHeight, 0);
        gfx::BlitBitmap(d->composeBitmap, 0, 0, old, 0, 0, cur->shownWidth, cur->shownHeight);
        if (!IsLayerScaled(d) && (cur->shownWidth != bg->shownWidth || cur->shownHeight != bg->shownHeight)) {
            gfx::BitmapHandle* scaled = nullptr;
            const ErrorCode err = gfx::ScaleImage({.bitmap = old, .width = cur->shownWidth,
                                                   .height = cur->shownHeight, .newWidth = bg->shownWidth,
                                                   .newHeight = bg->shownHeight, .outBitmap = &scaled});
            gfx::FreeColorBitmap(old);
            if (err) return err;
            old = scaled;
        }
    }
    // The picture is shown as SetDisplayAttributes would show a table of
    // {bgpic, x, y}: the same lookups and checks, in the same order.
    auto read = [&](DisplayOptions* o, bool* scaleGiven) -> ErrorCode {
        *scaleGiven = false;
        std::memcpy(o->dragRegionsGiven, o->dragRegions, sizeof o->dragRegions);
        std::memcpy(o->sizeRegionsGiven, o->sizeRegions, sizeof o->sizeRegions);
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
        if (shown->fill.regenerable && o->fillStyle == 3 && !ownTexture) {
            image::BrushNode* brush = nullptr;
            if (ErrorCode err = image::FindBrush(&o->textureBrush, &brush, 0)) return err;
        }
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
    display::UpdateDisplayRect(old, 0, 0, d, 0, 0, old->width, old->height, 1);
    gfx::BitmapHandle* copy = gfx::AllocColorBitmap(d->bgpic->shownWidth, d->bgpic->shownHeight, 0, nullptr);
    if (!copy) {
        gfx::FreeColorBitmap(old);
        return ERR_BITMAP;
    }
    if (shown) gfx::BlitBitmap(shown, 0, 0, copy, 0, 0, d->bgpic->shownWidth, d->bgpic->shownHeight);
    if (r.newOut) *r.newOut = copy;
    else gfx::FreeColorBitmap(copy);
    if (r.oldOut) *r.oldOut = old;
    else gfx::FreeColorBitmap(old);
    return ERR_NONE;
}

}  // namespace tb::display
