// STRETCH and ZOOM: the new picture scaled into a rectangle that grows from
// an edge, a centre line, the centre or a corner (and shrinks away when a
// layer is hidden). STRANGE PUSH: the odd and the even rows of the new
// picture come in from opposite edges and slide through each other. Both
// are stateless: every frame follows from the step number.
#include <algorithm>
#include <cstdint>

#include "fx/fx_draw.h"
#include "fx/fx_effects.h"
#include "fx/fx_planes.h"
#include "gfx/blit.h"
#include "gfx/raster/geometry.h"
#include "gfx/pixel.h"
#include "common/error_codes.h"

namespace tb::fx {

namespace {

// The rectangle of the latest frame. Hiding uses it to erase just the strips the picture has left.
// Seeks write it too, so the next step goes on from the frame that was sought.
struct StretchState {
    int32_t px = 0, py = 0, pw = 0, ph = 0;  // the previous rectangle
};

// The range matters beyond the test itself: kZoomAnchor is indexed with the effect number minus
// 61.
bool IsZoom(int32_t e) { return e >= 61 && e <= 69; }

// The length the extent runs along: the width for effects moving sideways, the height for those
// moving up or down, and the longer side for ZOOM, whose other side follows in proportion.
int32_t StretchAxis(const FXContext* ctx) {
    switch (ctx->effect) {
        case 55:
        case 56:
        case 60: return ctx->width;
        case 57:
        case 58:
        case 59: return ctx->height;
        default: return std::max(ctx->width, ctx->height);
    }
}

// Grows with the step number (56 and 58 shrink; hiding turns both round).
bool StretchGrows(const FXContext* ctx) {
    // For 56 and 58 the extent measures the gap in front of the picture, not the picture, so a
    // shrinking extent there means a growing picture.
    const bool grows = !(ctx->effect == 56 || ctx->effect == 58);
    return grows != ctx->hide;
}

int64_t StretchExtent(const FXContext* ctx, int64_t k) {
    // With a width of 640 and speed 30, step 1 gives 30 when growing and 610 when shrinking. The
    // result may pass 0 or the axis length; StepStretch limits it.
    const int64_t g = k * ctx->speed, A = StretchAxis(ctx);
    return StretchGrows(ctx) ? g : A - g;
}

// ZOOM anchors in number order 61..69: 0 start edge, 1 centred, 2 end edge.
constexpr int32_t kZoomAnchor[9][2] = {{1, 1}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}, {0, 0}};

}  // namespace

