// Effect kernels: colour replacement, grey, flips, inversion, blended fill,
// mixing, pixelation, dissolve, page roll, water ripple and swirl. Callers
// lock the buffers and describe them in the records below; 4-byte kernels
// work in ARGB32 and 2-byte kernels in RGB16 (results with alpha 0).
#pragma once

#include <cstdint>

namespace tb::gfx {

struct ColourPair {
    uint32_t oldColour;  // 0xFFFFFFFF ends the list
    uint32_t newColour;
};

void ReplaceColors32(int32_t width, int32_t height, const ColourPair* pairs, uint32_t* pixels, int32_t modulo,
                     uint32_t compareMask);
void ReplaceColors16(int32_t width, int32_t height, const ColourPair* pairs, uint16_t* pixels, int32_t modulo);

// mode 0: grey; mode 1: black and white.
void GreyPixels32(uint32_t* pixels, int32_t width, int32_t height, uint32_t format, int32_t modulo, int32_t mode);
void GreyPixels16(uint16_t* pixels, int32_t width, int32_t height, uint32_t format, int32_t modulo, int32_t mode);

struct FlipRecord {
    uint8_t* pixels = nullptr;
    int32_t width = 0, height = 0;
    int32_t modulo = 0;  // pixels
    uint8_t* maskData = nullptr;
    int32_t maskBytesPerRow = 0;
    uint8_t* alphaData = nullptr;
    int32_t alphaBytesPerRow = 0;
    uint32_t direction = 0;  // 0 top to bottom, else left to right
    uint32_t bytesPerPixel = 4;
    uint8_t* scratch = nullptr;  // one mask row; the kernel mirrors bits in place and does not need it
};
void FlipPixels(const FlipRecord* rec);

void InvertPixels32(uint32_t* pixels, int32_t width, int32_t height, int32_t modulo);
void InvertPixels16(uint16_t* pixels, int32_t width, int32_t height, int32_t modulo);
void InvertPlane(uint8_t* data, int32_t rows, int32_t bytesPerRow);

struct BlendFillRecord {
    uint8_t* pixels = nullptr;  // the buffer's first pixel
    int32_t x = 0;
    int32_t modulo = 0;
    int32_t width = 0, height = 0;
    uint32_t colour = 0;  // ARGB32 (4-byte) or RGB16 in the low half (2-byte)
    int32_t opacity = 0;
    int32_t y = 0;
    uint32_t format = 10;
};
void BlendFillPixels32(const BlendFillRecord* rec);
void BlendFillPixels16(const BlendFillRecord* rec);

struct MixRecord {
    const uint8_t* src = nullptr;      // at the rectangle
    uint8_t* dest = nullptr;           // at the rectangle
    const uint8_t* srcMask = nullptr;  // row of the rectangle's first row, or null
    int32_t maskBitOffset = 0;
};
void MixPixels32(const MixRecord* rec, int32_t width, int32_t height, int32_t level, uint32_t format, int32_t srcModulo,
                 int32_t destModulo, int32_t maskBytesPerRow);
void MixPixels16(const MixRecord* rec, int32_t width, int32_t height, int32_t level, uint32_t format, int32_t srcModulo,
                 int32_t destModulo, int32_t maskBytesPerRow);

struct PixelateRecord {
    const uint8_t* src = nullptr;
    uint8_t* dest = nullptr;
    const uint8_t* srcMask = nullptr;
    uint8_t* destMask = nullptr;
    const uint8_t* srcAlpha = nullptr;
    uint8_t* destAlpha = nullptr;
    int32_t srcModulo = 0, destModulo = 0;
    int32_t srcMaskBytesPerRow = 0, destMaskBytesPerRow = 0;
    int32_t srcAlphaBytesPerRow = 0, destAlphaBytesPerRow = 0;
    int32_t width = 0, height = 0;
    int32_t blockSize = 0;
};
void Pixelate32(const PixelateRecord* rec);
void Pixelate16(const PixelateRecord* rec);

struct DissolveRecord {
    const uint8_t* src = nullptr;  // alpha bytes or mask bits, or null for a mask without source
    uint8_t* dest = nullptr;
    int32_t width = 0, height = 0;
    int32_t srcBytesPerRow = 0, destBytesPerRow = 0;
    const uint8_t* thresholds = nullptr;  // one byte per pixel in row order
    uint32_t planeKind = 0;               // non-zero: alpha bytes; 0: mask bits
    uint32_t reverse = 0;
};
void DissolvePixels(const DissolveRecord* rec, int32_t level);

struct RollRecord {
    const uint8_t* src = nullptr;
    uint8_t* dest = nullptr;
    const uint8_t* srcMask = nullptr;
    uint8_t* destMask = nullptr;
    const uint8_t* srcAlpha = nullptr;
    uint8_t* destAlpha = nullptr;
    const double* angles = nullptr;  // one per step
    int32_t srcModulo = 0, destModulo = 0;
    int32_t width = 0, height = 0;
    int32_t srcMaskBytesPerRow = 0, destMaskBytesPerRow = 0;
    int32_t srcAlphaBytesPerRow = 0, destAlphaBytesPerRow = 0;
    uint32_t direction = 0;  // 0 rows, else columns
    int32_t steps = 0;
    int32_t position = 0;
    uint32_t bytesPerPixel = 4;
    // results
    int32_t linesCopied = 0;
    int32_t firstLine = -100000;
    int32_t resultPosition = 0;
};
void RollPixels(RollRecord* rec);
int RollCopyRect32(const RollRecord* rec, int32_t sx, int32_t sy, int32_t width, int32_t height, int32_t dx, int32_t dy);
int RollCopyRect16(const RollRecord* rec, int32_t sx, int32_t sy, int32_t width, int32_t height, int32_t dx, int32_t dy);

constexpr int kTrigTableSize = 6300;  // steps of 0.001 over 0..2 pi

struct RippleRecord {
    const uint8_t* src = nullptr;     // null: the kernel copies the destination first
    const uint8_t* second = nullptr;  // transitions only
    uint8_t* dest = nullptr;
    int32_t srcModulo = 0, secondModulo = 0, destModulo = 0;
    int32_t* distances = nullptr;     // width x height
    double* sine = nullptr;           // kTrigTableSize entries
    double wavelength = 1.0;
    double amplitude = 0.0;
    double amplitudePerStep = 0.0;    // transitions
    int32_t halfSteps = 0;            // transitions
    int32_t width = 0, height = 0;
    uint32_t format = 10;
    uint32_t reverse = 0;
    const uint8_t* alphaSource = nullptr;  // transition mode, or null
    int32_t alphaSourceBytesPerRow = 0;
    uint8_t* alpha = nullptr;
    int32_t alphaBytesPerRow = 0;
    int32_t centreX = 0, centreY = 0;
    int32_t cursor = 0;               // distance-table cursor
    int32_t dampingRadius = 0;
    int32_t sourceX = 0, sourceY = 0; // RippleDisplacement results
    const uint8_t* srcMask = nullptr; // null: the kernel copies the output mask
    double phase = 0.0;
    int32_t srcMaskBytesPerRow = 0;
    uint8_t* mask = nullptr;
    int32_t maskBytesPerRow = 0;
};
void WaterRippleTables(RippleRecord* rec);
void RippleDisplacement(double phase, int32_t x, int32_t y, RippleRecord* rec);
void WaterRipple32(RippleRecord* rec, int32_t step);  // step -1: the static ripple
void WaterRipple16(RippleRecord* rec, int32_t step);

struct SwirlRecord {
    const uint8_t* src = nullptr;     // null: the kernel copies the destination first
    const uint8_t* second = nullptr;  // transitions only
    uint8_t* dest = nullptr;
    int32_t srcModulo = 0, secondModulo = 0, destModulo = 0;
    double* sine = nullptr;           // kTrigTableSize entries each
    double* cosine = nullptr;
    uint32_t format = 10;
    int32_t width = 0, height = 0;
    uint32_t reverse = 0;
    const uint8_t* alphaSource = nullptr;  // transition mode, or null
    int32_t alphaSourceBytesPerRow = 0;
    uint8_t* alpha = nullptr;
    int32_t alphaBytesPerRow = 0;
    const uint8_t* srcMask = nullptr;  // null: the kernel copies the output mask
    int32_t srcMaskBytesPerRow = 0;
    uint8_t* mask = nullptr;
    int32_t maskBytesPerRow = 0;
};
void SwirlTables(SwirlRecord* rec);
void Swirl32(SwirlRecord* rec, int32_t degrees);
void Swirl16(SwirlRecord* rec, int32_t degrees);

}  // namespace tb::gfx
