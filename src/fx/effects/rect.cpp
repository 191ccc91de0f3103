// RECT: a rectangle of the new image grows from an anchor point until it
// fills the area. RECT BACK: the rectangle that still shows the old picture
// shrinks toward the opposite point. Both keep the area's aspect ratio and
// draw per step only the ring between the previous and the current
// rectangle.
#include <algorithm>

#include "fx/fx_draw.h"
#include "fx/fx_effects.h"

namespace tb::fx {

namespace {

struct RectState {
    int32_t size = 0;
};

struct Box {
    int32_t x = 0, y = 0, w = 0, h = 0;
};

// Anchor along one axis: 0 the start edge, 1 centred, 2 the end edge.
struct Anchor {
    int32_t h = 1, v = 1;
};

// RECT members in order: centre, N, NE, E, SE, S, SW, W, NW.
constexpr Anchor kRectAnchors[9] = {{1, 1}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}, {0, 0}};

Anchor AnchorOf(int32_t effect) {
    if (effect >= FX_RECTBACKCENTER) {
        const Anchor a = kRectAnchors[effect - FX_RECTBACKCENTER];
        return {2 - a.h, 2 - a.v};
    }
    return kRectAnchors[effect - FX_RECTCENTER];
}

// The rectangle of size s (its side along the longer area dimension) at
// the anchor, with the odd pixel of a centred placement on the right or
// bottom.
Box RectOfSize(const FXContext* ctx, Anchor a, int32_t s) {
    const int32_t W = ctx->width, H = ctx->height;
    const bool wide = W >= H;
    const double ratio = wide ? double(H) / W : double(W) / H;
    int32_t other = int32_t(s * ratio + 1.0);
    if (other < 1) other = 1;
    int32_t rw = wide ? s : other, rh = wide ? other : s;
    rw = std::clamp(rw, 0, W);
    rh = std::clamp(rh, 0, H);
    // Size 0 is no rectangle at all (the odd pixel of a centred placement
    // must not turn it into one).
    if (s <= 0 || rw == 0 || rh == 0) return Box{};
    Box b{0, 0, rw, rh};
    auto place = [](int32_t anchor, int32_t area, int32_t* pos, int32_t* len) {
        if (anchor == 0) {
            *pos = 0;
        } else if (anchor == 2) {
            *pos = area - *len;
        } else {
            const int32_t free = area - *len;
            *pos = free / 2;
            *len += free % 2;
        }
    };
    place(a.h, W, &b.x, &b.w);
    place(a.v, H, &b.y, &b.h);
    return b;
}

// The previous rectangle inside the current one. Rectangles of the same
// anchor nest (a smaller size never reaches past a larger one), so this is
// the previous rectangle itself, cut to the current one for safety.
Box Inside(const Box& cur, const Box& prev, Anchor) {
    const int32_t x0 = std::max(cur.x, prev.x), y0 = std::max(cur.y, prev.y);
    const int32_t x1 = std::min(cur.x + cur.w, prev.x + prev.w), y1 = std::min(cur.y + cur.h, prev.y + prev.h);
    if (x1 <= x0 || y1 <= y0) return Box{};
    return Box{x0, y0, x1 - x0, y1 - y0};
}

// The part of outer that lies outside inner (inner inside outer), as up to
// four strips.
void DrawRing(FXContext* ctx, const Box& outer, const Box& inner) {
    if (inner.w <= 0 || inner.h <= 0) {
        DrawFXPiece(ctx, outer.x, outer.y, outer.w, outer.h);
        return;
    }
    DrawFXPiece(ctx, outer.x, outer.y, inner.x - outer.x, outer.h);
    DrawFXPiece(ctx, inner.x + inner.w, outer.y, outer.x + outer.w - inner.x - inner.w, outer.h);
    DrawFXPiece(ctx, inner.x, outer.y, inner.w, inner.y - outer.y);
    DrawFXPiece(ctx, inner.x, inner.y + inner.h, inner.w, outer.y + outer.h - inner.y - inner.h);
}

ErrorCode InitRect(FXContext* ctx, bool back) {
    RectState* s = nullptr;
    if (ErrorCode err = AllocFXPriv(ctx, &s)) return err;
    const int32_t m = std::max(ctx->width, ctx->height);
    int32_t speed = GetFXSpeedPreset(ctx->speed, m, 70, 30, 200);
    if (speed > m / 4) speed = 1;
    ctx->speed = speed;
    ctx->total = GetFXSteps(m - speed, speed, 0);
    s->size = back ? m - speed : speed;
    return ERR_NONE;
}

}  // namespace

ErrorCode StepRect(FXContext* ctx, int32_t* done) {
    if (ctx->phase == 0) return InitRect(ctx, false);
    RectState* s = FXPriv<RectState>(ctx);
    const int32_t m = std::max(ctx->width, ctx->height), sp = ctx->speed;
    if (ctx->current == 0) s->size = sp;
    BeginFXStep(ctx);
    const Anchor a = AnchorOf(ctx->effect);
    bool last = false;
    Box cur, prev;
    if (s->size < m) {
        cur = RectOfSize(ctx, a, s->size);
        prev = RectOfSize(ctx, a, s->size - sp);
    } else {
        last = true;
        s->size -= sp;
        cur = {0, 0, ctx->width, ctx->height};
        prev = RectOfSize(ctx, a, std::max(0, s->size - sp));
    }
    DrawRing(ctx, cur, Inside(cur, prev, a));
    s->size += sp;
    ctx->current++;
    PresentFXStep(ctx);
    if (last && done) *done = 1;
    return ERR_NONE;
}

ErrorCode StepRectBack(FXContext* ctx, int32_t* done) {
    if (ctx->phase == 0) return InitRect(ctx, true);
    RectState* s = FXPriv<RectState>(ctx);
    const int32_t m = std::max(ctx->width, ctx->height), sp = ctx->speed;
    if (ctx->current == 0) s->size = m - sp;
    BeginFXStep(ctx);
    const Anchor a = AnchorOf(ctx->effect);
    bool last = false;
    Box cur;
    if (s->size < 1) {
        last = true;
    } else {
        cur = RectOfSize(ctx, a, s->size);
    }
    const Box prev = RectOfSize(ctx, a, s->size + sp);
    DrawRing(ctx, prev, last ? Box{} : Inside(prev, cur, a));
    s->size -= sp;
    ctx->current++;
    PresentFXStep(ctx);
    if (last && done) *done = 1;
    return ERR_NONE;
}

}  // namespace tb::fx
