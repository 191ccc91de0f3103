// The transition framework: speed presets and step counts, the random
// effect choice, the effect sets and table, the canvas routines, the shared
// plane helpers, the synchronous loop and the asynchronous callbacks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "fx/fx_draw.h"
#include "fx/fx_driver.h"
#include "fx/fx_effects.h"
#include "fx/fx_helpers.h"
#include "fx/fx_planes.h"
#include "fx_harness.h"
#include "gfx/blit.h"
#include "scene/drawing/async_draw.h"
#include "gfx/pixel.h"
#include "common/error_codes.h"
#include "scene/layers/layer.h"
#include "libs/transitionfx/transitionfx_bindings.h"
#include "vm/auxlib.h"

namespace {

using namespace tb;
using namespace tb::fx;

TEST(FXFramework, StepCountsAndSpeedPresets) {
    struct StepsRow { int32_t distance, step, noFinal, want; };
    // The distance is divided by the step and rounded up, and one final step is added unless
    // noFinal is set: 100 by 30 gives 4 and so 5 steps, or 4 with noFinal, while the exact 90 by
    // 30 gives 4 or 3. A distance of zero or less still gives one step.
    const StepsRow steps[] = {{0, 7, 0, 1}, {-5, 7, 1, 1}, {100, 30, 0, 5}, {100, 30, 1, 4}, {90, 30, 1, 3},
                              {90, 30, 0, 4}, {1, 1, 0, 2}};
    for (const auto& r : steps) EXPECT_EQ(GetFXSteps(r.distance, r.step, r.noFinal), r.want) << r.distance;
    struct PresetRow { int32_t speed, size, want; };
    // A preset speed is the size divided by that preset's divisor and cut to a whole number: 640
    // by 70 is 9 for normal, by 30 is 21 for fast, by 200 is 3 for slow. The result is held at 1
    // or more, as 10 by 70 would be 0. The plain number 17 passes unchanged; 0, -4 and -100 become
    // 1.
    const PresetRow presets[] = {{kFastSpeed, 640, 21}, {kNormalSpeed, 640, 9}, {kSlowSpeed, 640, 3},
                                 {0, 640, 1}, {-4, 640, 1}, {-100, 640, 1}, {17, 640, 17},
                                 {kNormalSpeed, 10, 1}};
    for (const auto& r : presets) EXPECT_EQ(GetFXSpeedPreset(r.speed, r.size, 70, 30, 200), r.want) << r.speed;
}

TEST(FXFramework, RandomEffects) {
    // The fixed seed makes the draws repeatable, and 100000 of them are far more than enough to
    // reach each effect, so the exact set size can be checked: 0 to 139 without 113 is 139
    // numbers.
    srand48(7);
    std::set<int32_t> all, skipped;
    for (int i = 0; i < 100000; i++) {
        all.insert(PickRandomFX(0));
        skipped.insert(PickRandomFX(1));
    }
    EXPECT_FALSE(all.count(113));
    EXPECT_FALSE(all.count(140));
    EXPECT_TRUE(all.count(133));
    EXPECT_EQ(all.size(), 139u);
    EXPECT_TRUE(skipped.count(132));
    for (int32_t e : skipped) EXPECT_FALSE(IsMovingFX(e)) << e;
    EXPECT_FALSE(skipped.count(113));
}

TEST(FXFramework, EffectSetsMirrorsAndTable) {
    // The pairs go both ways, as 38 to 88 and 88 to 38 show. An effect without a counterpart, such
    // as 74 or 0, maps to itself, so callers can mirror without testing first.
    const std::pair<int32_t, int32_t> mirrors[] = {{30, 31}, {31, 30}, {32, 33}, {24, 25}, {26, 27},
                                                   {38, 88}, {46, 96}, {88, 38}, {74, 74}, {0, 0}};
    for (auto [e, m] : mirrors) EXPECT_EQ(MirrorFXEffect(e), m) << e;
    EXPECT_TRUE(IsMovingFX(78));
    EXPECT_TRUE(IsMovingFX(133));
    EXPECT_FALSE(IsMovingFX(132));
    EXPECT_TRUE(IsStatelessFX(70));
    EXPECT_FALSE(IsStatelessFX(38));
    EXPECT_TRUE(IsFadeKindFX(116));
    EXPECT_TRUE(IsScrollFX(47));
    // Looking up an invalid number gives an entry with a null step, so a caller has to test step
    // before calling it.
    for (int32_t e : {-1, 113, 140, 141}) {
        EXPECT_FALSE(IsValidFXEffect(e)) << e;
        EXPECT_EQ(LookupFXEffect(e).step, nullptr) << e;
    }
    // Every number of the table has its routine.
    for (int32_t e = 0; e < kFXCount; e++) EXPECT_EQ(IsBuiltFXEffect(e), e != kNoEffect) << e;
    EXPECT_EQ(LookupFXEffect(82).cleanup, CleanupPuzzle);
    EXPECT_EQ(LookupFXEffect(72).cleanup, CleanupFlow);
}

TEST(FXFramework, ConstantTableHas145RowsInNumberOrder) {
    const vm::ConstantEntry* rows = libs::TransitionFXConstants();
    int n = 0;
    double last = -1;
    for (; rows[n].name; n++) {
        if (std::strcmp(rows[n].name, "RANDOMEFFECT") == 0) break;
        EXPECT_GE(rows[n].numberValue, last) << rows[n].name;
        last = rows[n].numberValue;
    }
    // n is both the number of ordered rows and the index of RANDOMEFFECT. Counting goes on from
    // there to the null name that ends the table, which adds two rows that the order check leaves
    // out.
    EXPECT_EQ(n, 143);
    while (rows[n].name) n++;
    EXPECT_EQ(n, 145);
}

// ------------------------------------------------------------ canvas routines

struct Planes {
    // Declared first so that the 32 bit format is set before a plane is made. Members are
    // destroyed after the destructor body, so the planes are freed before the old format returns.
    fxtest::PixelFormatScope pf;
    std::vector<gfx::BitmapHandle*> colour, masks, alphas;
    gfx::BitmapHandle* Colour(int32_t w, int32_t h, uint32_t fill) {
        gfx::BitmapHandle* b = gfx::AllocColorBitmap(w, h, 0, nullptr);
        gfx::FillBitmapRect(b, 0, 0, w, h, fill);
        colour.push_back(b);
        return b;
    }
    gfx::BitmapHandle* Mask(int32_t w, int32_t h) {
        masks.push_back(gfx::AllocMask(nullptr, w, h, true, nullptr, 0));
        return masks.back();
    }
    gfx::BitmapHandle* Alpha(int32_t w, int32_t h, uint8_t v) {
        gfx::BitmapHandle* a = gfx::AllocAlphaChannel(w, h, true, nullptr, 0);
        FillPlaneRect(a, 0, 0, w, h, v);
        alphas.push_back(a);
        return a;
    }
    ~Planes() {
        for (auto* b : colour) gfx::FreeColorBitmap(b);
        for (auto* m : masks) gfx::FreeMask(m);
        for (auto* a : alphas) gfx::FreeAlphaChannel(a);
    }
};

// Rows are bytesPerRow apart, which can be more than the width. A plane that cannot be locked
// reads as 0.
uint8_t AlphaAt(gfx::BitmapHandle* a, int32_t x, int32_t y) {
    PlaneLock p(a);
    return p.ok() ? p.data()[size_t(y) * p.bytesPerRow() + x] : 0;
}
bool MaskAt(gfx::BitmapHandle* m, int32_t x, int32_t y) { return gfx::ReadBitmapPixel(m, x, y, true) != 0; }

// The cases share one destination and mask and build on each other: the erase at (2, 2) needs the
// piece copied before it, so they cannot be reordered.
TEST(FXCanvas, BlitFXRectFlags) {
    Planes p;
    gfx::BitmapHandle* src = p.Colour(8, 8, 0xFF0000);
    gfx::BitmapHandle* dst = p.Colour(8, 8, 0x0000FF);
    gfx::BitmapHandle* mask = p.Mask(8, 8);
    // A negative source offset draws nothing at all.
    BlitFXRect({.src = src, .sx = -1, .dst = dst, .dstMask = mask, .w = 4, .h = 4, .srcW = 8, .srcH = 8, .dstW = 8,
                .dstH = 8});
    EXPECT_EQ(gfx::ReadBitmapPixel(dst, 1, 1, false) & 0xFFFFFF, 0x0000FFu);
    EXPECT_FALSE(MaskAt(mask, 1, 1));
    // A piece without transparency sets the mask and copies the colour.
    BlitFXRect({.src = src, .dst = dst, .dstMask = mask, .dx = 2, .dy = 2, .w = 3, .h = 3, .srcW = 8, .srcH = 8,
                .dstW = 8, .dstH = 8});
    // The 3 by 3 piece at (2, 2) covers 2 to 4 on both axes, so (4, 4) is its last pixel and (5,
    // 5) the first outside it.
    EXPECT_TRUE(MaskAt(mask, 2, 2));
    EXPECT_FALSE(MaskAt(mask, 5, 5));
    EXPECT_EQ(gfx::ReadBitmapPixel(dst, 4, 4, false) & 0xFFFFFF, 0xFF0000u);
    // Erase with 64 makes the rectangle opaque, without it transparent; the
    // colour stays.
    BlitFXRect({.dst = dst, .dstMask = mask, .dx = 6, .dy = 6, .w = 2, .h = 2, .srcW = 8, .srcH = 8, .dstW = 8,
                .dstH = 8, .flags = BFX_ERASE | BFX_OPAQUE});
    EXPECT_TRUE(MaskAt(mask, 7, 7));
    BlitFXRect({.dst = dst, .dstMask = mask, .dx = 2, .dy = 2, .w = 1, .h = 1, .srcW = 8, .srcH = 8, .dstW = 8,
                .dstH = 8, .flags = BFX_ERASE});
    EXPECT_FALSE(MaskAt(mask, 2, 2));
    EXPECT_EQ(gfx::ReadBitmapPixel(dst, 2, 2, false) & 0xFFFFFF, 0xFF0000u);
    // Accumulating a source alpha copies only non-zero bytes, and a context
    // records the piece in its progress plane.
    gfx::BitmapHandle* dstAlpha = p.Alpha(8, 8, 7);
    gfx::BitmapHandle* srcAlpha = p.Alpha(8, 8, 0);
    // Columns 0 and 1 of the source alpha are 200 and the rest 0. In the 4 pixel wide piece x = 1
    // therefore takes 200, while x = 3 keeps the 7 the destination had.
    FillPlaneRect(srcAlpha, 0, 0, 2, 8, 200);
    FXContext ctx;
    ctx.progressAlpha = p.Alpha(8, 8, 0);
    BlitFXRect({.src = src, .dst = dst, .dstAlpha = dstAlpha, .w = 4, .h = 4, .srcW = 8, .srcH = 8, .dstW = 8,
                .dstH = 8, .srcAlpha = srcAlpha, .ctx = &ctx, .flags = BFX_ACCUMULATE | BFX_NOPRESENT});
    EXPECT_EQ(AlphaAt(dstAlpha, 1, 1), 200);
    EXPECT_EQ(AlphaAt(dstAlpha, 3, 1), 7);
    EXPECT_EQ(AlphaAt(ctx.progressAlpha, 3, 3), 255);
    EXPECT_EQ(AlphaAt(ctx.progressAlpha, 5, 5), 0);
    // Leave the progress plane alone with 16.
    BlitFXRect({.src = src, .dst = dst, .dstAlpha = dstAlpha, .dx = 5, .dy = 5, .w = 2, .h = 2, .srcW = 8, .srcH = 8,
                .dstW = 8, .dstH = 8, .ctx = &ctx, .flags = BFX_NOPRESENT | BFX_NOPROGRESS});
    EXPECT_EQ(AlphaAt(dstAlpha, 5, 5), 255);
    EXPECT_EQ(AlphaAt(ctx.progressAlpha, 5, 5), 0);
}

TEST(FXCanvas, BlitClippedMovesNegativeSourceOffsets) {
    Planes p;
    gfx::BitmapHandle* src = p.Colour(40, 2, 0);
    for (int32_t x = 0; x < 40; x++) gfx::SetBitmapPixel(src, x, 0, 0x010000u * uint32_t(x + 1), false);
    gfx::BitmapHandle* dst = p.Colour(80, 2, 0x00FF00);
    // The 5 columns left of the source are cut off: sx goes from -5 to 0, dx from 20 to 25 and w
    // from 30 to 25. The copy fills destination columns 25 to 49. Where BlitFXRect drops a piece
    // with a negative offset, this routine keeps the part that exists.
    BlitClipped({.src = src, .sx = -5, .dst = dst, .dx = 20, .w = 30, .h = 1, .srcW = 40, .srcH = 2, .dstW = 80,
                 .dstH = 2});
    EXPECT_EQ(gfx::ReadBitmapPixel(dst, 24, 0, false) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(gfx::ReadBitmapPixel(dst, 25, 0, false) & 0xFFFFFF, 0x010000u);   // source column 0
    EXPECT_EQ(gfx::ReadBitmapPixel(dst, 49, 0, false) & 0xFFFFFF, 0x190000u);   // column 24: 25 columns
    EXPECT_EQ(gfx::ReadBitmapPixel(dst, 50, 0, false) & 0xFFFFFF, 0x00FF00u);
}

TEST(FXCanvas, CoveragePlanes) {
    Planes p;
    // Neither plane: 255 everywhere; mask and alpha: the mask wins.
    gfx::BitmapHandle* full = MakeCoverageAlpha(nullptr, nullptr, 5, 3);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(AlphaAt(full, 4, 2), 255);
    gfx::FreeAlphaChannel(full);
    gfx::BitmapHandle* mask = p.Mask(5, 3);
    gfx::SetBitmapPixel(mask, 1, 1, gfx::MASKVISIBLE, true);
    gfx::BitmapHandle* alpha = p.Alpha(5, 3, 77);
    // (2, 1) must give 0 and not 77, which shows that the alpha plane is ignored once there is a
    // mask. The returned plane is new and the caller has to free it.
    gfx::BitmapHandle* cov = MakeCoverageAlpha(mask, alpha, 5, 3);
    ASSERT_NE(cov, nullptr);
    EXPECT_EQ(AlphaAt(cov, 1, 1), 255);
    EXPECT_EQ(AlphaAt(cov, 2, 1), 0);
    gfx::FreeAlphaChannel(cov);
    cov = MakeCoverageAlpha(nullptr, alpha, 5, 3);
    EXPECT_EQ(AlphaAt(cov, 3, 2), 77);
    gfx::FreeAlphaChannel(cov);
}

TEST(FXCanvas, BuildShapeAlpha) {
    // Shape rows hold one bit per pixel with the highest bit first: 0x80 in the first byte is
    // pixel 0, and 0x01 in the second is pixel 8 + 7 = 15. Source values start at 10, so a copied
    // pixel cannot be mistaken for a cleared one.
    const uint8_t empty[2] = {0, 0}, shape[2] = {0x80, 0x01};  // pixels 0 and 15
    uint8_t src[16], dst[16];
    for (int i = 0; i < 16; i++) src[i] = uint8_t(10 + i);
    BuildShapeAlpha(empty, 2, dst, 16, src, 16, 16, 1, true);
    EXPECT_EQ(std::memcmp(dst, src, 16), 0);
    BuildShapeAlpha(empty, 2, dst, 16, src, 16, 16, 1, false);
    for (uint8_t v : dst) EXPECT_EQ(v, 0);
    BuildShapeAlpha(shape, 2, dst, 16, src, 16, 16, 1, false);
    EXPECT_EQ(dst[0], 10);
    EXPECT_EQ(dst[15], 25);
    EXPECT_EQ(dst[7], 0);
    // The 9 is a marker that neither a copy nor a clear would leave, so finding it afterwards
    // shows that nothing was written.
    std::memset(dst, 9, sizeof dst);
    BuildShapeAlpha(shape, 2, dst, 16, src, 16, 16, 0, false);  // nothing for a height below 1
    EXPECT_EQ(dst[0], 9);
}

TEST(FXCanvas, GatePositions) {
    FXContext ctx;
    int32_t words[2] = {};
    ctx.priv = words;
    ctx.speed = 2;
    // With 3 as the last argument the whole 11 goes to the first word and 0 to the second; with 0
    // the 10 is split into two halves of 5.
    SetGatePositions(&ctx, 11, 3);
    EXPECT_EQ(words[0], 11);
    EXPECT_EQ(words[1], 0);
    SetGatePositions(&ctx, 10, 0);
    EXPECT_EQ(words[0], 5);
    EXPECT_EQ(words[1], 5);
    ctx.priv = nullptr;
}

// The canvas replaces the shown frame's planes for the run and gives them
// back, source offsets of picture parts included.
TEST(FXCanvas, PrepareAndRestoreLayerRoundTrip) {
    Planes p;
    layers::tbLayer* layer = layers::NewLayer(layers::LAYER_BGPICPART, kernel::ObjectID{});
    ASSERT_NE(layer, nullptr);
    layers::LayerFrame* frame = layers::NewLayerFrame();
    layer->original = layer->current = layer->shown = frame;
    gfx::BitmapHandle* own = p.Colour(6, 4, 0x123456);
    frame->bitmap = own;
    frame->width = 6;
    frame->height = 4;
    frame->srcX = 3;
    frame->srcY = 2;
    FXContext ctx;
    ctx.layer = layer;
    ctx.layerMode = true;
    ctx.effect = FX_REVEALLEFT;
    ctx.hide = true;
    ctx.width = 6;
    ctx.height = 4;
    ctx.newImage = p.Colour(6, 4, 0xABCDEF);
    ASSERT_EQ(PrepareLayerFX(&ctx), 0u);
    // The frame and the context hold the same canvas handles during the run, so drawing on the
    // canvas changes what the layer shows. RestoreFXLayer has to run before the frame is freed, or
    // the frame's own picture and offsets would not come back.
    EXPECT_EQ(frame->bitmap, ctx.canvasBitmap);
    EXPECT_EQ(frame->mask, ctx.canvasMask);
    EXPECT_EQ(frame->srcX, 0);
    // Hiding starts with the whole picture on the canvas.
    EXPECT_TRUE(MaskAt(ctx.canvasMask, 5, 3));
    EXPECT_EQ(gfx::ReadBitmapPixel(ctx.canvasBitmap, 5, 3, false) & 0xFFFFFF, 0xABCDEFu);
    RestoreFXLayer(&ctx);
    EXPECT_EQ(frame->bitmap, own);
    EXPECT_EQ(frame->mask, nullptr);
    EXPECT_EQ(frame->srcX, 3);
    EXPECT_EQ(frame->srcY, 2);
    EXPECT_EQ(ctx.canvasBitmap, nullptr);
    frame->bitmap = nullptr;  // owned by the test
    layers::FreeLayerFrames(layer);
    layers::DestroyLayer(layer);
}

TEST(FXCanvas, FadeKindsAndAlphaImagesGetAnAlphaCanvas) {
    Planes p;
    FXContext ctx;
    ctx.layerMode = true;
    ctx.effect = 116;  // FADE
    ctx.hide = true;
    ctx.async = true;
    ctx.width = 4;
    ctx.height = 4;
    ctx.newImage = p.Colour(4, 4, 0x00FF00);
    ctx.newMask = p.Mask(4, 4);
    gfx::SetBitmapPixel(ctx.newMask, 1, 1, gfx::MASKVISIBLE, true);
    // A fade kind gets an alpha plane in place of a mask. Because a hiding run starts with the
    // whole picture, the new mask is carried over into that plane: 255 at the visible (1, 1) and 0
    // at (2, 1).
    ASSERT_EQ(PrepareLayerFX(&ctx), 0u);
    EXPECT_EQ(ctx.canvasMask, nullptr);
    ASSERT_NE(ctx.canvasAlpha, nullptr);
    ASSERT_NE(ctx.progressAlpha, nullptr);
    EXPECT_EQ(AlphaAt(ctx.canvasAlpha, 1, 1), 255);
    EXPECT_EQ(AlphaAt(ctx.canvasAlpha, 2, 1), 0);
    RestoreFXLayer(&ctx);
    gfx::FreeAlphaChannel(ctx.progressAlpha);
}

// ------------------------------------------------------------ the loop

struct LoopProbe {
    // The host hooks take no context argument, so the counters have to be static, and the test
    // must set them again for each row.
    static int steps, pumps, waits, failAt, stopAt;
    static ErrorCode Step(FXContext* ctx, int32_t* done) {
        if (ctx->phase == 0) return ERR_NONE;
        // The step is counted before it fails, so a run that fails at step 3 reports 3 steps.
        // Counting starts at 1, so a failAt or stopAt of 0 matches nothing.
        if (++steps == failAt) return ERR_BITMAP;
        if (steps == 10) *done = 1;
        ctx->current++;
        return ERR_NONE;
    }
    static uint32_t Pump(ErrorCode* err) {
        *err = ERR_NONE;
        // A non-zero result asks the loop to stop. The loop pumps once before each step, so a stop
        // at the fifth pump leaves 4 steps done.
        return ++pumps == stopAt ? 1u : 0u;
    }
    static void Wait() { waits++; }
};
int LoopProbe::steps, LoopProbe::pumps, LoopProbe::waits, LoopProbe::failAt, LoopProbe::stopAt;

TEST(FXDriver, StepErrorEndsTheSynchronousRun) {
    const FXHost host{.pumpEvents = LoopProbe::Pump, .waitFrame = LoopProbe::Wait};
    struct Row { int failAt, stopAt; uint32_t result; int steps; bool finished; };
    const Row rows[] = {
        {0, 0, 0, 10, true},             // runs to the last step
        {3, 0, ERR_BITMAP, 3, false},    // the third step fails: the run ends with its error
        {0, 5, 0, 4, false},             // the pump asks to stop before step 5
    };
    for (const Row& r : rows) {
        LoopProbe::steps = LoopProbe::pumps = LoopProbe::waits = 0;
        LoopProbe::failAt = r.failAt;
        LoopProbe::stopAt = r.stopAt;
        FXContext ctx;
        ctx.kind = FXK_BRUSH;
        ctx.stepFn = LoopProbe::Step;
        ctx.host = host;
        ctx.phase = 1;
        // A stop asked for by the pump is not an error: the result stays 0, and finished is what
        // tells it from a complete run.
        EXPECT_EQ(RunFXLoop(&ctx, nullptr), r.result);
        EXPECT_EQ(LoopProbe::steps, r.steps);
        EXPECT_EQ(ctx.finished, r.finished);
        EXPECT_FALSE(BGPicFXRunning());
    }
}

TEST(FXDriver, BadEffectNumbersFailBeforeAnythingIsPrepared) {
    for (int32_t e : {141, -2, 1000}) {
        FXContext ctx;
        ctx.kind = FXK_BRUSH;
        ctx.effect = e;
        // The handle starts as a non-null value, so the null below shows that a failure clears it.
        void* handle = reinterpret_cast<void*>(1);
        EXPECT_EQ(RunTransitionFX(&ctx, &handle), ERR_WRONGUSAGE) << e;
        EXPECT_EQ(handle, nullptr);
    }
}

TEST(FXDriver, AsyncCallbacks) {
    fxtest::PixelFormatScope pf;
    // Made with new and not deleted here: FreeFX at the end is the last use of the context and of
    // the picture that ownsImage gives to the run.
    auto* ctx = new FXContext;
    ctx->effect = FX_HSTRIPES;
    ctx->parameter = 2;
    ctx->width = 10;
    ctx->height = 6;
    ctx->layerMode = true;
    ctx->newImage = gfx::AllocColorBitmap(10, 6, 0, nullptr);
    ctx->ownsImage = true;
    ctx->stepFn = StepStripes;
    ASSERT_EQ(PrepareLayerFX(ctx), 0u);
    ctx->layerPrepared = true;
    // The set-up call in phase 0 fixes the total. It comes after PrepareLayerFX so that the canvas
    // exists, and phase has to become 1 before the first drawing step.
    ASSERT_EQ(ctx->stepFn(ctx, nullptr), 0u);
    ctx->phase = 1;
    EXPECT_EQ(QueryFX(display::ADQ_NUMFRAMES, 0, ctx), ctx->total);
    int32_t done = 0;
    EXPECT_EQ(AsyncFXStep(ctx, &done), 0u);
    EXPECT_EQ(QueryFX(display::ADQ_CURFRAME, 0, ctx), 1);
    // Without bgpicemu, the target query stores nothing.
    void* out = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(QueryFX(display::ADQ_GETTARGET, reinterpret_cast<uintptr_t>(&out), ctx), 0);
    EXPECT_EQ(out, reinterpret_cast<void*>(0x1234));
    QueryFX(display::ADQ_LAYERSMODE, 1, ctx);
    EXPECT_TRUE(ctx->quiet);
    // A seek to step 3 replays three steps.
    int32_t step = 3;
    EXPECT_EQ(QueryFX(display::ADQ_DRAWFRAME, reinterpret_cast<uintptr_t>(&step), ctx), 0);
    EXPECT_EQ(ctx->current, 3);
    // A failing step ends the run instead of repeating.
    ctx->stepFn = [](FXContext*, int32_t*) -> ErrorCode { return ERR_MEM; };
    // The failing routine does not touch done, so the 1 seen below is set by AsyncFXStep because
    // of the error.
    done = 0;
    EXPECT_EQ(AsyncFXStep(ctx, &done), ERR_MEM);
    EXPECT_EQ(done, 1);
    FreeFX(ctx, 0);
}

}  // namespace

namespace {

// A layer whose shown frame holds its own picture (no list, no display).
struct LoneLayer {
    layers::tbLayer* layer = nullptr;
    layers::LayerFrame* frame = nullptr;
    LoneLayer(int32_t w, int32_t h, uint32_t colour) {
        layer = layers::NewLayer(layers::LAYER_BRUSH, kernel::ObjectID{});
        frame = layers::NewLayerFrame();
        // One frame plays all three roles, so a plane swapped in the shown frame is swapped in the
        // others too. Its picture is freed with the frames, so a run must have given it back
        // before the destructor runs.
        layer->original = layer->current = layer->shown = frame;
        frame->bitmap = gfx::AllocColorBitmap(w, h, 0, nullptr);
        gfx::FillBitmapRect(frame->bitmap, 0, 0, w, h, colour);
        frame->width = w;
        frame->height = h;
    }
    ~LoneLayer() {
        layers::FreeLayerFrames(layer);
        layers::DestroyLayer(layer);
    }
};

// Builds an asynchronous layer run by hand, up to but not including the first drawing step. The
// caller ends it with FreeFX while the layer still exists.
FXContext* StartLayerRun(layers::tbLayer* layer, int32_t effect) {
    auto* ctx = new FXContext;
    ctx->layer = layer;
    ctx->layerMode = true;
    ctx->async = true;
    ctx->effect = effect;
    ctx->speed = ctx->speedArg = 2;
    ctx->kind = FXK_LAYER;
    // The layer is read before PrepareLayerFX puts the canvas into its frame, or the run would
    // take its own canvas for the new picture. EXPECT is used because GoogleTest's fatal ASSERT
    // macros cannot stand in a function that returns a value.
    EXPECT_EQ(GetFXLayerImage(ctx, layer, &ctx->newImage, &ctx->newMask, &ctx->newAlpha, &ctx->width, &ctx->height,
                              &ctx->ownsImage, &ctx->ownsMask, &ctx->ownsAlpha),
              0u);
    ctx->layerPrepared = true;
    EXPECT_EQ(PrepareLayerFX(ctx), 0u);
    const FXEffectEntry e = LookupFXEffect(effect);
    ctx->stepFn = e.step;
    ctx->cleanupFn = e.cleanup;
    EXPECT_EQ(ctx->stepFn(ctx, nullptr), 0u);
    ctx->phase = 1;
    return ctx;
}

}  // namespace

// The layer code rebuilt the layer's frames (dropping the canvas it held):
// the run reads the new picture, starts a canvas of the new size and comes
// back to the same share of its steps.
TEST(FXDriver, RebuiltLayerRestartsTheRunAtTheSameShare) {
    fxtest::PixelFormatScope pf;
    LoneLayer lone(20, 10, 0xFF0000);
    FXContext* ctx = StartLayerRun(lone.layer, FX_REVEALLEFT);
    const int32_t total = ctx->total;
    int32_t done = 0;
    for (int i = 0; i < 4; i++) ASSERT_EQ(AsyncFXStep(ctx, &done), 0u);
    // The layer code gives the frame a new, wider picture and frees the
    // planes it had (the canvas). As there, the new picture is made while
    // the canvas still stands: the run tells them apart by their handles,
    // and a handle freed first could come back for the new picture.
    gfx::BitmapHandle* wider = gfx::AllocColorBitmap(40, 10, 0, nullptr);
    gfx::FillBitmapRect(wider, 0, 0, 40, 10, 0x00FF00);
    // The frame holds the canvas at this point, so these two calls free planes the context still
    // points to. No step may run until the query below has made the run pick up the new picture.
    gfx::FreeColorBitmap(lone.frame->bitmap);
    gfx::FreeMask(lone.frame->mask);
    lone.frame->mask = nullptr;
    lone.frame->bitmap = wider;
    lone.frame->width = 40;
    gfx::BitmapHandle* ownPicture = lone.frame->bitmap;
    EXPECT_EQ(QueryFX(display::ADQ_LAYERREMOVED, reinterpret_cast<uintptr_t>(lone.layer), ctx), 0);
    EXPECT_EQ(ctx->width, 40);
    EXPECT_NE(ctx->total, total);
    // The share done is carried over and rounded to the nearest step: if 11 steps became 21, 4
    // done would become 84 / 11 = 7.6, so 8.
    EXPECT_EQ(ctx->current, int32_t(std::lrint(double(ctx->total) * 4 / total)));
    EXPECT_EQ(lone.frame->bitmap, ctx->canvasBitmap);
    EXPECT_EQ(gfx::ReadBitmapPixel(ctx->canvasBitmap, 0, 0, false) & 0xFFFFFF, 0x00FF00u);
    while (!done) ASSERT_EQ(AsyncFXStep(ctx, &done), 0u);
    FinishFX(ctx, 1, 1);
    EXPECT_EQ(lone.frame->bitmap, ownPicture);
    FreeFX(ctx, 1);
}

// When the effect cannot be made again (here the layer's picture cannot be
// read), the run is over: further steps report done and draw nothing, and
// the layer has its own picture back.
TEST(FXDriver, FailedRebuildEndsTheRunInsteadOfSteppingWithoutState) {
    fxtest::PixelFormatScope pf;
    LoneLayer lone(12, 8, 0xFF0000);
    gfx::BitmapHandle* own = lone.frame->bitmap;
    FXContext* ctx = StartLayerRun(lone.layer, FX_HBLINDS8);
    int32_t done = 0;
    ASSERT_EQ(AsyncFXStep(ctx, &done), 0u);
    // A type without an object makes reading the picture fail. The real type is put back right
    // after the query, before the layer is used again.
    lone.layer->type = layers::LAYER_NOOBJECT;
    EXPECT_EQ(QueryFX(display::ADQ_LAYERREMOVED, reinterpret_cast<uintptr_t>(lone.layer), ctx), ERR_WRONGUSAGE);
    lone.layer->type = layers::LAYER_BRUSH;
    // The effect's state is gone and the layer's own picture is back before FreeFX is called, so a
    // later step has no state to draw from and must end at once.
    EXPECT_EQ(ctx->priv, nullptr);
    EXPECT_EQ(lone.frame->bitmap, own);
    done = 0;
    EXPECT_EQ(AsyncFXStep(ctx, &done), 0u);
    EXPECT_EQ(done, 1);
    int32_t step = 2;
    EXPECT_EQ(QueryFX(display::ADQ_DRAWFRAME, reinterpret_cast<uintptr_t>(&step), ctx), 0);
    FreeFX(ctx, 0);
    EXPECT_EQ(lone.frame->bitmap, own);
}
