// FLOW: the new image is revealed from one edge while the line at the
// moving edge of the revealed part is repeated over the rest of the area,
// so that the picture seems to run like paint. Stateless: a frame follows
// from `current` alone. Directly, every frame is composed in a work bitmap
// and reaches the destination in one blit.
#include <algorithm>
#include <cstring>

#include "common/error_codes.h"
#include "fx/fx_draw.h"
#include "fx/fx_effects.h"
#include "fx/fx_planes.h"
#include "gfx/bitmap_lock.h"
#include "gfx/blit.h"

namespace tb::fx {

namespace {

// The work bitmap is allocated only for direct drawing. In layer mode it stays null and the canvas
// in the context takes its place, so code reached in both modes must look at layerMode before it
// uses work.
struct FlowState {
    gfx::BitmapHandle* work = nullptr;
    int32_t position = 0;
};

struct Rect {
    int32_t x = 0, y = 0, w = 0, h = 0;
};

// size counts lines along the axis of movement: pixel columns (the width) when columns is set,
// otherwise pixel rows (the height). All line numbers in this code lie in [0, size).
struct FlowGeometry {
    bool columns = false;   // 72, 73
    bool fromEnd = false;   // 71, 73: grows from the bottom or right edge
    int32_t size = 0;
};

FlowGeometry GeometryOf(const FXContext* ctx) {
    FlowGeometry g;
    g.columns = ctx->effect == FX_VFLOWLEFT || ctx->effect == FX_VFLOWRIGHT;
    g.fromEnd = ctx->effect == FX_HFLOWBOTTOM || ctx->effect == FX_VFLOWRIGHT;
    g.size = g.columns ? ctx->width : ctx->height;
    return g;
}

// Lines [a, a + n) of the area as a rectangle.
Rect Lines(const FXContext* ctx, const FlowGeometry& g, int32_t a, int32_t n) {
    if (g.columns) return {a, 0, n, ctx->height};
    return {0, a, ctx->width, n};
}

// Draws src rectangle r of the new image at line offset `to` (same rectangle
// moved along the axis) into the composing destination.
void DrawLines(FXContext* ctx, FlowState* s, const FlowGeometry& g, Rect r, int32_t to) {
    // A band can be empty after the clamping in DrawFrame, for example when nothing is revealed
    // yet, and is then skipped here.
    if (r.w <= 0 || r.h <= 0) return;
    // Only the coordinate along the axis is replaced by `to`; the other one stays, so a line can
    // move but not shift sideways.
    const int32_t dx = g.columns ? to : r.x, dy = g.columns ? r.y : to;
    if (ctx->layerMode) {
        // Presenting is held back here because DrawFrame presents band and repeated lines
        // together, once per frame.
        BlitFXRect({.src = ctx->newImage, .sx = r.x, .sy = r.y, .dst = ctx->canvasBitmap, .dstMask = ctx->canvasMask,
                    .dstAlpha = ctx->canvasAlpha, .dx = dx, .dy = dy, .w = r.w, .h = r.h, .srcW = ctx->width,
                    .srcH = ctx->height, .dstW = ctx->width, .dstH = ctx->height, .srcMask = ctx->newMask,
                    .srcAlpha = ctx->newAlpha, .ctx = ctx, .flags = BFX_NOPRESENT | BFX_NOPROGRESS});
        return;
    }
    // A mask takes precedence over an alpha channel. Both leave or blend with what the work bitmap
    // already holds, which is why DrawFrame puts the old image there first.
    if (ctx->newMask) gfx::BlitBitmapMasked(ctx->newImage, r.x, r.y, s->work, dx, dy, r.w, r.h, ctx->newMask);
    else if (ctx->newAlpha) gfx::BlitBitmapAlpha(ctx->newImage, r.x, r.y, s->work, dx, dy, r.w, r.h, ctx->newAlpha);
    else gfx::BlitBitmap(ctx->newImage, r.x, r.y, s->work, dx, dy, r.w, r.h);
}

// A locked colour bitmap.
class ColourLock {
public:
    ColourLock(gfx::BitmapHandle* b, uint32_t flags) : lock_(b, flags) {
        // Only 2 and 4 bytes per pixel are accepted, since FillPixels knows just these two sizes.
        // A lock that cannot be used is given back at once rather than at the end of the scope.
        ok_ = lock_.ok() && lock_.pixels() && (lock_.bytesPerPixel() == 2 || lock_.bytesPerPixel() == 4);
        if (!ok_) lock_.Unlock();
    }
    bool ok() const { return ok_; }
    uint32_t bpp() const { return lock_.bytesPerPixel(); }
    // rowLength counts pixels, so it is scaled by the pixel size to get bytes. The offset is
    // computed in size_t from the start, which keeps large bitmaps from overflowing an int.
    uint8_t* Row(int32_t y) const { return lock_.pixels() + size_t(y) * lock_.rowLength() * lock_.bytesPerPixel(); }
    int32_t width() const { return lock_.info().width; }
    int32_t height() const { return lock_.info().height; }

private:
    gfx::BitmapLock lock_;  // not copyable, so neither is ColourLock
    bool ok_ = false;
};

// The leftmost pixel is the highest bit of its byte. For x = 10 this reads byte 1 and shifts by 7
// - 2 = 5, so it tests 0x20.
bool MaskBit(const uint8_t* row, int32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// Fills the half-open range [x0, x1); x0 must not be greater than x1. RepeatLine ensures that: src
// lies below cols and t0 is at most src + 1, so t0 cannot pass the clipped end. The pixel is read
// with memcpy, which needs no alignment.
void FillPixels(uint8_t* row, int32_t x0, int32_t x1, const uint8_t* pixel, uint32_t bpp) {
    if (bpp == 4) {
        uint32_t v;
        std::memcpy(&v, pixel, 4);
        std::fill(reinterpret_cast<uint32_t*>(row) + x0, reinterpret_cast<uint32_t*>(row) + x1, v);
    } else {
        uint16_t v;
        std::memcpy(&v, pixel, 2);
        std::fill(reinterpret_cast<uint16_t*>(row) + x0, reinterpret_cast<uint16_t*>(row) + x1, v);
    }
}

// Repeats line `src` of the new image over lines [t0, t1) of the canvas
// (layer mode) or of the work bitmap (directly, through the new image's
// mask): whole rows at a time, never one blit per line.
void RepeatLine(FXContext* ctx, FlowState* s, const FlowGeometry& g, int32_t src, int32_t t0, int32_t t1) {
    if (t0 >= t1 || src < 0 || src >= g.size) return;
    const int32_t W = ctx->width, H = ctx->height;
    gfx::BitmapHandle* dst = ctx->layerMode ? ctx->canvasBitmap : s->work;
    // Blending depends on the pixels below, which differ from line to line, so a plain copy of the
    // line's bytes would not do.
    if (!ctx->layerMode && ctx->newAlpha) {
        // Blending through an alpha channel: one blit per line.
        const Rect line = Lines(ctx, g, src, 1);
        for (int32_t t = t0; t < t1; t++) DrawLines(ctx, s, g, line, t);
        return;
    }
    {
        // Both locks end with this block, before the canvas planes are locked further down. If
        // either fails, the function returns and the planes are left alone too, so colour and
        // coverage stay in step.
        ColourLock from(ctx->newImage, gfx::kLockRead), to(dst, 0);
        if (!from.ok() || !to.ok()) return;
        const uint32_t bpp = from.bpp();
        // Pixels are copied as raw bytes without conversion, so both bitmaps must have the same
        // pixel size.
        if (to.bpp() != bpp) return;
        const int32_t rows = std::min({H, from.height(), to.height()});
        const int32_t cols = std::min({W, from.width(), to.width()});
        PlaneLock mask(ctx->newMask);
        // The mask is applied to the colours only in direct drawing. In layer mode the line is
        // copied whole and its transparency goes into the canvas planes below.
        const bool through = !ctx->layerMode && mask.ok();
        if (!g.columns) {
            if (src >= rows) return;
            const uint8_t* line = from.Row(src);
            // One mask row serves every target row, so the holes of the line are repeated along
            // with its colours.
            const uint8_t* mline = through ? mask.data() + size_t(src) * mask.bytesPerRow() : nullptr;
            for (int32_t t = t0; t < std::min(t1, rows); t++) {
                uint8_t* out = to.Row(t);
                if (!mline) {
                    std::memcpy(out, line, size_t(cols) * bpp);
                    continue;
                }
                for (int32_t x = 0; x < cols; x++)
                    if (MaskBit(mline, x)) std::memcpy(out + size_t(x) * bpp, line + size_t(x) * bpp, bpp);
            }
        } else {
            if (src >= cols) return;
            const int32_t x1 = std::min(t1, cols);
            for (int32_t y = 0; y < rows; y++) {
                // With columns, each row gets its colour from one source pixel. If that pixel is
                // transparent, the whole stretch of the row keeps what the work bitmap shows
                // there.
                if (through && !MaskBit(mask.data() + size_t(y) * mask.bytesPerRow(), src)) continue;
                FillPixels(to.Row(y), t0, x1, from.Row(y) + size_t(src) * bpp, bpp);
            }
        }
    }
    if (!ctx->layerMode) return;
    // The canvas planes take the line's transparency.
    const Rect region = g.columns ? Rect{t0, 0, t1 - t0, H} : Rect{0, t0, W, t1 - t0};
    if (ctx->canvasMask) {
        // An image without a mask is opaque, so the repeated area is simply switched on.
        if (!ctx->newMask) {
            FillMaskBits(ctx->canvasMask, region.x, region.y, region.w, region.h, true);
        } else {
            PlaneLock m(ctx->newMask), c(ctx->canvasMask);
            if (!m.ok() || !c.ok()) return;
            const int32_t rows = std::min({H, m.height(), c.height()});
            if (!g.columns) {
                // Both mask rows start at pixel 0, so whole bytes can be copied without shifting
                // bits. The shorter row length limits the copy where the two planes differ in
                // width.
                const size_t bytes = std::min(m.bytesPerRow(), c.bytesPerRow());
                for (int32_t t = t0; t < std::min(t1, rows); t++)
                    std::memcpy(c.data() + size_t(t) * c.bytesPerRow(), m.data() + size_t(src) * m.bytesPerRow(),
                                bytes);
            } else {
                for (int32_t y = 0; y < rows; y++) {
                    const bool on = MaskBit(m.data() + size_t(y) * m.bytesPerRow(), src);
                    uint8_t* row = c.data() + size_t(y) * c.bytesPerRow();
                    for (int32_t x = t0; x < std::min(t1, W); x++) {
                        // The bit order is that of MaskBit: x = 10 gives 0x20 in byte 1. The byte
                        // is changed with OR or AND because t0 and t1 need not fall on byte
                        // borders and the neighbouring bits belong to revealed pixels.
                        const uint8_t bit = uint8_t(0x80 >> (x & 7));
                        row[x >> 3] = on ? uint8_t(row[x >> 3] | bit) : uint8_t(row[x >> 3] & ~bit);
                    }
                }
            }
        }
    }
    if (ctx->canvasAlpha) {
        // An alpha canvas comes with an alpha image: the line's own bytes.
        PlaneLock a(ctx->newAlpha), c(ctx->canvasAlpha);
        // Only the canvas plane is required. Where the image's channel cannot be locked or has too
        // few rows, 255 is written instead, which makes those pixels opaque.
        if (!c.ok()) return;
        const int32_t rows = std::min(H, c.height());
        for (int32_t y = 0; y < rows; y++) {
            uint8_t* row = c.data() + size_t(y) * c.bytesPerRow();
            if (!g.columns) {
                if (y < t0 || y >= t1) continue;
                if (a.ok() && src < a.height())
                    std::memcpy(row, a.data() + size_t(src) * a.bytesPerRow(), size_t(std::min(W, a.width())));
                else
                    std::memset(row, 255, size_t(W));
            } else {
                const uint8_t v = a.ok() && y < a.height() ? a.data()[size_t(y) * a.bytesPerRow() + src] : 255;
                std::memset(row + t0, v, size_t(std::min(t1, W) - t0));
            }
        }
    }
}

// One frame: revealed lines [from, reveal) counted from the growth edge,
// then the repeated line over the rest.
void DrawFrame(FXContext* ctx, FlowState* s, const FlowGeometry& g, int32_t from, int32_t reveal) {
    const int32_t size = g.size;
    // Callers pass reveal minus the speed as `from`, which turns negative when the speed exceeds
    // the size, so both values are clamped here.
    from = std::clamp(from, 0, size);
    reveal = std::clamp(reveal, 0, size);
    // In absolute lines: the band and the region this frame changes.
    int32_t b0, b1, r0, r1, src, t0, t1;
    if (!g.fromEnd) {
        b0 = from;
        b1 = reveal;
        src = reveal - 1;
        t0 = reveal;
        t1 = size;
        r0 = from;
        r1 = size;
    } else {
        b0 = size - reveal;
        b1 = size - from;
        src = size - reveal - 1;
        t0 = 0;
        t1 = size - reveal;
        r0 = 0;
        r1 = size - from;
    }
    // There is no line to repeat when nothing is revealed from the near edge (src is -1) or
    // everything from the far edge (src is -1 again). The empty range makes RepeatLine return at
    // once.
    if (src < 0 || src >= size) t0 = t1 = 0;
    const Rect region = Lines(ctx, g, r0, r1 - r0);
    if (region.w <= 0 || region.h <= 0) return;
    // The work bitmap still holds the repeated line of the previous frame. Without a fresh old
    // image below, that line would show through the transparent parts of the new one.
    if (!ctx->layerMode && (ctx->newMask || ctx->newAlpha) && ctx->oldImage)
        BlitClipped({.src = ctx->oldImage, .sx = region.x, .sy = region.y, .dst = s->work, .dx = region.x,
                     .dy = region.y, .w = region.w, .h = region.h, .srcW = ctx->width, .srcH = ctx->height,
                     .dstW = ctx->width, .dstH = ctx->height});
    const Rect band = Lines(ctx, g, b0, b1 - b0);
    DrawLines(ctx, s, g, band, g.columns ? band.x : band.y);
    RepeatLine(ctx, s, g, src, t0, t1);
    if (ctx->layerMode) {
        if (!ctx->quiet && !ctx->adapterLayers && !ctx->decorated)
            PresentFXRect(ctx, ctx->x + region.x, ctx->y + region.y, region.w, region.h, 0);
        return;
    }
    // Direct: the work bitmap reaches the destination in one blit.
    FXContext direct = *ctx;
    // This copy of the context passes the composed work bitmap off as the new image. Its mask and
    // alpha are dropped because they were already applied while composing and would otherwise be
    // applied twice. The caller's context stays unchanged.
    direct.newImage = s->work;
    direct.newMask = nullptr;
    direct.newAlpha = nullptr;
    DrawFXPiece(&direct, region.x, region.y, region.w, region.h);
}

}  // namespace

// Phase 0 allocates and sets speed and total, phase 2 draws the complete frame for `current`, and
// any other phase draws the next frame and advances. Phase 0 must come first, as the others use
// its state and the speed it stores.
ErrorCode StepFlow(FXContext* ctx, int32_t* done) {
    const FlowGeometry g = GeometryOf(ctx);
    if (ctx->phase == 0) {
        FlowState* s = nullptr;
        if (ErrorCode err = AllocFXPriv(ctx, &s)) return err;
        if (!ctx->layerMode) {
            s->work = AllocClearedBitmap(ctx->width, ctx->height);
            if (!s->work) return ERR_BITMAP;
        }
        int32_t speed = g.columns ? GetFXSpeedPreset(ctx->speed, g.size, 30, 10, 80)
                                  : GetFXSpeedPreset(ctx->speed, g.size, 50, 20, 120);
        ctx->speed = std::clamp(speed, 1, 30);
        ctx->total = ctx->hide ? GetFXSteps(g.size - 2 * ctx->speed, ctx->speed, 0)
                               : GetFXSteps(g.size - ctx->speed, ctx->speed, 0);
        s->position = ctx->hide ? g.size - ctx->speed : ctx->speed;
        return ERR_NONE;
    }
    FlowState* s = FXPriv<FlowState>(ctx);
    const int32_t sp = ctx->speed;
    if (ctx->phase == 2) {
        const int64_t k = ctx->current;
        // After k steps k * sp lines are revealed, or that many are gone when hiding: size 100,
        // speed 10 and k = 3 give 30 or 70. The product is formed in 64 bits so that a large
        // `current` cannot overflow.
        const int64_t reveal = ctx->hide ? g.size - k * sp : k * sp;
        if (reveal <= 0) {
            if (ctx->layerMode)
                BlitFXRect({.dst = ctx->canvasBitmap, .dstMask = ctx->canvasMask, .dstAlpha = ctx->canvasAlpha,
                            .w = ctx->width, .h = ctx->height, .srcW = ctx->width, .srcH = ctx->height,
                            .dstW = ctx->width, .dstH = ctx->height, .ctx = ctx,
                            .flags = BFX_ERASE | BFX_NOPRESENT | BFX_NOPROGRESS});
            s->position = ctx->hide ? int32_t(reveal - sp) : sp;
            return ERR_NONE;
        }
        DrawFrame(ctx, s, g, 0, int32_t(std::min<int64_t>(reveal, g.size)));
        s->position = int32_t(std::clamp<int64_t>(ctx->hide ? reveal - sp : reveal + sp, INT32_MIN, INT32_MAX));
        return ERR_NONE;
    }
    BeginFXStep(ctx);
    // The revealed amount after this step follows from `current`.
    const int64_t k = ctx->current;
    bool last = false;
    if (!ctx->hide) {
        // `current` is raised only after drawing, so k + 1 is the step being drawn now.
        int64_t reveal = (k + 1) * sp;
        if (reveal >= g.size) {
            reveal = g.size;
            last = true;
        }
        // On the last step reveal is cut to the size, so the band overlaps lines already drawn.
        // With size 95 and speed 10 it is [85, 95) although 90 lines were there; no line is left
        // out.
        DrawFrame(ctx, s, g, int32_t(reveal - sp), int32_t(reveal));
        s->position = int32_t(reveal + sp);
    } else {
        int64_t reveal = g.size - (k + 1) * sp;
        // Hiding ends as soon as no more than one step's worth is left. With size 100 and speed 10
        // that is the ninth step (reveal 10), while showing takes ten.
        if (reveal <= sp) {
            last = true;
            if (ctx->layerMode) {
                uint32_t flags = BFX_ERASE | BFX_NOPROGRESS;
                if (ctx->adapterLayers || ctx->quiet || ctx->decorated) flags |= BFX_NOPRESENT;
                BlitFXRect({.dst = ctx->canvasBitmap, .dstMask = ctx->canvasMask, .dstAlpha = ctx->canvasAlpha,
                            .w = ctx->width, .h = ctx->height, .srcW = ctx->width, .srcH = ctx->height,
                            .dstW = ctx->width, .dstH = ctx->height, .ctx = ctx, .flags = flags});
            } else {
                DrawFXPiece(ctx, 0, 0, ctx->width, ctx->height);
            }
            s->position = sp;
        } else {
            // The revealed part shrinks: [0, reveal) stays, the repeated line
            // moves back one band.
            DrawFrame(ctx, s, g, int32_t(reveal - sp), int32_t(reveal));
            s->position = int32_t(reveal - sp);
        }
    }
    ctx->current++;
    PresentFXStep(ctx);
    if (last && done) *done = 1;
    return ERR_NONE;
}

// Copes with a phase 0 that failed before the state or the work bitmap existed. The pointer is
// cleared so that a second call does not free the bitmap again.
void CleanupFlow(FXContext* ctx, int32_t) {
    FlowState* s = FXPriv<FlowState>(ctx);
    if (s && s->work) {
        gfx::FreeColorBitmap(s->work);
        s->work = nullptr;
    }
}

}  // namespace tb::fx
