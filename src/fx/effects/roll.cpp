// ROLL and WALLPAPER: the new picture unrolls over the old one like a
// carpet. Behind the cylinder the new picture lies flat, on it the still
// rolled-up part shows foreshortened (the page-roll kernel), ahead of it
// the old picture. Hiding a layer rolls the picture up again. Every frame
// follows from the position, so a seek draws any step at once.
#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "common/error_codes.h"
#include "fx/fx_draw.h"
#include "fx/fx_effects.h"
#include "fx/fx_helpers.h"
#include "fx/fx_planes.h"
#include "gfx/bitmap.h"
#include "gfx/blit.h"
#include "gfx/raster/effects.h"

namespace tb::fx {

namespace {

struct RollState {
    gfx::BitmapHandle* roll = nullptr;     // the cylinder lines
    gfx::BitmapHandle* compose = nullptr;  // direct mode: the frame
    gfx::BitmapHandle* mask = nullptr;     // the cylinder's coverage
    gfx::BitmapHandle* alpha = nullptr;
    std::unique_ptr<double[]> angles;
    int32_t n = 20;
};

bool RollsRows(const FXContext* ctx) { return ctx->effect == 84 || ctx->effect == 86; }

// Lines [a, b) along the direction of motion as a rectangle of the area.
struct Lines {
    int32_t x, y, w, h;
};
Lines LineRect(const FXContext* ctx, int32_t a, int32_t b) {
    a = std::max(a, 0);
    if (RollsRows(ctx)) {
        b = std::min(b, ctx->height);
        return {0, a, ctx->width, std::max(b - a, 0)};
    }
    b = std::min(b, ctx->width);
    return {a, 0, std::max(b - a, 0), ctx->height};
}

// Renders the cylinder for position p into the roll bitmap (and its
// coverage); returns the first line and the count of lines drawn.
void RenderCylinder(FXContext* ctx, RollState* s, int32_t p, int32_t* first, int32_t* count) {
    gfx::RollRecord rec;
    rec.angles = s->angles.get();
    rec.width = ctx->width;
    rec.height = ctx->height;
    rec.direction = RollsRows(ctx) ? 0 : 1;
    rec.steps = s->n;
    rec.position = p;
    PlaneLock sm(ctx->newMask), dm(ctx->newMask ? s->mask : nullptr);
    PlaneLock sa(ctx->newMask ? nullptr : ctx->newAlpha), da(ctx->newMask ? nullptr : s->alpha);
    SetRecordPlanes(&rec, sm, dm, sa, da);
    RollFXPixels(ctx->newImage, s->roll, &rec);
    *first = rec.firstLine;
    *count = rec.linesCopied;
}

}  // namespace

void CleanupRoll(FXContext* ctx, int32_t) {
    RollState* s = FXPriv<RollState>(ctx);
    if (!s) return;
    GiveBackScratchBitmap(s->roll);
    GiveBackScratchBitmap(s->compose);
    gfx::FreeMask(s->mask);
    gfx::FreeAlphaChannel(s->alpha);
    s->roll = s->compose = s->mask = s->alpha = nullptr;
    s->angles.reset();
}

ErrorCode StepRoll(FXContext* ctx, int32_t* done) {
    const int32_t W = ctx->width, H = ctx->height;
    const int32_t L = RollsRows(ctx) ? H : W;
    RollState* s = FXPriv<RollState>(ctx);
    if (ctx->phase == 0) {
        if (ErrorCode err = AllocFXPriv(ctx, &s)) return err;
        switch (ctx->speed) {
            case kFastSpeed: ctx->speed = 5; break;
            case kNormalSpeed: ctx->speed = 2; break;
            case kSlowSpeed: ctx->speed = 1; break;
            default: ctx->speed = std::clamp(ctx->speed / 5, 1, 8); break;
        }
        const bool wallpaper = ctx->effect == 86 || ctx->effect == 87;
        s->n = std::max(20, wallpaper ? L / 2 : L / 12);
        // The cylinder lines are written whole before they are drawn, and
        // with an old picture each step copies it over the frame's changing
        // part first: both can be scratch bitmaps, cleared only for a
        // frame without an old picture.
        s->roll = TakeScratchBitmap(W, H);
        if (!s->roll) return ERR_BITMAP;
        if (!ctx->layerMode) {
            s->compose = TakeScratchBitmap(W, H);
            if (!s->compose) return ERR_BITMAP;
            if (!ctx->oldImage) gfx::FillBitmapRect(s->compose, 0, 0, W, H, 0);
        }
        if (ctx->newMask) {
            s->mask = gfx::AllocMask(s->roll, W, H, true, nullptr, 0);
            if (!s->mask) return ERR_ALLOCMASK;
        } else if (ctx->newAlpha) {
            s->alpha = gfx::AllocAlphaChannel(W, H, true, nullptr, 0);
            if (!s->alpha) return ERR_ALLOCALPHA;
        }
        s->angles.reset(new (std::nothrow) double[size_t(s->n)]);
        if (!s->angles) return ERR_MEM;
        for (int32_t i = 0; i < s->n; i++) s->angles[size_t(i)] = std::asin(1.0 - 2.0 * i / s->n) + 1.5707963267948966;
        ctx->total = GetFXSteps(L, ctx->speed, 1);
        return ERR_NONE;
    }
    const bool seek = ctx->phase == 2;
    if (!seek) BeginFXStep(ctx);
    const int64_t k = seek ? int64_t{ctx->current} : int64_t{ctx->current} + 1;
    int64_t p64 = ctx->hide ? L - k * ctx->speed : k * ctx->speed;
    bool last = false;
    if (!ctx->hide && p64 >= L) {
        p64 = L;
        last = true;
    } else if (ctx->hide && p64 < 1) {
        p64 = 0;
        last = true;
    }
    const int32_t p = int32_t(p64);
    const bool covered = ctx->newMask || ctx->newAlpha;
    gfx::BitmapHandle* cmask = ctx->newMask ? s->mask : nullptr;
    gfx::BitmapHandle* calpha = ctx->newMask ? nullptr : s->alpha;
    int32_t first = -100000, count = 0;
    if (!last && p > 0) RenderCylinder(ctx, s, p, &first, &count);
    // The flat part ends where the cylinder begins (or at p without one).
    const int32_t flatEnd = last ? (ctx->hide ? 0 : L) : (count > 0 ? first : p);
    const Lines flat = LineRect(ctx, 0, flatEnd);
    const Lines cyl = LineRect(ctx, first, first + count);
    if (ctx->layerMode) {
        const uint32_t quiet = (ctx->quiet || ctx->decorated || ctx->adapterLayers) ? uint32_t(BFX_NOPRESENT) : 0u;
        DrawFXRect(ctx, {.imgW = W, .imgH = H, .w = W, .h = H, .flags = BFX_ERASE | BFX_NOPRESENT});
        if (flat.w > 0 && flat.h > 0)
            DrawFXRect(ctx, {.image = ctx->newImage, .imgW = W, .imgH = H, .sx = flat.x, .sy = flat.y, .dx = flat.x,
                             .dy = flat.y, .w = flat.w, .h = flat.h, .mask = ctx->newMask, .alpha = ctx->newAlpha,
                             .flags = BFX_NOPRESENT | quiet});
        if (count > 0 && cyl.w > 0 && cyl.h > 0)
            DrawFXRect(ctx, {.image = s->roll, .imgW = W, .imgH = H, .sx = cyl.x, .sy = cyl.y, .dx = cyl.x, .dy = cyl.y,
                             .w = cyl.w, .h = cyl.h, .mask = cmask, .alpha = calpha,
                             .flags = covered ? uint32_t(BFX_ACCUMULATE | BFX_THROUGH | BFX_NOPRESENT) : uint32_t(BFX_NOPRESENT)});
    } else if (s->compose) {
        // Only the lines up to the cylinder change; the rest shows the old
        // picture from the start (a seek and the last step redo it all).
        const Lines region = (seek || last) ? LineRect(ctx, 0, L) : LineRect(ctx, 0, p + 1);
        if (region.w > 0 && region.h > 0) {
            if (ctx->oldImage)
                gfx::BlitBitmap(ctx->oldImage, region.x, region.y, s->compose, region.x, region.y, region.w, region.h);
            if (flat.w > 0 && flat.h > 0) {
                if (ctx->newMask)
                    gfx::BlitBitmapMasked(ctx->newImage, flat.x, flat.y, s->compose, flat.x, flat.y, flat.w, flat.h,
                                          ctx->newMask);
                else if (ctx->newAlpha)
                    gfx::BlitBitmapAlpha(ctx->newImage, flat.x, flat.y, s->compose, flat.x, flat.y, flat.w, flat.h,
                                         ctx->newAlpha);
                else
                    gfx::BlitBitmap(ctx->newImage, flat.x, flat.y, s->compose, flat.x, flat.y, flat.w, flat.h);
            }
            if (count > 0 && cyl.w > 0 && cyl.h > 0) {
                if (cmask) gfx::BlitBitmapMasked(s->roll, cyl.x, cyl.y, s->compose, cyl.x, cyl.y, cyl.w, cyl.h, cmask);
                else if (calpha)
                    gfx::BlitBitmapAlpha(s->roll, cyl.x, cyl.y, s->compose, cyl.x, cyl.y, cyl.w, cyl.h, calpha);
                else gfx::BlitBitmap(s->roll, cyl.x, cyl.y, s->compose, cyl.x, cyl.y, cyl.w, cyl.h);
            }
            DrawFXRect(ctx, {.image = s->compose, .imgW = W, .imgH = H, .sx = region.x, .sy = region.y, .dx = region.x,
                             .dy = region.y, .w = region.w, .h = region.h, .flags = BFX_NOPRESENT});
        }
    }
    if (seek) return ERR_NONE;
    EndFXStep(ctx);
    if (last && done) *done = 1;
    return ERR_NONE;
}

}  // namespace tb::fx
