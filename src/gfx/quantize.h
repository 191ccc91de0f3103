// Colour reduction: a picture in any colour format 0..13 to at most N
// colours (N <= 256): a palette of 0x00RRGGBB entries and one index byte per
// pixel. Pictures with no more than N distinct pixel values take an exact
// road; others go through a 5-6-5 histogram cut into boxes (median cut by
// weighted ranges), a lazily filled inverse colour map and optional
// Floyd-Steinberg error diffusion. Alpha is ignored throughout.
#pragma once

#include <cstdint>

namespace tb::gfx {

struct QuantizeJob {
    const uint8_t* pixels = nullptr;
    uint32_t format = 10;
    uint32_t bytesPerPixel = 4;      // 2, 3 or 4
    int32_t width = 0, height = 0;
    uint32_t modulo = 0;             // row length in pixels
    uint8_t* indices = nullptr;      // width x height bytes, rows without gaps
    uint32_t* palette = nullptr;     // up to 256 entries
    int32_t* count = nullptr;        // in: colours wanted (1..256); out: entries written
    int64_t transparentColor = -1;   // 0x00RRGGBB or -1
    uint32_t spareEntry = 0;         // keep one entry free (black) without a transparent colour
    uint32_t dither = 0;
    uint32_t ok = 0;                 // out
    int32_t transparentIndex = -1;   // out
};

void QuantizePixels(QuantizeJob* job);

// One pixel to 8-bit R, G, B (5- and 6-bit fields with zero low bits).
// Codes above 13 write nothing.
void ReadPixelRGB(const uint8_t* pixel, uint32_t format, uint8_t out[3]);

}  // namespace tb::gfx
