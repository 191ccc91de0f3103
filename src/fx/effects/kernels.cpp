// The effects built on pixel kernels of the graphics core: WATER (a ripple
// whose amplitude rises and falls) and STRUDEL (a swirl up to 720
// degrees), DISSOLVE (pixels appear in a fixed random order) and PIXELZOOM
// (coarse blocks that get finer). Every frame follows from the step
// number.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

#include "fx/fx_draw.h"
#include "fx/fx_effects.h"
#include "fx/fx_helpers.h"
#include "fx/fx_planes.h"
#include "gfx/bitmap_lock.h"
#include "gfx/blit.h"
#include "gfx/raster/effects.h"
#include "gfx/pixel.h"
#include "common/error_codes.h"

namespace tb::fx {

namespace {

// A colour bitmap locked for the length of a scope; ok() also asks for
// pixels.
class PixelLock {
public:
    PixelLock(gfx::BitmapHandle* b, uint32_t flags) : lock_(b, flags) {
        // ok() asks only the lock itself, so a lock that came without pixels is released here to
        // make ok() fail. The pixel size is not checked; the users compare it between bitmaps
        // themselves.
        if (!lock_.pixels()) lock_.Unlock();
    }
    bool ok() const { return lock_.ok(); }
    const gfx::LockInfo& info() const { return lock_.info(); }

private:
    gfx::BitmapLock lock_;
};

// The trailing parentheses set every element to zero, and nothrow turns a failed allocation into a
// null pointer, which the callers answer with ERR_MEM.
template <class T>
T* NewArray(size_t n) {
    return new (std::nothrow) T[n]();
}

// The new picture over the old one through its own transparency.
void ComposeFinal(FXContext* ctx, gfx::BitmapHandle* work) {
    const int32_t W = ctx->width, H = ctx->height;
    // The old image has to go in first: a mask or alpha channel leaves parts of the work bitmap
    // visible, and these still hold the last distorted frame.
    if (ctx->oldImage) gfx::BlitBitmap(ctx->oldImage, 0, 0, work, 0, 0, W, H);
    if (ctx->newMask) gfx::BlitBitmapMasked(ctx->newImage, 0, 0, work, 0, 0, W, H, ctx->newMask);
    else if (ctx->newAlpha) gfx::BlitBitmapAlpha(ctx->newImage, 0, 0, work, 0, 0, W, H, ctx->newAlpha);
    else gfx::BlitBitmap(ctx->newImage, 0, 0, work, 0, 0, W, H);
}

// A seek (phase 2) only redraws, so it must neither end a step nor report the effect as done. The
// step functions here do not change `current` themselves.
void EndKernelStep(FXContext* ctx, int32_t* done, bool last) {
    if (ctx->phase == 2) return;
    EndFXStep(ctx);
    if (last && done) *done = 1;
}

// The final layer-mode frame of a showing fade kind: the new picture with
// its coverage; of a hiding one: nothing.
void FinalCanvas(FXContext* ctx, gfx::BitmapHandle* coverage) {
    const int32_t W = ctx->width, H = ctx->height;
    if (ctx->hide) {
        // Clearing the coverage is enough to make the layer vanish, so the colours in the canvas
        // are left as they are.
        if (ctx->canvasAlpha) FillWholePlane(ctx->canvasAlpha, 0);
        if (ctx->canvasMask) FillMaskBits(ctx->canvasMask, 0, 0, W, H, false);
        return;
    }
    gfx::BlitBitmap(ctx->newImage, 0, 0, ctx->canvasBitmap, 0, 0, W, H);
    // The alpha is copied from the prepared coverage plane rather than from the image's own mask
    // or alpha channel.
    if (ctx->canvasAlpha && coverage) CopyAlphaRect(coverage, 0, 0, ctx->canvasAlpha, 0, 0, W, H, false);
}

// ---------------------------------------------------------------- water and strudel

struct DistortState {
    // Null in layer mode, where the kernels write straight into the canvas bitmap.
    gfx::BitmapHandle* work = nullptr;
    // Filled only in layer mode. The record also holds pixel pointers, so it must be reset as a
    // whole once the coverage is freed.
    KernelFXPlanes planes;
    // Used by the ripple only, one entry per pixel for a fixed size and centre; the swirl uses the
    // cosine table instead. The sine table serves both.
    std::unique_ptr<int32_t[]> distances;
    std::unique_ptr<double[]> sine, cosine;
    double wavelength = 32.0;
};

void FreeDistortPlanes(DistortState* s) {
    gfx::FreeAlphaChannel(s->planes.coverage);
    s->planes = KernelFXPlanes{};
}

}  // namespace

// Also runs after a phase 0 that stopped half way, and in layer mode, where work is null.
// FreeColorBitmap and FreeAlphaChannel therefore have to accept a null pointer. The arrays are
// released by hand and the state itself is left in place.
void CleanupDistort(FXContext* ctx, int32_t) {
    DistortState* s = FXPriv<DistortState>(ctx);
    if (!s) return;
    gfx::FreeColorBitmap(s->work);
    s->work = nullptr;
    FreeDistortPlanes(s);
    s->distances.reset();
    s->sine.reset();
    s->cosine.reset();
}

// One function serves both distortions: effect 138 is the swirl, the rest are ripples. Phase 0
// builds the tables, which later frames only read; each frame fills a new kernel record from them.
// The position handed to the kernel is an angle in degrees for the swirl and a plain step number
// for the ripple.
ErrorCode StepWater(FXContext* ctx, int32_t* done) {
    const int32_t W = ctx->width, H = ctx->height;
    const bool strudel = ctx->effect == 138;
    DistortState* s = FXPriv<DistortState>(ctx);
    if (ctx->phase == 0) {
        if (ErrorCode err = AllocFXPriv(ctx, &s)) return err;
        if (strudel) {
            // For the swirl the speed is degrees per step, so a larger value is faster: 16 needs
            // 720 / 16 = 45 steps, 8 needs 90.
            switch (ctx->speed) {
                case kFastSpeed: ctx->speed = 16; break;
                case kNormalSpeed: ctx->speed = 8; break;
                case kSlowSpeed: ctx->speed = 4; break;
                default: ctx->speed = std::clamp(ctx->speed, 2, 16); break;
            }
        } else {
            // For the ripple the speed is half the number of steps, so a larger value is slower:
            // 10 gives 20 steps, 25 gives 50.
            switch (ctx->speed) {
                case kFastSpeed: ctx->speed = 10; break;
                case kNormalSpeed: ctx->speed = 25; break;
                case kSlowSpeed: ctx->speed = 50; break;
                default: ctx->speed = std::clamp(ctx->speed, 5, 100); break;
            }
            static constexpr double kWavelengths[4] = {32.0, 64.0, 16.0, 8.0};
            // Effects 134 to 137 select 32, 64, 16 and 8 in this order. The clamp keeps other
            // numbers inside the table.
            s->wavelength = kWavelengths[std::clamp(ctx->effect - 134, 0, 3)];
        }
        if (!ctx->layerMode) {
            s->work = AllocClearedBitmap(W, H);
            if (!s->work) return ERR_BITMAP;
        }
        s->sine.reset(NewArray<double>(gfx::kTrigTableSize));
        if (!s->sine) return ERR_MEM;
        if (strudel) {
            s->cosine.reset(NewArray<double>(gfx::kTrigTableSize));
            if (!s->cosine) return ERR_MEM;
            gfx::SwirlRecord rec;
            rec.sine = s->sine.get();
            rec.cosine = s->cosine.get();
            gfx::SwirlTables(&rec);
        } else {
            // The sides are widened before multiplying so that the pixel count cannot overflow an
            // int.
            s->distances.reset(NewArray<int32_t>(size_t(W) * size_t(H)));
            if (!s->distances) return ERR_MEM;
            gfx::RippleRecord rec;
            rec.sine = s->sine.get();
            rec.distances = s->distances.get();
            rec.width = W;
            rec.height = H;
            // The distance table is built for this centre and size. The record filled for each
            // frame has to name the same ones, or table and kernel would disagree.
            rec.centreX = W / 2;
            rec.centreY = H / 2;
            gfx::WaterRippleTables(&rec);
        }
        if (ctx->layerMode)
            if (ErrorCode err = PrepareKernelFXPlanes(ctx, &s->planes)) return err;
        ctx->total = strudel ? GetFXSteps(720, ctx->speed, 1) : GetFXSteps(2 * ctx->speed, 1, 1);
        return ERR_NONE;
    }
    const bool seek = ctx->phase == 2;
    if (!seek) BeginFXStep(ctx);
    if (seek && ctx->layerMode) {
        // The planes are set up anew for a seek. The old coverage must be freed first, since
        // preparing them overwrites the record that holds its only pointer here.
        FreeDistortPlanes(s);
        if (ErrorCode err = PrepareKernelFXPlanes(ctx, &s->planes)) return err;
    }
    // A seek shows the state after `current` steps, a normal step the one it is about to complete:
    // with `current` at 4 these are 4 and 5.
    const int64_t k = seek ? int64_t{ctx->current} : int64_t{ctx->current} + 1;
    const int64_t end = strudel ? 720 : 2 * int64_t{ctx->speed};
    int64_t pos = strudel ? k * ctx->speed : k;
    bool last = false;
    // The end need not be a multiple of the speed. At 7 degrees per step, step 103 would reach 721
    // and is cut to 720.
    if (pos >= end) {
        pos = end;
        last = true;
    }
    // The level runs with the position: step 20 of 50 gives 20 * 255 / 50 = 102, or 153 when
    // hiding. Integer division rounds down, and the last step gets 255 outright.
    const int32_t level = last ? 255 : int32_t(pos * 255 / end);
    ctx->fadeLevel = ctx->hide ? 255 - level : level;
    // The last frame bypasses the kernel and copies the picture, so the effect ends on the exact
    // image and not on a distorted one.
    if (last) {
        if (ctx->layerMode) {
            FinalCanvas(ctx, s->planes.coverage);
        } else if (s->work) {
            ComposeFinal(ctx, s->work);
            DrawFXRect(ctx, {.image = s->work, .imgW = W, .imgH = H, .w = W, .h = H, .flags = BFX_NOPRESENT});
        }
        EndKernelStep(ctx, done, true);
        return ERR_NONE;
    }
    gfx::BitmapHandle* dest = ctx->layerMode ? ctx->canvasBitmap : s->work;
    {
        PixelLock nl(ctx->newImage, gfx::kLockRead);
        // In layer mode there is no second picture to mix in: the kernel gets a null pointer for
        // it and works with the coverage planes instead.
        PixelLock ol(ctx->layerMode ? nullptr : ctx->oldImage, gfx::kLockRead);
        PixelLock dl(dest, 0);
        // The kernel is chosen by the destination's pixel size alone, so every source must have
        // the same size. If the test fails the kernel is skipped, the work bitmap keeps its last
        // content, and the step still counts.
        const bool ready = nl.ok() && dl.ok() && (ctx->layerMode || ol.ok()) &&
                           nl.info().bytesPerPixel == dl.info().bytesPerPixel &&
                           (ctx->layerMode || ol.info().bytesPerPixel == dl.info().bytesPerPixel);
        if (ready) {
            const bool wide = dl.info().bytesPerPixel == 4;
            if (strudel) {
                gfx::SwirlRecord rec;
                rec.src = nl.info().pixels;
                rec.srcModulo = int32_t(nl.info().modulo);
                rec.second = ctx->layerMode ? nullptr : ol.info().pixels;
                rec.secondModulo = ctx->layerMode ? 0 : int32_t(ol.info().modulo);
                rec.dest = dl.info().pixels;
                rec.destModulo = int32_t(dl.info().modulo);
                rec.sine = s->sine.get();
                rec.cosine = s->cosine.get();
                rec.format = dl.info().format;
                rec.width = W;
                rec.height = H;
                rec.reverse = ctx->hide ? 1 : 0;
                if (ctx->layerMode) {
                    rec.alphaSource = s->planes.coveragePixels;
                    rec.alphaSourceBytesPerRow = int32_t(s->planes.coverageBytesPerRow);
                    rec.alpha = s->planes.canvasAlphaPixels;
                    rec.alphaBytesPerRow = int32_t(s->planes.canvasAlphaBytesPerRow);
                }
                if (wide) gfx::Swirl32(&rec, int32_t(pos));
                else gfx::Swirl16(&rec, int32_t(pos));
            } else {
                gfx::RippleRecord rec;
                rec.src = nl.info().pixels;
                rec.srcModulo = int32_t(nl.info().modulo);
                rec.second = ctx->layerMode ? nullptr : ol.info().pixels;
                rec.secondModulo = ctx->layerMode ? 0 : int32_t(ol.info().modulo);
                rec.dest = dl.info().pixels;
                rec.destModulo = int32_t(dl.info().modulo);
                rec.distances = s->distances.get();
                rec.sine = s->sine.get();
                rec.wavelength = s->wavelength;
                rec.amplitudePerStep = 0.05;
                // The position runs from 0 to twice this value, so it marks the middle of the
                // effect, where the ripple turns from rising to falling: step 25 of 50 at speed
                // 25.
                rec.halfSteps = ctx->speed;
                rec.width = W;
                rec.height = H;
                rec.format = dl.info().format;
                rec.reverse = ctx->hide ? 1 : 0;
                rec.centreX = W / 2;
                rec.centreY = H / 2;
                // Half of the longer side, for example 320 for a picture of 640 by 480.
                rec.dampingRadius = std::max(W / 2, H / 2);
                if (ctx->layerMode) {
                    rec.alphaSource = s->planes.coveragePixels;
                    rec.alphaSourceBytesPerRow = int32_t(s->planes.coverageBytesPerRow);
                    rec.alpha = s->planes.canvasAlphaPixels;
                    rec.alphaBytesPerRow = int32_t(s->planes.canvasAlphaBytesPerRow);
                }
                if (wide) gfx::WaterRipple32(&rec, int32_t(pos));
                else gfx::WaterRipple16(&rec, int32_t(pos));
            }
        }
    }
    // The block above has ended, so the work bitmap is no longer locked when it is drawn.
    if (!ctx->layerMode && s->work)
        DrawFXRect(ctx, {.image = s->work, .imgW = W, .imgH = H, .w = W, .h = H, .flags = BFX_NOPRESENT});
    EndKernelStep(ctx, done, false);
    return ERR_NONE;
}

// ---------------------------------------------------------------- dissolve

namespace {

// work and mask exist only for direct drawing; the thresholds are needed in both modes. They are
// drawn once in phase 0 and must stay unchanged, because they decide the order in which the pixels
// appear.
struct DissolveState {
    gfx::BitmapHandle* work = nullptr;
    gfx::BitmapHandle* mask = nullptr;
    std::unique_ptr<uint8_t[]> thresholds;
};

// Writes the coverage for one level and touches no colours. In layer mode the result goes into the
// canvas's alpha channel or mask, directly into the state's own mask, which StepDissolve then uses
// as the shape of the new image.
void RunDissolve(FXContext* ctx, DissolveState* s, int32_t level) {
    const int32_t W = ctx->width, H = ctx->height;
    gfx::DissolveRecord rec;
    rec.width = W;
    rec.height = H;
    rec.thresholds = s->thresholds.get();
    // Pixels are taken away only when hiding in layer mode; directly, a hiding effect dissolves in
    // just like a showing one.
    rec.reverse = ctx->layerMode && ctx->hide ? 1 : 0;
    gfx::BitmapHandle* src = nullptr;
    gfx::BitmapHandle* dst = nullptr;
    if (ctx->layerMode) {
        // The alpha channel is used only if image and canvas both have one; in any other case the
        // masks are taken.
        if (ctx->newAlpha && ctx->canvasAlpha) {
            src = ctx->newAlpha;
            dst = ctx->canvasAlpha;
            rec.planeKind = 1;
        } else {
            src = ctx->newMask;
            dst = ctx->canvasMask;
        }
    } else {
        src = ctx->newMask;
        dst = s->mask;
    }
    PlaneLock sl(src), dl(dst);
    // The kernel is told to work on W by H pixels, so a smaller plane would be overrun. In that
    // case the destination keeps its present coverage.
    if (!dl.ok() || dl.width() < W || dl.height() < H) return;
    // No source plane at all is allowed and is passed on as null. A source that exists but cannot
    // be locked is a failure and must not be taken for the former.
    if (src && (!sl.ok() || sl.width() < W || sl.height() < H)) return;
    rec.src = src ? sl.data() : nullptr;
    rec.srcBytesPerRow = src ? int32_t(sl.bytesPerRow()) : 0;
    rec.dest = dl.data();
    rec.destBytesPerRow = int32_t(dl.bytesPerRow());
    gfx::DissolvePixels(&rec, level);
}

}  // namespace

void CleanupDissolve(FXContext* ctx, int32_t) {
    DissolveState* s = FXPriv<DissolveState>(ctx);
    if (!s) return;
    gfx::FreeColorBitmap(s->work);
    gfx::FreeMask(s->mask);
    s->work = s->mask = nullptr;
    s->thresholds.reset();
}

// The level rises by the speed with each step and ends at 256. Until then RunDissolve decides
// which pixels show; the final frame uses the picture's real coverage and no thresholds.
ErrorCode StepDissolve(FXContext* ctx, int32_t* done) {
    const int32_t W = ctx->width, H = ctx->height;
    DissolveState* s = FXPriv<DissolveState>(ctx);
    if (ctx->phase == 0) {
        if (ErrorCode err = AllocFXPriv(ctx, &s)) return err;
        switch (ctx->speed) {
            // The speed is the rise of the level per step: 8 takes 256 / 8 = 32 steps, 4 takes 64
            // and 2 takes 128.
            case kFastSpeed: ctx->speed = 8; break;
            case kNormalSpeed: ctx->speed = 4; break;
            case kSlowSpeed: ctx->speed = 2; break;
            default: ctx->speed = std::clamp(ctx->speed, 1, 8); break;
        }
        if (!ctx->layerMode) {
            s->work = AllocClearedBitmap(W, H);
            if (!s->work) return ERR_BITMAP;
            s->mask = gfx::AllocMask(ctx->newImage, W, H, true, nullptr, 0);
            if (!s->mask) return ERR_ALLOCMASK;
        } else {
            // In layer mode the colours are put into the canvas once, before the first step. The
            // steps after that change only its coverage.
            gfx::BlitBitmap(ctx->newImage, 0, 0, ctx->canvasBitmap, 0, 0, W, H);
        }
        const size_t n = size_t(W) * size_t(H);
        s->thresholds.reset(NewArray<uint8_t>(n));
        if (!s->thresholds) return ERR_MEM;
        // The modulus gives thresholds from 0 to 254, which leaves 255 unused. The frame at level
        // 256 does not look at them at all.
        for (size_t i = 0; i < n; i++) s->thresholds[i] = uint8_t(std::rand() % 255);
        ctx->total = GetFXSteps(256, ctx->speed, 1);
        return ERR_NONE;
    }
    const bool seek = ctx->phase == 2;
    if (!seek) BeginFXStep(ctx);
    int64_t level = (seek ? int64_t{ctx->current} : int64_t{ctx->current} + 1) * ctx->speed;
    bool last = false;
    // Speeds that do not divide 256 overshoot: at speed 3, step 86 gives 258, which is cut to 256
    // and ends the effect.
    if (level >= 256) {
        level = 256;
        last = true;
    }
    if (seek && ctx->layerMode) {
        gfx::BlitBitmap(ctx->newImage, 0, 0, ctx->canvasBitmap, 0, 0, W, H);
        // A seek may go back to a frame that shows more than the canvas does now. For hiding, the
        // full coverage is therefore restored before the pixels of the wanted level are removed
        // again.
        if (ctx->hide) {
            if (ctx->canvasAlpha) FillAlphaFromSource(ctx->canvasAlpha, ctx->newMask, ctx->newAlpha, W, H);
            else if (ctx->canvasMask && ctx->newMask)
                gfx::BlitMaskToMask(ctx->newMask, 0, 0, ctx->canvasMask, 0, 0, W, H, gfx::MASKVANILLACOPY, nullptr, 0);
            else if (ctx->canvasMask) FillMaskBits(ctx->canvasMask, 0, 0, W, H, true);
        }
    }
    if (ctx->layerMode) {
        if (!last) {
            // Showing and hiding share this call; RunDissolve tells them apart through the reverse
            // flag.
            RunDissolve(ctx, s, int32_t(level));
        } else if (ctx->hide) {
            DrawFXRect(ctx, {.imgW = W, .imgH = H, .w = W, .h = H, .flags = BFX_ERASE | BFX_NOPRESENT});
        } else if (ctx->canvasAlpha) {
            FillAlphaFromSource(ctx->canvasAlpha, ctx->newMask, ctx->newAlpha, W, H);
        } else if (ctx->canvasMask) {
            if (ctx->newMask)
                gfx::BlitMaskToMask(ctx->newMask, 0, 0, ctx->canvasMask, 0, 0, W, H, gfx::MASKVANILLACOPY, nullptr, 0);
            else
                FillMaskBits(ctx->canvasMask, 0, 0, W, H, true);
        }
    } else if (s->work) {
        if (!last) {
            RunDissolve(ctx, s, int32_t(level));
            // The dissolve mask already contains the picture's own mask, because RunDissolve used
            // that as its source, so it is the only shape needed here.
            ComposeFXPiece(ctx, {.newPicture = ctx->newImage, .dx = ctx->x, .dy = ctx->y, .w = W, .h = H, .srcW = W,
                                 .srcH = H, .pieceFlags = BFX_NOPRESENT, .under = ctx->oldImage, .shapeMask = s->mask,
                                 .work = s->work});
        } else {
            // The end frame takes the picture's own mask, or its alpha channel if it has no mask,
            // in place of the dissolve mask.
            ComposeFXPiece(ctx, {.newPicture = ctx->newImage, .dx = ctx->x, .dy = ctx->y, .w = W, .h = H, .srcW = W,
                                 .srcH = H, .pieceFlags = BFX_NOPRESENT, .under = ctx->oldImage,
                                 .shapeMask = ctx->newMask, .work = s->work,
                                 .shapeAlpha = ctx->newMask ? nullptr : ctx->newAlpha});
        }
    }
    EndKernelStep(ctx, done, last);
    return ERR_NONE;
}

// ---------------------------------------------------------------- pixel zoom

namespace {

// `a` takes the picture in blocks and is always allocated. The other three are allocated only if
// the new image has a mask or alpha channel: `b` to compose over the old image, mask and alpha for
// the coverage in blocks.
struct PixelZoomState {
    gfx::BitmapHandle* a = nullptr;
    gfx::BitmapHandle* b = nullptr;
    gfx::BitmapHandle* mask = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
};

// In layer mode PIXELZOOM2 runs as PIXELZOOM1 unless bgpicEmu is set, which leaves out the half
// that shows the old image. The answer is worked out again on every call, so layerMode and
// bgpicEmu must not change during a run, or the total set in phase 0 would no longer fit.
int32_t PixelZoomKind(const FXContext* ctx) {
    if (ctx->effect == FX_PIXELZOOM2 && ctx->layerMode && !ctx->bgpicEmu) return FX_PIXELZOOM1;
    return ctx->effect;
}

// The picture in blocks of `block` pixels into A (and the work coverage
// from the source coverage when `coverage`).
void Pixelate(FXContext* ctx, PixelZoomState* s, gfx::BitmapHandle* pic, int32_t block, bool coverage) {
    const int32_t W = ctx->width, H = ctx->height;
    PixelLock sl(pic, gfx::kLockRead), dl(s->a, 0);
    // If a lock fails or the pixel sizes differ, nothing is written and the block bitmap keeps its
    // previous content.
    if (!sl.ok() || !dl.ok() || sl.info().bytesPerPixel != dl.info().bytesPerPixel) return;
    // At most one pair of coverage planes is used, the mask before the alpha channel. Each
    // destination is chosen under the same condition as its source, so the kernel is not offered
    // one without the other.
    PlaneLock sm(coverage ? ctx->newMask : nullptr), dm(coverage && ctx->newMask ? s->mask : nullptr);
    PlaneLock sa(coverage && !ctx->newMask ? ctx->newAlpha : nullptr),
        da(coverage && !ctx->newMask && ctx->newAlpha ? s->alpha : nullptr);
    gfx::PixelateRecord rec;
    rec.src = sl.info().pixels;
    rec.dest = dl.info().pixels;
    rec.srcModulo = int32_t(sl.info().modulo);
    rec.destModulo = int32_t(dl.info().modulo);
    SetRecordPlanes(&rec, sm, dm, sa, da);
    rec.width = W;
    rec.height = H;
    rec.blockSize = block;
    if (dl.info().bytesPerPixel == 4) gfx::Pixelate32(&rec);
    else gfx::Pixelate16(&rec);
}

}  // namespace

// The state is reset as a whole afterwards, so no pointer to a freed bitmap remains. Every member
// may still be null here if phase 0 stopped early.
void CleanupPixelZoom(FXContext* ctx, int32_t) {
    PixelZoomState* s = FXPriv<PixelZoomState>(ctx);
    if (!s) return;
    gfx::FreeColorBitmap(s->a);
    gfx::FreeColorBitmap(s->b);
    gfx::FreeMask(s->mask);
    gfx::FreeAlphaChannel(s->alpha);
    *s = PixelZoomState{};
}

// The step number alone gives the block size and the picture. That picture is brought into blocks
// in `a`, then drawn with its coverage on the canvas, or directly over the old image in `b`.
ErrorCode StepPixelZoom(FXContext* ctx, int32_t* done) {
    const int32_t W = ctx->width, H = ctx->height;
    const int32_t kind = PixelZoomKind(ctx);
    PixelZoomState* s = FXPriv<PixelZoomState>(ctx);
    // Phase 0 allocates according to this value and later steps rely on it, so the image must keep
    // its mask or alpha channel, or stay without one, for the whole run.
    const bool covered = ctx->newMask || ctx->newAlpha;
    if (ctx->phase == 0) {
        if (ErrorCode err = AllocFXPriv(ctx, &s)) return err;
        s->a = AllocClearedBitmap(W, H);
        if (!s->a) return ERR_BITMAP;
        if (covered) {
            s->b = AllocClearedBitmap(W, H);
            if (!s->b) return ERR_BITMAP;
            if (ctx->newMask) {
                s->mask = gfx::AllocMask(ctx->newImage, W, H, true, nullptr, 0);
                if (!s->mask) return ERR_ALLOCMASK;
            }
            if (ctx->newAlpha) {
                s->alpha = gfx::AllocAlphaChannel(W, H, true, nullptr, 0);
                if (!s->alpha) return ERR_ALLOCALPHA;
            }
        }
        ctx->total = GetFXSteps(kind == FX_PIXELZOOM1 ? 25 : 49, 1, 1);
        return ERR_NONE;
    }
    const bool seek = ctx->phase == 2;
    if (!seek) BeginFXStep(ctx);
    const int32_t k = seek ? ctx->current : ctx->current + 1;
    // Blocks that grow coarser and then vanish need a canvas to erase. Directly, a hiding effect
    // takes the same path as a showing one.
    const bool hiding = ctx->hide && ctx->layerMode;
    int32_t block = 0;
    gfx::BitmapHandle* pic = ctx->newImage;
    bool last = false;
    if (hiding) {
        // Blocks grow with k: step 1 uses 2 pixels, step 24 uses 25, and step 25 erases the
        // canvas.
        if (k >= 25) last = true;
        block = k + 1;
    } else if (kind == FX_PIXELZOOM1) {
        // Blocks shrink with k: step 1 uses 24 pixels, step 24 uses 1 and so shows the sharp
        // picture. Step 25 has nothing left to draw.
        if (k > 24) last = true;
        block = 25 - k;
    } else {
        if (k > 48) last = true;
        // The old image gets coarser up to 24 pixels at step 23. Step 24 switches to the new image
        // at 25, where the blocks are coarsest and hide the change, and step 48 reaches 1.
        if (k < 24) {
            block = k + 1;
            pic = ctx->oldImage;
            if (ctx->bgpicEmu) RefreshFXImages(ctx, 3);
        } else {
            block = 49 - k;
            if (ctx->bgpicEmu) RefreshFXImages(ctx, 2);
        }
    }
    // When showing, the step before has already drawn the picture at block size 1, so only hiding
    // has work left here.
    if (last) {
        if (hiding) {
            uint32_t flags = BFX_ERASE;
            if (ctx->quiet || ctx->adapterLayers || seek) flags |= BFX_NOPRESENT;
            DrawFXRect(ctx, {.imgW = W, .imgH = H, .w = W, .h = H, .flags = flags});
        }
        EndKernelStep(ctx, done, true);
        return ERR_NONE;
    }
    // The old image may be absent, in which case the first half of PIXELZOOM2 stops with an error.
    if (!pic) return ERR_BITMAP;
    block = std::max(block, 1);
    // Mask and alpha channel belong to the new image, so they must not be applied to the old one.
    const bool isOld = pic == ctx->oldImage;
    // Which picture is drawn, with which coverage.
    gfx::BitmapHandle* img = pic;
    gfx::BitmapHandle *mk = nullptr, *al = nullptr;
    // At one pixel per block the kernel is not needed: the picture is used as it is, with its own
    // sharp coverage.
    if (block == 1) {
        if (!covered || isOld) {
            gfx::BlitBitmap(pic, 0, 0, s->a, 0, 0, W, H);
            img = s->a;
        } else {
            mk = ctx->newMask;
            al = ctx->newMask ? nullptr : ctx->newAlpha;
        }
    } else {
        Pixelate(ctx, s, pic, block, covered && !isOld);
        img = s->a;
        if (covered && !isOld) {
            // The coverage in blocks has to go with the picture in blocks; with the sharp one the
            // outline would not follow the block edges.
            mk = ctx->newMask ? s->mask : nullptr;
            al = ctx->newMask ? nullptr : s->alpha;
        }
    }
    if (ctx->layerMode) {
        DrawFXRect(ctx, {.image = img, .imgW = W, .imgH = H, .w = W, .h = H, .mask = mk, .alpha = al,
                         .flags = BFX_NOPRESENT});
    } else if ((mk || al) && s->b) {
        // `b` still holds the previous frame, whose blocks would show through the transparent
        // parts unless the old image is laid down again each time.
        if (ctx->oldImage) gfx::BlitBitmap(ctx->oldImage, 0, 0, s->b, 0, 0, W, H);
        if (mk) gfx::BlitBitmapMasked(img, 0, 0, s->b, 0, 0, W, H, mk);
        else gfx::BlitBitmapAlpha(img, 0, 0, s->b, 0, 0, W, H, al);
        DrawFXRect(ctx, {.image = s->b, .imgW = W, .imgH = H, .w = W, .h = H, .flags = BFX_NOPRESENT});
    } else {
        // Without coverage the picture fills the whole area, so it needs no old image below it and
        // can be drawn without composing.
        DrawFXRect(ctx, {.image = img, .imgW = W, .imgH = H, .w = W, .h = H, .flags = BFX_NOPRESENT});
    }
    EndKernelStep(ctx, done, false);
    return ERR_NONE;
}

}  // namespace tb::fx
