// The effect families step by step: step counts for the speed presets, the
// final frame, hiding, and per-step frames against frames built here from
// the formulas of each family.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "fx/fx_draw.h"
#include "fx/fx_effects.h"
#include "gfx/bitmap.h"
#include "gfx/blit.h"
#include "fx_harness.h"

namespace {

using namespace tb::fx;
using fxtest::Frame;
using fxtest::RunEffect;
using fxtest::RunSetup;

std::vector<int32_t> BuiltEffects() {
    std::vector<int32_t> out;
    for (int32_t e = 0; e < kFXCount; e++)
        if (fxtest::HarnessRuns(e)) out.push_back(e);
    return out;
}

// First differing pixel, for messages.
std::string FirstDiff(const Frame& a, const Frame& b, bool checkCover = false) {
    if (a.width != b.width || a.height != b.height) return "size differs";
    for (int32_t y = 0; y < a.height; y++)
        for (int32_t x = 0; x < a.width; x++) {
            // Under fully transparent coverage the colour does not show.
            const bool hidden = checkCover && a.CoverAt(x, y) == 0 && b.CoverAt(x, y) == 0;
            const bool colour = !hidden && a.At(x, y) != b.At(x, y);
            const bool cover = checkCover && a.CoverAt(x, y) != b.CoverAt(x, y);
            if (colour || cover) {
                char buf[160];
                std::snprintf(buf, sizeof buf, "(%d,%d): %06x/%u vs %06x/%u", x, y, a.At(x, y), a.CoverAt(x, y),
                              b.At(x, y), b.CoverAt(x, y));
                return buf;
            }
        }
    return "";
}

// A coverage grid that a model fills piece by piece, clipped like the effects.
struct Model {
    int32_t w, h;
    std::vector<uint8_t> cov;
    Model(int32_t w_, int32_t h_) : w(w_), h(h_), cov(size_t(w_) * h_, 0) {}
    void Fill(int32_t x, int32_t y, int32_t pw, int32_t ph) {
        for (int32_t j = std::max(0, y); j < std::min(h, y + ph); j++)
            for (int32_t i = std::max(0, x); i < std::min(w, x + pw); i++) cov[size_t(j) * w + i] = 1;
    }
    fxtest::Frame Result() const { return fxtest::Compose(w, h, cov); }
};

// ------------------------------------------------------------ step counts

struct CountRow {
    int32_t effect;
    int32_t normal, fast, slow;
};

// Totals at 640 x 480 worked out from each family's speed divisors and
// step-count formula.
const CountRow kCounts640[] = {
    {0 + 4, 72, 31, 214},      // HSTRIPES16: preset over the width (70, 30, 200)
    {7 + 4, 80, 30, 240},      // VSTRIPES16: over the height
    {14, 8, 4, 8},             // HBLINDS8: preset over the slat (8, 3, 20)
    {18, 8, 4, 22},            // HBLINDS128
    {23, 8, 4, 22},            // VBLINDS128
    {FX_VOPENCURTAIN, 65, 30, 107},
    {FX_VCLOSECURTAIN, 65, 31, 108},
    {FX_HOPENCURTAIN, 61, 27, 121},
    {FX_BARS, 13, 9, 13},
    {FX_QUARTERS, 24, 11, 60},
    {FX_REVEALLEFT, 64, 30, 160},
    {FX_REVEALBOTTOM, 69, 29, 160},
    {FX_VLINES2, 321, 321, 321},
    {FX_HLINES2, 241, 241, 241},
    {FX_VLINES, 641, 641, 641},
    {FX_HLINES, 481, 481, 481},
    {FX_RECTCENTER, 72, 31, 214},
    {94, 72, 31, 214},  // RECTBACKSOUTHWEST
    {FX_HFLOWTOP, 54, 20, 120},
    {FX_VFLOWRIGHT, 31, 22, 80},
    {FX_PUSHLEFT, 40, 10, 107},
    {FX_PUSHBOTTOM, 40, 10, 120},
};

TEST(EffectSteps, CountsAt640x480ForTheThreePresets) {
    fxtest::PixelFormatScope pf;
    for (const CountRow& row : kCounts640) {
        const int32_t speeds[3] = {kNormalSpeed, kFastSpeed, kSlowSpeed};
        const int32_t want[3] = {row.normal, row.fast, row.slow};
        for (int i = 0; i < 3; i++) {
            RunSetup setup;
            setup.effect = row.effect;
            setup.width = 640;
            setup.height = 480;
            setup.speed = speeds[i];
            setup.record = false;
            const auto r = RunEffect(setup);
            ASSERT_EQ(r.error, 0u) << row.effect;
            EXPECT_EQ(r.total, want[i]) << "effect " << row.effect << " speed " << speeds[i];
            EXPECT_EQ(r.steps, want[i]) << "effect " << row.effect << " speed " << speeds[i];
            EXPECT_TRUE(r.done);
        }
    }
}

// Every built effect at 640 x 480 and each preset: it ends exactly after
// `total` steps with the new picture on show. One case per effect, as the
// whole set takes long.
class EveryEffectSteps : public ::testing::TestWithParam<int32_t> {};

TEST_P(EveryEffectSteps, EndsOnTheNewPictureAfterTotalSteps) {
    fxtest::PixelFormatScope pf;
    const Frame want = fxtest::NewFrame(640, 480);
    const int32_t e = GetParam();
    for (int32_t speed : {kNormalSpeed, kFastSpeed, kSlowSpeed}) {
        RunSetup setup;
        setup.effect = e;
        setup.width = 640;
        setup.height = 480;
        setup.speed = speed;
        setup.record = false;
        const auto r = RunEffect(setup);
        ASSERT_EQ(r.error, 0u) << e;
        EXPECT_TRUE(r.done) << e;
        EXPECT_EQ(r.steps, r.total) << "effect " << e << " speed " << speed;
        EXPECT_EQ(FirstDiff(r.last, want), "") << "effect " << e << " speed " << speed;
    }
}

INSTANTIATE_TEST_SUITE_P(EffectSteps, EveryEffectSteps, ::testing::ValuesIn(BuiltEffects()),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             return "Effect" + std::to_string(info.param);
                         });

