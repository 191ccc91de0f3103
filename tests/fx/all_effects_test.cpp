// Every effect number, synchronously and through the asynchronous step
// callback, directly and on a layer canvas: it ends on the new picture
// after `total` steps, and its middle frame is neither the old nor the new
// picture. Then pixel checks of families whose geometry is easy to probe,
// and the faults the effects guard against.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/error_codes.h"
#include "fx/fx_context.h"
#include "fx/fx_draw.h"
#include "fx/fx_effects.h"
#include "fx_harness.h"
#include "gfx/blit.h"

namespace {

using namespace tb::fx;
namespace gfx = tb::gfx;
using fxtest::Frame;
using fxtest::NewPixel;
using fxtest::OldPixel;
using fxtest::RunEffect;
using fxtest::RunSetup;

bool SameColours(const Frame& a, const Frame& b) { return a.rgb == b.rgb; }
bool SameFrame(const Frame& a, const Frame& b) { return a.rgb == b.rgb && a.cover == b.cover; }

struct Mode {
    const char* name;
    bool layer, async, mask;
};
const Mode kModes[] = {
    {"direct", false, false, false},
    {"direct+mask", false, false, true},
    {"layer", true, false, false},
    {"layer async", true, true, false},
    {"layer async+mask", true, true, true},
};

TEST(AllEffects, EveryNumberEndsOnTheNewPictureAndChangesOnTheWay) {
    fxtest::PixelFormatScope pf;
    const int32_t W = 23, H = 17;
    const Frame oldFrame = fxtest::Compose(W, H, std::vector<uint8_t>(size_t(W) * H, 0));
    const Frame newFrame = fxtest::NewFrame(W, H);
    int32_t checked = 0;
    for (int32_t e = 0; e < kFXCount; e++) {
        if (!fxtest::HarnessRuns(e)) continue;
        for (const Mode& m : kModes) {
            if (m.mask && IsMovingFX(e)) continue;  // moving effects run on opaque pictures only
            srand48(5);
            std::srand(5);
            RunSetup setup;
            setup.effect = e;
            setup.width = W;
            setup.height = H;
            setup.layerMode = m.layer;
            setup.async = m.async;
            setup.viaAsync = m.async;
            setup.withMask = m.mask;
            const auto r = RunEffect(setup);
            const std::string where = "effect " + std::to_string(e) + " " + m.name;
            ASSERT_EQ(r.error, 0u) << where;
            ASSERT_TRUE(r.done) << where;
            EXPECT_EQ(r.steps, r.total) << where;
            for (int32_t y = 0; y < H; y++)
                for (int32_t x = 0; x < W; x++) {
                    const bool hole = m.mask && (x + 2 * y) % 5 == 0;
                    if (m.layer) {
                        ASSERT_EQ(r.last.CoverAt(x, y), hole ? 0 : 255) << where << " at " << x << "," << y;
                        if (!hole) {
                            ASSERT_EQ(r.last.At(x, y), NewPixel(x, y)) << where << " at " << x << "," << y;
                        }
                    } else {
                        ASSERT_EQ(r.last.At(x, y), hole ? OldPixel(x, y) : NewPixel(x, y))
                            << where << " at " << x << "," << y;
                    }
                }
            if (r.steps >= 3 && !m.mask) {
                // Some frame between the first and the last is neither.
                bool between = false;
                for (size_t k = 0; k + 1 < r.frames.size() && !between; k++) {
                    const Frame& f = r.frames[k];
                    between = m.layer ? !SameFrame(f, r.last) && !SameFrame(f, r.initial)
                                      : !SameColours(f, newFrame) && !SameColours(f, oldFrame);
                }
                EXPECT_TRUE(between) << where << ": no frame between the old and the new picture";
            }
            checked++;
        }
    }
    // Every number but 113 runs here.
    EXPECT_GE(checked, (kFXCount - 1) * 3);
}

// Hiding a layer with every effect that may hide one ends with an empty
// canvas, also through the asynchronous callback.
TEST(AllEffects, HidingEveryNumberEndsTransparent) {
    fxtest::PixelFormatScope pf;
    for (int32_t e = 0; e < kFXCount; e++) {
        if (!fxtest::HarnessRuns(e) || IsMovingFX(e)) continue;
        RunSetup setup;
        setup.effect = MirrorFXEffect(e);
        setup.width = 19;
        setup.height = 13;
        setup.layerMode = true;
        setup.hide = true;
        setup.async = true;
        setup.viaAsync = true;
        setup.record = false;
        const auto r = RunEffect(setup);
        ASSERT_EQ(r.error, 0u) << e;
        ASSERT_TRUE(r.done) << e;
        for (uint8_t c : r.last.cover) ASSERT_EQ(c, 0) << "effect " << e;
    }
}

// Odd sizes, down to a single pixel, and one a little over 640 x 480: no
// effect reads or writes outside its planes (the sanitizer build checks
// that) and each ends on the new picture.
TEST(AllEffects, OddSizesIncludingLarge) {
    fxtest::PixelFormatScope pf;
    const std::pair<int32_t, int32_t> sizes[] = {{1, 1}, {3, 7}, {641, 479}};
    for (auto [w, h] : sizes) {
        for (int32_t e = 0; e < kFXCount; e++) {
            if (!fxtest::HarnessRuns(e)) continue;
            for (bool layer : {false, true}) {
                if (w > 100 && layer) continue;  // one mode is enough at that size
                RunSetup setup;
                setup.effect = e;
                setup.width = w;
                setup.height = h;
                setup.layerMode = layer;
                setup.speed = w > 100 ? kFastSpeed : kNormalSpeed;
                setup.record = false;
                const auto r = RunEffect(setup);
                ASSERT_EQ(r.error, 0u) << e;
                ASSERT_TRUE(r.done) << e << " " << w << "x" << h;
                EXPECT_EQ(r.last.At(w - 1, h - 1), NewPixel(w - 1, h - 1)) << e << " " << w << "x" << h;
                EXPECT_EQ(r.last.At(0, 0), NewPixel(0, 0)) << e << " " << w << "x" << h;
            }
        }
    }
}

// ------------------------------------------------------------ step counts

struct CountRow {
    int32_t effect, width, height, speed, total;
};

const CountRow kCounts[] = {
    {82, 100, 60, kNormalSpeed, 273},   // PUZZLE: tiles of 5, 21 x 13
    {82, 30, 20, kFastSpeed, 35},       // PUZZLE: still tiles of 5 (7 x 5)
    {110, 50, 100, 10, 41},             // UPNDOWN: four passes of 100 rows
    {115, 40, 30, kNormalSpeed, 26},    // CROSSFADE: +10 per step
    {139, 40, 30, kFastSpeed, 32},      // DISSOLVE: +8 per step
    {132, 40, 30, kNormalSpeed, 25},    // PIXELZOOM1
    {133, 40, 30, kNormalSpeed, 49},    // PIXELZOOM2
    {134, 40, 30, kNormalSpeed, 50},    // WATER1: 2 x 25
    {138, 40, 30, kNormalSpeed, 90},    // STRUDEL: 720 / 8
    {85, 320, 20, kNormalSpeed, 160},   // ROLLLEFT: 2 pixels per step
    {118, 320, 200, kNormalSpeed, 128}, // ZOOMIN: step 5 over 2 x 320
    {99, 600, 10, kSlowSpeed, 100},     // HSTRANGEPUSH: 600 / 120 = 5, raised to 6
    {101, 640, 480, 100, 43},           // SLIDELEFT: capped at 30 per step
    {106, 200, 100, 10, 10},            // SWISS: up to half the larger side
};

TEST(AllEffects, StepCounts) {
    fxtest::PixelFormatScope pf;
    for (const CountRow& row : kCounts) {
        srand48(1);
        RunSetup setup{.effect = row.effect, .width = row.width, .height = row.height, .speed = row.speed};
        setup.record = false;
        const auto r = RunEffect(setup);
        ASSERT_EQ(r.error, 0u) << row.effect;
        EXPECT_EQ(r.total, row.total) << "effect " << row.effect;
        EXPECT_EQ(r.steps, row.total) << "effect " << row.effect;
    }
}

// ------------------------------------------------------------ pixel checks

// CLOCKWIPE on 100 x 100: the first step uncovers the wedge from (50, 0) to
// (60, 0) and nothing left of the top centre or below the centre.
TEST(AllEffects, ClockWipeFirstWedge) {
    fxtest::PixelFormatScope pf;
    RunSetup setup{.effect = 97, .width = 100, .height = 100};
    const auto r = RunEffect(setup);
    ASSERT_EQ(r.error, 0u);
    const Frame& f = r.frames[0];
    EXPECT_EQ(f.At(55, 2), NewPixel(55, 2));
    EXPECT_EQ(f.At(52, 30), NewPixel(52, 30));
    EXPECT_EQ(f.At(45, 2), OldPixel(45, 2));
    EXPECT_EQ(f.At(70, 2), OldPixel(70, 2));
    EXPECT_EQ(f.At(50, 70), OldPixel(50, 70));
    // Step 5 reaches round the top-right corner.
    EXPECT_EQ(r.frames[4].At(97, 1), NewPixel(97, 1));
    EXPECT_EQ(r.frames[4].At(97, 40), OldPixel(97, 40));
}

// ZOOMCENTER on 320 x 200 at extent 160 shows a 160 x 100 rectangle at
// (80, 50).
TEST(AllEffects, ZoomCenterRectangle) {
    fxtest::PixelFormatScope pf;
    RunSetup setup{.effect = 61, .width = 320, .height = 200, .speed = 40};
    const auto r = RunEffect(setup);
    ASSERT_EQ(r.error, 0u);
    const Frame& f = r.frames[3];  // extent 4 x 40
    EXPECT_NE(f.At(80, 50), OldPixel(80, 50));
    EXPECT_NE(f.At(239, 149), OldPixel(239, 149));
    EXPECT_EQ(f.At(79, 50), OldPixel(79, 50));
    EXPECT_EQ(f.At(240, 149), OldPixel(240, 149));
    EXPECT_EQ(f.At(80, 49), OldPixel(80, 49));
    EXPECT_EQ(f.At(80, 150), OldPixel(80, 150));
}

// SLIDELEFT leaves black behind the old picture; CARDTOP's last frame has
// no old row; VFLIPCOIN at p = L is a 1-row line in the fill colour.
TEST(AllEffects, SlideCardAndFlipCoinFrames) {
    fxtest::PixelFormatScope pf;
    {
        RunSetup setup{.effect = 101, .width = 40, .height = 6, .speed = 10};
        const auto r = RunEffect(setup);
        ASSERT_EQ(r.error, 0u);
        // Step 1: old picture moved 10 to the right, black on its left.
        for (int32_t x = 0; x < 10; x++) EXPECT_EQ(r.frames[0].At(x, 3), 0u) << x;
        EXPECT_EQ(r.frames[0].At(10, 3), OldPixel(0, 3));
        // Step 6 (p = 60 > 40): the new picture at offset 20, black before it.
        EXPECT_EQ(r.frames[5].At(19, 3), 0u);
        EXPECT_EQ(r.frames[5].At(20, 3), NewPixel(0, 3));
    }
    {
        RunSetup setup{.effect = 124, .width = 8, .height = 40, .speed = 10, .parameter = 0x00FF00};
        const auto r = RunEffect(setup);
        ASSERT_EQ(r.error, 0u);
        const Frame& f = r.frames[3];  // p = 40 = L: a band one row high
        int32_t rowsOld = 0;
        for (int32_t y = 0; y < 40; y++) rowsOld += (f.At(3, y) & 0x0000FF) == 0x80;
        EXPECT_EQ(rowsOld, 1);
        EXPECT_EQ(f.At(3, 0), 0x00FF00u);
        EXPECT_EQ(f.At(3, 39), 0x00FF00u);
    }
}

// TURNDOWNTOP on height 100 with step 10: step 1 shows the new top half in
// rows 0-9, the old top half squashed into rows 10-49, the bottom half
// untouched.
TEST(AllEffects, TurnDownFirstStep) {
    fxtest::PixelFormatScope pf;
    RunSetup setup{.effect = 128, .width = 6, .height = 100, .speed = 10};
    const auto r = RunEffect(setup);
    ASSERT_EQ(r.error, 0u);
    const Frame& f = r.frames[0];
    EXPECT_EQ(f.At(2, 0), NewPixel(2, 0));
    EXPECT_EQ(f.At(2, 9) & 0xFF0000, 0x800000u);
    EXPECT_EQ(f.At(2, 10), OldPixel(2, 0));
    EXPECT_EQ(f.At(2, 49) & 0xFF, 0x80u);
    for (int32_t y = 50; y < 100; y++) EXPECT_EQ(f.At(2, y), OldPixel(2, y)) << y;
}

// A masked new picture seen through STRETCH shows the old picture in its
// holes while it grows, and through a shape effect keeps its holes.
TEST(AllEffects, MaskedPictureKeepsItsHoles) {
    fxtest::PixelFormatScope pf;
    for (int32_t e : {55, 61, 97, 98, 114}) {
        RunSetup setup{.effect = e, .width = 30, .height = 20, .withMask = true};
        const auto r = RunEffect(setup);
        ASSERT_EQ(r.error, 0u);
        for (const Frame& f : r.frames)
            for (int32_t y = 0; y < 20; y++)
                for (int32_t x = 0; x < 30; x++)
                    if ((x + 2 * y) % 5 == 0 && f.At(x, y) != OldPixel(x, y) && e != 55 && e != 61)
                        FAIL() << "effect " << e << " shows the hole at " << x << "," << y;
        // The scaled effects: the last frame shows the old picture in the holes.
        EXPECT_EQ(r.last.At(0, 0), OldPixel(0, 0)) << e;
    }
}

// Scratch bitmaps are kept for the next run of the same size with whatever
// the last run left in them: a masked new picture must show the same frames
// after a run of other pictures as after a run of another size (which
// leaves nothing kept).
TEST(AllEffects, MaskedRunsDoNotSeeWhatTheLastRunOfTheSameSizeLeft) {
    fxtest::PixelFormatScope pf;
    const int32_t W = 30, H = 20;
    auto masked = [&](int32_t e, bool layer) {
        srand48(9);
        std::srand(9);
        return RunEffect(RunSetup{.effect = e, .width = W, .height = H, .layerMode = layer, .withMask = true});
    };
    int32_t checked = 0;
    for (int32_t e = 0; e < kFXCount; e++) {
        if (!fxtest::HarnessRuns(e) || IsMovingFX(e)) continue;
        for (bool layer : {false, true}) {
            const std::string where = "effect " + std::to_string(e) + (layer ? " layer" : " direct");
            (void)RunEffect(RunSetup{.effect = e, .width = W + 1, .height = H, .layerMode = layer, .record = false});
            const auto fresh = masked(e, layer);
            ASSERT_EQ(fresh.error, 0u) << where;
            (void)RunEffect(RunSetup{.effect = e, .width = W, .height = H, .layerMode = layer, .noise = true,
                                     .record = false});
            const auto reused = masked(e, layer);
            ASSERT_EQ(reused.error, 0u) << where;
            ASSERT_EQ(reused.frames.size(), fresh.frames.size()) << where;
            for (size_t i = 0; i < fresh.frames.size(); i++)
                ASSERT_TRUE(SameFrame(reused.frames[i], fresh.frames[i])) << where << " step " << i + 1;
            checked++;
        }
    }
    EXPECT_GT(checked, 100);
    // The rolls compose each frame in a scratch bitmap: without an old
    // picture the holes of the new one show what the run cleared, never
    // what the last run left.
    for (int32_t e : {84, 85, 86, 87}) {
        const std::string where = "effect " + std::to_string(e) + " without an old picture";
        const RunSetup setup{.effect = e, .width = W, .height = H, .withMask = true, .noOldPicture = true};
        (void)RunEffect(RunSetup{.effect = e, .width = W + 1, .height = H, .record = false});
        const auto fresh = RunEffect(setup);
        ASSERT_EQ(fresh.error, 0u) << where;
        (void)RunEffect(RunSetup{.effect = e, .width = W, .height = H, .noise = true, .record = false});
        const auto reused = RunEffect(setup);
        ASSERT_EQ(reused.error, 0u) << where;
        ASSERT_EQ(reused.frames.size(), fresh.frames.size()) << where;
        for (size_t i = 0; i < fresh.frames.size(); i++)
            ASSERT_TRUE(SameFrame(reused.frames[i], fresh.frames[i])) << where << " step " << i + 1;
    }
}

// CROSSFADE's middle frame is the mix of old and new at its level.
TEST(AllEffects, CrossfadeMixesByLevel) {
    fxtest::PixelFormatScope pf;
    RunSetup setup{.effect = 115, .width = 8, .height = 8, .speed = 51};
    const auto r = RunEffect(setup);
    ASSERT_EQ(r.error, 0u);
    ASSERT_EQ(r.steps, 5);
    // level 102: new red 0x80 against old red 0x00 (row 0): about 0x80 * 102 / 255.
    const uint32_t red = (r.frames[1].At(3, 0) >> 16) & 0xFF;
    EXPECT_NEAR(double(red), 0x80 * 102.0 / 255.0, 2.0);
}

// FADE with a random colour picks one colour for the whole run.
TEST(AllEffects, FadeRandomColourStaysForTheRun) {
    fxtest::PixelFormatScope pf;
    std::srand(3);
    RunSetup setup{.effect = 116, .width = 4, .height = 4, .speed = 255};
    const auto r = RunEffect(setup);
    ASSERT_EQ(r.error, 0u);
    ASSERT_EQ(r.steps, 3);
    // Level 255: the old picture fully in the colour, the same everywhere.
    const uint32_t c = r.frames[0].At(0, 0);
    for (uint32_t px : r.frames[0].rgb) EXPECT_EQ(px, c);
}

// ------------------------------------------------------------ faults

// A step whose scaling fails returns the scaler's error; it never reports
// done without drawing (the driver then ends the run with that error).
TEST(AllEffects, FailingScaleEndsTheStepWithItsError) {
    fxtest::PixelFormatScope pf;
    for (int32_t e : {55, 61, 118, 120, 124, 128}) {
        FXContext ctx;
        ctx.effect = e;
        ctx.speed = ctx.speedArg = kNormalSpeed;
        ctx.width = ctx.outWidth = 16;
        ctx.height = ctx.outHeight = 12;
        ctx.kind = FXK_BGPIC;
        gfx::BitmapHandle* target = AllocClearedBitmap(16, 12);
        ctx.target = target;
        // No pictures at all: nothing can be scaled.
        const FXEffectEntry entry = LookupFXEffect(e);
        ctx.stepFn = entry.step;
        ctx.cleanupFn = entry.cleanup;
        ASSERT_EQ(ctx.stepFn(&ctx, nullptr), 0u) << e;
        ctx.phase = 1;
        int32_t done = 0;
        EXPECT_NE(ctx.stepFn(&ctx, &done), 0u) << e;
        EXPECT_EQ(done, 0) << e;
        FreeFXPriv(&ctx, 0);
        gfx::FreeColorBitmap(target);
    }
}

// PUZZLE draws every tile exactly once: each step uncovers a tile that was
// not shown before.
TEST(AllEffects, PuzzleOrderIsAPermutation) {
    fxtest::PixelFormatScope pf;
    srand48(9);
    RunSetup setup{.effect = 82, .width = 61, .height = 29, .speed = 5};
    const auto r = RunEffect(setup);
    ASSERT_EQ(r.error, 0u);
    ASSERT_EQ(r.steps, 13 * 6);
    // Each step uncovers exactly one new tile (no tile twice).
    for (size_t k = 1; k < r.frames.size(); k++) EXPECT_NE(r.frames[k].rgb, r.frames[k - 1].rgb) << k;
}

}  // namespace

