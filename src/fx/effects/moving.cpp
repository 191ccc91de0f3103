// The moving effects that work on whole opaque pictures: gates, slide,
// card, turn-down, zoom-in and zoom-out, flip-coin and crush. The area is
// the whole picture (a background picture transition, or a layer that
// stands for one), both pictures are opaque, and every frame follows from
// the step number, so a seek draws any step at once.
#include <algorithm>
#include <cstdlib>

#include "fx/fx_draw.h"
#include "fx/fx_effects.h"
#include "fx/fx_helpers.h"
#include "gfx/bitmap.h"
#include "gfx/raster/geometry.h"

namespace tb::fx {

namespace {

// Position of a step: phase 1 draws step `current` + 1 (counted from 1),
// a seek the frame after `current` steps.
int64_t StepIndex(const FXContext* ctx) { return ctx->phase == 2 ? ctx->current : int64_t{ctx->current} + 1; }

// Begins the step (on its first call) and answers how far it reaches: the
// step index times the speed, cut to `end`, with *last set there.
int64_t StepReach(FXContext* ctx, int64_t end, bool* last) {
    if (ctx->phase == 1) BeginFXStep(ctx);
    const int64_t p = StepIndex(ctx) * ctx->speed;
    *last = p >= end;
    return *last ? end : p;
}

uint32_t PieceFlags(const FXContext*) {
    // Pieces never present themselves: the step presents the whole area
    // once at its end.
    return BFX_NOPRESENT;
}

// A band of lines of an image along the axis (rows when `rows`, else
// columns), full size across it, drawn unscaled at a position.
void DrawBand(FXContext* ctx, gfx::BitmapHandle* image, bool rows, int32_t src, int32_t dst, int32_t len) {
    if (len <= 0) return;
    const int32_t W = ctx->width, H = ctx->height;
    if (rows) DrawFXRect(ctx, {.image = image, .imgW = W, .imgH = H, .sy = src, .dy = dst, .w = W, .h = len,
                               .flags = PieceFlags(ctx)});
    else DrawFXRect(ctx, {.image = image, .imgW = W, .imgH = H, .sx = src, .dx = dst, .w = len, .h = H,
                          .flags = PieceFlags(ctx)});
}

// A band of lines scaled along the axis to `dstLen`.
ErrorCode DrawBandScaled(FXContext* ctx, gfx::BitmapHandle* image, bool rows, int32_t src, int32_t srcLen, int32_t dst,
                        int32_t dstLen) {
    if (srcLen <= 0 || dstLen <= 0) return ERR_NONE;
    const int32_t W = ctx->width, H = ctx->height;
    if (rows) return DrawFXScaled(ctx, image, 0, src, W, srcLen, 0, dst, W, dstLen, PieceFlags(ctx));
    return DrawFXScaled(ctx, image, src, 0, srcLen, H, dst, 0, dstLen, H, PieceFlags(ctx));
}

void DrawWhole(FXContext* ctx, gfx::BitmapHandle* image) {
    DrawFXRect(ctx, {.image = image, .imgW = ctx->width, .imgH = ctx->height, .w = ctx->width, .h = ctx->height,
                     .flags = PieceFlags(ctx)});
}

void FillBand(FXContext* ctx, bool rows, int32_t pos, int32_t len, uint32_t colour) {
    if (len <= 0) return;
    if (rows) FillFXArea(ctx, 0, pos, ctx->width, len, colour);
    else FillFXArea(ctx, pos, 0, len, ctx->height, colour);
}

// The pictures of a background picture a layer stands for may have
// changed: 1 old, 2 new.
uint32_t Refresh(FXContext* ctx, uint32_t which) { return ctx->bgpicEmu ? RefreshFXImages(ctx, which) : 0; }

ErrorCode Finish(FXContext* ctx, int32_t* done, bool last) {
    if (ctx->phase == 2) return ERR_NONE;
    EndFXStep(ctx);
    if (last && done) *done = 1;
    return ERR_NONE;
}

struct PosState {
    int32_t a = 0, b = 0;  // gates: far, near (SetGatePositions writes them)
    int32_t p = 0;
    int32_t px = 0, py = 0, pw = 0, ph = 0;  // previous rectangle or band
};

ErrorCode AllocPos(FXContext* ctx, PosState** s) { return AllocFXPriv(ctx, s); }

// Zoom-in and zoom-out scale a picture every step: into one scratch bitmap
// of the area's size, not into a new one each step (a frame of fresh memory
// is a page fault per page).
struct ZoomState : PosState {
    gfx::BitmapHandle* scaled = nullptr;
    ZoomState() = default;
    ZoomState(const ZoomState&) = delete;
    ZoomState& operator=(const ZoomState&) = delete;
    ~ZoomState() { GiveBackScratchBitmap(scaled); }
};

// DrawFXScaled through the run's scratch picture. Pictures in video memory
// go the general way (the adapter may scale them itself).
ErrorCode DrawZoomed(FXContext* ctx, ZoomState* s, gfx::BitmapHandle* image, int32_t sx, int32_t sy, int32_t sw,
                     int32_t sh, int32_t dx, int32_t dy, int32_t dw, int32_t dh) {
    if (dw < 1 || dh < 1 || sw < 1 || sh < 1) return ERR_NONE;
    if (!image) return ERR_BITMAP;
    if ((sw == dw && sh == dh) || image->video || dw > ctx->width || dh > ctx->height)
        return DrawFXScaled(ctx, image, sx, sy, sw, sh, dx, dy, dw, dh, PieceFlags(ctx));
    if (!s->scaled && !(s->scaled = TakeScratchBitmap(ctx->width, ctx->height))) return ERR_BITMAP;
    if (ErrorCode err = gfx::ScaleImage({.bitmap = image, .x = sx, .y = sy, .destination = s->scaled, .width = sw,
                                         .height = sh, .newWidth = dw, .newHeight = dh}))
        return err;
    DrawFXRect(ctx, {.image = s->scaled, .imgW = dw, .imgH = dh, .dx = dx, .dy = dy, .w = dw, .h = dh,
                     .flags = PieceFlags(ctx)});
    return ERR_NONE;
}


}  // namespace

// ---------------------------------------------------------------- gates

ErrorCode StepGate(FXContext* ctx, int32_t* done) {
    const bool rows = ctx->effect == 74 || ctx->effect == 75;
    const bool open = ctx->effect == 74 || ctx->effect == 76;
    const int32_t L = rows ? ctx->height : ctx->width;
    const int32_t half = L / 2, rest = L - half;
    PosState* s = nullptr;
    if (ctx->phase == 0) {
        if (ErrorCode err = AllocPos(ctx, &s)) return err;
        ctx->speed = GetFXSpeedPreset(ctx->speed, L, 80, 30, 200);
        if (open) {
            ctx->total = GetFXSteps(rest - ctx->speed, ctx->speed, 0);
        } else {
            ctx->total = GetFXSteps(half - ctx->speed, ctx->speed, 0);
            if (ctx->layerMode) DrawWhole(ctx, ctx->oldImage);
        }
        return ERR_NONE;
    }
    if (ctx->phase == 1) BeginFXStep(ctx);
    const int64_t k = StepIndex(ctx);
    const int64_t sk = k * ctx->speed;
    bool full = ctx->phase == 2;
    bool last = false;
    if (open) {
        // The gap between the two halves of the old picture: [near, far).
        int64_t nearE = rest - sk, farE = half + sk;
        if (farE >= L || nearE < 1) {
            nearE = 0;
            farE = L;
            last = true;
        }
        if (Refresh(ctx, 3) & 2) full = true;
        const int32_t n = int32_t(nearE), f = int32_t(farE), sp = ctx->speed;
        if (full) DrawBand(ctx, ctx->newImage, rows, n, n, f - n);
        DrawBand(ctx, ctx->oldImage, rows, 0, n - half, half);
        if (!full) {
            DrawBand(ctx, ctx->newImage, rows, n, n, sp);
            DrawBand(ctx, ctx->newImage, rows, f - sp, f - sp, sp);
        }
        DrawBand(ctx, ctx->oldImage, rows, half, f, rest);
    } else {
        // The halves of the new picture come in: the first ends at near,
        // the second starts at far.
        int64_t nearE = sk, farE = L - sk;
        if (!(farE > rest && nearE < half)) last = true;
        if (Refresh(ctx, 3) & 1) full = true;
        if (full) DrawWhole(ctx, ctx->oldImage);
        if (last) {
            DrawWhole(ctx, ctx->newImage);
        } else {
            DrawBand(ctx, ctx->newImage, rows, 0, int32_t(nearE) - half, half);
            DrawBand(ctx, ctx->newImage, rows, half, int32_t(farE), rest);
        }
    }
    return Finish(ctx, done, last);
}

// ---------------------------------------------------------------- slide and card

ErrorCode StepSlide(FXContext* ctx, int32_t* done) {
    const bool rows = ctx->effect == 103 || ctx->effect == 104;  // moves along the height
    const bool forward = ctx->effect == 101 || ctx->effect == 103;
    const int32_t L = rows ? ctx->height : ctx->width;
    PosState* s = nullptr;
    if (ctx->phase == 0) {
        if (ErrorCode err = AllocPos(ctx, &s)) return err;
        ctx->speed = std::clamp(GetFXSpeedPreset(ctx->speed, L, 60, 30, 120), 1, 30);
        if (ctx->parameter == kRandomParameter) ctx->parameter = 0;
        ctx->total = GetFXSteps(2 * L - ctx->speed, ctx->speed, 0);
        return ERR_NONE;
    }
    const uint32_t colour = uint32_t(ctx->parameter);
    if (ctx->phase == 1) BeginFXStep(ctx);
    int64_t p = StepIndex(ctx) * ctx->speed;
    bool last = false;
    if (p >= 2 * int64_t{L}) {
        p = 2 * int64_t{L};
        last = true;
    }
    const int32_t pp = int32_t(p);
    const int32_t off = forward ? (pp <= L ? pp : 2 * L - pp) : (pp <= L ? -pp : pp - 2 * L);
    const int32_t vis = L - std::abs(off);
    Refresh(ctx, pp <= L ? 3 : 2);
    if (ctx->phase == 2) FillBand(ctx, rows, 0, L, colour);
    if (last) {
        DrawWhole(ctx, ctx->newImage);
    } else if (pp > L) {
        // The side the new picture has not reached yet is in the fill
        // colour (a step size that does not divide the length would
        // otherwise leave a sliver of the old picture there).
        if (forward) FillBand(ctx, rows, 0, off, colour);
        else FillBand(ctx, rows, L + off, -off, colour);
        if (vis > 0) DrawBand(ctx, ctx->newImage, rows, 0, off, L);
    } else {
        // What the old picture uncovered so far lies in the fill colour.
        if (forward) FillBand(ctx, rows, 0, pp, colour);
        else FillBand(ctx, rows, L - pp, pp, colour);
        if (vis > 0) DrawBand(ctx, ctx->oldImage, rows, 0, off, L);
    }
    return Finish(ctx, done, last);
}

ErrorCode StepCard(FXContext* ctx, int32_t* done) {
    const int32_t H = ctx->height;
    PosState* s = nullptr;
    if (ctx->phase == 0) {
        if (ErrorCode err = AllocPos(ctx, &s)) return err;
        ctx->speed = std::clamp(GetFXSpeedPreset(ctx->speed, std::max(ctx->width, H), 60, 30, 120), 1, 30);
        ctx->total = GetFXSteps(H - ctx->speed, ctx->speed, 0);
        return ERR_NONE;
    }
    bool last = false;
    int64_t p64 = StepReach(ctx, H, &last);
    Refresh(ctx, 3);
    const int32_t p = int32_t(p64);
    if (ctx->effect == 111) {
        if (p < H / 2) {
            DrawBand(ctx, ctx->newImage, true, p, 0, p);
            DrawBand(ctx, ctx->oldImage, true, 0, p, H - p);
        } else {
            DrawBand(ctx, ctx->newImage, true, H - p, 0, p);
            DrawBand(ctx, ctx->oldImage, true, 2 * p - H, p, H - p);
        }
    } else {
        if (p < H / 2) {
            DrawBand(ctx, ctx->oldImage, true, p, 0, H - p);
            DrawBand(ctx, ctx->newImage, true, H - 2 * p, H - p, p);
        } else {
            DrawBand(ctx, ctx->oldImage, true, H - p, 0, H - p);
            DrawBand(ctx, ctx->newImage, true, 0, H - p, p);
        }
    }
    return Finish(ctx, done, last);
}

// ---------------------------------------------------------------- turn-down

ErrorCode StepTurnDown(FXContext* ctx, int32_t* done) {
    const bool rows = ctx->effect == 128 || ctx->effect == 129;
    const bool nearFirst = ctx->effect == 128 || ctx->effect == 130;  // TOP and LEFT fold the first lines
    const int32_t L = rows ? ctx->height : ctx->width;
    const int32_t half = L / 2, rest = L - half;
    PosState* s = nullptr;
    if (ctx->phase == 0) {
        if (ErrorCode err = AllocPos(ctx, &s)) return err;
        ctx->speed = GetFXSpeedPreset(ctx->speed, L, 60, 30, 120);
        ctx->total = GetFXSteps(L - ctx->speed, ctx->speed, 0);
        if (ctx->layerMode) DrawWhole(ctx, ctx->oldImage);
        return ERR_NONE;
    }
    bool last = false;
    int64_t p64 = StepReach(ctx, L, &last);
    int32_t p = int32_t(p64);
    const uint32_t changed = Refresh(ctx, 3);
    const bool full = ctx->phase == 2 || changed;
    // The near half lies at [nearStart, nearStart + half), the far half at
    // [farStart, farStart + rest).
    const int32_t nearStart = nearFirst ? 0 : rest, farStart = nearFirst ? half : 0;
    if (last) {
        DrawWhole(ctx, ctx->newImage);
        return Finish(ctx, done, true);
    }
    if (full) DrawWhole(ctx, ctx->oldImage);
    if (p <= half) {
        if (p + ctx->speed > half) p = half;
        // The new near half grows from the outer edge, the old near half
        // is squashed between it and the centre line.
        const int32_t newPos = nearFirst ? 0 : L - p;
        const int32_t oldPos = nearFirst ? p : rest;
        if (ErrorCode err = DrawBandScaled(ctx, ctx->newImage, rows, nearStart, half, newPos, p)) return err;
        if (ErrorCode err = DrawBandScaled(ctx, ctx->oldImage, rows, nearStart, half, oldPos, half - p)) return err;
    } else {
        // The near half is complete from the last step of the first half
        // on; a first step that starts in the second half draws it too.
        if (full || StepIndex(ctx) == 1) DrawBand(ctx, ctx->newImage, rows, nearStart, nearStart, half);
        // The far half of the new picture unfolds from the centre line.
        const int32_t len = p - half;
        const int32_t pos = nearFirst ? half : rest - len;
        if (ErrorCode err = DrawBandScaled(ctx, ctx->newImage, rows, farStart, rest, pos, len)) return err;
    }
    return Finish(ctx, done, false);
}

// ---------------------------------------------------------------- zoom-in and zoom-out

ErrorCode StepZoomInOut(FXContext* ctx, int32_t* done) {
    const int32_t W = ctx->width, H = ctx->height, M = std::max(W, H);
    const bool zoomIn = ctx->effect == 118;
    ZoomState* s = FXPriv<ZoomState>(ctx);
    if (ctx->phase == 0) {
        if (ErrorCode err = AllocFXPriv(ctx, &s)) return err;
        ctx->speed = GetFXSpeedPreset(ctx->speed, M, 60, 30, 120);
        ctx->total = GetFXSteps(2 * M - ctx->speed, ctx->speed, 0);
        if (zoomIn && (ctx->parameter == -1 || ctx->parameter == -2)) ctx->parameter = 0;
        s->pw = W;
        s->ph = H;
        return ERR_NONE;
    }
    const uint32_t colour = uint32_t(ctx->parameter);
    if (ctx->phase == 1) BeginFXStep(ctx);
    int64_t p64 = StepIndex(ctx) * ctx->speed;
    bool last = false;
    int32_t rx = 0, ry = 0, rw = W, rh = H;
    if (p64 >= 2 * int64_t{M}) {
        p64 = 2 * int64_t{M};
        last = true;
    } else {
        const int32_t d = int32_t(p64 <= M ? M - p64 : p64 - M);
        if (H > W) {
            rh = std::max(d, 1);
            rw = int32_t(1.0 + double(d) * W / H);
        } else {
            rw = std::max(d, 1);
            rh = int32_t(1.0 + double(d) * H / W);
        }
        rw = std::clamp(rw, 1, W);
        rh = std::clamp(rh, 1, H);
        rx = (W - rw) / 2;
        ry = (H - rh) / 2;
    }
    const bool firstHalf = p64 <= M;
    Refresh(ctx, firstHalf ? 3 : 2);
    gfx::BitmapHandle* pic = firstHalf ? ctx->oldImage : ctx->newImage;
    if (zoomIn) {
        if (ctx->phase == 2) {
            FillFXArea(ctx, 0, 0, W, H, colour);
        } else if (firstHalf) {
            // The frame the shrinking picture left, one pixel into it.
            const int32_t px = s->px, py = s->py, pw = s->pw, ph = s->ph;
            FillFXArea(ctx, px, py, rx - px + 1, ph, colour);
            FillFXArea(ctx, px, py, pw, ry - py + 1, colour);
            FillFXArea(ctx, rx + rw - 1, py, px + pw - rx - rw + 1, ph, colour);
            FillFXArea(ctx, px, ry + rh - 1, pw, py + ph - ry - rh + 1, colour);
        } else if (s->px < rx || s->py < ry || s->px + s->pw > rx + rw || s->py + s->ph > ry + rh) {
            // The last shrunk picture may be larger than the first grown one.
            FillFXArea(ctx, s->px, s->py, s->pw, s->ph, colour);
        }
        if (ErrorCode err = DrawZoomed(ctx, s, pic, 0, 0, W, H, rx, ry, rw, rh)) return err;
        s->px = rx;
        s->py = ry;
        s->pw = rw;
        s->ph = rh;
    } else {
        if (ErrorCode err = DrawZoomed(ctx, s, pic, rx, ry, rw, rh, 0, 0, W, H)) return err;
    }
    return Finish(ctx, done, last);
}

// ---------------------------------------------------------------- flip-coin and crush

ErrorCode StepFlipCoin(FXContext* ctx, int32_t* done) {
    const bool rows = ctx->effect == 124 || ctx->effect == 125;  // V: the band is rows
    const bool low = ctx->effect == 125 || ctx->effect == 127;
    const int32_t L = rows ? ctx->height : ctx->width;
    PosState* s = FXPriv<PosState>(ctx);
    if (ctx->phase == 0) {
        if (ErrorCode err = AllocPos(ctx, &s)) return err;
        ctx->speed = GetFXSpeedPreset(ctx->speed, L, 60, 30, 120);
        if (ctx->parameter == kRandomParameter) ctx->parameter = 0;
        ctx->total = GetFXSteps(2 * L - ctx->speed, ctx->speed, 0);
        s->px = 0;
        s->pw = L;  // the previous band along the axis: position and size
        return ERR_NONE;
    }
    const uint32_t colour = uint32_t(ctx->parameter);
    bool last = false;
    int64_t p64 = StepReach(ctx, 2 * int64_t{L}, &last);
    const int32_t d = std::min(L, std::max(1, int32_t(std::llabs(int64_t{L} - p64))));
    const int32_t pos = last ? 0 : (low ? L - d : (L - d) / 2);
    const bool firstHalf = p64 <= L;
    Refresh(ctx, firstHalf ? 3 : 2);
    if (ctx->phase == 2) {
        FillBand(ctx, rows, 0, L, colour);
    } else if (firstHalf) {
        // What the previous band covered and this one does not.
        FillBand(ctx, rows, s->px, pos - s->px + 1, colour);
        FillBand(ctx, rows, pos + d - 1, s->px + s->pw - pos - d + 1, colour);
    } else if (s->px < pos || s->px + s->pw > pos + d) {
        // The last squashed band may be wider than the first grown one.
        FillBand(ctx, rows, s->px, s->pw, colour);
    }
    s->px = pos;
    s->pw = d;
    gfx::BitmapHandle* pic = firstHalf ? ctx->oldImage : ctx->newImage;
    const int32_t W = ctx->width, H = ctx->height;
    const ErrorCode err = rows ? DrawFXScaled(ctx, pic, 0, 0, W, H, 0, pos, W, d, PieceFlags(ctx))
                              : DrawFXScaled(ctx, pic, 0, 0, W, H, pos, 0, d, H, PieceFlags(ctx));
    if (err) return err;
    return Finish(ctx, done, last);
}

ErrorCode StepCrush(FXContext* ctx, int32_t* done) {
    const bool rows = ctx->effect == 122 || ctx->effect == 123;
    const bool fromStart = ctx->effect == 120 || ctx->effect == 122;
    const int32_t L = rows ? ctx->height : ctx->width;
    PosState* s = nullptr;
    if (ctx->phase == 0) {
        if (ErrorCode err = AllocPos(ctx, &s)) return err;
        ctx->speed = GetFXSpeedPreset(ctx->speed, L, 60, 30, 120);
        ctx->total = GetFXSteps(L - ctx->speed, ctx->speed, 0);
        return ERR_NONE;
    }
    bool last = false;
    int64_t p64 = StepReach(ctx, L, &last);
    Refresh(ctx, 3);
    const int32_t p = int32_t(p64);
    const int32_t W = ctx->width, H = ctx->height;
    const int32_t newPos = fromStart ? 0 : L - p, oldPos = fromStart ? p : 0;
    auto scaled = [&](gfx::BitmapHandle* pic, int32_t pos, int32_t len) -> ErrorCode {
        return rows ? DrawFXScaled(ctx, pic, 0, 0, W, H, 0, pos, W, len, PieceFlags(ctx))
                    : DrawFXScaled(ctx, pic, 0, 0, W, H, pos, 0, len, H, PieceFlags(ctx));
    };
    if (ErrorCode err = scaled(ctx->newImage, newPos, p)) return err;
    if (L - p > 0)
        if (ErrorCode err = scaled(ctx->oldImage, oldPos, L - p)) return err;
    return Finish(ctx, done, last);
}

}  // namespace tb::fx