// Phase 0 sets the speed and the total, phase 2 redraws step `current`, and any other phase draws
// the next step. Each frame goes from extent to rectangle, to scaled copy, to drawing.
ErrorCode StepStretch(FXContext* ctx, int32_t* done) {
    const int32_t W = ctx->width, H = ctx->height, A = StretchAxis(ctx);
    if (ctx->phase == 0) {
        StretchState* s = nullptr;
        if (ErrorCode err = AllocFXPriv(ctx, &s)) return err;
        ctx->speed = GetFXSpeedPreset(ctx->speed, A, 30, 10, 80);
        const int64_t e1 = StretchExtent(ctx, 1);
        // The way still to go after step 1. Both directions give the axis length less one step,
        // 610 for 640 and speed 30.
        const int64_t distance = StretchGrows(ctx) ? A - e1 : e1;
        ctx->total = GetFXSteps(int32_t(std::clamp<int64_t>(distance, INT32_MIN, INT32_MAX)), ctx->speed, 0);
        // A layer being hidden starts fully shown, so the first hiding step erases against the
        // whole area.
        s->pw = W;
        s->ph = H;
        return ERR_NONE;
    }
    StretchState* s = FXPriv<StretchState>(ctx);
    const bool seek = ctx->phase == 2;
    if (!seek) BeginFXStep(ctx);
    int64_t e = StretchExtent(ctx, seek ? ctx->current : int64_t{ctx->current} + 1);
    bool last = false;
    int32_t rx = 0, ry = 0, rw = W, rh = H;
    const int32_t eff = ctx->effect;
    // These two keep the far edge fixed: the gap ei is at the start, the picture fills the rest.
    // For effect 56 with width 640 and speed 30, step 21 leaves a gap of 10 and a picture 630
    // wide. Step 22 would give -20, so the gap becomes 0 and the run ends. Hiding ends when the
    // gap reaches the full length.
    if (eff == 56 || eff == 58) {
        if (!ctx->hide && e < 1) {
            e = 0;
            last = true;
        } else if (ctx->hide && e >= A) {
            e = A;
            last = true;
        }
        const int32_t ei = int32_t(std::clamp<int64_t>(e, 0, A));
        if (eff == 56) {
            rw = A - ei;
            rx = ei;
        } else {
            rh = A - ei;
            ry = ei;
        }
    } else {
        // Here the extent is the picture's own size, so the ends are the other way round: showing
        // finishes at the full length, hiding at zero.
        if (!ctx->hide && e >= A) {
            e = A;
            last = true;
        } else if (ctx->hide && e < 1) {
            e = 0;
            last = true;
        }
        const int32_t ei = int32_t(std::clamp<int64_t>(e, 0, A));
        if (eff == 55 || eff == 60) rw = ei;
        else if (eff == 57 || eff == 59) rh = ei;
        // The centre-line effects keep the rectangle in the middle. An odd remainder rounds down:
        // 101 rows of 480 start at row 189.
        if (eff == 59) ry = (H - ei) / 2;
        if (eff == 60) rx = (W - ei) / 2;
        // The longer side takes the extent and the other follows, so 640 x 480 at 100 becomes 100
        // x 75. The shorter side is kept at 1 or more, as a scaled picture needs at least one row
        // and column. At the full extent the exact size is set, free of rounding.
        if (IsZoom(eff)) {
            if (ei >= A) {
                rw = W;
                rh = H;
            } else if (ei < 1) {
                rw = rh = 0;
            } else if (W >= H) {
                rw = ei;
                rh = std::max(1, int32_t(double(ei) * H / W));
            } else {
                rh = ei;
                rw = std::max(1, int32_t(double(ei) * W / H));
            }
            // Effect 64 has anchor {2, 1}: a 100 x 75 rectangle in 640 x 480 goes to x 540, y 202,
            // at the right edge and halfway down.
            const int32_t* a = kZoomAnchor[eff - 61];
            rx = a[0] == 0 ? 0 : a[0] == 1 ? (W - rw) / 2 : W - rw;
            ry = a[1] == 0 ? 0 : a[1] == 1 ? (H - rh) / 2 : H - rh;
        }
    }
    // The new picture scaled to the rectangle.
    gfx::BitmapHandle *bm = ctx->newImage, *mk = ctx->newMask, *al = ctx->newAlpha;
    bool scaledPlanes = false;
    // At full size the picture's own bitmap and planes are drawn directly, and an empty rectangle
    // needs no copy.
    if (rw > 0 && rh > 0 && (rw != W || rh != H)) {
        // The picture's handles must be dropped first, as these variables now receive copies that
        // this function frees.
        bm = mk = al = nullptr;
        if (ErrorCode err = gfx::ScaleImage({.bitmap = ctx->newImage, .mask = ctx->newMask, .alpha = ctx->newAlpha,
                                       .width = W, .height = H, .newWidth = rw, .newHeight = rh, .outBitmap = &bm,
                                       .outMask = ctx->newMask ? &mk : nullptr,
                                       .outAlpha = ctx->newAlpha ? &al : nullptr}))
            return err;
        if (!bm) return ERR_BITMAP;
        scaledPlanes = true;
    }
    const uint32_t quietFlag = (seek || ctx->quiet || ctx->adapterLayers) ? uint32_t(BFX_NOPRESENT) : 0u;
    if (ctx->layerMode) {
        if (seek) {
            // A seek may come from any frame, so the whole canvas is erased instead of the
            // difference to the previous rectangle.
            DrawFXRect(ctx, {.imgW = W, .imgH = H, .w = W, .h = H, .flags = BFX_ERASE | BFX_NOPRESENT});
        } else if (ctx->hide) {
            const uint32_t f = BFX_ERASE | BFX_NOPRESENT;
            const int32_t px = s->px, py = s->py, pw = s->pw, ph = s->ph;
            // Erases what lies between the previous and the new rectangle: above, left, right and
            // below. When effect 55 hides a 640 wide layer at speed 30, the first step erases a
            // right strip at x 610, 30 wide, and the other three strips have no size. The strips
            // may overlap in the corners, which just erases them twice.
            if (rw > 0 && rh > 0) {
                DrawFXRect(ctx, {.imgW = W, .imgH = H, .sx = px, .sy = py, .dx = px, .dy = py, .w = pw, .h = ry - py,
                                 .flags = f});
                DrawFXRect(ctx, {.imgW = W, .imgH = H, .sx = px, .sy = py, .dx = px, .dy = py, .w = rx - px, .h = ph,
                                 .flags = f});
                DrawFXRect(ctx, {.imgW = W, .imgH = H, .sx = rx + rw, .sy = py, .dx = rx + rw, .dy = py,
                                 .w = px + pw - rx - rw, .h = ph, .flags = f});
                DrawFXRect(ctx, {.imgW = W, .imgH = H, .sx = px, .sy = ry + rh, .dx = px, .dy = ry + rh, .w = pw,
                                 .h = py + ph - ry - rh, .flags = f});
            } else {
                // Nothing of the picture remains, so the whole previous rectangle goes.
                DrawFXRect(ctx, {.imgW = W, .imgH = H, .sx = px, .sy = py, .dx = px, .dy = py, .w = pw, .h = ph,
                                 .flags = f});
            }
        }
        if (rw > 0 && rh > 0) DrawFXRect(ctx, {.image = bm, .imgW = rw, .imgH = rh, .dx = rx, .dy = ry, .w = rw,
                                               .h = rh, .mask = mk, .alpha = al, .flags = quietFlag | BFX_NOPRESENT});
    } else if (rw > 0 && rh > 0) {
        if ((mk || al) && ctx->oldImage) {
            // The old picture shows through the transparent parts.
            if (gfx::BitmapHandle* work = AllocClearedBitmap(rw, rh)) {
                // The work bitmap is as large as the rectangle, so the old picture is read from
                // rx, ry and written to 0, 0. With the new picture laid over it, the result is
                // drawn without a mask and replaces the previous frame's pixels there.
                BlitClipped({.src = ctx->oldImage, .sx = rx, .sy = ry, .dst = work, .w = rw, .h = rh, .srcW = W,
                             .srcH = H, .dstW = rw, .dstH = rh});
                if (mk) gfx::BlitBitmapMasked(bm, 0, 0, work, 0, 0, rw, rh, mk);
                else gfx::BlitBitmapAlpha(bm, 0, 0, work, 0, 0, rw, rh, al);
                DrawFXRect(ctx, {.image = work, .imgW = rw, .imgH = rh, .dx = rx, .dy = ry, .w = rw, .h = rh,
                                 .flags = BFX_NOPRESENT});
                gfx::FreeColorBitmap(work);
            } else {
                // Without a work bitmap the scaled picture is drawn without its transparency, so
                // the step still shows something.
                DrawFXRect(ctx, {.image = bm, .imgW = rw, .imgH = rh, .dx = rx, .dy = ry, .w = rw, .h = rh,
                                 .flags = BFX_NOPRESENT});
            }
        } else {
            DrawFXRect(ctx, {.image = bm, .imgW = rw, .imgH = rh, .dx = rx, .dy = ry, .w = rw, .h = rh, .mask = mk,
                             .alpha = al, .flags = BFX_NOPRESENT});
        }
    }
    // Frees the scaled copies alone. Without scaling, these variables hold the handles of the
    // context, which must outlive the step.
    if (scaledPlanes) {
        gfx::FreeColorBitmap(bm);
        gfx::FreeMask(mk);
        gfx::FreeAlphaChannel(al);
    }
    // Has to come after the drawing, since the strips above are worked out from the old values.
    s->px = rx;
    s->py = ry;
    s->pw = std::max(rw, 0);
    s->ph = std::max(rh, 0);
    // A seek neither counts as a step nor reports the end.
    if (seek) return ERR_NONE;
    EndFXStep(ctx);
    if (last && done) *done = 1;
    return ERR_NONE;
}

