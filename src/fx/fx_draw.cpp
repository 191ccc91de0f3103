/*
 * Draws the pieces of a picture transition step by step and brings them to the display. In layer
 * mode PrepareLayerFX puts a canvas into the layer's shown frame, the drawing calls change the
 * canvas colours and its mask or alpha plane, and presentation recomposes the display from that
 * layer. Otherwise pieces go straight to the context's target bitmap, or to the output when there
 * is no target. A step runs from BeginFXStep through the drawing calls to EndFXStep, which counts
 * it and presents what is still due. RestoreFXLayer must follow a layer run, because until then
 * the layer's frame points at canvas planes that the context owns.
 */
#include "fx/fx_draw.h"

#include <algorithm>
#include <cstring>

#include "scene/records/display.h"
#include "scene/compositor/sprite_areas.h"
#include "scene/present/screen.h"
#include "fx/fx_planes.h"
#include "gfx/blit.h"
#include "gfx/raster/geometry.h"
#include "scene/compositor/safe_blt.h"
#include "gfx/pixel.h"
#include "scene/pictures/bgpic.h"
#include "common/error_codes.h"
#include "scene/compositor/compositor.h"
#include "scene/layering/layer_engine.h"
#include "scene/compositor/layer_image.h"
#include "scene/layering/layer_order.h"
#include "scene/layers/layer.h"
#include "scene/layers/layer_index.h"