// Odd and tiny areas, directly and in layer mode, with and without a mask:
// the last frame is the new picture (through its mask), nothing is left of
// the old one.
TEST(EffectSteps, OddSizesEndOnTheNewPicture) {
    fxtest::PixelFormatScope pf;
    const std::pair<int32_t, int32_t> sizes[] = {{1, 1}, {3, 7}, {17, 5}, {33, 34}};
    for (int32_t e : BuiltEffects()) {
        for (auto [w, h] : sizes) {
            for (int mode = 0; mode < 4; mode++) {
                RunSetup setup;
                setup.effect = e;
                setup.width = w;
                setup.height = h;
                setup.layerMode = mode & 1;
                setup.withMask = (mode & 2) && !IsMovingFX(e);
                setup.record = false;
                const auto r = RunEffect(setup);
                ASSERT_EQ(r.error, 0u) << e;
                ASSERT_TRUE(r.done) << e << " " << w << "x" << h;
                EXPECT_EQ(r.steps, r.total) << e << " " << w << "x" << h;
                for (int32_t y = 0; y < h; y++)
                    for (int32_t x = 0; x < w; x++) {
                        const bool hole = setup.withMask && (x + 2 * y) % 5 == 0;
                        if (setup.layerMode) {
                            ASSERT_EQ(r.last.CoverAt(x, y), hole ? 0 : 255)
                                << "effect " << e << " " << w << "x" << h << " at " << x << "," << y;
                            if (!hole) {
                                ASSERT_EQ(r.last.At(x, y), fxtest::NewPixel(x, y)) << e;
                            }
                        } else {
                            ASSERT_EQ(r.last.At(x, y), hole ? fxtest::OldPixel(x, y) : fxtest::NewPixel(x, y))
                                << "effect " << e << " " << w << "x" << h << " mode " << mode << " at " << x << ","
                                << y;
                        }
                    }
            }
        }
    }
}