namespace {

// Script arguments at their extremes: speeds and parameters far out of any
// sensible range run every effect to its end in a bounded number of steps,
// on the new picture, without overflowing a position on the way.
TEST(AllEffects, ExtremeSpeedsAndParametersEndOnTheNewPicture) {
    fxtest::PixelFormatScope pf;
    const int32_t W = 13, H = 9;
    const Frame newFrame = fxtest::NewFrame(W, H);
    const int32_t speeds[] = {INT32_MAX, INT32_MIN, -100, 0, 1};
    const int32_t parameters[] = {INT32_MAX, INT32_MIN, 0};
    for (int32_t e = 0; e < kFXCount; e++) {
        if (!fxtest::HarnessRuns(e)) continue;
        for (int32_t speed : speeds) {
            for (int32_t parameter : parameters) {
                for (bool layer : {false, true}) {
                    RunSetup setup{.effect = e, .width = W, .height = H, .speed = speed, .parameter = parameter};
                    setup.layerMode = layer;
                    setup.record = false;
                    setup.maxSteps = 100000;
                    const auto r = RunEffect(setup);
                    const std::string what = "effect " + std::to_string(e) + " speed " + std::to_string(speed) +
                                             " parameter " + std::to_string(parameter) + (layer ? " layer" : "");
                    ASSERT_EQ(r.error, 0u) << what;
                    EXPECT_TRUE(r.done) << what;
                    EXPECT_GE(r.total, 1) << what;
                    EXPECT_TRUE(SameColours(r.last, newFrame)) << what;
                }
            }
        }
    }
}

}  // namespace