namespace tb::fx {

namespace {

// Clips a rectangle against both sizes (destination offsets may be
// negative; negative source offsets are the caller's business).
bool ClipPiece(int32_t* sx, int32_t* sy, int32_t* dx, int32_t* dy, int32_t* w, int32_t* h, int32_t srcW,
               int32_t srcH, int32_t dstW, int32_t dstH) {
    // The sums run in 64 bits so that large offsets and sizes cannot overflow before they are cut.
    // Example: sx 0, dx -10, w 50, srcW 100, dstW 30 gives sx 10, dx 0 and w 40, which the
    // destination then limits to 30.
    int64_t x0 = *sx, y0 = *sy, x1 = *dx, y1 = *dy, ww = *w, hh = *h;
    // A negative source offset moves the destination by the same amount, so pixels stay aligned.
    // The source goes first because this can only raise the destination offset; the destination
    // step below can in turn only raise the source offset, so neither ends up negative.
    if (x0 < 0) { ww += x0; x1 -= x0; x0 = 0; }
    if (y0 < 0) { hh += y0; y1 -= y0; y0 = 0; }
    if (x1 < 0) { ww += x1; x0 -= x1; x1 = 0; }
    if (y1 < 0) { hh += y1; y0 -= y1; y1 = 0; }
    ww = std::min<int64_t>({ww, srcW - x0, dstW - x1});
    hh = std::min<int64_t>({hh, srcH - y0, dstH - y1});
    // On an empty result the caller's values stay as they were; they are written back only when
    // something remains to draw.
    if (ww <= 0 || hh <= 0) return false;
    *sx = int32_t(x0); *sy = int32_t(y0); *dx = int32_t(x1); *dy = int32_t(y1);
    *w = int32_t(ww); *h = int32_t(hh);
    return true;
}

display::DisplayRecord* Display() { return display::CurrentDisplay(); }

// An output picture set for the displays as a whole takes precedence over the current display's
// own picture. The result is null when there is neither, and also when the picture has no clip
// region.
const display::ClipRegion* OutputClipRegion() {
    display::DisplayRecord* d = Display();
    image::BGPicNode* bg = display::Displays().outputBGPic ? display::Displays().outputBGPic : (d ? d->bgpic : nullptr);
    return bg ? bg->clipRegion : nullptr;
}

// A rectangle of a source image (with its transparency) at picture
// coordinates.
struct DirectBlitRequest {
    gfx::BitmapHandle* src = nullptr;
    int32_t srcW = 0, srcH = 0;
    // The mask wins when an alpha plane is set as well; with neither, the rectangle is drawn
    // opaque.
    gfx::BitmapHandle* mask = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
    int32_t sx = 0, sy = 0;
    int32_t dx = 0, dy = 0;
    int32_t w = 0, h = 0;
};

// Draws the rectangle to the direct destination.
void DirectBlit(FXContext* ctx, const DirectBlitRequest& req) {
    gfx::BitmapHandle* const src = req.src;
    // A target bitmap is written by the plain blits, which get a rectangle already cut to both
    // sizes. The display's clip region is not applied on this path.
    if (ctx->target) {
        int32_t sx = req.sx, sy = req.sy, dx = req.dx, dy = req.dy, w = req.w, h = req.h;
        if (!ClipPiece(&sx, &sy, &dx, &dy, &w, &h, req.srcW, req.srcH, ctx->outWidth, ctx->outHeight)) return;
        if (req.mask) gfx::BlitBitmapMasked(src, sx, sy, ctx->target, dx, dy, w, h, req.mask);
        else if (req.alpha) gfx::BlitBitmapAlpha(src, sx, sy, ctx->target, dx, dy, w, h, req.alpha);
        else gfx::BlitBitmap(src, sx, sy, ctx->target, dx, dy, w, h);
        return;
    }
    // SafeBlt gets the uncut rectangle together with both sizes and the clip region of the output
    // picture.
    display::SafeBlt({.src = src, .sx = req.sx, .sy = req.sy, .dx = req.dx, .dy = req.dy, .w = req.w, .h = req.h,
                      .srcW = req.srcW, .srcH = req.srcH, .dstW = ctx->outWidth, .dstH = ctx->outHeight,
                      .flags = ctx->blitFlags, .mask = req.mask, .alpha = req.alpha,
                      .clipRegion = OutputClipRegion()});
}

}  // namespace

// Returns null when the allocation fails. The caller owns the bitmap and frees it with
// FreeColorBitmap.
gfx::BitmapHandle* AllocClearedBitmap(int32_t w, int32_t h) {
    gfx::BitmapHandle* b = gfx::AllocColorBitmap(w, h, 0, nullptr);
    if (b) gfx::FillBitmapRect(b, 0, 0, w, h, 0);
    return b;
}

namespace {

// One per process: transitions of any display take the kept scratch bitmaps in turn.
gfx::BitmapHandle* g_keptScratch[2] = {};

// Only plain software bitmaps are kept, and taken again only in the pixel
// format new bitmaps get now.
bool KeepableScratch(const gfx::BitmapHandle* b) {
    return b && !b->video && b->owner == gfx::StoreOwner::Software && b->store;
}

bool Fits(const gfx::BitmapHandle* b, int32_t w, int32_t h) {
    // The order of the tests matters: the store may be read as an OSBitmap only after
    // KeepableScratch has found a software bitmap with a store. The format is compared on each
    // request, so a bitmap kept from before a format change is not handed out.
    return KeepableScratch(b) && b->width == w && b->height == h &&
           static_cast<const gfx::OSBitmap*>(b->store)->format == gfx::NewBitmapPixelFormat();
}

}  // namespace

// The caller owns the result and hands it back with GiveBackScratchBitmap. The pixels are whatever
// the last user left, so they must be overwritten before use; the result can be null when a new
// allocation fails.
gfx::BitmapHandle* TakeScratchBitmap(int32_t w, int32_t h) {
    for (gfx::BitmapHandle*& kept : g_keptScratch) {
        if (Fits(kept, w, h)) {
            gfx::BitmapHandle* b = kept;
            // The slot is emptied so that a second request of the same size cannot get the bitmap
            // that is already in use.
            kept = nullptr;
            return b;
        }
    }
    // Kept ones of another size would only be replaced: free them now.
    for (gfx::BitmapHandle*& kept : g_keptScratch) {
        gfx::FreeColorBitmap(kept);
        kept = nullptr;
    }
    return gfx::AllocColorBitmap(w, h, 0, nullptr);
}

// Takes ownership: the bitmap lands in the first free slot or is freed, so the caller must not
// touch it afterwards. With both slots full, a third bitmap is freed even if its size would be the
// more useful one.
void GiveBackScratchBitmap(gfx::BitmapHandle* b) {
    if (!b) return;
    if (KeepableScratch(b)) {
        for (gfx::BitmapHandle*& kept : g_keptScratch) {
            if (!kept) {
                kept = b;
                return;
            }
        }
    }
    gfx::FreeColorBitmap(b);
}

// Updates the destination plane, the progress planes, the colours and then the display, in that
// order, so that presentation sees a finished piece. Without a context it is a plain plane and
// colour blit that presents nothing.
void BlitFXRect(const FXBlitRequest& req) {
    if (req.sx < 0 || req.sy < 0) return;
    // The rectangle as clipped against both sizes; the request keeps the
    // unclipped one for the presentation.
    int32_t sx = req.sx, sy = req.sy, dx = req.dx, dy = req.dy, w = req.w, h = req.h;
    if (!ClipPiece(&sx, &sy, &dx, &dy, &w, &h, req.srcW, req.srcH, req.dstW, req.dstH)) return;
    FXContext* const ctx = req.ctx;
    const uint32_t flags = req.flags;
    // The progress planes record which area the run has covered so far. They are kept apart from
    // the canvas planes, which also carry the transparency of the image.
    const bool progress = ctx && !(flags & BFX_NOPROGRESS);
    // Erasing changes only the planes and leaves the colours alone: the piece vanishes because its
    // alpha or mask becomes 0. With BFX_OPAQUE the same path makes the area fully visible instead.
    if (flags & BFX_ERASE) {
        const bool opaque = flags & BFX_OPAQUE;
        if (req.dstAlpha) {
            FillPlaneRect(req.dstAlpha, dx, dy, w, h, opaque ? 255 : 0);
            if (progress && ctx->progressAlpha) FillPlaneRect(ctx->progressAlpha, dx, dy, w, h, opaque ? 255 : 0);
        } else if (req.dstMask) {
            FillMaskBits(req.dstMask, dx, dy, w, h, opaque);
            if (progress && ctx->progressMask)
                FillMaskBits(ctx->progressMask, dx, dy, w, h, opaque);
        }
        if (!ctx) return;
    } else {
        // The source's transparency is converted to whichever plane the destination has. With
        // BFX_ACCUMULATE a mask is ORed into the destination mask, so pixels that are already
        // visible stay visible.
        if (req.srcMask) {
            if (req.dstMask)
                gfx::BlitMaskToMask(req.srcMask, sx, sy, req.dstMask, dx, dy, w, h,
                                    (flags & BFX_ACCUMULATE) ? gfx::MASKOR : gfx::MASKVANILLACOPY, nullptr, 0);
            else if (req.dstAlpha)
                CopyMaskToAlpha(req.srcMask, sx, sy, req.dstAlpha, dx, dy, w, h, flags & BFX_ACCUMULATE);
            // Progress is marked over the full rectangle, including the pixels the source mask
            // leaves transparent, since those have been dealt with too.
            if (progress && ctx->progressMask) FillMaskBits(ctx->progressMask, dx, dy, w, h, true);
            if (progress && ctx->progressAlpha) FillPlaneRect(ctx->progressAlpha, dx, dy, w, h, 255);
        } else if (req.srcAlpha) {
            if (req.dstAlpha) CopyAlphaRect(req.srcAlpha, sx, sy, req.dstAlpha, dx, dy, w, h, flags & BFX_ACCUMULATE);
            else if (req.dstMask)
                gfx::AlphaToMask(req.srcAlpha, sx, sy, req.dstMask, dx, dy, w, h, gfx::MASKVANILLACOPY);
            if (progress && ctx->progressAlpha) FillPlaneRect(ctx->progressAlpha, dx, dy, w, h, 255);
        } else {
            // A source without transparency makes the whole rectangle visible in each plane that
            // exists.
            if (req.dstMask) FillMaskBits(req.dstMask, dx, dy, w, h, true);
            if (req.dstAlpha) FillPlaneRect(req.dstAlpha, dx, dy, w, h, 255);
            if (progress && ctx->progressMask) FillMaskBits(ctx->progressMask, dx, dy, w, h, true);
            if (progress && ctx->progressAlpha) FillPlaneRect(ctx->progressAlpha, dx, dy, w, h, 255);
        }
        // By default the colours are copied in full, as the planes written above decide what
        // shows. BFX_THROUGH copies through the source's mask or alpha instead, so destination
        // colours survive where the source is transparent.
        if (req.src && req.dst) {
            if ((flags & BFX_THROUGH) && req.srcMask)
                gfx::BlitBitmapMasked(req.src, sx, sy, req.dst, dx, dy, w, h, req.srcMask);
            else if ((flags & BFX_THROUGH) && req.srcAlpha)
                gfx::BlitBitmapAlpha(req.src, sx, sy, req.dst, dx, dy, w, h, req.srcAlpha);
            else
                gfx::BlitBitmap(req.src, sx, sy, req.dst, dx, dy, w, h);
        }
        if (!ctx) return;
    }
    if (!(flags & BFX_NOPRESENT) && ctx->layer) {
        // A piece counts as plain only if it is opaque and went into the canvas together with the
        // canvas's own planes. PresentPlainPiece relies on this when it copies canvas pixels out
        // without looking at transparency.
        const bool plain = !(flags & BFX_ERASE) && req.src && !req.srcMask && !req.srcAlpha &&
                           req.dst == ctx->canvasBitmap && req.dstMask == ctx->canvasMask &&
                           req.dstAlpha == ctx->canvasAlpha;
        // The request is in canvas coordinates; adding the position of the effect area turns it
        // into the picture coordinates that presentation works with.
        PresentFXRect(ctx, req.dx + ctx->x, req.dy + ctx->y, req.w, req.h, plain ? flags | BFX_PLAINPIECE : flags);
    }
}

// Copies colours only, with no planes and no presentation. Unlike BlitFXRect it accepts negative
// source offsets: sx -5, dx 10, w 20 becomes sx 0, dx 15, w 15.
void BlitClipped(const ClippedBlitRequest& req) {
    int32_t sx = req.sx, sy = req.sy, dx = req.dx, dy = req.dy, w = req.w, h = req.h;
    if (sx < 0) {
        w += sx;
        if (w < 0) return;
        dx -= sx;
        sx = 0;
    }
    if (sy < 0) {
        h += sy;
        if (h < 0) return;
        dy -= sy;
        sy = 0;
    }
    if (!ClipPiece(&sx, &sy, &dx, &dy, &w, &h, req.srcW, req.srcH, req.dstW, req.dstH)) return;
    gfx::BlitBitmap(req.src, sx, sy, req.dst, dx, dy, w, h);
}

// Brings any kind of source transparency into one alpha plane: a mask is converted, an alpha plane
// is copied, and a source with neither gives 255 throughout. The mask wins if both are given.
void FillAlphaFromSource(gfx::BitmapHandle* dstAlpha, gfx::BitmapHandle* srcMask, gfx::BitmapHandle* srcAlpha,
                         int32_t w, int32_t h) {
    if (!dstAlpha) return;
    if (srcMask) {
        FillPlaneRect(dstAlpha, 0, 0, w, h, 0);
        CopyMaskToAlpha(srcMask, 0, 0, dstAlpha, 0, 0, w, h, false);
    } else if (srcAlpha) {
        CopyAlphaRect(srcAlpha, 0, 0, dstAlpha, 0, 0, w, h, false);
    } else {
        FillWholePlane(dstAlpha, 255);
    }
}

// Computes two edges that start at the middle and move apart by the speed for each step k. The
// half is rounded up for odd sizes: size 101, speed 4, k 3 gives c 51 and the edges 62 and 39. The
// private data must have room for two 32-bit integers.
void SetGatePositions(FXContext* ctx, int32_t size, int32_t k) {
    int32_t c = size / 2;
    if (size % 2) c++;
    auto* words = static_cast<int32_t*>(ctx->priv);
    if (!words) return;
    words[0] = size - c + ctx->speed * k;
    words[1] = c - ctx->speed * k;
}

// In direct mode a layer that is being shown loses its hidden flag with the step. Layer mode and
// hiding runs leave the flag alone here.
void BeginFXStep(FXContext* ctx) {
    if (!ctx->layerMode && ctx->layer && !ctx->hide) ctx->layer->hidden = 0;
}

// The piece is given in coordinates of the effect area. In layer mode these serve for source and
// canvas alike, because both have the size of the area.
void DrawFXPiece(FXContext* ctx, int32_t px, int32_t py, int32_t w, int32_t h) {
    // A piece that starts before the area is cut to it here: the canvas blit
    // refuses negative source offsets as a whole, which would leave the
    // area's first lines uncovered.
    if (px < 0) { w += px; px = 0; }
    if (py < 0) { h += py; py = 0; }
    if (w <= 0 || h <= 0) return;
    if (ctx->layerMode) {
        // A hiding run starts from a full canvas, so each piece is taken away from it rather than
        // drawn.
        uint32_t flags = ctx->hide ? uint32_t(BFX_ERASE) : 0u;
        // In these cases showing every piece singly is suppressed. Unless the run is quiet,
        // EndFXStep then presents the whole area once, which also spares a decorated layer from
        // rebuilding its shadow and border for each piece.
        if (ctx->quiet || ctx->decorated || ctx->adapterLayers) flags |= BFX_NOPRESENT;
        BlitFXRect({.src = ctx->newImage, .sx = px, .sy = py, .dst = ctx->canvasBitmap, .dstMask = ctx->canvasMask,
                    .dstAlpha = ctx->canvasAlpha, .dx = px, .dy = py, .w = w, .h = h, .srcW = ctx->width,
                    .srcH = ctx->height, .dstW = ctx->width, .dstH = ctx->height, .srcMask = ctx->newMask,
                    .srcAlpha = ctx->newAlpha, .ctx = ctx, .flags = flags});
        return;
    }
    DirectBlit(ctx, {.src = ctx->newImage, .srcW = ctx->width, .srcH = ctx->height, .mask = ctx->newMask,
                     .alpha = ctx->newAlpha, .sx = px, .sy = py, .dx = ctx->x + px, .dy = ctx->y + py, .w = w, .h = h});
}

// Draws an image of the area's size shifted by an offset, and what leaves the area is cut off.
// With a width of 100 and ox -30, source columns 30 to 99 land at 0 to 69.
void DrawFXImageAt(FXContext* ctx, gfx::BitmapHandle* image, int32_t ox, int32_t oy) {
    if (!image) return;
    if (ctx->layerMode) {
        int32_t sx = 0, sy = 0, dx = ox, dy = oy, w = ctx->width, h = ctx->height;
        if (!ClipPiece(&sx, &sy, &dx, &dy, &w, &h, ctx->width, ctx->height, ctx->width, ctx->height)) return;
        // No source transparency is passed, so the covered part of the canvas becomes fully
        // visible. The end of the step presents it.
        BlitFXRect({.src = image, .sx = sx, .sy = sy, .dst = ctx->canvasBitmap, .dstMask = ctx->canvasMask,
                    .dstAlpha = ctx->canvasAlpha, .dx = dx, .dy = dy, .w = w, .h = h, .srcW = ctx->width,
                    .srcH = ctx->height, .dstW = ctx->width, .dstH = ctx->height, .ctx = ctx, .flags = BFX_NOPRESENT});
        return;
    }
    int32_t sx = 0, sy = 0, dx = ox, dy = oy, w = ctx->width, h = ctx->height;
    // The cut is made against the effect area before its position is added. DirectBlit clips only
    // against the output and would let a shifted image spill over the area's edge.
    if (!ClipPiece(&sx, &sy, &dx, &dy, &w, &h, ctx->width, ctx->height, ctx->width, ctx->height)) return;
    DirectBlit(ctx, {.src = image, .srcW = ctx->width, .srcH = ctx->height, .sx = sx, .sy = sy, .dx = ctx->x + dx,
                     .dy = ctx->y + dy, .w = w, .h = h});
}

void DrawFXRect(FXContext* ctx, const FXRectRequest& req) {
    // An erase needs no image because it touches only the planes.
    if (!req.image && !(req.flags & BFX_ERASE)) return;
    int32_t sx = req.sx, sy = req.sy, dx = req.dx, dy = req.dy, w = req.w, h = req.h;
    if (!ClipPiece(&sx, &sy, &dx, &dy, &w, &h, req.imgW, req.imgH, ctx->width, ctx->height)) return;
    if (ctx->layerMode) {
        BlitFXRect({.src = req.image, .sx = sx, .sy = sy, .dst = ctx->canvasBitmap, .dstMask = ctx->canvasMask,
                    .dstAlpha = ctx->canvasAlpha, .dx = dx, .dy = dy, .w = w, .h = h, .srcW = req.imgW,
                    .srcH = req.imgH, .dstW = ctx->width, .dstH = ctx->height, .srcMask = req.mask,
                    .srcAlpha = req.alpha, .ctx = ctx, .flags = req.flags});
        return;
    }
    // Direct output has no canvas plane in which a piece could be erased, so nothing is drawn.
    if (req.flags & BFX_ERASE) return;
    DirectBlit(ctx, {.src = req.image, .srcW = req.imgW, .srcH = req.imgH, .mask = req.mask, .alpha = req.alpha,
                     .sx = sx, .sy = sy, .dx = ctx->x + dx, .dy = ctx->y + dy, .w = w, .h = h});
}

// The destination is in picture coordinates, so the area's position is not added and the piece may
// lie outside the effect area. Layer mode has no counterpart, as its canvas covers just the area.
void DrawFXAtPicture(FXContext* ctx, gfx::BitmapHandle* image, int32_t imgW, int32_t imgH, int32_t sx, int32_t sy,
                     int32_t px, int32_t py, int32_t w, int32_t h) {
    if (!image || ctx->layerMode) return;
    if (!ClipPiece(&sx, &sy, &px, &py, &w, &h, imgW, imgH, ctx->outWidth, ctx->outHeight)) return;
    DirectBlit(ctx, {.src = image, .srcW = imgW, .srcH = imgH, .sx = sx, .sy = sy, .dx = px, .dy = py, .w = w, .h = h});
}

ErrorCode DrawFXScaled(FXContext* ctx, gfx::BitmapHandle* image, int32_t sx, int32_t sy, int32_t sw, int32_t sh,
                      int32_t dx, int32_t dy, int32_t dw, int32_t dh, uint32_t flags) {
    // Empty sizes are a normal case for effects that grow from or shrink to nothing, so they
    // succeed without drawing. This test comes before the image check: an empty piece without an
    // image is no error either.
    if (dw < 1 || dh < 1 || sw < 1 || sh < 1) return ERR_NONE;
    if (!image) return ERR_BITMAP;
    // At equal sizes the piece is drawn straight from the image, which saves the temporary bitmap.
    if (sw == dw && sh == dh) {
        DrawFXRect(ctx, {.image = image, .imgW = image->width, .imgH = image->height, .sx = sx, .sy = sy, .dx = dx,
                         .dy = dy, .w = dw, .h = dh, .flags = flags});
        return ERR_NONE;
    }
    gfx::BitmapHandle* scaled = nullptr;
    if (ErrorCode err = gfx::ScaleImage({.bitmap = image, .x = sx, .y = sy, .width = sw, .height = sh, .newWidth = dw,
                                   .newHeight = dh, .outBitmap = &scaled}))
        return err;
    if (!scaled) return ERR_BITMAP;
    // The scaled bitmap holds just the requested section, so its source offset is 0,0 and its size
    // is the new one.
    DrawFXRect(ctx, {.image = scaled, .imgW = dw, .imgH = dh, .dx = dx, .dy = dy, .w = dw, .h = dh, .flags = flags});
    gfx::FreeColorBitmap(scaled);
    return ERR_NONE;
}

void FillFXArea(FXContext* ctx, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
    int32_t sx = 0, sy = 0;
    // The fill has no source, so INT32_MAX stands for a source without limits and only the area
    // cuts the rectangle.
    if (!ClipPiece(&sx, &sy, &x, &y, &w, &h, INT32_MAX, INT32_MAX, ctx->width, ctx->height)) return;
    if (ctx->layerMode) {
        gfx::FillBitmapRect(ctx->canvasBitmap, x, y, w, h, colour);
        // The plane must be opened too, or the new colour would stay invisible wherever the canvas
        // is still transparent.
        if (ctx->canvasAlpha) FillPlaneRect(ctx->canvasAlpha, x, y, w, h, 255);
        else if (ctx->canvasMask) FillMaskBits(ctx->canvasMask, x, y, w, h, true);
        return;
    }
    FillFXRect(ctx, ctx->x + x, ctx->y + y, w, h, colour, BFX_NOPRESENT);
}

void EndFXStep(FXContext* ctx) {
    // Counted first: the presentation fades a decoration by the steps drawn.
    ctx->current++;
    if (ctx->layerMode) {
        // Presents the whole area in one go, including the pieces drawn with BFX_NOPRESENT during
        // the step.
        if (!ctx->quiet) PresentFXRect(ctx, ctx->x, ctx->y, ctx->width, ctx->height, BFX_PRESENTSCALED);
    } else {
        PresentFXStep(ctx);
    }
}

void SetDecorationFade(FXContext* ctx) {
    layers::tbLayer* layer = ctx->layer;
    if (!layer || ctx->noBorderFade) return;
    if (IsFadeKindFX(ctx->effect)) {
        // The stored value is the level plus 1, so it runs from 1 to 256 and is never 0 while a
        // fade is set.
        layer->shadowFade = layer->borderFade = std::clamp(ctx->fadeLevel, 0, 255) + 1;
        return;
    }
    // The shadow follows the canvas by itself; the border is as far in (or
    // out) as the effect.
    const int32_t t =
        ctx->total > 0 ? int32_t(std::clamp(double(ctx->current) / ctx->total * 255.0, 0.0, 255.0)) : 0;
    // Example: step 5 of 20 gives t 63, so the border is stored as 64 when showing and as 193 when
    // hiding. A total of 0 counts as t 0.
    layer->borderFade = (ctx->hide ? 255 - t : t) + 1;
}

namespace {

// A plain layer (opaque, undecorated, unclipped, on the shown picture) that
// no visible layer and no sprite covers in the rectangle shows exactly its
// canvas there once an opaque piece was drawn: the piece goes into the
// composed screen and out from there, without composing the picture below.
// false: the rectangle must be composed.
bool PresentPlainPiece(FXContext* ctx, int32_t x, int32_t y, int32_t w, int32_t h) {
    layers::tbLayer* layer = ctx->layer;
    layers::LayerFrame* f = layer->shown;
    display::DisplayRecord* d = Display();
    // The shortcut copies from the canvas, so the canvas must be what the layer's frame shows at
    // this moment.
    if (!f || !d || !d->bgpic || !d->composeBitmap || f->bitmap != ctx->canvasBitmap || !ctx->canvasBitmap)
        return false;
    // Each of these would make the pixels on the display differ from the canvas pixels, so the
    // rectangle has to be composed.
    if (ctx->decorated || layer->hidden || layer->deferred || layer->transparency != 0 || layer->shadowOn ||
        layer->borderOn || f->clipRegion)
        return false;
    for (const auto& slot : layer->filters)
        if (slot.active) return false;
    image::BGPicNode* bg = d->bgpic;
    // Known to the index in one lookup; else the picture's list is walked.
    bool onPicture = layers::IndexedPictureOf(layer) == bg && layers::IndexedLayerPosition(bg, layer) > 0;
    // The walk runs only if the index did not confirm the layer, and it stops at the first match.
    for (layers::tbLayer* l = layers::FirstLayer(bg); l && !onPicture; l = layers::NextLayer(l)) onPicture = l == layer;
    if (!onPicture) return false;
    // The piece within the layer's frame and the picture: nothing else
    // changed.
    const int64_t x0 = std::max<int64_t>({x, f->left, 0}), y0 = std::max<int64_t>({y, f->top, 0});
    // Cuts the piece to the frame, the shown picture and the composed bitmap. With the frame at
    // left 40, a piece at x 25 of width 50 keeps columns 40 to 74, which are read from canvas
    // column 0.
    const int64_t x1 = std::min<int64_t>({int64_t{x} + w, int64_t{f->left} + std::min(f->width, ctx->width),
                                          bg->shownWidth, d->composeBitmap->width});
    const int64_t y1 = std::min<int64_t>({int64_t{y} + h, int64_t{f->top} + std::min(f->height, ctx->height),
                                          bg->shownHeight, d->composeBitmap->height});
    // Nothing of the piece is visible, so it counts as presented and the caller need not compose.
    if (x1 <= x0 || y1 <= y0) return true;
    const int32_t rx = int32_t(x0), ry = int32_t(y0), rw = int32_t(x1 - x0), rh = int32_t(y1 - y0);
    if (!layers::IsLayerUncovered(bg, layer) || display::SpritesOverlapRect(bg, rx, ry, rw, rh))
        return false;
    // The composed bitmap is updated before it is shown, so later redraws from it contain the
    // piece as well.
    gfx::BlitBitmap(ctx->canvasBitmap, rx - f->left, ry - f->top, d->composeBitmap, rx, ry, rw, rh);
    layers::PresentComposedRect(d, rx, ry, rw, rh);
    return true;
}

}  // namespace

void PresentFXRect(FXContext* ctx, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags) {
    // A run into a target bitmap has no display to refresh, and without a layer there is nothing
    // to compose.
    if (!ctx->layer || ctx->target || w <= 0 || h <= 0) return;
    if ((flags & BFX_PLAINPIECE) && PresentPlainPiece(ctx, x, y, w, h)) return;
    // The fade is set ahead of the recomposition below, which builds the shadow and border with
    // it.
    if (ctx->decorated) SetDecorationFade(ctx);
    display::DisplayRecord* d = Display();
    if (!d || !d->bgpic) return;
    if (ctx->decorated) {
        // Shadows, borders and filters are made from the canvas: the caches
        // of the previous step go, and the whole decorated area is
        // recomposed.
        layers::tbLayer* layer = ctx->layer;
        if (layer->shadowOn) layers::FreeLayerShadowCache(layer);
        if (layer->borderOn) layers::FreeLayerBorderCache(layer);
        if (layer->shown) layers::FreeLayerFrameCache(layer->shown);
        // Replaces the given rectangle with the bounds of the layer including its decoration,
        // since a shadow or border can reach beyond the canvas.
        layers::GetLayerBounds(layer, layer->shown, &x, &y, &w, &h);
    }
    layers::RefreshDisplayRect(x, y, w, h);
}

void PresentFXStep(FXContext* ctx) {
    if (ctx->quiet || ctx->target) return;
    display::DisplayRecord* d = Display();
    if (!d || !d->bgpic) return;
    if (ctx->layerMode) {
        if (ctx->decorated || ctx->adapterLayers)
            PresentFXRect(ctx, ctx->x, ctx->y, ctx->width, ctx->height, BFX_PRESENTSCALED);
        return;
    }
    // With a scaled display, single pieces are not sent out as they are drawn; the whole picture
    // is presented from the screen bitmap once per step.
    if (ctx->scaled && d->screenBitmap)
        // A step that is not shown is made up for by the following ones.
        (void)display::PresentWholePicture(d, d->screenBitmap, d->bgpic->shownWidth, d->bgpic->shownHeight, 0);
    else if (ctx->adapterLayers)
        // The pieces went into the background buffer unpresented (the
        // adapter's real-time layers): the area goes out once per step.
        display::RefreshDisplayRect(ctx->x, ctx->y, d, ctx->x, ctx->y, ctx->width, ctx->height);
}

// The coordinates depend on the mode: relative to the canvas in layer mode, picture coordinates
// otherwise. Only colours are filled here; a caller such as FillFXArea opens the canvas planes
// itself.
void FillFXRect(FXContext* ctx, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour, uint32_t flags) {
    if (ctx->layerMode) {
        gfx::FillBitmapRect(ctx->canvasBitmap, x, y, w, h, colour);
        if (!(flags & BFX_NOPRESENT)) PresentFXRect(ctx, x + ctx->x, y + ctx->y, w, h, 0);
        return;
    }
    if (ctx->target) {
        int32_t sx = 0, sy = 0;
        if (ClipPiece(&sx, &sy, &x, &y, &w, &h, INT32_MAX, INT32_MAX, ctx->outWidth, ctx->outHeight))
            gfx::FillBitmapRect(ctx->target, x, y, w, h, colour);
        return;
    }
    display::DisplayRecord* d = Display();
    if (!d || !d->screenBitmap) return;
    int32_t sx = 0, sy = 0;
    if (!ClipPiece(&sx, &sy, &x, &y, &w, &h, INT32_MAX, INT32_MAX, ctx->outWidth, ctx->outHeight)) return;
    gfx::FillBitmapRect(d->screenBitmap, x, y, w, h, colour);
    // When scaled, the update is left to PresentFXStep, which sends out the whole picture.
    if (!(flags & BFX_NOPRESENT) && !ctx->scaled) display::UpdateDisplayRect(d->screenBitmap, x, y, d, x, y, w, h, 0);
}

// Fetches what the output shows in a rectangle. Parts outside the output leave dst untouched: x
// -10 with width 50 reads 40 columns from 0 and writes them from column 10 of dst.
void GrabDisplayRect(FXContext* ctx, gfx::BitmapHandle* dst, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!dst) return;
    int32_t ox = 0, oy = 0;
    if (x < 0) { ox = -x; w += x; x = 0; }
    if (y < 0) { oy = -y; h += y; y = 0; }
    w = std::min(w, ctx->outWidth - x);
    h = std::min(h, ctx->outHeight - y);
    if (w <= 0 || h <= 0) return;
    if (ctx->target) {
        gfx::BlitBitmap(ctx->target, x, y, dst, ox, oy, w, h);
        return;
    }
    display::DisplayRecord* d = Display();
    if (!d || !d->bgpic) return;
    // The redraw works in picture coordinates, so the temporary bitmap has the full output size
    // even for a small rectangle. If it cannot be allocated, dst stays unchanged.
    gfx::BitmapHandle* work = AllocClearedBitmap(ctx->outWidth, ctx->outHeight);
    if (!work) return;
    layers::RedrawRect(d, d->bgpic, work, x, y, w, h, layers::REDRAW_NOSPRITES);
    gfx::BlitBitmap(work, x, y, dst, ox, oy, w, h);
    gfx::FreeColorBitmap(work);
}

