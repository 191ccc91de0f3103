/*
 * Puts pieces of the new picture on the canvas, a target bitmap or the display, and readies the
 * planes and images that effect steps read. The context decides the path: layer mode draws
 * straight into the canvas, while other runs compose in a work bitmap first and then send the
 * result out in one blit. The crossfade and fade set-ups both build on PrepareKernelFXPlanes,
 * which gets its coverage plane from MakeCoverageAlpha. The layer searches share one overlap test,
 * and the image refresh is driven by each picture's layersChanged flag, which it clears after
 * redrawing.
 */
#include "fx/fx_helpers.h"

#include <algorithm>
#include <cstring>

#include "scene/records/display.h"
#include "scene/present/screen.h"
#include "fx/fx_draw.h"
#include "fx/fx_planes.h"
#include "gfx/bitmap_lock.h"
#include "gfx/blit.h"
#include "gfx/raster/effects.h"
#include "scene/drawing/async_draw.h"
#include "scene/compositor/safe_blt.h"
#include "scene/pictures/bgpic.h"
#include "common/error_codes.h"
#include "scene/compositor/compositor.h"
#include "scene/layers/layer.h"

namespace tb::fx {

namespace {

// An explicitly set output picture takes precedence over the current display's own picture. With
// neither, the result is null and the blit gets no clip region.
const display::ClipRegion* PictureClip() {
    display::DisplayRecord* d = display::CurrentDisplay();
    image::BGPicNode* bg = display::Displays().outputBGPic ? display::Displays().outputBGPic : (d ? d->bgpic : nullptr);
    return bg ? bg->clipRegion : nullptr;
}

// The sums are done in 64 bits so that frames near the int32 limits cannot overflow. Frames that
// merely touch do not overlap: left 0 with width 10 ends at column 9, so a frame starting at 10
// fails the test.
bool Overlap(const layers::LayerFrame* a, const layers::LayerFrame* b) {
    return int64_t{a->left} <= int64_t{b->left} + b->width - 1 && int64_t{b->left} <= int64_t{a->left} + a->width - 1 &&
           int64_t{a->top} <= int64_t{b->top} + b->height - 1 && int64_t{b->top} <= int64_t{a->top} + a->height - 1;
}

void FillPlanePointers(gfx::BitmapHandle* plane, uint8_t** pixels, uint32_t* bpr) {
    *pixels = plane ? reinterpret_cast<uint8_t*>(gfx::QueryBitmapAttr(plane, gfx::kAttrAlphaData)) : nullptr;
    *bpr = plane ? uint32_t(gfx::QueryBitmapAttr(plane, gfx::kAttrAlphaBytesPerRow)) : 0;
}

}  // namespace

void ComposeFXPiece(FXContext* ctx, const FXPieceRequest& req) {
    if (req.w <= 0 || req.h <= 0) return;
    if (ctx->layerMode) {
        uint32_t flags = req.pieceFlags;
        // Quiet and adapter-layer runs still draw into the canvas, but with the no-present flag
        // added to the piece's own flags.
        if (ctx->quiet || ctx->adapterLayers) flags |= BFX_NOPRESENT;
        BlitFXRect({.src = req.newPicture, .sx = req.sx, .sy = req.sy, .dst = ctx->canvasBitmap,
                    .dstMask = ctx->canvasMask, .dstAlpha = ctx->canvasAlpha, .dx = req.dx - ctx->x,
                    .dy = req.dy - ctx->y, .w = req.w, .h = req.h, .srcW = req.srcW, .srcH = req.srcH,
                    .dstW = ctx->width, .dstH = ctx->height, .srcMask = req.shapeMask, .srcAlpha = req.shapeAlpha,
                    .ctx = ctx, .flags = flags});
        return;
    }
    gfx::BitmapHandle* const work = req.work;
    const int32_t sx = req.sx, sy = req.sy;
    if (!work || sx < 0 || sy < 0) return;
    // The piece as far as the work bitmap and the source hold it.
    const int32_t w = std::min({req.w, work->width, req.srcW - sx});
    // Clamping keeps the blits inside both bitmaps: with sx 600, srcW 640, and w and the work
    // width both 64, only 40 columns are drawn. The size of `under` is not part of this, so it
    // must cover the same rectangle as the new picture.
    const int32_t h = std::min({req.h, work->height, req.srcH - sy});
    if (w <= 0 || h <= 0) return;
    // The old picture has to go in first, because the masked and alpha blits below let it show
    // through where the shape is clear.
    if (req.under) gfx::BlitBitmap(req.under, sx, sy, work, 0, 0, w, h);
    // Outside layer mode the mask wins when both shapes are given; the layer branch above passes
    // both on.
    if (req.shapeMask) gfx::BlitBitmapMasked(req.newPicture, sx, sy, work, 0, 0, w, h, req.shapeMask);
    else if (req.shapeAlpha) gfx::BlitBitmapAlpha(req.newPicture, sx, sy, work, 0, 0, w, h, req.shapeAlpha);
    else gfx::BlitBitmap(req.newPicture, sx, sy, work, 0, 0, w, h);
    if (ctx->target) {
        BlitClipped({.src = work, .dst = ctx->target, .dx = req.dx, .dy = req.dy, .w = w, .h = h,
                     .srcW = work->width, .srcH = work->height, .dstW = ctx->outWidth, .dstH = ctx->outHeight});
        return;
    }
    display::SafeBlt({.src = work, .dx = req.dx, .dy = req.dy, .w = w, .h = h, .srcW = work->width,
                  .srcH = work->height, .dstW = ctx->outWidth, .dstH = ctx->outHeight, .flags = ctx->blitFlags,
                  .clipRegion = PictureClip()});
}

void BuildShapeAlpha(const uint8_t* shapeMask, uint32_t maskBytesPerRow, uint8_t* dstAlpha, uint32_t dstBytesPerRow,
                     const uint8_t* srcAlpha, uint32_t srcBytesPerRow, int32_t width, int32_t height, bool invert) {
    if (height < 1 || width < 1 || !shapeMask || !dstAlpha || !srcAlpha) return;
    for (int32_t y = 0; y < height; y++) {
        const uint8_t* m = shapeMask + size_t(y) * maskBytesPerRow;
        const uint8_t* s = srcAlpha + size_t(y) * srcBytesPerRow;
        uint8_t* d = dstAlpha + size_t(y) * dstBytesPerRow;
        for (int32_t x = 0; x < width; x++) {
            // The leftmost pixel is the top bit of its byte: x = 10 reads byte 1 and shifts by 5.
            const bool set = (m[x >> 3] >> (7 - (x & 7))) & 1;
            // Comparing with `invert` flips the choice without a second loop: a set bit keeps the
            // source alpha when invert is false and gives 0 when it is true.
            d[x] = (set != invert) ? s[x] : 0;
        }
    }
}

gfx::BitmapHandle* MakeCoverageAlpha(gfx::BitmapHandle* mask, gfx::BitmapHandle* alpha, int32_t width,
                                     int32_t height) {
    gfx::BitmapHandle* plane = gfx::AllocAlphaChannel(width, height, false, nullptr, 0);
    if (!plane) return nullptr;
    FillAlphaFromSource(plane, mask, alpha, width, height);
    return plane;
}

// Clears *out first, so a coverage plane still held there must be released before the call or its
// handle is lost. A missing canvas alpha is no error: its pointer stays null and its row length 0,
// which callers have to check.
ErrorCode PrepareKernelFXPlanes(FXContext* ctx, KernelFXPlanes* out) {
    *out = KernelFXPlanes{};
    out->coverage = MakeCoverageAlpha(ctx->newMask, ctx->newAlpha, ctx->width, ctx->height);
    if (!out->coverage) return ERR_MEM;
    FillPlanePointers(out->coverage, &out->coveragePixels, &out->coverageBytesPerRow);
    FillPlanePointers(ctx->canvasAlpha, &out->canvasAlphaPixels, &out->canvasAlphaBytesPerRow);
    return ERR_NONE;
}

// The blit comes before the allocation, so after ERR_MEM the canvas already holds the new picture.
ErrorCode PrepareCrossfadeLayer(FXContext* ctx, KernelFXPlanes* out) {
    gfx::BlitBitmap(ctx->newImage, 0, 0, ctx->canvasBitmap, 0, 0, ctx->width, ctx->height);
    return PrepareKernelFXPlanes(ctx, out);
}

ErrorCode PrepareFadeLayer(FXContext* ctx, int32_t fill, KernelFXPlanes* out) {
    if (ErrorCode err = PrepareKernelFXPlanes(ctx, out)) return err;
    if (fill == 0) {
        if (out->canvasAlphaPixels && out->coveragePixels) {
            const int32_t rows = std::min(ctx->height, ctx->canvasAlpha ? ctx->canvasAlpha->height : 0);
            // The two planes may pad their rows differently, so each row copies the shorter
            // length: 128 and 112 bytes per row give 112.
            const size_t bytes = std::min(out->canvasAlphaBytesPerRow, out->coverageBytesPerRow);
            for (int32_t y = 0; y < rows; y++)
                std::memcpy(out->canvasAlphaPixels + size_t(y) * out->canvasAlphaBytesPerRow,
                            out->coveragePixels + size_t(y) * out->coverageBytesPerRow, bytes);
        }
    } else {
        gfx::FillBitmapRect(ctx->canvasBitmap, 0, 0, ctx->width, ctx->height, uint32_t(ctx->parameter));
    }
    return ERR_NONE;
}

// Can be called twice, first with null records to get the count and then with an array of that
// size; the layers must not change in between. The records borrow the frames' bitmaps and own
// nothing.
int32_t CollectLayersBelow(image::BGPicNode* bgpic, layers::tbLayer* layer, LayerBelowRecord* records) {
    if (!bgpic || !layer || !layer->shown) return 0;
    int32_t n = 0;
    for (layers::tbLayer* l = layers::FirstLayer(bgpic); l && l != layer; l = layers::NextLayer(l)) {
        const layers::LayerFrame* f = l->shown;
        if (!f || l->hidden || !Overlap(f, layer->shown)) continue;
        if (records) records[n] = {l, f->left, f->top, f->width, f->height, f->bitmap, f->mask, f->alpha};
        n++;
    }
    return n;
}

int32_t HasAsyncLayerBelow(image::BGPicNode* bgpic, layers::tbLayer* layer) {
    if (!bgpic || !layer || !layer->shown) return 0;
    for (layers::tbLayer* l = layers::FirstLayer(bgpic); l && l != layer; l = layers::NextLayer(l)) {
        // Uses the same visibility rule as CollectLayersBelow, but stops at the first match.
        if (!l->shown || l->hidden || !display::IsAsyncDrawLayer(l)) continue;
        if (Overlap(l->shown, layer->shown)) return 1;
    }
    return 0;
}

// The lock objects release both bitmaps on return, so the pixel pointers left in the record are
// stale afterwards. The kernel is skipped when the pixel sizes differ, and the caller is not told.
void RollFXPixels(gfx::BitmapHandle* src, gfx::BitmapHandle* dst, gfx::RollRecord* rec) {
    const gfx::BitmapLock s(src, gfx::kLockRead);
    const gfx::BitmapLock d(dst, 0);
    if (s.ok() && d.ok()) {
        rec->src = s.pixels();
        rec->dest = d.pixels();
        rec->srcModulo = int32_t(s.rowLength());
        rec->destModulo = int32_t(d.rowLength());
        rec->bytesPerPixel = s.bytesPerPixel();
        if (s.bytesPerPixel() == d.bytesPerPixel()) gfx::RollPixels(rec);
    }
}

uint32_t RefreshFXImages(FXContext* ctx, uint32_t which) {
    uint32_t done = 0;
    display::DisplayRecord* d = display::CurrentDisplay();
    if (!d) return 0;
    image::BGPicNode* out = display::Displays().outputBGPic ? display::Displays().outputBGPic : d->bgpic;
    if ((which & 1) && out && out->layersChanged && ctx->oldImage) {
        const int32_t hidden = ctx->layer ? ctx->layer->hidden : 0;
        // The layer in transition is hidden while the old image is drawn, otherwise it would
        // appear in its own background. Its earlier value is put back rather than 0, since it may
        // have been hidden already.
        if (ctx->layer) ctx->layer->hidden = 1;
        layers::RedrawRect(d, out, ctx->oldImage, 0, 0, ctx->width, ctx->height,
                           layers::REDRAW_NOSPRITES);
        if (ctx->layer) ctx->layer->hidden = hidden;
        // Clearing the flag makes further calls skip this picture until its layers change again.
        out->layersChanged = 0;
        done |= 1;
    }
    if ((which & 2) && ctx->emuBGPic && ctx->emuBGPic->layersChanged && ctx->newImage) {
        // The new image may be the layer's own picture, lent to the run:
        // the rendering goes into a copy the run owns.
        if (!ctx->ownsImage) {
            gfx::BitmapHandle* own = AllocClearedBitmap(ctx->width, ctx->height);
            // On failure the emulated picture keeps its changed flag, so a later call tries again;
            // the result still reports bit 1 if the old image was redrawn.
            if (!own) return done;
            ctx->newImage = own;
            ctx->ownsImage = true;
        }
        layers::RedrawRect(d, ctx->emuBGPic, ctx->newImage, 0, 0, ctx->width, ctx->height,
                           layers::REDRAW_NOSPRITES | layers::REDRAW_OWNSIZE);
        ctx->emuBGPic->layersChanged = 0;
        done |= 2;
    }
    return done;
}

}  // namespace tb::fx
