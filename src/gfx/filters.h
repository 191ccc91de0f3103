// Filter kernels: convolution (Gaussian blur, emboss, edge, sharpen),
// solarize, gamma, contrast, HSL modulation, sepia, level stretch, the
// two-colour write of the monochrome filter and oil paint. Each works in
// place on a rectangle that starts at the buffer's first pixel, of 2-byte
// (formats 0..7) or 4-byte (10..13) pixels; channels are taken in the blend
// spaces (RGB16 widened to 8 bits, ARGB32) and written back with alpha 0.
// Nothing happens for a height (or width) below 1.
#pragma once

#include <cstdint>

namespace tb::gfx {

enum ConvolutionEffect : uint32_t {
    kEffectGaussianBlur = 98,
    kEffectEmboss = 101,
    kEffectEdge = 103,
    kEffectSharpen = 115,
};

struct ConvolutionBlock {
    uint8_t* pixels;
    int32_t width, height;
    uint32_t modulo;
    uint32_t format;
    uint32_t bytesPerPixel;
    uint8_t* alpha;             // or null: filtered with the pixels
    uint32_t alphaBytesPerRow;
    double radius;
    double sigma;
    uint32_t effect;
};

struct GammaBlock {
    uint8_t* pixels;
    int32_t width, height;
    uint32_t modulo;
    uint32_t format;
    uint8_t red[256], green[256], blue[256];
    uint32_t channels;          // 1 red, 2 green, 4 blue
};

struct ModulateBlock {
    uint8_t* pixels;
    int32_t width, height;
    uint32_t modulo;
    uint32_t format;
    int32_t brightness, saturation, hue;  // percent, 100 = unchanged
};

struct StretchBlock {
    uint8_t* pixels;
    int32_t width, height;
    uint32_t modulo;
    uint32_t blackCount, whiteCount;
    uint32_t format;
    uint32_t bytesPerPixel;
};

struct OilPaintBlock {
    uint8_t* pixels;
    int32_t width, height;
    uint32_t modulo;
    uint32_t format;
    double radius;
};

// Allocates its work buffers and does nothing when that fails.
void ConvolvePixels(const ConvolutionBlock* b);

void SolarizePixels32(uint8_t* pixels, int32_t width, int32_t height, uint32_t modulo, uint32_t format,
                      uint32_t threshold);
void SolarizePixels16(uint8_t* pixels, int32_t width, int32_t height, uint32_t modulo, uint32_t format,
                      uint32_t threshold);
void GammaPixels32(const GammaBlock* b);
void GammaPixels16(const GammaBlock* b);
void ContrastPixels32(uint8_t* pixels, int32_t width, int32_t height, uint32_t modulo, uint32_t format, int sign);
void ContrastPixels16(uint8_t* pixels, int32_t width, int32_t height, uint32_t modulo, uint32_t format, int sign);
void RGBToHSL(uint8_t r, uint8_t g, uint8_t b, double* hue, double* saturation, double* lightness);
void ModulatePixel(uint8_t* r, uint8_t* g, uint8_t* b, double hue, double saturation, double brightness);
void ModulatePixels32(const ModulateBlock* b);
void ModulatePixels16(const ModulateBlock* b);
void SepiaPixels32(uint8_t* pixels, int32_t width, int32_t height, uint32_t modulo, uint32_t format,
                   uint32_t threshold);
void SepiaPixels16(uint8_t* pixels, int32_t width, int32_t height, uint32_t modulo, uint32_t format,
                   uint32_t threshold);
void StretchLevels(const StretchBlock* b);
// White where the index byte (rows of width bytes, no gaps) is non-zero, else 0.
void MonochromePixels32(uint8_t* pixels, int32_t width, int32_t height, uint32_t format, uint32_t modulo,
                        const uint8_t* indices);
void MonochromePixels16(uint8_t* pixels, int32_t width, int32_t height, uint32_t format, uint32_t modulo,
                        const uint8_t* indices);
// Allocates its padded copy and does nothing when that fails.
void OilPaintPixels32(const OilPaintBlock* b);
void OilPaintPixels16(const OilPaintBlock* b);

}  // namespace tb::gfx