// Each output pointer may be null. The three ownership flags tell the caller which planes are
// fresh copies to be freed; planes with a false flag must be left alone.
ErrorCode GetFXLayerImage(FXContext*, layers::tbLayer* layer, gfx::BitmapHandle** bitmap,
                         gfx::BitmapHandle** mask, gfx::BitmapHandle** alpha, int32_t* w, int32_t* h, bool* ownsBitmap,
                         bool* ownsMask, bool* ownsAlpha) {
    layers::LayerFrame* f = layer->shown;
    if (!f) return ERR_WRONGUSAGE;
    bool hasFilters = false;
    for (const auto& slot : layer->filters) hasFilters |= slot.active != 0;
    layers::LayerImage img;
    if (ErrorCode err = layers::GetLayerImage(layer, f, !hasFilters, true, -1, &img)) return err;
    if (!img.bitmap) return ERR_WRONGUSAGE;
    gfx::BitmapHandle *b = img.bitmap, *m = img.mask, *a = img.alpha;
    int32_t iw = img.width, ih = img.height;
    bool owned = false;
    const bool part = layer->type == layers::LAYER_BRUSHPART || layer->type == layers::LAYER_BGPICPART ||
                      layer->type == layers::LAYER_VIDEO;
    // Such a layer shows a section of a larger image. If the frame has no bitmap of its own and
    // the section is not the full image, the section is copied out, so that effects can count from
    // 0,0.
    if (part && !f->bitmap && (f->srcX || f->srcY || f->srcWidth != iw || f->srcHeight != ih)) {
        gfx::BitmapHandle *nb = nullptr, *nm = nullptr, *na = nullptr;
        // The section is limited to what the image holds: srcX 80 with srcWidth 50 in an image 100
        // wide gives 20 columns.
        const int32_t cw = std::min(f->srcWidth, iw - f->srcX), ch = std::min(f->srcHeight, ih - f->srcY);
        if (cw <= 0 || ch <= 0) return ERR_WRONGUSAGE;
        if (ErrorCode err = gfx::CopyImageRect({.bitmap = b, .mask = m, .alpha = a, .x = f->srcX, .y = f->srcY, .width = cw,
                                          .height = ch, .outBitmap = &nb, .outMask = m ? &nm : nullptr,
                                          .outAlpha = a ? &na : nullptr}))
            return err;
        b = nb;
        m = nm;
        a = na;
        iw = cw;
        ih = ch;
        owned = true;
    }
    if (bitmap) *bitmap = b;
    if (mask) *mask = m;
    if (alpha) *alpha = a;
    if (w) *w = iw;
    if (h) *h = ih;
    if (ownsBitmap) *ownsBitmap = owned;
    if (ownsMask) *ownsMask = owned && m;
    if (ownsAlpha) *ownsAlpha = owned && a;
    return ERR_NONE;
}