// Hiding in layer mode starts from the whole picture and ends with an empty
// canvas.
TEST(EffectSteps, HidingEndsEmpty) {
    fxtest::PixelFormatScope pf;
    for (int32_t e : BuiltEffects()) {
        if (IsMovingFX(e)) continue;  // moving effects never hide a plain layer
        for (bool mask : {false, true}) {
            RunSetup setup;
            setup.effect = MirrorFXEffect(e);
            setup.width = 41;
            setup.height = 29;
            setup.layerMode = true;
            setup.hide = true;
            setup.withMask = mask;
            setup.record = false;
            const auto r = RunEffect(setup);
            ASSERT_EQ(r.error, 0u) << e;
            ASSERT_TRUE(r.done) << e;
            for (int32_t y = 0; y < 29; y++)
                for (int32_t x = 0; x < 41; x++) {
                    const bool hole = mask && (x + 2 * y) % 5 == 0;
                    ASSERT_EQ(r.initial.CoverAt(x, y), hole ? 0 : 255) << "effect " << e;
                    ASSERT_EQ(r.last.CoverAt(x, y), 0) << "effect " << e << " at " << x << "," << y;
                }
        }
    }
}

// ------------------------------------------------------------ per-step frames

// Runs the effect directly on w x h and compares every frame with the
// model's frame after the same step.
void ExpectFrames(const RunSetup& setup, const std::function<void(Model&, int32_t k)>& step, int32_t wantSteps) {
    const auto r = RunEffect(setup);
    ASSERT_EQ(r.error, 0u);
    ASSERT_EQ(r.steps, wantSteps) << "effect " << setup.effect;
    Model m(setup.width, setup.height);
    for (int32_t k = 0; k < r.steps; k++) {
        step(m, k);
        ASSERT_EQ(FirstDiff(r.frames[size_t(k)], m.Result()), "") << "effect " << setup.effect << " step " << k;
    }
}

TEST(EffectFrames, StripesWipeAlternateBandsFromBothEnds) {
    fxtest::PixelFormatScope pf;
    RunSetup setup{.effect = FX_HSTRIPES, .width = 37, .height = 23, .speed = 5, .parameter = 4};
    const int32_t W = 37, H = 23, band = 4, sp = 5;
    ExpectFrames(setup, [&](Model& m, int32_t k) {
        int32_t pos = k * sp;
        if (pos >= W - sp) pos = W - sp;
        for (int32_t t = 0; t < H; t += 2 * band) {
            m.Fill(pos, t, sp, band);
            m.Fill(W - pos - sp, t + band, sp, band);
        }
    }, GetFXSteps(W - sp, sp, 0));
}

TEST(EffectFrames, BlindsOpenEverySlatAtOnce) {
    fxtest::PixelFormatScope pf;
    RunSetup setup{.effect = 15, .width = 20, .height = 37, .speed = kFastSpeed};  // HBLINDS16
    const int32_t slat = 16, sp = 16 / 3;
    ExpectFrames(setup, [&](Model& m, int32_t k) {
        int32_t pos = sp * (k + 1);
        if (pos >= slat) pos = slat;
        for (int32_t i = 0; i <= 37 / slat; i++) m.Fill(0, i * slat + pos - sp, 20, sp);
    }, GetFXSteps(slat - sp, sp, 0));
}

TEST(EffectFrames, OpeningCurtainGrowsFromTheMiddle) {
    fxtest::PixelFormatScope pf;
    RunSetup setup{.effect = FX_VOPENCURTAIN, .width = 41, .height = 9, .speed = 3};
    const int32_t n = 41, sp = 3;
    int32_t left = n / 2, right = n / 2 - 1;
    ExpectFrames(setup, [&](Model& m, int32_t) {
        if (right >= n - 1 - sp) right = n - 1 - sp;
        if (left - sp < 0) left = sp;
        m.Fill(right, 0, sp + 1, 9);
        m.Fill(left - sp, 0, sp + 1, 9);
        left -= sp + 1;
        right += sp + 1;
    }, GetFXSteps(n - 1 - sp - (n / 2 - 1), sp + 1, 0));
}

