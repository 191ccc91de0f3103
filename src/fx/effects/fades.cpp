// CROSSFADE, FADE and BLEND: the whole area changes at once by levels.
// CROSSFADE mixes the old picture into the new one with a falling weight;
// FADE fades the old picture into a colour and the new one out of it;
// BLEND tints the new picture towards the colour and back. In layer mode
// they scale the canvas coverage or tint the canvas picture. Each keeps its
// level in `fadeLevel` for the layer's decoration.
#include <algorithm>
#include <cstdlib>

#include "common/error_codes.h"
#include "fx/fx_draw.h"
#include "fx/fx_effects.h"
#include "fx/fx_helpers.h"
#include "fx/fx_planes.h"
#include "gfx/blit.h"
#include "gfx/raster/geometry.h"

namespace tb::fx {

namespace {

struct FadeState {
    gfx::BitmapHandle* mix = nullptr;   // crossfade: the mix; fade: the frame
    gfx::BitmapHandle* tint = nullptr;  // fade and blend
    KernelFXPlanes planes;               // layer mode: the coverage
};

void FreePlanes(FadeState* s) {
    gfx::FreeAlphaChannel(s->planes.coverage);
    s->planes = KernelFXPlanes{};
}

// The new picture over the old one through its own transparency: what the
// area shows when the effect is over.
// The new picture covers the whole area by itself: nothing of the old one
// shows through it.
bool NewCoversArea(const FXContext* ctx) {
    return !ctx->newMask && !ctx->newAlpha && ctx->newImage && ctx->newImage->width >= ctx->width &&
           ctx->newImage->height >= ctx->height;
}

void ComposeTarget(FXContext* ctx, gfx::BitmapHandle* dst) {
    const int32_t W = ctx->width, H = ctx->height;
    if (ctx->oldImage && !NewCoversArea(ctx)) gfx::BlitBitmap(ctx->oldImage, 0, 0, dst, 0, 0, W, H);
    if (ctx->newMask) gfx::BlitBitmapMasked(ctx->newImage, 0, 0, dst, 0, 0, W, H, ctx->newMask);
    else if (ctx->newAlpha) gfx::BlitBitmapAlpha(ctx->newImage, 0, 0, dst, 0, 0, W, H, ctx->newAlpha);
    else gfx::BlitBitmap(ctx->newImage, 0, 0, dst, 0, 0, W, H);
}

uint32_t Opaque(uint32_t rgb) { return rgb | 0xFF000000u; }

}  // namespace

void CleanupFade(FXContext* ctx, int32_t) {
    FadeState* s = FXPriv<FadeState>(ctx);
    if (!s) return;
    gfx::FreeColorBitmap(s->mix);
    gfx::FreeColorBitmap(s->tint);
    s->mix = s->tint = nullptr;
    FreePlanes(s);
}

ErrorCode StepCrossfade(FXContext* ctx, int32_t* done) {
    const int32_t W = ctx->width, H = ctx->height;
    FadeState* s = FXPriv<FadeState>(ctx);
    if (ctx->phase == 0) {
        if (ErrorCode err = AllocFXPriv(ctx, &s)) return err;
        ctx->speed = ctx->speed < 1 ? 10 : std::min(ctx->speed, 120);
        if (ctx->layerMode) {
            if (ErrorCode err = PrepareCrossfadeLayer(ctx, &s->planes)) return err;
        } else {
            s->mix = AllocClearedBitmap(W, H);
            if (!s->mix) return ERR_BITMAP;
        }
        ctx->total = GetFXSteps(255, ctx->speed, 1);
        return ERR_NONE;
    }
    const bool seek = ctx->phase == 2;
    if (!seek) BeginFXStep(ctx);
    int64_t level = (seek ? int64_t{ctx->current} : int64_t{ctx->current} + 1) * ctx->speed;
    bool last = false;
    if (level >= 255) {
        level = 255;
        last = true;
    }
    ctx->fadeLevel = ctx->hide ? 255 - int32_t(level) : int32_t(level);
    if (ctx->layerMode) {
        if (seek) {
            FreePlanes(s);
            if (ErrorCode err = PrepareCrossfadeLayer(ctx, &s->planes)) return err;
        }
        gfx::MultiplyAlphaPlane(s->planes.coverage, ctx->canvasAlpha, H, uint32_t(ctx->fadeLevel));
    } else if (s->mix) {
        ComposeTarget(ctx, s->mix);
        if (level < 255 && ctx->oldImage)
            if (ErrorCode err = gfx::MixBitmaps({.destination = s->mix, .source = ctx->oldImage, .width = W, .height = H,
                                           .level = 255 - int32_t(level)}))
                return err;
        DrawFXRect(ctx, {.image = s->mix, .imgW = W, .imgH = H, .w = W, .h = H, .flags = BFX_NOPRESENT});
    }
    if (seek) return ERR_NONE;
    EndFXStep(ctx);
    if (last && done) *done = 1;
    return ERR_NONE;
}

ErrorCode StepFadeBlend(FXContext* ctx, int32_t* done) {
    const int32_t W = ctx->width, H = ctx->height;
    const bool fade = ctx->effect == 116;
    FadeState* s = FXPriv<FadeState>(ctx);
    // Fill 1 (the canvas in the plain colour) while a FADE shows its layer.
    const int32_t fill = fade && !ctx->hide ? 1 : 0;
    if (ctx->phase == 0) {
        if (ErrorCode err = AllocFXPriv(ctx, &s)) return err;
        ctx->speed = ctx->speed < 1 ? 10 : std::min(ctx->speed, 255);
        if (ctx->parameter == kRandomParameter) ctx->parameter = std::rand() % 16777216;
        if (ctx->layerMode) {
            if (ErrorCode err = PrepareFadeLayer(ctx, fill, &s->planes)) return err;
        } else {
            s->mix = AllocClearedBitmap(W, H);
            s->tint = AllocClearedBitmap(W, H);
            if (!s->mix || !s->tint) return ERR_BITMAP;
        }
        ctx->total = GetFXSteps(511 - ctx->speed, ctx->speed, 0);
        return ERR_NONE;
    }
    const uint32_t colour = Opaque(uint32_t(ctx->parameter));
    const bool seek = ctx->phase == 2;
    if (!seek) BeginFXStep(ctx);
    int64_t level = (seek ? int64_t{ctx->current} : int64_t{ctx->current} + 1) * ctx->speed;
    bool last = false;
    int32_t u = 0;
    if (level >= 511) {
        level = 511;
        last = true;
    } else {
        u = level <= 255 ? int32_t(level) : 255 - int32_t(level % 256);
    }
    // FADE shows the old picture until the level passes 255.
    gfx::BitmapHandle* source = (fade && level <= 255) ? ctx->oldImage : ctx->newImage;
    if (ctx->layerMode) {
        const bool scaleCoverage = (fade && !ctx->hide && level < 256) || (ctx->hide && level > 256);
        if (seek) {
            FreePlanes(s);
            if (ErrorCode err = PrepareFadeLayer(ctx, scaleCoverage ? fill : 0, &s->planes)) return err;
            if (scaleCoverage && ctx->hide) {
                // Hiding past the middle: the picture is in the plain colour.
                gfx::BlitBitmap(ctx->newImage, 0, 0, ctx->canvasBitmap, 0, 0, W, H);
                (void)gfx::FillRectBlended(ctx->canvasBitmap, 0, 0, W, H, colour, 255);  // the canvas is ours, unlocked
            }
        }
        if (scaleCoverage) {
            gfx::MultiplyAlphaPlane(s->planes.coverage, ctx->canvasAlpha, H, uint32_t(u));
            ctx->fadeLevel = u;
        } else {
            // A showing FADE scaled the coverage in its first half; the last
            // level there may stop short of 255 (252 with steps of 4), so
            // the coverage is made whole again.
            if (fade && !ctx->hide && s->planes.coverage && ctx->canvasAlpha)
                CopyAlphaRect(s->planes.coverage, 0, 0, ctx->canvasAlpha, 0, 0, W, H, false);
            gfx::BlitBitmap(ctx->newImage, 0, 0, ctx->canvasBitmap, 0, 0, W, H);
            // The canvas and the tint are the effect's own bitmaps: they lock.
            if (u > 0) (void)gfx::FillRectBlended(ctx->canvasBitmap, 0, 0, W, H, colour, uint32_t(u));
            ctx->fadeLevel = 255;
        }
    } else if (s->mix && s->tint && source) {
        gfx::BlitBitmap(source, 0, 0, s->tint, 0, 0, W, H);
        if (u > 0) (void)gfx::FillRectBlended(s->tint, 0, 0, W, H, colour, uint32_t(u));
        if (NewCoversArea(ctx)) {
            // The frame is the tinted picture itself.
            DrawFXRect(ctx, {.image = s->tint, .imgW = W, .imgH = H, .w = W, .h = H, .flags = BFX_NOPRESENT});
            if (seek) return ERR_NONE;
            EndFXStep(ctx);
            if (last && done) *done = 1;
            return ERR_NONE;
        }
        if (ctx->oldImage) gfx::BlitBitmap(ctx->oldImage, 0, 0, s->mix, 0, 0, W, H);
        if (ctx->newMask) gfx::BlitBitmapMasked(s->tint, 0, 0, s->mix, 0, 0, W, H, ctx->newMask);
        else if (ctx->newAlpha) gfx::BlitBitmapAlpha(s->tint, 0, 0, s->mix, 0, 0, W, H, ctx->newAlpha);
        else gfx::BlitBitmap(s->tint, 0, 0, s->mix, 0, 0, W, H);
        DrawFXRect(ctx, {.image = s->mix, .imgW = W, .imgH = H, .w = W, .h = H, .flags = BFX_NOPRESENT});
    }
    if (seek) return ERR_NONE;
    EndFXStep(ctx);
    if (last && done) *done = 1;
    return ERR_NONE;
}

}  // namespace tb::fx