// The frame is switched to the canvas last, after the allocations have succeeded. An error return
// therefore leaves the layer's own planes in place, and the canvas planes made so far stay in the
// context, where RestoreFXLayer frees them.
ErrorCode PrepareLayerFX(FXContext* ctx) {
    layers::tbLayer* layer = ctx->layer;
    layers::LayerFrame* f = layer ? layer->shown : nullptr;
    if (f && (layer->type == layers::LAYER_BRUSHPART || layer->type == layers::LAYER_BGPICPART ||
              layer->type == layers::LAYER_VIDEO)) {
        ctx->savedSrcX = f->srcX;
        ctx->savedSrcY = f->srcY;
    }
    ctx->canvasBitmap = AllocClearedBitmap(ctx->width, ctx->height);
    if (!ctx->canvasBitmap) return ERR_BITMAP;
    const bool fade = IsFadeKindFX(ctx->effect);
    // A mask is enough for hard edges. A source with alpha, or a fade, needs 256 levels and gets
    // an alpha plane, while a moving effect without alpha gets no canvas plane at all.
    if (!ctx->newAlpha && !fade) {
        if (!IsMovingFX(ctx->effect)) {
            ctx->canvasMask = gfx::AllocMask(nullptr, ctx->width, ctx->height, true, nullptr, 0);
            if (!ctx->canvasMask) return ERR_ALLOCMASK;
        }
        if (ctx->newMask && ctx->async) {
            ctx->progressMask = gfx::AllocMask(nullptr, ctx->width, ctx->height, true, nullptr, 0);
            if (!ctx->progressMask) return ERR_ALLOCMASK;
        }
    } else {
        ctx->canvasAlpha = gfx::AllocAlphaChannel(ctx->width, ctx->height, true, nullptr, 0);
        if (!ctx->canvasAlpha) return ERR_ALLOCALPHA;
        if (ctx->async) {
            ctx->progressAlpha = gfx::AllocAlphaChannel(ctx->width, ctx->height, true, nullptr, 0);
            if (!ctx->progressAlpha) return ERR_ALLOCALPHA;
        }
        // A hiding fade begins with the complete picture and its transparency on the canvas, to be
        // weakened from there.
        if (fade && ctx->hide) {
            gfx::BlitBitmap(ctx->newImage, 0, 0, ctx->canvasBitmap, 0, 0, ctx->width, ctx->height);
            FillAlphaFromSource(ctx->canvasAlpha, ctx->newMask, ctx->newAlpha, ctx->width, ctx->height);
        }
    }
    // Other hiding effects also begin with the full picture, so that pieces can be erased from it.
    // BlitFXRect marks the progress planes as covered in the same call, and the later erasing
    // clears them again.
    if (ctx->hide && !fade)
        BlitFXRect({.src = ctx->newImage, .dst = ctx->canvasBitmap, .dstMask = ctx->canvasMask,
                    .dstAlpha = ctx->canvasAlpha, .w = ctx->width, .h = ctx->height, .srcW = ctx->width,
                    .srcH = ctx->height, .dstW = ctx->width, .dstH = ctx->height, .srcMask = ctx->newMask,
                    .srcAlpha = ctx->newAlpha, .ctx = ctx, .flags = BFX_NOPRESENT});
    if (f) {
        FXSavedFrame& s = ctx->savedFrame;
        // The frame's planes are only parked here, not copied; the last value marks the record as
        // filled, which RestoreFXLayer checks.
        s = {f->bitmap, f->mask, f->alpha, f->workBitmap, f->workMask, f->workAlpha, f->fxBitmap, f->fxMask,
             f->fxAlpha, f->width, f->height, true};
        f->bitmap = ctx->canvasBitmap;
        f->mask = ctx->canvasMask;
        f->alpha = ctx->canvasAlpha;
        // Cached planes belong to the layer's own picture and would not match the canvas, so the
        // frame starts without any.
        f->workBitmap = f->workMask = f->workAlpha = nullptr;
        f->fxBitmap = f->fxMask = f->fxAlpha = nullptr;
        f->width = ctx->width;
        f->height = ctx->height;
        if (layer->type == layers::LAYER_BRUSHPART || layer->type == layers::LAYER_BGPICPART ||
            layer->type == layers::LAYER_VIDEO) {
            // The canvas holds just the visible section, so the old source offset would point at
            // the wrong place in it.
            f->srcX = 0;
            f->srcY = 0;
        }
    }
    return ERR_NONE;
}

