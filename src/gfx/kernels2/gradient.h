// Gradient rendering: linear, radial and conical gradients into a locked
// rectangle of 2- or 4-byte pixels.
#pragma once

#include <cstdint>

namespace tb::gfx {

constexpr int kMaxGradientStops = 64;

struct GradientStop {
    uint32_t colour = 0;    // ARGB, alpha ignored
    double position = 0.0;  // 0..1
};

struct GradientSpec {
    static constexpr uint32_t LINEAR = 2, RADIAL = 3, CONICAL = 4;

    uint32_t type = LINEAR;
    uint32_t startColour = 0;  // ARGB, alpha ignored
    uint32_t endColour = 0;
    uint32_t stopCount = 0;  // 0, or 2..64 (checked by whoever fills the record)
    int32_t angle = 0;       // degrees, any value
    GradientStop stops[kMaxGradientStops];
    double centreX = 0.5;
    double centreY = 0.5;
    double balance = 0.5;
    double border = 0.0;
};

struct GradientTarget {
    uint8_t* pixels = nullptr;  // first pixel of the buffer, not of the rectangle
    uint32_t bytesPerPixel = 0; // 2 or 4; other sizes draw nothing
    uint32_t format = 10;
    int32_t x = 0, y = 0, w = 0, h = 0;
    uint32_t modulo = 0;        // row length in pixels
    const GradientSpec* spec = nullptr;
};

// One entry of the walker's colour table: position in 16.16 and three
// 16-bit channels whose high byte is the channel value.
struct GradientStopEntry {
    int32_t position;
    uint16_t red, green, blue;
};

enum GradientRepeat : int32_t { GRADIENT_PAD = 2, GRADIENT_REFLECT = 3 };

// The colour-stop walker. It keeps the pair of stops around the last
// position looked up so that runs inside one pair need no search.
struct GradientWalker {
    uint32_t leftG = 0, leftRB = 0;    // green byte; red << 16 | blue
    uint32_t rightG = 0, rightRB = 0;
    int32_t leftPos = 0, rightPos = 0; // 16.16
    int32_t stepper = 0;
    const GradientStopEntry* table = nullptr;
    int32_t count = 0;
    int32_t repeat = GRADIENT_PAD;
    int32_t stale = 1;
};

void FindStopPair(GradientWalker* w, int32_t t);
uint32_t WalkerColour32(GradientWalker* w, int32_t t);  // ARGB32, alpha 0
uint32_t WalkerColour16(GradientWalker* w, int32_t t);  // RGB16

// Fills the w x h rectangle at (x, y); every pixel is written.
void RenderGradient(const GradientTarget* target);

}  // namespace tb::gfx
