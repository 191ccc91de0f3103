// Step harness for transition effects: runs any effect step by step on
// small generated pictures, directly into a target bitmap or into a layer
// canvas, and records every frame.
#pragma once

#include <cstdint>
#include <vector>

#include "fx/fx_context.h"
#include "fx/fx_effects.h"

namespace fxtest {

// The two generated pictures: distinct colours at every pixel.
uint32_t NewPixel(int32_t x, int32_t y);
uint32_t OldPixel(int32_t x, int32_t y);

struct Frame {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> rgb;    // 0xRRGGBB
    std::vector<uint8_t> cover;   // layer mode: 0..255 visibility; direct mode: 255
    uint32_t At(int32_t x, int32_t y) const { return rgb[size_t(y) * width + x]; }
    uint8_t CoverAt(int32_t x, int32_t y) const { return cover[size_t(y) * width + x]; }
};

struct RunSetup {
    int32_t effect = 0;
    int32_t width = 32, height = 24;
    int32_t speed = tb::fx::kNormalSpeed;
    int32_t parameter = tb::fx::kRandomParameter;
    bool layerMode = false;
    bool hide = false;
    bool withMask = false;   // the new picture has a mask with holes
    bool noOldPicture = false;  // direct mode: the effect is given no old picture
    bool noise = false;      // pictures of seeded noise instead of NewPixel/OldPixel
    bool async = false;
    bool viaAsync = false;   // step through the asynchronous step callback
    bool record = true;      // keep every frame
    int32_t maxSteps = 1000000;
};

struct RunResult {
    uint32_t error = 0;
    int32_t total = 0;     // from phase 0
    int32_t speed = 0;     // the step size phase 0 chose
    int32_t steps = 0;     // steps until done
    bool done = false;
    Frame initial;
    std::vector<Frame> frames;  // after each step
    Frame last;
};

RunResult RunEffect(const RunSetup& setup);
// Phase 0, then the driver's seek to step k on a fresh canvas or target.
Frame SeekFrame(const RunSetup& setup, int32_t k, uint32_t* error);

// A frame that shows `newPic` where covered (per pixel) and the old picture
// elsewhere.
Frame Compose(int32_t w, int32_t h, const std::vector<uint8_t>& covered);
// The new picture itself, fully visible.
Frame NewFrame(int32_t w, int32_t h);

// The harness runs the effect: SCROLL draws nothing itself but has the
// move engine move the layer or the picture on the display, which a target
// bitmap or a bare canvas is not (tests/fx/scroll_test.cpp runs it there).
inline bool HarnessRuns(int32_t effect) { return tb::fx::IsBuiltFXEffect(effect) && !tb::fx::IsScrollFX(effect); }

// Sets the internal pixel format for the test's lifetime.
struct PixelFormatScope {
    PixelFormatScope();
    ~PixelFormatScope();
    uint32_t saved;
};

}  // namespace fxtest