void RestoreFXLayer(FXContext* ctx) {
    layers::tbLayer* layer = ctx->layer;
    layers::LayerFrame* f = layer ? layer->shown : nullptr;
    if (f && ctx->savedFrame.saved) {
        // Planes the layer code cached from the canvas meanwhile go too.
        const FXSavedFrame& s = ctx->savedFrame;
        // Frees a plane only if it was made during the run; one that equals the saved handle still
        // belongs to the frame.
        auto dropIfNew = [](gfx::BitmapHandle*& p, gfx::BitmapHandle* keep, void (*freeFn)(gfx::BitmapHandle*)) {
            if (p && p != keep) freeFn(p);
            p = keep;
        };
        // The canvas handles are overwritten without being freed, because the context owns them
        // and frees them below.
        f->bitmap = s.bitmap;
        f->mask = s.mask;
        f->alpha = s.alpha;
        dropIfNew(f->workBitmap, s.workBitmap, gfx::FreeColorBitmap);
        dropIfNew(f->workMask, s.workMask, gfx::FreeMask);
        dropIfNew(f->workAlpha, s.workAlpha, gfx::FreeAlphaChannel);
        dropIfNew(f->fxBitmap, s.fxBitmap, gfx::FreeColorBitmap);
        dropIfNew(f->fxMask, s.fxMask, gfx::FreeMask);
        dropIfNew(f->fxAlpha, s.fxAlpha, gfx::FreeAlphaChannel);
        f->width = s.width;
        f->height = s.height;
        if (layer->type == layers::LAYER_BRUSHPART || layer->type == layers::LAYER_BGPICPART ||
            layer->type == layers::LAYER_VIDEO) {
            f->srcX = ctx->savedSrcX;
            f->srcY = ctx->savedSrcY;
        }
        // Clearing the record keeps a second call from putting back stale handles.
        ctx->savedFrame = FXSavedFrame{};
        // Shadow and border were made from the canvas; the layer's own
        // picture makes them again.
        if (layer->shadowOn) layers::FreeLayerShadowCache(layer);
        if (layer->borderOn) layers::FreeLayerBorderCache(layer);
    }
    // By now the frame no longer refers to the canvas, so freeing it leaves no dangling handle in
    // the layer.
    gfx::FreeColorBitmap(ctx->canvasBitmap);
    gfx::FreeMask(ctx->canvasMask);
    gfx::FreeAlphaChannel(ctx->canvasAlpha);
    ctx->canvasBitmap = ctx->canvasMask = ctx->canvasAlpha = nullptr;
    // A removal that was put off during the run happens after the layer has its own planes back.
    // It takes precedence over a pending placement, and the context forgets the layer since its
    // node is gone.
    if (layer && ctx->removePending) {
        layers::RemoveLayerNode(layer, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
        ctx->layer = nullptr;
        ctx->removePending = false;
    } else if (layer && ctx->placePending) {
        // The display was resized under the run: the layer is fitted to the
        // new size where it stands, hidden when the run showed it (the
        // command runs again).
        ctx->placePending = false;
        // The layer stays hidden through the first placement and the rebuilding of its frame. Its
        // final state is set afterwards, and the second placement applies that.
        layer->hidden = 1;
        layers::PlaceLayer(layer, nullptr, layers::kKeepPosition, layers::kKeepPosition, 1, 0, nullptr);
        if (layer->original) (void)layers::RebuildLayerDisplayFrame(layer);
        layer->hidden = ctx->kind == FXK_LAYER ? 1 : 0;
        layers::PlaceLayer(layer, nullptr, layers::kKeepPosition, layers::kKeepPosition, 0, 0, nullptr);
    }
}

}  // namespace tb::fx