// ---------------------------------------------------------------- strange push

namespace {

// A picture with alpha uses the two alpha planes, any other the two masks. `work` holds the
// composed frame from step to step when there is no layer.
struct StrangeState {
    gfx::BitmapHandle* work = nullptr;
    gfx::BitmapHandle* mask[2] = {nullptr, nullptr};
    gfx::BitmapHandle* alpha[2] = {nullptr, nullptr};
};

// Clears the pointers as it frees, because BuildInterleave calls this before each rebuild and
// CleanupStrangePush once more later.
void FreeStrangePlanes(StrangeState* s) {
    for (int i = 0; i < 2; i++) {
        gfx::FreeMask(s->mask[i]);
        gfx::FreeAlphaChannel(s->alpha[i]);
        s->mask[i] = nullptr;
        s->alpha[i] = nullptr;
    }
}

// Plane 0 keeps the odd rows of the new picture's coverage, plane 1 the
// even rows.
ErrorCode BuildInterleave(FXContext* ctx, StrangeState* s) {
    FreeStrangePlanes(s);
    const int32_t W = ctx->width, H = ctx->height;
    // Each plane starts as a full copy of the coverage and then loses every second row. With five
    // rows, plane 0 keeps rows 1 and 3, and plane 1 keeps rows 0, 2 and 4.
    for (int i = 0; i < 2; i++) {
        if (ctx->newAlpha) {
            s->alpha[i] = gfx::AllocAlphaChannel(W, H, true, nullptr, 0);
            if (!s->alpha[i]) return ERR_ALLOCALPHA;
            CopyAlphaRect(ctx->newAlpha, 0, 0, s->alpha[i], 0, 0, W, H, false);
            for (int32_t y = i == 0 ? 0 : 1; y < H; y += 2) FillPlaneRect(s->alpha[i], 0, y, W, 1, 0);
        } else {
            s->mask[i] = gfx::AllocMask(ctx->newImage, W, H, true, nullptr, 0);
            if (!s->mask[i]) return ERR_ALLOCMASK;
            // An opaque picture gets masks too, since they are what separates the two sets of
            // rows.
            if (ctx->newMask)
                gfx::BlitMaskToMask(ctx->newMask, 0, 0, s->mask[i], 0, 0, W, H, gfx::MASKVANILLACOPY, nullptr, 0);
            else
                FillMaskBits(s->mask[i], 0, 0, W, H, true);
            for (int32_t y = i == 0 ? 0 : 1; y < H; y += 2) FillMaskBits(s->mask[i], 0, y, W, 1, false);
        }
    }
    return ERR_NONE;
}

}  // namespace

