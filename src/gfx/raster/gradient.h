// Gradient rendering: linear, radial and conical gradients into a locked
// rectangle of 2- or 4-byte pixels. The colour-stop walker is in gfx/pixel.h.
#pragma once

#include <cstdint>

namespace tb::gfx {

constexpr int kMaxGradientStops = 64;

struct GradientSpecStop {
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
    GradientSpecStop stops[kMaxGradientStops];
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

// Fills the w x h rectangle at (x, y); every pixel is written.
void RenderGradient(const GradientTarget* target);

}  // namespace tb::gfx
