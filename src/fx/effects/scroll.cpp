// SCROLL: the new picture, or the shown layer itself, moves in a straight
// line from just outside an edge or corner of the display to its place
// (from its place to outside when a layer is hidden). A layer is moved by
// placing it; a picture drawn directly moves over what the display showed
// before, composed in a work bitmap so each step reaches the display in
// one blit.
#include <algorithm>
#include <cstdlib>

#include "fx/fx_draw.h"
#include "fx/fx_effects.h"
#include "fx/fx_helpers.h"
#include "gfx/blit.h"
#include "kernel/error_codes.h"
#include "scene/compose/layer_order.h"
#include "scene/layers/layer.h"

namespace tb::fx {

namespace {

struct ScrollState {
    int32_t sx = 0, sy = 0, ex = 0, ey = 0;  // start and end (picture coordinates)
    int32_t cx = 0, cy = 0;                  // where the picture or layer is now
    int32_t steps = 1;
    gfx::BitmapHandle* background = nullptr;  // direct drawing: the display before
    gfx::BitmapHandle* work = nullptr;
};

// The start of each member: 0 the area's own coordinate, 1 just before the
// left or top edge, 2 just after the right or bottom edge.
constexpr int32_t kStart[8][2] = {{1, 0}, {2, 0}, {0, 1}, {0, 2}, {2, 1}, {2, 2}, {1, 2}, {1, 1}};

int32_t Outside(int32_t which, int32_t own, int32_t size, int32_t outSize) {
    return which == 0 ? own : which == 1 ? -size : outSize;
}

void MoveLayerTo(FXContext* ctx, ScrollState* s, int32_t x, int32_t y) {
    if (!ctx->layer || (x == s->cx && y == s->cy)) return;
    layers::PlaceLayer(ctx->layer, nullptr, x - s->cx, y - s->cy, 0,
                       layers::PLACE_RELATIVEX | layers::PLACE_RELATIVEY, nullptr);
    s->cx = x;
    s->cy = y;
}

}  // namespace

void CleanupScroll(FXContext* ctx, int32_t) {
    ScrollState* s = FXPriv<ScrollState>(ctx);
    if (!s) return;
    // The layer goes back to its own place (hidden there after hiding).
    if (ctx->layer && !ctx->layerMode) MoveLayerTo(ctx, s, ctx->layerX, ctx->layerY);
    gfx::FreeColorBitmap(s->background);
    gfx::FreeColorBitmap(s->work);
    s->background = s->work = nullptr;
}

ErrorCode StepScroll(FXContext* ctx, int32_t* done) {
    const int32_t W = ctx->width, H = ctx->height;
    ScrollState* s = FXPriv<ScrollState>(ctx);
    const bool movesLayer = ctx->layer && !ctx->layerMode;
    if (ctx->phase == 0) {
        switch (ctx->speed) {
            case kNormalSpeed: ctx->speed = 10; break;
            case kFastSpeed: ctx->speed = 15; break;
            case kSlowSpeed: ctx->speed = 5; break;
            default:
                if (ctx->speed < 1) return ERR_WRONGUSAGE;
                break;
        }
        if (ErrorCode err = AllocFXPriv(ctx, &s)) return err;
        if (ctx->parameter == -1 || ctx->parameter == -2) ctx->parameter = 0;
        const int32_t* st = kStart[std::clamp(ctx->effect - FX_SCROLLLEFT, 0, 7)];
        // In a layer canvas the picture moves within the canvas.
        const int32_t ox = ctx->layerMode ? 0 : ctx->x, oy = ctx->layerMode ? 0 : ctx->y;
        const int32_t outW = ctx->layerMode ? W : ctx->outWidth, outH = ctx->layerMode ? H : ctx->outHeight;
        int32_t sx = Outside(st[0], ox, W, outW), sy = Outside(st[1], oy, H, outH);
        int32_t ex = ox, ey = oy;
        if (ctx->hide) {
            std::swap(sx, ex);
            std::swap(sy, ey);
        }
        s->sx = sx;
        s->sy = sy;
        s->ex = ex;
        s->ey = ey;
        const int64_t dist = std::max(std::llabs(int64_t{ex} - sx), std::llabs(int64_t{ey} - sy));
        s->steps = int32_t(std::clamp<int64_t>((dist + ctx->speed - 1) / ctx->speed, 1, INT32_MAX));
        ctx->total = s->steps;
        if (movesLayer) {
            s->cx = ctx->layerX;
            s->cy = ctx->layerY;
            MoveLayerTo(ctx, s, sx, sy);
            ctx->layer->hidden = 0;
        } else if (!ctx->layerMode) {
            s->background = AllocClearedBitmap(ctx->outWidth, ctx->outHeight);
            s->work = AllocClearedBitmap(ctx->outWidth, ctx->outHeight);
            if (!s->background || !s->work) return ERR_BITMAP;
            if (ctx->oldScreen)
                gfx::BlitBitmap(ctx->oldScreen, 0, 0, s->background, 0, 0, ctx->outWidth, ctx->outHeight);
            else
                GrabDisplayRect(ctx, s->background, 0, 0, ctx->outWidth, ctx->outHeight);
            s->cx = sx;
            s->cy = sy;
        }
        return ERR_NONE;
    }
    if (ctx->phase == 2) return ERR_NONE;
    if (ctx->bgpicEmu) RefreshFXImages(ctx, 2);
    const int64_t k = std::min<int64_t>(int64_t{ctx->current} + 1, s->steps);
    const int32_t x = int32_t(s->sx + (int64_t{s->ex} - s->sx) * k / s->steps);
    const int32_t y = int32_t(s->sy + (int64_t{s->ey} - s->sy) * k / s->steps);
    const bool last = k >= s->steps;
    if (movesLayer) {
        MoveLayerTo(ctx, s, x, y);
    } else if (ctx->layerMode) {
        DrawFXRect(ctx, {.imgW = W, .imgH = H, .w = W, .h = H, .flags = BFX_ERASE | BFX_NOPRESENT});
        DrawFXRect(ctx, {.image = ctx->newImage, .imgW = W, .imgH = H, .dx = x, .dy = y, .w = W, .h = H,
                         .mask = ctx->newMask, .alpha = ctx->newAlpha, .flags = BFX_NOPRESENT});
    } else if (s->work && s->background) {
        // The rectangle the picture left and the one it covers now.
        const int32_t x0 = std::max(0, std::min(s->cx, x)), y0 = std::max(0, std::min(s->cy, y));
        const int32_t x1 = std::min(ctx->outWidth, std::max(s->cx, x) + W);
        const int32_t y1 = std::min(ctx->outHeight, std::max(s->cy, y) + H);
        if (x1 > x0 && y1 > y0) {
            gfx::BlitBitmap(s->background, x0, y0, s->work, x0, y0, x1 - x0, y1 - y0);
            int32_t sx = 0, sy = 0, dx = x, dy = y, w = W, h = H;
            if (dx < 0) { sx = -dx; w += dx; dx = 0; }
            if (dy < 0) { sy = -dy; h += dy; dy = 0; }
            w = std::min(w, ctx->outWidth - dx);
            h = std::min(h, ctx->outHeight - dy);
            if (w > 0 && h > 0) {
                if (ctx->newMask) gfx::BlitBitmapMasked(ctx->newImage, sx, sy, s->work, dx, dy, w, h, ctx->newMask);
                else if (ctx->newAlpha) gfx::BlitBitmapAlpha(ctx->newImage, sx, sy, s->work, dx, dy, w, h, ctx->newAlpha);
                else gfx::BlitBitmap(ctx->newImage, sx, sy, s->work, dx, dy, w, h);
            }
            DrawFXAtPicture(ctx, s->work, ctx->outWidth, ctx->outHeight, x0, y0, x0, y0, x1 - x0, y1 - y0);
        }
        s->cx = x;
        s->cy = y;
    }
    EndFXStep(ctx);
    if (last && done) *done = 1;
    return ERR_NONE;
}

}  // namespace tb::fx