void CleanupStrangePush(FXContext* ctx, int32_t) {
    StrangeState* s = FXPriv<StrangeState>(ctx);
    if (!s) return;
    FreeStrangePlanes(s);
    gfx::FreeColorBitmap(s->work);
    s->work = nullptr;
}

// Effect 99 slides sideways, the other direction is up and down. Each frame copies the picture
// twice, once through each plane, from opposite edges.
ErrorCode StepStrangePush(FXContext* ctx, int32_t* done) {
    const bool horizontal = ctx->effect == 99;
    const int32_t W = ctx->width, H = ctx->height, L = horizontal ? W : H;
    StrangeState* s = FXPriv<StrangeState>(ctx);
    if (ctx->phase == 0) {
        if (ErrorCode err = AllocFXPriv(ctx, &s)) return err;
        int32_t sp = GetFXSpeedPreset(ctx->speed, L, 60, 30, 120);
        if (sp < 1) sp = 2;
        // An odd speed of 15 becomes 16. In the vertical effect an even step keeps each piece on
        // the same odd or even screen rows until the last step. An odd one would make the pieces
        // swap rows at each step and leave old rows standing in the work bitmap.
        if (sp % 2) sp = sp < INT32_MAX ? sp + 1 : sp - 1;  // even, without running past the largest step
        ctx->speed = sp;
        if (!ctx->layerMode) {
            s->work = AllocClearedBitmap(W, H);
            if (!s->work) return ERR_BITMAP;
            if (ctx->oldImage) gfx::BlitBitmap(ctx->oldImage, 0, 0, s->work, 0, 0, W, H);
        }
        if (ErrorCode err = BuildInterleave(ctx, s)) return err;
        // Counts from the position after the first step, hence the length less one step.
        ctx->total = GetFXSteps(L - sp, sp, 0);
        return ERR_NONE;
    }
    const bool seek = ctx->phase == 2;
    if (seek) {
        // A seek builds the planes afresh from the picture's coverage.
        if (ErrorCode err = BuildInterleave(ctx, s)) return err;
    } else {
        BeginFXStep(ctx);
    }
    const int64_t k = seek ? ctx->current : int64_t{ctx->current} + 1;
    // The count of columns or rows of each piece that are inside the area. For length 640 and
    // speed 60, step 10 gives 600, and step 11 would give 660, so it is cut to 640 and ends the
    // run.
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
    // Piece i: source (sx, sy), destination (dx, dy), size w x h.
    int32_t pc[2][6];
    if (horizontal) {
        // Piece 0 comes in from the left with its right end first, piece 1 from the right with its
        // left end first. For W = 640 and p = 60, columns 580 to 639 go to 0 and columns 0 to 59
        // go to 580. At p = W both pieces are in place and fill each other's gaps.
        const int32_t a[2][6] = {{W - p, 0, 0, 0, p, H}, {0, 0, W - p, 0, p, H}};
        std::copy(&a[0][0], &a[0][0] + 12, &pc[0][0]);
    } else {
        // The same on the other axis: piece 0 enters from the top showing its bottom rows, piece 1
        // from the bottom showing its top rows.
        const int32_t a[2][6] = {{0, H - p, 0, 0, W, p}, {0, 0, 0, H - p, W, p}};
        std::copy(&a[0][0], &a[0][0] + 12, &pc[0][0]);
    }
    if (ctx->layerMode) {
        // The pieces have moved since the last frame, so their old coverage must go before the new
        // is added.
        if (ctx->canvasMask) FillMaskBits(ctx->canvasMask, 0, 0, W, H, false);
        if (ctx->canvasAlpha) FillWholePlane(ctx->canvasAlpha, 0);
        // Coverage has to accumulate here: the second piece shares the area with the first and
        // must leave its rows in place.
        for (int i = 0; i < 2; i++)
            if (p > 0)
                BlitFXRect({.src = ctx->newImage, .sx = pc[i][0], .sy = pc[i][1], .dst = ctx->canvasBitmap,
                            .dstMask = ctx->canvasMask, .dstAlpha = ctx->canvasAlpha, .dx = pc[i][2], .dy = pc[i][3],
                            .w = pc[i][4], .h = pc[i][5], .srcW = W, .srcH = H, .dstW = W, .dstH = H,
                            .srcMask = s->mask[i], .srcAlpha = s->alpha[i], .ctx = ctx,
                            .flags = BFX_ACCUMULATE | BFX_THROUGH | BFX_NOPRESENT});
    } else if (s->work) {
        // Transparent pixels would keep the previous position of the pieces, so the old picture is
        // restored first. An opaque picture needs no such copy from step to step, because its
        // pieces grow and cover their own earlier pixels.
        if ((ctx->newMask || ctx->newAlpha) && ctx->oldImage)
            gfx::BlitBitmap(ctx->oldImage, 0, 0, s->work, 0, 0, W, H);
        for (int i = 0; i < 2; i++) {
            if (p <= 0) continue;
            if (s->mask[i])
                gfx::BlitBitmapMasked(ctx->newImage, pc[i][0], pc[i][1], s->work, pc[i][2], pc[i][3], pc[i][4],
                                      pc[i][5], s->mask[i]);
            else if (s->alpha[i])
                gfx::BlitBitmapAlpha(ctx->newImage, pc[i][0], pc[i][1], s->work, pc[i][2], pc[i][3], pc[i][4],
                                     pc[i][5], s->alpha[i]);
        }
        DrawFXRect(ctx, {.image = s->work, .imgW = W, .imgH = H, .w = W, .h = H, .flags = BFX_NOPRESENT});
    }
    if (seek) return ERR_NONE;
    EndFXStep(ctx);
    if (last && done) *done = 1;
    return ERR_NONE;
}

}  // namespace tb::fx
