// Pixel helpers shared by the kernels: conversions between the pixel formats
// and the two blend spaces, channel unpacking, the pen plot, the key-colour
// mask builder, the gradient stop walker and a few numeric helpers.
//
// Blend spaces: 4-byte pixels are worked on as ARGB32 (format 10), 2-byte
// pixels as RGB16 (format 4, 5-6-5). A blended result has alpha 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gfx/pixel_format.h"

namespace tb::gfx {

// Mask modes (script constants).
enum MaskMode : uint32_t {
    MASKVISIBLE = 0,
    MASKINVISIBLE = 1,
    MASKVANILLACOPY = 2,
    MASKXOR = 3,
    MASKAND = 4,
    MASKOR = 5,
};

// --- single-pixel converters ---

// ARGB32 <-> 4-byte formats. 11 reverses R, G, B into B << 24 | G << 16 |
// R << 8; 12 shifts by 8 bits; 13 exchanges red and blue. Those three drop
// the alpha byte. Every other code returns the value unchanged.
constexpr uint32_t EncodePixel32(uint32_t format, uint32_t argb) {
    switch (format) {
    case BGRA32: return (argb & 0xFF) << 24 | (argb & 0xFF00) << 8 | (argb & 0xFF0000) >> 8;
    case RGBA32: return argb << 8;
    case ABGR32: return SwapRB32(argb) & 0xFFFFFF;
    default: return argb;
    }
}

constexpr uint32_t DecodePixel32(uint32_t format, uint32_t pixel) {
    switch (format) {
    case BGRA32: return (pixel >> 24) | ((pixel >> 8) & 0xFF00) | ((pixel << 8) & 0xFF0000);
    case RGBA32: return pixel >> 8;
    case ABGR32: return SwapRB32(pixel) & 0xFFFFFF;
    default: return pixel;
    }
}

// RGB16 <-> 16-bit formats 0..7. 15-bit formats drop (encode) or add a zero
// (decode) as the lowest green bit; codes above 7 pass unchanged.
constexpr uint32_t DecodePixel16(uint32_t format, uint32_t pixel) { return ToRGB16(pixel, format); }

constexpr uint32_t EncodePixel16(uint32_t format, uint32_t rgb16) {
    if (format > BGR16SW) return rgb16;
    uint32_t r5 = (rgb16 >> 11) & 31, g6 = (rgb16 >> 5) & 63, b5 = rgb16 & 31;
    const bool bgr = format == BGR15 || format == BGR15SW || format == BGR16 || format == BGR16SW;
    if (bgr) {
        const uint32_t t = r5;
        r5 = b5;
        b5 = t;
    }
    const uint32_t v = format <= BGR15SW ? (r5 << 10 | (g6 >> 1) << 5 | b5) : (r5 << 11 | g6 << 5 | b5);
    const bool swapped = format == RGB15SW || format == BGR15SW || format == RGB16SW || format == BGR16SW;
    return swapped ? Swap16(v) : v;
}

// RGB16 channels widened to 8 bits with zero low bits, and the packing back.
constexpr uint32_t R16(uint32_t p) { return (p & 0xF800) >> 8; }
constexpr uint32_t G16(uint32_t p) { return (p & 0x07E0) >> 3; }
constexpr uint32_t B16(uint32_t p) { return (p << 3) & 0xFF; }
constexpr uint32_t PackRGB16(uint32_t r, uint32_t g, uint32_t b) {
    return ((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3);
}

// d + ((s - d) * a >> 8) with an arithmetic shift, written in a form whose
// terms stay non-negative (the same value for 0 <= a <= 255).
constexpr uint32_t Lerp8(uint32_t d, uint32_t s, uint32_t a) { return (d * (256 - a) + s * a) >> 8; }

// --- mask bits ---

constexpr bool MaskBit(const uint8_t* row, uint32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// Changes one mask bit by a mask mode: 0, 2 and 5 set it, 1 clears it, 3
// toggles it, others leave it.
inline void ApplyMaskMode(uint8_t* row, uint32_t x, uint32_t maskMode) {
    const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
    uint8_t& b = row[x >> 3];
    switch (maskMode) {
    case MASKVISIBLE:
    case MASKVANILLACOPY:
    case MASKOR: b |= bit; break;
    case MASKINVISIBLE: b &= static_cast<uint8_t>(~bit); break;
    case MASKXOR: b ^= bit; break;
    default: break;
    }
}

// --- channel unpacking ---

// Red, green, blue bytes of one pixel (16-bit fields at the top of the byte).
// Formats 0..7 read 16 bits, 11..13 read 32 bits in their channel order, and
// every other code reads an ARGB32 word.
void UnpackRGB(const void* pixel, uint32_t format, uint8_t out[3]);
// The reverse for 0..7 and 10..13 (alpha 0; 16-bit fields keep top bits);
// 8, 9 and codes above 13 write nothing.
void PackRGB(void* pixel, uint32_t format, const uint8_t in[3]);

// --- the pen ---

// The record through which line and coverage kernels plot pixels. The
// drawing library fills it.
struct Pen {
    uint8_t* pixels = nullptr;        // destination
    uint32_t modulo = 0;              // row length in pixels
    uint32_t bytesPerPixel = 4;       // 2 or 4
    const uint8_t* texture = nullptr; // source image of the destination's size and format, or null
    uint32_t textureModulo = 0;
    uint8_t* maskData = nullptr;      // output mask
    uint32_t maskBytesPerRow = 0;
    uint8_t* alphaData = nullptr;     // output alpha plane
    uint32_t alphaBytesPerRow = 0;
    uintptr_t drawWords[4] = {};      // the drawing library's; not read by the plot
    int32_t thickness = 1;
    uint32_t format = ARGB32;
    uintptr_t drawWord = 0;           // the drawing library's
    uint32_t penPixel = 0;            // colour in the destination format
    int32_t opacity = 255;            // current
    int32_t baseOpacity = 255;
    int32_t red = 0, green = 0, blue = 0;
    uint32_t clip = 0;
    int32_t clipX = 0, clipY = 0, clipWidth = 0, clipHeight = 0;
    const uint8_t* clipMask = nullptr;  // bit (0, 0) is the clip rectangle's top-left pixel
    uint32_t clipMaskBytesPerRow = 0;
    uint32_t maskMode = MASKVISIBLE;    // for the output mask
};

void PlotPenPixel(Pen* pen, int32_t x, int32_t y);

// --- key colour ---

// Mask bit cleared where the pixel (4-byte pixels ANDed with compareMask)
// equals the key, set elsewhere.
void KeyColourMask32(const uint32_t* pixels, uint8_t* mask, int32_t width, int32_t height, uint32_t maskBytesPerRow,
                     uint32_t key, uint32_t rowLength, uint32_t compareMask);
void KeyColourMask16(const uint16_t* pixels, uint8_t* mask, int32_t width, int32_t height, uint32_t maskBytesPerRow,
                     uint32_t key, uint32_t rowLength);

// --- gradient stop walker ---

struct GradientStop {
    int32_t position;                // 16.16
    uint16_t red, green, blue;       // the high byte is the channel value
};

constexpr uint32_t kRepeatPad = 2;
constexpr uint32_t kRepeatReflect = 3;

struct GradientWalker {
    uint32_t leftG = 0, leftRB = 0;    // green byte; red << 16 | blue
    uint32_t rightG = 0, rightRB = 0;
    int32_t leftPos = 0, rightPos = 0; // 16.16
    uint32_t stepper = 0;
    const GradientStop* stops = nullptr;
    uint32_t count = 0;
    uint32_t repeat = kRepeatPad;
    uint32_t stale = 1;                // 1 forces a search
};

void FindStopPair(GradientWalker* w, int32_t t);
uint32_t WalkerColour32(GradientWalker* w, int32_t t);  // ARGB32, alpha 0
uint32_t WalkerColour16(GradientWalker* w, int32_t t);  // RGB16

// --- numeric helpers ---

void ContrastStep(int sign, uint8_t* red, uint8_t* green, uint8_t* blue);
void FindLevels(const uint32_t histogram[256], uint32_t blackCount, uint32_t whiteCount, uint32_t width,
                uint32_t height, uint8_t* blackPoint, uint8_t* whitePoint);
int32_t GaussianWidth2D(double radius, double sigma);
int32_t GaussianWidth1D(double radius, double sigma);

// Edge-padded copies for convolution windows: (width + border) x (height +
// border) elements, edges repeated. Without a buffer one is allocated
// (nullptr when that fails or the size does not fit); the row length goes
// through outRowLength.
uint16_t* PadCopy16(const uint16_t* pixels, int32_t width, int32_t height, uint32_t rowLength, int32_t border,
                    uint16_t* buffer, uint32_t* outRowLength);
uint32_t* PadCopy32(const uint32_t* pixels, int32_t width, int32_t height, uint32_t rowLength, int32_t border,
                    uint32_t* buffer, uint32_t* outRowLength);
uint8_t* PadCopy8(const uint8_t* pixels, int32_t width, int32_t height, uint32_t rowLength, int32_t border,
                  uint8_t* buffer, uint32_t* outRowLength);

// floor(sqrt(n)) for 0 <= n < 2^31; -1 for a negative n.
int32_t IntSqrt(int32_t n);

}  // namespace tb::gfx
