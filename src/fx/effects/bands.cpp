// Cumulative band effects: stripes and blinds, curtains, bars and quarters,
// lines and reveal. Each step draws pieces of the new image at their own
// place in the area, so that after the last step the whole image shows.
#include <algorithm>
#include <climits>
#include <cstdlib>

#include "fx/fx_draw.h"
#include "fx/fx_effects.h"

namespace tb::fx {

namespace {

// Ends a step: counts it, presents it and reports the last one.
ErrorCode EndStep(FXContext* ctx, int32_t* done, bool last) {
    // Every step function of the bands ends here. *done is written on the last step only and left
    // alone otherwise; done may be null.
    ctx->current++;
    PresentFXStep(ctx);
    if (last && done) *done = 1;
    return ERR_NONE;
}

// A strip of n lines from a across the whole area: columns when vertical.
void Strip(FXContext* ctx, bool vertical, int32_t a, int32_t n) {
    if (vertical) DrawFXPiece(ctx, a, 0, n, ctx->height);
    else DrawFXPiece(ctx, 0, a, ctx->width, n);
}

// Lives in the context's private block from phase 0 on: band is fixed there, position is where the
// next step's pieces start along the wipe.
struct StripesState {
    int32_t band = 1;
    int32_t position = 0;
};

// count holds the whole slats only. position is the far edge of the strip to draw within each
// slat, not its start.
struct BlindsState {
    int32_t slat = 8;
    int32_t count = 0;
    int32_t position = 0;
};

// The two moving edges of a curtain, as line numbers. Opening, first is the last line of the strip
// going to 0 and second the first line of the strip going to the far side; closing, the roles are
// swapped.
struct EdgesState {
    int32_t first = 0;
    int32_t second = 0;
};

// Shared by the bars, where position is a stage from 0 to 23, and by the reveals, where it is a
// line of the area.
struct PositionState {
    int32_t position = 0;
};

struct QuartersState {
    int32_t halfWidth = 0, halfHeight = 0;
    int32_t position = 0;
    int32_t oddColumn = 0;
};

// StepLines2 moves both ends; StepLines uses forward alone and derives the way back from it.
struct LinesState {
    int32_t back = 0;
    int32_t forward = 0;
};

}  // namespace

// ---------------------------------------------------------------- stripes

ErrorCode StepStripes(FXContext* ctx, int32_t* done) {
    // Relies on the effect numbers: the vertical stripes follow the horizontal ones, and within
    // each group the offset from the first member gives the band width.
    const bool vertical = ctx->effect >= FX_VSTRIPES;
    const int32_t along = vertical ? ctx->height : ctx->width;   // the wipe direction
    const int32_t across = vertical ? ctx->width : ctx->height;  // where the bands lie
    // Phase 0 only allocates the state and settles speed and total; nothing is drawn until the
    // later calls.
    if (ctx->phase == 0) {
        StripesState* s = nullptr;
        if (ErrorCode err = AllocFXPriv(ctx, &s)) return err;
        const int32_t member = ctx->effect - (vertical ? FX_VSTRIPES : FX_HSTRIPES);
        // The first member takes its band width from the parameter, the others have fixed widths:
        // member 1 gives 2, member 3 gives 8.
        if (member == 0) {
            int32_t band = ctx->parameter;
            if (band == kRandomParameter) {
                const int32_t a = std::rand(), b = std::rand();
                int32_t div = along / (b % 8 + 2);
                // Keeps the modulus below from dividing by zero on a very short area. With along
                // 480 and b % 8 at 0, div is 240 and the band falls in 0 to 239; a 0 is raised to
                // 1 afterwards.
                if (div == 0) div = 1;
                band = a % div;
            }
            s->band = band < 1 ? 1 : band;
        } else {
            s->band = 1 << member;
        }
        int32_t speed = GetFXSpeedPreset(ctx->speed, along, 70, 30, 200);
        // The speed stays below the wipe length but at least 1, since a speed of 0 would never
        // move the position on.
        if (speed >= along) speed = along - 1;
        ctx->speed = speed < 1 ? 1 : speed;
        // total does not end the effect: the steps stop when the position reaches the end.
        ctx->total = GetFXSteps(along - ctx->speed, ctx->speed, 0);
        return ERR_NONE;
    }
    StripesState* s = FXPriv<StripesState>(ctx);
    BeginFXStep(ctx);
    if (ctx->current == 0) s->position = 0;
    bool last = false;
    // The last step is pulled back to end exactly at the edge. With along 100 and speed 30 the
    // positions are 0, 30, 60 and then 70 instead of 90; the overlap only redraws the same pixels.
    if (s->position >= along - ctx->speed) {
        s->position = along - ctx->speed;
        last = true;
    }
    const int32_t band = s->band, sp = ctx->speed, pos = s->position;
    // Counted in 64 bits because the band comes from the parameter and may be huge: twice
    // 2,000,000,000 does not fit in 32 bits. Even bands wipe forwards and odd bands backwards, so
    // each turn handles a pair.
    for (int64_t t = 0; t < across; t += 2 * int64_t{band}) {
        const int32_t t0 = int32_t(t);
        const int32_t t1 = int32_t(std::min<int64_t>(t + band, INT32_MAX));
        if (vertical) {
            DrawFXPiece(ctx, t0, pos, band, sp);
            DrawFXPiece(ctx, t1, along - pos - sp, band, sp);
        } else {
            DrawFXPiece(ctx, pos, t0, sp, band);
            DrawFXPiece(ctx, along - pos - sp, t1, sp, band);
        }
    }
    s->position += sp;
    return EndStep(ctx, done, last);
}

// ---------------------------------------------------------------- blinds

ErrorCode StepBlinds(FXContext* ctx, int32_t* done) {
    const bool vertical = ctx->effect >= FX_VBLINDS8;
    const int32_t across = vertical ? ctx->width : ctx->height;
    if (ctx->phase == 0) {
        BlindsState* s = nullptr;
        if (ErrorCode err = AllocFXPriv(ctx, &s)) return err;
        s->slat = 8 << (ctx->effect - (vertical ? FX_VBLINDS8 : FX_HBLINDS8));
        // Rounded down; the drawing loop runs to count inclusive to reach the partial slat at the
        // end.
        s->count = across / s->slat;
        int32_t speed = GetFXSpeedPreset(ctx->speed, s->slat, 8, 3, 20);
        if (speed > s->slat / 2) speed = s->slat / 2;
        ctx->speed = speed < 1 ? 1 : speed;
        ctx->total = GetFXSteps(s->slat - ctx->speed, ctx->speed, 0);
        return ERR_NONE;
    }
    BlindsState* s = FXPriv<BlindsState>(ctx);
    BeginFXStep(ctx);
    if (ctx->current == 0) s->position = ctx->speed;
    bool last = false;
    // With slat 16 and speed 6 the far edge goes 6, 12, 16, so the strips start at 0, 6 and 10 and
    // the last one closes the slat exactly.
    if (s->position >= s->slat) {
        s->position = s->slat;
        last = true;
    }
    for (int32_t i = 0; i <= s->count; i++) {
        const int64_t a = int64_t{i} * s->slat + s->position - ctx->speed;
        // With 96 lines and slats of 16, count is 6 and slat 6 would start at 96, outside the
        // area; with 100 lines it starts inside and is drawn.
        if (a >= across) break;
        Strip(ctx, vertical, int32_t(a), ctx->speed);
    }
    s->position += ctx->speed;
    return EndStep(ctx, done, last);
}

// ---------------------------------------------------------------- curtains

ErrorCode StepOpenCurtain(FXContext* ctx, int32_t* done) {
    const bool vertical = ctx->effect == FX_VOPENCURTAIN;
    const int32_t size = vertical ? ctx->width : ctx->height;
    if (ctx->phase == 0) {
        EdgesState* s = nullptr;
        if (ErrorCode err = AllocFXPriv(ctx, &s)) return err;
        int32_t speed = GetFXSpeedPreset(ctx->speed, size, 140, 60, 320);
        // The speed may become 0 on an area under 4 lines. The strips are speed + 1 lines wide, so
        // the curtain still moves.
        if (speed > size / 4) speed = size / 4;
        ctx->speed = speed;
        ctx->total = GetFXSteps(size - 1 - speed - (size / 2 - 1), speed + 1, 0);
        return ERR_NONE;
    }
    EdgesState* s = FXPriv<EdgesState>(ctx);
    BeginFXStep(ctx);
    const int32_t sp = ctx->speed;
    if (ctx->current == 0) {
        s->first = size / 2;
        s->second = size / 2 - 1;
    }
    bool last = false;
    if (s->second >= size - 1 - sp) {
        s->second = size - 1 - sp;
        last = true;
    }
    // Keeps the strip towards 0 from starting at a negative line; it then covers 0 to sp.
    if (s->first - sp < 0) s->first = sp;
    Strip(ctx, vertical, s->second, sp + 1);
    Strip(ctx, vertical, s->first - sp, sp + 1);
    s->first -= sp + 1;
    s->second += sp + 1;
    return EndStep(ctx, done, last);
}

ErrorCode StepCloseCurtain(FXContext* ctx, int32_t* done) {
    const bool vertical = ctx->effect == FX_VCLOSECURTAIN;
    const int32_t size = vertical ? ctx->width : ctx->height;
    if (ctx->phase == 0) {
        EdgesState* s = nullptr;
        if (ErrorCode err = AllocFXPriv(ctx, &s)) return err;
        int32_t speed = GetFXSpeedPreset(ctx->speed, size, 140, 60, 320);
        if (speed > size / 2) speed = 1;
        ctx->speed = speed;
        ctx->total = GetFXSteps(size / 2, speed + 1, 0);
        return ERR_NONE;
    }
    EdgesState* s = FXPriv<EdgesState>(ctx);
    BeginFXStep(ctx);
    const int32_t sp = ctx->speed;
    if (ctx->current == 0) {
        s->first = 0;
        s->second = size - 1;
    }
    bool last = false;
    // The edges meet in the middle. The strips may cross it, which is harmless because both draw
    // the new image at its own place. Pinning first to the middle also covers the odd line of an
    // odd size.
    if (s->first >= size / 2) {
        s->first = size / 2;
        last = true;
    }
    Strip(ctx, vertical, s->first, sp + 1);
    Strip(ctx, vertical, s->second - sp, sp + 1);
    s->first += sp + 1;
    s->second -= sp + 1;
    return EndStep(ctx, done, last);
}

// ---------------------------------------------------------------- bars

ErrorCode StepBars(FXContext* ctx, int32_t* done) {
    if (ctx->phase == 0) {
        PositionState* s = nullptr;
        if (ErrorCode err = AllocFXPriv(ctx, &s)) return err;
        int32_t speed = GetFXSpeedPreset(ctx->speed, 16, 16, 8, 40);
        // The stages run from 0 to 23 in strides of speed + 1. At the cap of 8 they are 0, 9, 18
        // and 23, so both the column half and the row half are seen.
        ctx->speed = speed > 8 ? 8 : speed;
        ctx->total = GetFXSteps(23, ctx->speed + 1, 0);
        return ERR_NONE;
    }
    PositionState* s = FXPriv<PositionState>(ctx);
    BeginFXStep(ctx);
    if (ctx->current == 0) s->position = 0;
    int32_t p = s->position;
    bool last = false;
    // Stage 23 must be reached exactly: only there are the rows 23 - 7 = 16 lines high, filling
    // their tiles and so the whole area.
    if (p > 22) {
        p = 23;
        last = true;
    }
    const int32_t W = ctx->width, H = ctx->height;
    // Up to stage 8 columns grow to 9 of every 16 pixels; from stage 9 rows grow from 2 to 16
    // lines. The remainder beyond the last whole tile is drawn in full at once.
    if (p <= 8) {
        for (int32_t c = 0; c < W / 16; c++) DrawFXPiece(ctx, 16 * c, 0, p + 1, H);
        if (W % 16) DrawFXPiece(ctx, 16 * (W / 16), 0, W % 16, H);
    } else {
        for (int32_t r = 0; r < H / 16; r++) DrawFXPiece(ctx, 0, 16 * r, W, p - 7);
        if (H % 16) DrawFXPiece(ctx, 0, 16 * (H / 16), W, H % 16);
    }
    s->position = p + ctx->speed + 1;
    return EndStep(ctx, done, last);
}

// ---------------------------------------------------------------- quarters

ErrorCode StepQuarters(FXContext* ctx, int32_t* done) {
    const int32_t H = ctx->height;
    if (ctx->phase == 0) {
        QuartersState* s = nullptr;
        if (ErrorCode err = AllocFXPriv(ctx, &s)) return err;
        s->halfWidth = ctx->width / 2;
        s->halfHeight = H / 2;
        s->oddColumn = ctx->width % 2;
        int32_t speed = GetFXSpeedPreset(ctx->speed, ctx->width, 70, 30, 200);
        if (speed > H / 4) speed = H / 4;
        ctx->speed = speed;
        ctx->total = GetFXSteps(H - 1 - s->halfHeight - speed, speed + 1, 0);
        return ERR_NONE;
    }
    QuartersState* s = FXPriv<QuartersState>(ctx);
    BeginFXStep(ctx);
    if (ctx->current == 0) s->position = 0;
    const int32_t sp = ctx->speed, hw = s->halfWidth, hh = s->halfHeight;
    int32_t p = s->position;
    bool last = false;
    if (p >= H - 1 - hh - sp) {
        p = H - 1 - hh - sp;
        last = true;
    }
    DrawFXPiece(ctx, 0, p, hw, sp + 1);
    DrawFXPiece(ctx, 0, hh + p, hw, sp + 1);
    // The right half mirrors the left, moving up. With H 100 and speed 9 its strips start at 40
    // and 90 on the first step and at 0 and 50 on the last.
    const int32_t r1 = H - p - hh - sp - 1, r2 = H - 1 - p - sp;
    DrawFXPiece(ctx, hw, r1, hw, sp + 1);
    DrawFXPiece(ctx, hw, r2, hw, sp + 1);
    // Two halves of an odd width leave one column at the right edge; it moves with the right half.
    if (s->oddColumn) {
        DrawFXPiece(ctx, 2 * hw, r1, 1, sp + 1);
        DrawFXPiece(ctx, 2 * hw, r2, 1, sp + 1);
    }
    s->position = p + sp + 1;
    return EndStep(ctx, done, last);
}

// ---------------------------------------------------------------- lines

ErrorCode StepLines2(FXContext* ctx, int32_t* done) {
    const bool columns = ctx->effect == FX_VLINES2;
    const int32_t n = columns ? ctx->width : ctx->height;
    if (ctx->phase == 0) {
        LinesState* s = nullptr;
        if (ErrorCode err = AllocFXPriv(ctx, &s)) return err;
        ctx->total = GetFXSteps(n, 2, 0);
        return ERR_NONE;
    }
    LinesState* s = FXPriv<LinesState>(ctx);
    BeginFXStep(ctx);
    if (ctx->current == 0) {
        // Starts back on the highest odd line, so it takes the odd lines downwards while forward
        // takes the even ones upwards: 5 for n 6, 3 for n 5.
        s->back = n % 2 == 0 ? n - 1 : n - 2;
        s->forward = 0;
    }
    bool last = false;
    // Every line has been drawn by now; the clamps here and below keep this closing step inside
    // the area.
    if (s->forward >= n) {
        last = true;
        s->forward = n - 1;
    }
    if (s->back < 0) s->back = 0;
    Strip(ctx, columns, s->forward, 1);
    Strip(ctx, columns, s->back, 1);
    s->forward += 2;
    s->back -= 2;
    return EndStep(ctx, done, last);
}

ErrorCode StepLines(FXContext* ctx, int32_t* done) {
    const bool columns = ctx->effect == FX_VLINES;
    const int32_t n = columns ? ctx->width : ctx->height;
    if (ctx->phase == 0) {
        LinesState* s = nullptr;
        if (ErrorCode err = AllocFXPriv(ctx, &s)) return err;
        ctx->total = GetFXSteps(2 * n, 2, 0);
        return ERR_NONE;
    }
    LinesState* s = FXPriv<LinesState>(ctx);
    BeginFXStep(ctx);
    if (ctx->current == 0) s->forward = 0;
    const int32_t p = s->forward;
    // p only takes even values, so it meets 2n exactly; >= also ends an
    // area of no lines at all.
    const bool last = p >= 2 * n;
    int32_t i = p;
    if (p >= n) {
        i = 2 * n - p;
        if (i % 2 == 0) i++;
        if (i < 0) i = 0;
        if (i > n - 1) i = n - 1;
    }
    Strip(ctx, columns, i, 1);
    s->forward += 2;
    return EndStep(ctx, done, last);
}

// ---------------------------------------------------------------- reveal

ErrorCode StepReveal(FXContext* ctx, int32_t* done) {
    const bool columns = ctx->effect == FX_REVEALLEFT || ctx->effect == FX_REVEALRIGHT;
    const bool forward = ctx->effect == FX_REVEALLEFT || ctx->effect == FX_REVEALTOP;
    const int32_t n = columns ? ctx->width : ctx->height;
    if (ctx->phase == 0) {
        PositionState* s = nullptr;
        if (ErrorCode err = AllocFXPriv(ctx, &s)) return err;
        int32_t speed = GetFXSpeedPreset(ctx->speed, n, 70, 30, 200);
        if (speed > n / 2) speed = columns ? 1 : n / 2;
        ctx->speed = speed;
        ctx->total = GetFXSteps(n - 1 - speed, speed + 1, 0);
        return ERR_NONE;
    }
    PositionState* s = FXPriv<PositionState>(ctx);
    BeginFXStep(ctx);
    const int32_t sp = ctx->speed;
    bool last = false;
    if (forward) {
        if (ctx->current == 0) s->position = 0;
        if (s->position >= n - 1 - sp) {
            s->position = n - 1 - sp;
            last = true;
        }
        Strip(ctx, columns, s->position, sp + 1);
        s->position += sp + 1;
    } else {
        if (ctx->current == 0) s->position = n - 1;
        if (s->position <= sp) {
            s->position = sp;
            last = true;
        }
        Strip(ctx, columns, s->position - sp, sp + 1);
        s->position -= sp + 1;
    }
    return EndStep(ctx, done, last);
}

}  // namespace tb::fx