TEST(EffectFrames, BarsGrowVerticalThenHorizontal) {
    fxtest::PixelFormatScope pf;
    RunSetup setup{.effect = FX_BARS, .width = 40, .height = 35, .speed = 8};
    const int32_t wantP[] = {0, 9, 18, 23};
    ExpectFrames(setup, [&](Model& m, int32_t k) {
        const int32_t p = wantP[k];
        if (p <= 8) {
            for (int32_t c = 0; c < 40 / 16; c++) m.Fill(16 * c, 0, p + 1, 35);
            m.Fill(32, 0, 8, 35);  // the 8-column remainder, whole
        } else {
            for (int32_t r = 0; r < 35 / 16; r++) m.Fill(0, 16 * r, 40, p - 7);
            m.Fill(0, 32, 40, 3);
        }
    }, 4);
}

TEST(EffectFrames, QuartersWipeLeftDownRightUp) {
    fxtest::PixelFormatScope pf;
    RunSetup setup{.effect = FX_QUARTERS, .width = 21, .height = 30, .speed = 2};
    const int32_t W = 21, H = 30, hw = 10, hh = 15, sp = 2;
    ExpectFrames(setup, [&](Model& m, int32_t k) {
        int32_t p = k * (sp + 1);
        if (p >= H - 1 - hh - sp) p = H - 1 - hh - sp;
        m.Fill(0, p, hw, sp + 1);
        m.Fill(0, hh + p, hw, sp + 1);
        m.Fill(hw, H - p - hh - sp - 1, W - hw, sp + 1);  // right half and the odd column
        m.Fill(hw, H - 1 - p - sp, W - hw, sp + 1);
    }, GetFXSteps(H - 1 - hh - sp, sp + 1, 0));
}

TEST(EffectFrames, LinesDrawEvenThenOddColumns) {
    fxtest::PixelFormatScope pf;
    // The order of columns for a 10-pixel-wide area; column 9 comes twice.
    const int32_t order[] = {0, 2, 4, 6, 8, 9, 9, 7, 5, 3, 1};
    for (int32_t speed : {kNormalSpeed, kFastSpeed}) {
        RunSetup setup{.effect = FX_VLINES, .width = 10, .height = 4, .speed = speed};
        ExpectFrames(setup, [&](Model& m, int32_t k) { m.Fill(order[k], 0, 1, 4); }, 11);
    }
    // VLINES2 on 9 columns starts back at column 7.
    RunSetup setup2{.effect = FX_VLINES2, .width = 9, .height = 3};
    const int32_t fwd[] = {0, 2, 4, 6, 8, 8}, back[] = {7, 5, 3, 1, 0, 0};
    ExpectFrames(setup2, [&](Model& m, int32_t k) {
        m.Fill(fwd[k], 0, 1, 3);
        m.Fill(back[k], 0, 1, 3);
    }, 6);
}

TEST(EffectFrames, RevealRightEndsAtColumnZero) {
    fxtest::PixelFormatScope pf;
    RunSetup setup{.effect = FX_REVEALRIGHT, .width = 23, .height = 5, .speed = 4};
    const int32_t n = 23, sp = 4;
    ExpectFrames(setup, [&](Model& m, int32_t k) {
        int32_t pos = n - 1 - k * (sp + 1);
        if (pos <= sp) pos = sp;
        m.Fill(pos - sp, 0, sp + 1, 5);
    }, GetFXSteps(n - 1 - sp, sp + 1, 0));
}

TEST(EffectFrames, RectNorthWestGrowsFromTheCorner) {
    fxtest::PixelFormatScope pf;
    RunSetup setup{.effect = FX_RECTNORTHWEST, .width = 40, .height = 30, .speed = 7};
    const int32_t m = 40, sp = 7;
    ExpectFrames(setup, [&](Model& mo, int32_t k) {
        const int32_t s = sp * (k + 1);
        if (s >= m) {
            mo.Fill(0, 0, 40, 30);
            return;
        }
        mo.Fill(0, 0, s, std::min(30, int32_t(s * 0.75 + 1)));
    }, GetFXSteps(m - sp, sp, 0));
}

