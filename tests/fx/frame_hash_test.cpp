// Every effect's frames pinned bit for bit: each built effect runs over
// noise pictures directly, directly with a mask, on a layer canvas and
// hiding a layer, and all its frames (colours and coverage) go into one
// hash per run. Faster step routines and kernels must draw the same frames.
// Set TB_PRINT_FX_HASHES=1 to print the table as the effects draw it now.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fx/fx_context.h"
#include "fx/fx_effects.h"
#include "fx_harness.h"

namespace {

using namespace tb::fx;
using fxtest::Frame;
using fxtest::RunEffect;
using fxtest::RunSetup;

uint64_t Fnv(uint64_t h, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

uint64_t HashFrame(uint64_t h, const Frame& f) {
    h = Fnv(h, f.rgb.data(), f.rgb.size() * sizeof(uint32_t));
    return Fnv(h, f.cover.data(), f.cover.size());
}

enum ModeKind { kDirect, kDirectMask, kLayer, kLayerHide, kModeCount };
const char* const kModeNames[kModeCount] = {"direct", "direct+mask", "layer", "layer hide"};

// 0 when the mode does not apply to the effect.
uint64_t HashRun(int32_t effect, ModeKind mode) {
    if ((mode == kDirectMask || mode == kLayerHide) && IsMovingFX(effect)) return 0;
    std::srand(5);
    srand48(5);
    RunSetup setup;
    setup.effect = mode == kLayerHide ? MirrorFXEffect(effect) : effect;
    setup.width = 53;
    setup.height = 37;
    setup.noise = true;
    setup.layerMode = mode == kLayer || mode == kLayerHide;
    setup.hide = mode == kLayerHide;
    setup.withMask = mode == kDirectMask;
    const auto r = RunEffect(setup);
    uint64_t h = 0xcbf29ce484222325ull;
    h = Fnv(h, &r.error, sizeof r.error);
    h = Fnv(h, &r.total, sizeof r.total);
    h = Fnv(h, &r.steps, sizeof r.steps);
    h = HashFrame(h, r.initial);
    for (const Frame& f : r.frames) h = HashFrame(h, f);
    return h;
}

struct Pinned {
    int32_t effect;
    uint64_t hashes[kModeCount];
};

// The frames as the step routines drew them when this table was made.
const Pinned kPinned[] = {
#include "frame_hashes.inc"
};

TEST(FrameHash, EveryEffectDrawsTheSameFrames) {
    fxtest::PixelFormatScope pf;
    const bool print = std::getenv("TB_PRINT_FX_HASHES") != nullptr;
    size_t row = 0;
    for (int32_t e = 0; e < kFXCount; e++) {
        if (!fxtest::HarnessRuns(e)) continue;
        uint64_t got[kModeCount];
        for (int m = 0; m < kModeCount; m++) got[m] = HashRun(e, ModeKind(m));
        if (print) {
            std::printf("    {%d, {", e);
            for (int m = 0; m < kModeCount; m++)
                std::printf("0x%016llxull%s", static_cast<unsigned long long>(got[m]), m + 1 < kModeCount ? ", " : "");
            std::printf("}},\n");
            continue;
        }
        ASSERT_LT(row, std::size(kPinned)) << "effect " << e << " has no pinned hashes";
        const Pinned& p = kPinned[row++];
        ASSERT_EQ(p.effect, e);
        for (int m = 0; m < kModeCount; m++)
            EXPECT_EQ(got[m], p.hashes[m]) << "effect " << e << " " << kModeNames[m] << " draws other frames";
    }
    if (!print) {
        EXPECT_EQ(row, std::size(kPinned));
    }
}

}  // namespace
