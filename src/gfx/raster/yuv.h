// Video frame conversion (planar YUV 4:2:0 to any pixel format), alpha
// extraction from ARGB buffers and ARGB read-back of locked pixels. None of
// these allocate or keep state: video decoder threads call them concurrently.
#pragma once

#include <cstdint>

namespace tb::gfx {

struct YUVFrameBlock {
    const uint8_t* const* planes = nullptr;  // Y, U, V
    const int32_t* pitches = nullptr;        // bytes per row of Y, U, V
    uint8_t* dest = nullptr;
    int32_t srcWidth = 0, srcHeight = 0;
    int32_t destWidth = 0, destHeight = 0;   // YUVToRGBScaled only
    int32_t destModulo = 0;                  // row length in pixels
    uint32_t destFormat = 10;
    uint32_t destBytesPerPixel = 4;          // YUVToRGB only
};

// Converts at the source size; writes only when the bytes per pixel fit the
// format (2 for 0..7, 3 for 8 and 9, 4 for 10..13).
void YUVToRGB(const YUVFrameBlock* block);
// Converts into destination width x height by nearest neighbour (any format).
void YUVToRGBScaled(const YUVFrameBlock* block);

// alpha(x, y) = ARGB pixel (x, y) >> 24.
void ExtractAlpha(const uint32_t* argbPixels, int32_t width, int32_t height, int32_t sourceModulo,
                  uint8_t* alphaData, int32_t alphaBytesPerRow);

struct PixelRect {
    int32_t x, y, w, h;
};

// Reads a rectangle of pixels in format 4, 10, 11, 12 or 13 into w x h ARGB
// values, rows without gaps; other formats write nothing.
void PixelsToARGBRows(const uint8_t* pixels, uint32_t* out, const PixelRect& rect, int32_t modulo,
                      uint32_t bytesPerPixel, uint32_t format);

}  // namespace tb::gfx
