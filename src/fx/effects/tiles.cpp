// Cumulative effects that uncover the new picture piece by piece at its
// own place: puzzle and diagonal tiles, up-and-down and split strips,
// quadrect, swiss and spiral. They draw only the new picture (through its
// own mask and alpha), never the old one; in layer mode while hiding the
// pieces erase the canvas coverage instead. A seek replays them, so phase
// 2 draws nothing.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "common/error_codes.h"
#include "fx/fx_draw.h"
#include "fx/fx_effects.h"

namespace tb::fx {

namespace {

// Raises current before PresentFXStep, so presenting sees the count of steps drawn so far. done is
// never cleared here.
void EndPieceStep(FXContext* ctx, int32_t* done, bool last) {
    ctx->current++;
    PresentFXStep(ctx);
    if (last && done) *done = 1;
}

// The aspect rule of quadrect and swiss: d along the longer side, the
// shorter side in proportion (plus one), at least 1.
void AspectSize(const FXContext* ctx, int32_t d, int32_t* w, int32_t* h) {
    const int32_t W = ctx->width, H = ctx->height;
    // The product runs in double, so it cannot overflow int32_t, and the cast cuts the fraction
    // after the one is added: 800x600 with d = 6 gives a height of int(4.5 + 1.0) = 5.
    if (W >= H) {
        *w = d;
        *h = std::max(1, int32_t(double(d) * H / W + 1.0));
    } else {
        *w = std::max(1, int32_t(double(d) * W / H + 1.0));
        *h = d;
    }
}

// order holds each tile number 0..count-1 exactly once and is only read after phase 0; index is
// the place of the next tile in it.
struct PuzzleState {
    int32_t index = 0;
    int32_t count = 0;
    int32_t columns = 0, rows = 0;
    std::unique_ptr<int32_t[]> order;
};

// d is the right edge of the diagonal's topmost tile, m the number of tiles drawn along it.
struct DiagonalState {
    int32_t d = 0, m = 0;
};

// p is the distance run over all passes together: p / H gives the pass, p % H the place within it.
struct UpNDownState {
    int32_t p = 0, pass = 0;
};

struct SplitState {
    int32_t lo = 0, hi = 0;
};

// d grows through the whole run; start is its value when the second pair of quadrants took over.
// pw and ph are the rectangle size the previous step reached.
struct QuadState {
    int32_t pw = 0, ph = 0, d = 0, start = 0;
    bool second = false;
};

struct SwissState {
    int32_t d = 0, pa = 0, pb = 0;
};

// pos moves along the current leg, while bx fixes the x of a column band and by the y of a row
// band.
struct SpiralState {
    int32_t pos = 0, leg = 0, bx = 0, by = 0;
};

}  // namespace

// ---------------------------------------------------------------- puzzle

ErrorCode StepPuzzle(FXContext* ctx, int32_t* done) {
    if (ctx->phase == 0) {
        PuzzleState* s = nullptr;
        if (ErrorCode err = AllocFXPriv(ctx, &s)) return err;
        ctx->speed = std::max(5, GetFXSpeedPreset(ctx->speed, ctx->width, 20, 10, 30));
        const int32_t t = ctx->speed;
        // The extra column and row cover the remainder. If t divides evenly they lie outside the
        // picture but still take steps: width 800 with t = 40 gives 21 columns, the last at x =
        // 800.
        s->columns = ctx->width / t + 1;
        s->rows = ctx->height / t + 1;
        const int64_t n = int64_t{s->columns} * s->rows;
        if (n > INT32_MAX / 4) return ERR_MEM;
        s->count = int32_t(n);
        s->order.reset(new (std::nothrow) int32_t[size_t(n)]);
        if (!s->order) return ERR_MEM;
        // A random permutation: a drawn tile that is taken already gives way
        // to the nearest free one below it, else above the first draw. The
        // taken set is a table of flags, so each probe costs one look-up.
        std::vector<uint8_t> taken;
        try {
            taken.assign(size_t(n), 0);
        } catch (const std::bad_alloc&) {
            return ERR_MEM;
        }
        for (int32_t i = 0; i < s->count; i++) {
            const int32_t first = std::min(s->count - 1, int32_t(drand48() * s->count));
            int32_t r = first;
            while (r >= 0 && taken[size_t(r)]) r--;
            if (r < 0) {
                // Every tile from 0 to first is taken here, and only i tiles, fewer than count,
                // are taken in all, so a free one must exist above. With 0, 1 and 2 taken, a draw
                // of 2 looks at 3 next.
                r = first + 1;
                while (r < s->count && taken[size_t(r)]) r++;
            }
            taken[size_t(r)] = 1;
            s->order[size_t(i)] = r;
        }
        ctx->total = GetFXSteps(s->count - 1, 1, 0);
        return ERR_NONE;
    }
    if (ctx->phase == 2) return ERR_NONE;
    PuzzleState* s = FXPriv<PuzzleState>(ctx);
    BeginFXStep(ctx);
    // The order from phase 0 is kept, so a replay uncovers the tiles in the same sequence.
    if (ctx->current == 0) s->index = 0;
    const bool last = s->index >= s->count - 1;
    // The cap keeps a call after the last step inside the array. With 21 columns and t = 40, q =
    // 25 is drawn at (160, 40).
    const int32_t q = s->order[size_t(std::min(s->index, s->count - 1))];
    const int32_t t = ctx->speed;
    DrawFXPiece(ctx, (q % s->columns) * t, (q / s->columns) * t, t, t);
    s->index++;
    EndPieceStep(ctx, done, last);
    return ERR_NONE;
}

void CleanupPuzzle(FXContext* ctx, int32_t) {
    if (PuzzleState* s = FXPriv<PuzzleState>(ctx)) s->order.reset();
}

// ---------------------------------------------------------------- diagonal

ErrorCode StepDiagonal(FXContext* ctx, int32_t* done) {
    const int32_t W = ctx->width, H = ctx->height;
    if (ctx->phase == 0) {
        DiagonalState* s = nullptr;
        if (ErrorCode err = AllocFXPriv(ctx, &s)) return err;
        int32_t t = GetFXSpeedPreset(ctx->speed, W, 60, 20, 130);
        if (t > W / 4) t = 1;
        ctx->speed = t;
        // d starts at t, so W + H - t remains after the first step: 800x600 with t = 13 gives 107
        // + 1 = 108 steps, and 108 * 13 = 1404 is the first d past 1400.
        ctx->total = GetFXSteps(W + H - t, t, 0);
        return ERR_NONE;
    }
    if (ctx->phase == 2) return ERR_NONE;
    DiagonalState* s = FXPriv<DiagonalState>(ctx);
    BeginFXStep(ctx);
    const int32_t t = ctx->speed;
    if (ctx->current == 0) {
        s->d = t;
        s->m = 0;
    }
    bool last = false;
    if (int64_t{s->d} >= int64_t{W} + H) {
        s->d = W + H;
        last = true;
    }
    s->m = std::min(s->m + 1, H / t + 1);
    // Each tile sits one row lower and one tile further left than the one before: d = 39 and t =
    // 13 draw at (26, 0), (13, 13) and (0, 26).
    for (int32_t i = 0; i < s->m; i++) DrawFXPiece(ctx, s->d - (i + 1) * t, i * t, t, t);
    s->d += t;
    EndPieceStep(ctx, done, last);
    return ERR_NONE;
}

// ---------------------------------------------------------------- up and down, split

ErrorCode StepUpNDown(FXContext* ctx, int32_t* done) {
    const int32_t W = ctx->width, H = ctx->height;
    if (ctx->phase == 0) {
        UpNDownState* s = nullptr;
        if (ErrorCode err = AllocFXPriv(ctx, &s)) return err;
        ctx->speed = std::clamp(GetFXSpeedPreset(ctx->speed, std::max(W, H), 60, 30, 120), 1, 30);
        ctx->total = GetFXSteps(4 * H, ctx->speed, 0);
        return ERR_NONE;
    }
    if (ctx->phase == 2) return ERR_NONE;
    UpNDownState* s = FXPriv<UpNDownState>(ctx);
    BeginFXStep(ctx);
    if (ctx->current == 0) {
        s->p = 0;
        s->pass = 0;
    }
    // The columns, out of eight, that fall and rise in each of the four passes. The fifth entry
    // serves q = 4, because the closing step still runs the lookups below.
    static constexpr int32_t kDown[5] = {0, 3, 4, 7, 0}, kUp[5] = {1, 2, 5, 6, 1};
    const int32_t sp = ctx->speed, cw = W / 8 + 1;
    const int32_t q = std::min(4, s->p / H), r = s->p % H;
    bool last = false;
    // A step need not land on a pass boundary: with H = 600 and sp = 7, p goes from 595 to 602 and
    // pass 1 begins at r = 2. These strips fill the edge rows skipped that way.
    if (q >= 1 && q <= 3 && q != s->pass) {
        s->pass = q;
        DrawFXPiece(ctx, kDown[q] * cw, 0, cw, sp + 2);
        DrawFXPiece(ctx, kUp[q] * cw, H - sp - 1, cw, sp + 2);
    }
    if (q >= 4) {
        DrawFXPiece(ctx, 0, 0, W, H);
        last = true;
    }
    DrawFXPiece(ctx, kDown[q] * cw, r, cw, sp + 2);
    // The max keeps the rising strip from leaving the top: H = 600, r = 595 and sp = 7 give -2,
    // which becomes y = 0.
    DrawFXPiece(ctx, kUp[q] * cw, std::max(H - r - sp, 1) - 1, cw, sp + 2);
    s->p += sp;
    EndPieceStep(ctx, done, last);
    return ERR_NONE;
}

ErrorCode StepSplit(FXContext* ctx, int32_t* done) {
    const bool columns = ctx->effect == 108;
    const int32_t W = ctx->width, H = ctx->height;
    const int32_t L = columns ? W : H, Q = L / 4, half = L / 2;
    if (ctx->phase == 0) {
        SplitState* s = nullptr;
        if (ErrorCode err = AllocFXPriv(ctx, &s)) return err;
        ctx->speed = std::clamp(GetFXSpeedPreset(ctx->speed, std::max(W, H), 120, 60, 240), 1, 30);
        ctx->total = GetFXSteps(Q + ctx->speed, ctx->speed, 1);
        return ERR_NONE;
    }
    if (ctx->phase == 2) return ERR_NONE;
    SplitState* s = FXPriv<SplitState>(ctx);
    BeginFXStep(ctx);
    const int32_t sp = ctx->speed;
    if (ctx->current == 0) {
        // Both values are one step off because the code below moves them before drawing, so the
        // first bands land exactly on Q.
        s->lo = Q + sp;
        s->hi = Q - sp;
    }
    s->lo -= sp;
    int32_t hi = s->hi + sp;
    bool last = false;
    if (s->lo < 1) {
        s->lo = 0;
        last = true;
    }
    s->hi = std::min(hi, half);
    int32_t lo = s->lo;
    // The second pass repeats both bands in the other half; an odd length shifts it one further,
    // so L = 801 gives 401.
    for (int pass = 0; pass < 2; pass++) {
        if (columns) {
            DrawFXPiece(ctx, lo, 0, sp, H);
            DrawFXPiece(ctx, hi, 0, sp, H);
        } else {
            DrawFXPiece(ctx, 0, lo, W, sp);
            DrawFXPiece(ctx, 0, hi, W, sp);
        }
        lo += half + L % 2;
        hi += half + L % 2;
    }
    if (last) DrawFXPiece(ctx, 0, 0, W, H);
    EndPieceStep(ctx, done, last);
    return ERR_NONE;
}

// ---------------------------------------------------------------- quadrect, swiss, spiral

ErrorCode StepQuadRect(FXContext* ctx, int32_t* done) {
    const int32_t W = ctx->width, H = ctx->height, M = std::max(W, H);
    if (ctx->phase == 0) {
        QuadState* s = nullptr;
        if (ErrorCode err = AllocFXPriv(ctx, &s)) return err;
        ctx->speed = std::clamp(GetFXSpeedPreset(ctx->speed, M, 120, 60, 240), 1, 30);
        ctx->total = GetFXSteps(M, ctx->speed, 1);
        return ERR_NONE;
    }
    if (ctx->phase == 2) return ERR_NONE;
    QuadState* s = FXPriv<QuadState>(ctx);
    BeginFXStep(ctx);
    if (ctx->current == 0) *s = QuadState{};
    s->d += ctx->speed;
    const int32_t qw = W / 2, qh = H / 2;
    int32_t rw = 0, rh = 0, ox = 0, oy = 0;
    AspectSize(ctx, s->d - s->start, &rw, &rh);
    if (rw >= qw) {
        rw = qw;
        rh = qh;
    } else {
        rh = std::min(rh, qh);
        ox = (qw - rw) / 2;
        oy = (qh - rh) / 2;
    }
    const int32_t pw = std::min(s->pw, rw), ph = std::min(s->ph, rh);
    // Only the frame between the old and new rectangles is drawn, since the inside is already
    // uncovered. With rw = 100 and pw = 88 the left piece covers columns 0 to 6, the right one 93
    // to 99, and the middle ones 7 to 94.
    const int32_t sw = (rw - pw) / 2 + 1, sh = (rh - ph) / 2 + 1;
    const int32_t stepX = qw + W % 2, stepY = qh + H % 2;
    // First the top-left (second half: top-right) quadrant, then the
    // diagonally opposite one.
    int32_t qx = s->second ? stepX : 0, qy = 0;
    for (int pass = 0; pass < 2; pass++) {
        const int32_t x0 = qx + ox, y0 = qy + oy;
        DrawFXPiece(ctx, x0, y0, sw, rh);
        DrawFXPiece(ctx, x0 + sw, y0, pw, sh);
        DrawFXPiece(ctx, x0 + rw - sw, y0, sw, rh);
        DrawFXPiece(ctx, x0 + sw, y0 + rh - sh, pw, sh);
        qx = s->second ? 0 : stepX;
        qy = stepY;
    }
    bool last = false;
    if (s->d >= M) {
        DrawFXPiece(ctx, 0, 0, W, H);
        last = true;
    } else if (!s->second && s->d >= M / 2) {
        // The first pair is complete by now, its longer side having grown to d. With pw and ph
        // cleared, the next frame is thick enough to fill its whole rectangle.
        s->second = true;
        s->start = s->d;
        s->pw = s->ph = 0;
    } else {
        s->pw = rw;
        s->ph = rh;
    }
    EndPieceStep(ctx, done, last);
    return ERR_NONE;
}

ErrorCode StepSwiss(FXContext* ctx, int32_t* done) {
    const int32_t W = ctx->width, H = ctx->height, M = std::max(W, H);
    if (ctx->phase == 0) {
        SwissState* s = nullptr;
        if (ErrorCode err = AllocFXPriv(ctx, &s)) return err;
        ctx->speed = std::clamp(GetFXSpeedPreset(ctx->speed, M, 120, 60, 240), 1, 30);
        ctx->total = GetFXSteps(M / 2, ctx->speed, 1);
        return ERR_NONE;
    }
    if (ctx->phase == 2) return ERR_NONE;
    SwissState* s = FXPriv<SwissState>(ctx);
    BeginFXStep(ctx);
    if (ctx->current == 0) *s = SwissState{};
    s->d += ctx->speed;
    bool last = false;
    if (s->d >= M / 2) {
        DrawFXPiece(ctx, 0, 0, W, H);
        last = true;
    } else {
        int32_t a = 0, b = 0;
        AspectSize(ctx, s->d, &a, &b);
        const int32_t pa = s->pa, pb = s->pb;
        // Each corner grows by an L of two pieces around what is already drawn. At 800x600 and
        // speed 6 the second step goes from 6x5 to 12x10, so the top left gets 6x10 at (6, 0) and
        // 12x5 at (0, 5).
        DrawFXPiece(ctx, pa, 0, a - pa, b);
        DrawFXPiece(ctx, 0, pb, a, b - pb);
        DrawFXPiece(ctx, 0, H - b, a, b - pb);
        DrawFXPiece(ctx, pa, H - pb, a - pa, pb);
        DrawFXPiece(ctx, W - a, H - b, a, b - pb);
        DrawFXPiece(ctx, W - a, H - pb, a - pa, pb);
        DrawFXPiece(ctx, W - a, 0, a - pa, b);
        DrawFXPiece(ctx, W - a, pb, a, b - pb);
        s->pa = a;
        s->pb = b;
    }
    EndPieceStep(ctx, done, last);
    return ERR_NONE;
}

namespace {

struct SpiralLeg {
    bool column;  // a column band (pieces cw x s) or a row band (s x rh)
    bool increasing;
};
// Three inward turns of four legs each: down the right side, left along the bottom, up the left
// side, right along the top.
constexpr SpiralLeg kLegs[12] = {{true, true},  {false, false}, {true, false}, {false, true},
                                 {true, true},  {false, false}, {true, false}, {false, true},
                                 {true, true},  {false, false}, {true, false}, {false, true}};

// End value of a leg and what the next leg starts with.
int32_t SpiralEnd(int32_t leg, int32_t W, int32_t H, int32_t cw, int32_t rh) {
    switch (leg) {
        case 0: return H - 1;
        case 1: return 0;
        case 2: return 0;
        case 3: return W - cw;
        case 4: return H - rh;
        case 5: return cw;
        case 6: return rh;
        case 7: return W - 2 * cw;
        case 8: return H - 2 * rh;
        case 9: return 2 * cw;
        case 10: return 2 * rh;
        default: return W - 3 * cw;
    }
}

// s->leg must still name the finished leg. Legs running left or up start sp before the band they
// turn away from, because a piece extends sp from pos: W = 700, cw = 101 and sp = 10 start leg 1
// at 589, flush with the column at 599.
void SpiralNextLeg(SpiralState* s, int32_t W, int32_t H, int32_t cw, int32_t rh, int32_t sp) {
    switch (s->leg) {
        case 0: s->pos = W - cw - sp; s->by = H - rh; break;
        case 1: s->pos = H - rh - sp; s->bx = 0; break;
        case 2: s->pos = cw; s->by = 0; break;
        case 3: s->pos = rh; s->bx = W - 2 * cw; break;
        case 4: s->pos = W - 2 * cw - sp; s->by = H - 2 * rh; break;
        case 5: s->bx = cw; s->pos = H - 2 * rh - sp; break;
        case 6: s->by = rh; s->pos = 2 * cw; break;
        case 7: s->pos = 2 * rh; s->bx = W - 3 * cw; break;
        case 8: s->pos = W - 3 * cw - sp; s->by = 3 * rh; break;
        case 9: s->bx = 2 * cw; s->pos = 3 * rh - sp; break;
        case 10: s->by = 2 * rh; s->pos = 3 * cw; break;
        default: break;
    }
    s->leg++;
}

void SpiralReset(SpiralState* s, int32_t W, int32_t cw) {
    *s = SpiralState{};
    s->bx = W - cw;
}

// One step of the spiral: the piece to draw, then the band moves on.
// Returns true for the last step.
bool SpiralAdvance(SpiralState* s, int32_t W, int32_t H, int32_t sp, int32_t piece[4]) {
    const int32_t cw = W / 7 + 1, rh = H / 6 + 1;
    const SpiralLeg leg = kLegs[std::clamp(s->leg, 0, 11)];
    if (leg.column) {
        piece[0] = s->bx; piece[1] = s->pos; piece[2] = cw; piece[3] = sp;
    } else {
        piece[0] = s->pos; piece[1] = s->by; piece[2] = sp; piece[3] = rh;
    }
    const int32_t end = SpiralEnd(s->leg, W, H, cw, rh);
    // Tested on the position just handed out, so the end itself is drawn before the leg changes.
    // The inequality also ends a leg after one piece if its start already lies beyond the end.
    const bool reached = leg.increasing ? s->pos >= end : s->pos <= end;
    if (reached) {
        if (s->leg >= 11) return true;
        SpiralNextLeg(s, W, H, cw, rh, sp);
        return false;
    }
    s->pos = leg.increasing ? std::min(s->pos + sp, end) : std::max(s->pos - sp, end);
    return false;
}

}  // namespace

ErrorCode StepSpiral(FXContext* ctx, int32_t* done) {
    const int32_t W = ctx->width, H = ctx->height, cw = W / 7 + 1;
    if (ctx->phase == 0) {
        SpiralState* s = nullptr;
        if (ErrorCode err = AllocFXPriv(ctx, &s)) return err;
        switch (ctx->speed) {
            case kNormalSpeed: ctx->speed = 10; break;
            case kFastSpeed: ctx->speed = 15; break;
            case kSlowSpeed: ctx->speed = 5; break;
            default: ctx->speed = std::clamp(ctx->speed, 1, 30); break;
        }
        // The total is the length of a counting run.
        SpiralReset(s, W, cw);
        int32_t piece[4];
        // Starts at 1 because the call that returns true also yields a piece but ends the loop
        // before n++. The speed must be settled first, as the count depends on it.
        int32_t n = 1;
        while (!SpiralAdvance(s, W, H, ctx->speed, piece) && n < INT32_MAX) n++;
        ctx->total = n;
        // The count ran on this same state and left it on the last leg.
        SpiralReset(s, W, cw);
        return ERR_NONE;
    }
    if (ctx->phase == 2) return ERR_NONE;
    SpiralState* s = FXPriv<SpiralState>(ctx);
    BeginFXStep(ctx);
    if (ctx->current == 0) SpiralReset(s, W, cw);
    int32_t piece[4];
    const bool last = SpiralAdvance(s, W, H, ctx->speed, piece);
    DrawFXPiece(ctx, piece[0], piece[1], piece[2], piece[3]);
    // The grid's cells overlap, but an area a few pixels small leaves
    // cells the bands never reach: the last step completes the picture.
    if (last) DrawFXPiece(ctx, 0, 0, W, H);
    EndPieceStep(ctx, done, last);
    return ERR_NONE;
}

}  // namespace tb::fx