TEST(EffectFrames, RectBackCenterShrinksTheOldPicture) {
    fxtest::PixelFormatScope pf;
    RunSetup setup{.effect = FX_RECTBACKCENTER, .width = 40, .height = 20, .speed = 6};
    const int32_t m = 40, sp = 6;
    ExpectFrames(setup, [&](Model& mo, int32_t k) {
        const int32_t s = m - sp - k * sp;
        mo.Fill(0, 0, 40, 20);
        if (s < 1) return;
        // the old picture still shows in the centred rectangle of size s
        int32_t rw = s, rh = std::max(1, int32_t(s * 0.5 + 1));
        const int32_t fx = 40 - rw, fy = 20 - rh;
        const int32_t x0 = fx / 2, y0 = fy / 2;
        rw += fx % 2;
        rh += fy % 2;
        for (int32_t y = y0; y < y0 + rh; y++)
            for (int32_t x = x0; x < x0 + rw; x++) mo.cov[size_t(y) * 40 + x] = 0;
    }, GetFXSteps(m - sp, sp, 0));
}

TEST(EffectFrames, FlowRepeatsTheEdgeRow) {
    fxtest::PixelFormatScope pf;
    RunSetup setup{.effect = FX_HFLOWTOP, .width = 6, .height = 23, .speed = 5};
    const auto r = RunEffect(setup);
    ASSERT_EQ(r.error, 0u);
    ASSERT_EQ(r.steps, GetFXSteps(23 - 5, 5, 0));
    for (int32_t k = 0; k < r.steps; k++) {
        const int32_t reveal = std::min(23, 5 * (k + 1));
        for (int32_t y = 0; y < 23; y++)
            for (int32_t x = 0; x < 6; x++) {
                const uint32_t want = fxtest::NewPixel(x, y < reveal ? y : reveal - 1);
                ASSERT_EQ(r.frames[size_t(k)].At(x, y), want) << "step " << k << " at " << x << "," << y;
            }
    }
}

TEST(EffectFrames, PushSlidesBothPictures) {
    fxtest::PixelFormatScope pf;
    RunSetup setup{.effect = FX_PUSHLEFT, .width = 30, .height = 4, .speed = 7};
    const auto r = RunEffect(setup);
    ASSERT_EQ(r.steps, GetFXSteps(30 - 7, 7, 0));
    for (int32_t k = 0; k < r.steps; k++) {
        const int32_t o = std::min(30, 7 * (k + 1));
        for (int32_t x = 0; x < 30; x++) {
            const uint32_t want = x < o ? fxtest::NewPixel(x - o + 30, 1) : fxtest::OldPixel(x - o, 1);
            ASSERT_EQ(r.frames[size_t(k)].At(x, 1), want) << "step " << k << " x " << x;
        }
    }
}

// Seeking to step k gives the frame of k steps: stateless effects draw it
// at once, the others replay in layer mode.
TEST(EffectFrames, SeekEqualsSteps) {
    fxtest::PixelFormatScope pf;
    for (int32_t e : BuiltEffects()) {
        for (int mode = 0; mode < 4; mode++) {
            if (!IsStatelessFX(e) && !(mode & 1)) continue;
            RunSetup setup{.effect = e, .width = 27, .height = 19, .speed = 4, .parameter = 3};
            setup.layerMode = mode & 1;
            setup.hide = (mode & 2) && setup.layerMode && !IsMovingFX(e);
            // Random orders (puzzle, dissolve) repeat with the same seed.
            srand48(11);
            std::srand(11);
            const auto r = RunEffect(setup);
            ASSERT_EQ(r.error, 0u);
            for (int32_t k = 1; k < r.steps; k++) {
                uint32_t err = 0;
                srand48(11);
                std::srand(11);
                const Frame f = fxtest::SeekFrame(setup, k, &err);
                ASSERT_EQ(err, 0u);
                EXPECT_EQ(FirstDiff(f, r.frames[size_t(k - 1)], setup.layerMode), "")
                    << "effect " << e << " mode " << mode << " seek " << k;
            }
        }
    }
}

// ------------------------------------------------------------ edge cases

TEST(EffectEdges, StripeBandsAndSpeeds) {
    fxtest::PixelFormatScope pf;
    // parameter 0 (and anything below 1) gives 1-pixel bands: the first step
    // covers column 0 in every even row and the last column in every odd row.
    RunSetup setup{.effect = FX_HSTRIPES, .width = 10, .height = 4, .speed = 1, .parameter = 0};
    auto r = RunEffect(setup);
    ASSERT_GE(r.steps, 1);
    for (int32_t y = 0; y < 4; y++) {
        EXPECT_EQ(r.frames[0].At(0, y), y % 2 == 0 ? fxtest::NewPixel(0, y) : fxtest::OldPixel(0, y));
        EXPECT_EQ(r.frames[0].At(9, y), y % 2 == 1 ? fxtest::NewPixel(9, y) : fxtest::OldPixel(9, y));
    }
    // HSTRIPES16 ignores the parameter.
    RunSetup s16{.effect = 4, .width = 40, .height = 40, .speed = 1, .parameter = 3};
    r = RunEffect(s16);
    EXPECT_EQ(r.frames[0].At(0, 15), fxtest::NewPixel(0, 15));
    EXPECT_EQ(r.frames[0].At(0, 16), fxtest::OldPixel(0, 16));
    // An area 1 pixel wide runs one step with speed 1.
    RunSetup thin{.effect = FX_HSTRIPES, .width = 1, .height = 9, .speed = kNormalSpeed};
    r = RunEffect(thin);
    EXPECT_EQ(r.speed, 1);
    EXPECT_EQ(r.steps, 1);
}

TEST(EffectEdges, BlindsCurtainsAndReveal) {
    fxtest::PixelFormatScope pf;
    // HBLINDS128 on 100 rows: count 0, slat 0 is still drawn (clipped).
    auto r = RunEffect({.effect = 18, .width = 5, .height = 100});
    EXPECT_EQ(r.steps, r.total);
    EXPECT_EQ(FirstDiff(r.last, fxtest::NewFrame(5, 100)), "");
    // HBLINDS8 with FASTSPEED: speed 2, 4 steps.
    r = RunEffect({.effect = 14, .width = 5, .height = 30, .speed = kFastSpeed});
    EXPECT_EQ(r.speed, 2);
    EXPECT_EQ(r.steps, 4);
    // A closing curtain with a speed above half the area runs with speed 1.
    r = RunEffect({.effect = FX_VCLOSECURTAIN, .width = 20, .height = 3, .speed = 11});
    EXPECT_EQ(r.speed, 1);
    // HCLOSECURTAIN on one row: one step draws it.
    r = RunEffect({.effect = FX_HCLOSECURTAIN, .width = 8, .height = 1});
    EXPECT_EQ(r.steps, 1);
    EXPECT_EQ(FirstDiff(r.last, fxtest::NewFrame(8, 1)), "");
    // An opening curtain narrower than 4 pixels runs with speed 0.
    r = RunEffect({.effect = FX_VOPENCURTAIN, .width = 3, .height = 2});
    EXPECT_EQ(r.speed, 0);
    EXPECT_EQ(FirstDiff(r.last, fxtest::NewFrame(3, 2)), "");
    // VOPENCURTAIN on 640 with NORMALSPEED: speed 4, 65 steps.
    r = RunEffect({.effect = FX_VOPENCURTAIN, .width = 640, .height = 2, .record = false});
    EXPECT_EQ(r.speed, 4);
    EXPECT_EQ(r.steps, 65);
    // REVEALLEFT with 400 on 640 runs with 1; REVEALTOP with 400 on 480 with 240.
    r = RunEffect({.effect = FX_REVEALLEFT, .width = 640, .height = 1, .speed = 400, .record = false});
    EXPECT_EQ(r.speed, 1);
    r = RunEffect({.effect = FX_REVEALTOP, .width = 1, .height = 480, .speed = 400, .record = false});
    EXPECT_EQ(r.speed, 240);
    // RECTCENTER on 640 x 480: speed 9, 72 steps; above a quarter: speed 1.
    r = RunEffect({.effect = FX_RECTCENTER, .width = 640, .height = 480, .record = false});
    EXPECT_EQ(r.speed, 9);
    EXPECT_EQ(r.steps, 72);
    r = RunEffect({.effect = FX_RECTCENTER, .width = 640, .height = 480, .speed = 161, .record = false});
    EXPECT_EQ(r.speed, 1);
    // FLOW with FASTSPEED on 600 rows: speed 30 (clamped), 20 steps.
    r = RunEffect({.effect = FX_HFLOWTOP, .width = 2, .height = 600, .speed = kFastSpeed, .record = false});
    EXPECT_EQ(r.speed, 30);
    EXPECT_EQ(r.steps, 20);
    // PUSHLEFT on 640 with FASTSPEED: speed 64, 10 steps.
    r = RunEffect({.effect = FX_PUSHLEFT, .width = 640, .height = 2, .speed = kFastSpeed, .record = false});
    EXPECT_EQ(r.speed, 64);
    EXPECT_EQ(r.steps, 10);
}

// With a masked new picture, direct flow shows the old picture outside the
// mask, not the repeated row.
TEST(EffectEdges, MaskedFlowShowsTheOldPictureUnderHoles) {
    fxtest::PixelFormatScope pf;
    const auto r = RunEffect({.effect = FX_HFLOWTOP, .width = 10, .height = 20, .speed = 5, .withMask = true});
    const Frame& f = r.frames[0];
    for (int32_t y = 0; y < 20; y++)
        for (int32_t x = 0; x < 10; x++) {
            const int32_t sy = y < 5 ? y : 4;
            const bool hole = (x + 2 * sy) % 5 == 0;
            ASSERT_EQ(f.At(x, y), hole ? fxtest::OldPixel(x, y) : fxtest::NewPixel(x, sy)) << x << "," << y;
        }
}

}  // namespace

namespace {

// Scratch bitmaps an earlier run gave back hold its pixels: the effects that
// take them must draw the same frames as with fresh memory.
TEST(EffectScratch, PixelsLeftByAnEarlierRunNeverShow) {
    constexpr int32_t kW = 41, kH = 29;
    {
        // Kept bitmaps come back by size.
        tb::gfx::BitmapHandle* a = TakeScratchBitmap(kW, kH);
        ASSERT_NE(a, nullptr);
        GiveBackScratchBitmap(a);
        EXPECT_EQ(TakeScratchBitmap(kW, kH), a);
        GiveBackScratchBitmap(a);
        tb::gfx::BitmapHandle* other = TakeScratchBitmap(kW + 1, kH);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(other->width, kW + 1);
        tb::gfx::FreeColorBitmap(other);
    }
    // Two kept bitmaps, both full of a colour no picture has.
    auto poison = [] {
        tb::gfx::BitmapHandle* b[2] = {TakeScratchBitmap(kW, kH), TakeScratchBitmap(kW, kH)};
        for (tb::gfx::BitmapHandle* p : b) {
            ASSERT_NE(p, nullptr);
            tb::gfx::FillBitmapRect(p, 0, 0, kW, kH, 0xFFFF00FF);
        }
        for (tb::gfx::BitmapHandle* p : b) GiveBackScratchBitmap(p);
    };
    auto drain = [] {
        tb::gfx::BitmapHandle* b[2] = {TakeScratchBitmap(kW, kH), TakeScratchBitmap(kW, kH)};
        for (tb::gfx::BitmapHandle* p : b) tb::gfx::FreeColorBitmap(p);
    };
    for (int32_t effect : {84, 85, 86, 87, 118, 119}) {
        for (int mode = 0; mode < 3; ++mode) {
            RunSetup setup;
            setup.effect = effect;
            setup.width = kW;
            setup.height = kH;
            setup.noise = true;
            setup.layerMode = mode == 1;
            setup.withMask = mode == 2 && !IsMovingFX(effect);
            std::srand(7);
            drain();
            const auto fresh = RunEffect(setup);
            std::srand(7);
            poison();
            const auto reused = RunEffect(setup);
            ASSERT_EQ(fresh.error, 0u);
            ASSERT_EQ(reused.error, 0u);
            ASSERT_EQ(fresh.frames.size(), reused.frames.size()) << effect;
            for (size_t i = 0; i < fresh.frames.size(); ++i) {
                const std::string diff = FirstDiff(fresh.frames[i], reused.frames[i], setup.layerMode);
                ASSERT_EQ(diff, "") << "effect " << effect << " mode " << mode << " frame " << i;
            }
        }
    }
}

}  // namespace
