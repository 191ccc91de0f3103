// Software kernels under the blits and plane operations. Each takes raw
// buffers, row lengths and a rectangle the caller has already clipped; a
// kernel checks nothing and cannot fail. w < 1 or h < 1 writes nothing.
//
// Addressing: a colour buffer is its first pixel and its row length in pixels
// (modulo); 2-byte pixels are 16-bit words, 4-byte pixels 32-bit words. An
// 8-bit plane is data plus bytes per row. A mask is data plus bytes per row,
// pixel x being bit 7 - (x & 7) of byte x >> 3, a set bit visible.
//
// Blends run in RGB16 for 2-byte pixels and ARGB32 for 4-byte pixels (other
// formats are converted on the way in and out; a blended 4-byte result has
// alpha 0). The lerp of a channel is d + ((s - d) * a >> 8), arithmetic
// shift. Copies and fills move raw values.
#pragma once

#include <cstdint>

namespace tb::gfx {

struct AlphaBlitBlock {
    const uint8_t* srcPixels;
    int32_t sx, sy;
    int32_t ax, ay;             // alpha position (the source position)
    uint32_t srcModulo;
    uint8_t* dstPixels;
    int32_t dx, dy;
    uint32_t dstModulo;
    int32_t w, h;
    const uint8_t* alpha;
    const uint8_t* destAlpha;   // mode 2 only, at the destination position
    uint32_t alphaBytesPerRow;
    uint32_t destAlphaBytesPerRow;
    uint32_t format;            // shared by source and destination
};

// Mode 0: a = 0 leaves d, 255 copies s, else lerp.
void BlendAlpha16(const AlphaBlitBlock* b);
void BlendAlpha32(const AlphaBlitBlock* b);
// Mode 1: s copied wherever a != 0.
void CopyWhereAlpha16(const AlphaBlitBlock* b);
void CopyWhereAlpha32(const AlphaBlitBlock* b);
// Mode 2: over a destination with its own alpha plane (read only).
void BlendOverAlpha16(const AlphaBlitBlock* b);
void BlendOverAlpha32(const AlphaBlitBlock* b);

struct ColorAlphaBlock {
    int32_t ax, ay;             // position in the alpha plane, coverage and source image
    uint8_t* dstPixels;
    int32_t dx, dy;
    uint32_t dstModulo;
    int32_t w, h;
    const uint8_t* alpha;
    uint8_t* destAlpha;         // or null; at the destination position
    uint32_t alphaBytesPerRow;
    uint32_t destAlphaBytesPerRow;
    uint32_t format;            // of the destination
    uint32_t penColour;         // pixel value in the destination format, alpha 0
    uint32_t mode;              // 0..4
    uint32_t opacity;           // modes 2 and 3
    const uint16_t* coverage;   // mode 3
    uint32_t coverageRowLength; // in entries
    const uint8_t* srcPixels;   // or null: the pen of each pixel (not in mode 3)
    uint32_t srcModulo;
};

void ColorThroughAlpha16(const ColorAlphaBlock* b);
void ColorThroughAlpha32(const ColorAlphaBlock* b);

struct MaskColorBlock {
    const uint8_t* mask;
    uint8_t* dstPixels;
    int32_t mx, my;
    int32_t dx, dy;
    int32_t w, h;
    uint32_t maskBytesPerRow;
    uint32_t dstModulo;
    uint32_t value;
};
void ColorThroughMask32(const MaskColorBlock* b);
void ColorThroughMask16(const MaskColorBlock* b);

struct MaskCopyBlock {
    const uint8_t* srcPixels;
    uint8_t* dstPixels;
    const uint8_t* mask;        // the source's mask, at the source position
    int32_t sx, sy;
    int32_t dx, dy;
    int32_t w, h;
    uint32_t srcModulo;
    uint32_t maskBytesPerRow;
    uint32_t dstModulo;
};
void CopyThroughMask32(const MaskCopyBlock* b);
void CopyThroughMask16(const MaskCopyBlock* b);

struct CopyBlock {
    const uint8_t* srcPixels;
    uint8_t* dstPixels;
    int32_t sx, sy;
    int32_t dx, dy;
    int32_t w, h;
    uint32_t srcModulo;
    uint32_t dstModulo;
};
// Row-by-row copy; also correct when source and destination overlap in one buffer.
void CopyPixels32(const CopyBlock* b);
void CopyPixels16(const CopyBlock* b);

void FillPixels32(uint8_t* pixels, uint32_t modulo, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t value);
void FillPixels16(uint8_t* pixels, uint32_t modulo, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t value);

struct ARGBConvertBlock {
    const uint32_t* argb;
    uint8_t* dstPixels;
    int32_t sx, sy;
    int32_t dx, dy;
    int32_t w, h;
    uint32_t srcModulo;
    uint32_t dstModulo;
    uint32_t dstFormat;
};
void ARGBToPixels32(const ARGBConvertBlock* b);
void ARGBToPixels16(const ARGBConvertBlock* b);
// ARGB rows over 4-byte ARGB32 rows: out = src where src's colour (low 24
// bits) is not keyColour, else back. Moduli in pixels.
void ComposeKeyedARGB32(const uint32_t* src, uint32_t srcModulo, const uint32_t* back, uint32_t backModulo,
                        uint32_t* out, uint32_t outModulo, int32_t w, int32_t h, uint32_t keyColour);

// --- plane kernels ---

void SetAlphaWhereMask(const uint8_t* mask, int32_t maskX, int32_t maskY, uint32_t maskBytesPerRow, int32_t dstX,
                       uint8_t* alpha, int32_t dstY, uint32_t alphaBytesPerRow, int32_t w, int32_t h, uint8_t value);
void FillAlphaBytes(uint8_t* data, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t bytesPerRow, uint8_t value);
// dst = factor * src / 255 over bytesPerRow x height bytes.
void ScaleAlphaBytes(const uint8_t* src, uint8_t* dst, uint32_t factor, uint32_t bytesPerRow, int32_t height);

struct CombineAlphaBlock {
    const uint8_t* src;
    int32_t sx, sy;
    uint8_t* dst;
    int32_t dx, dy;
    int32_t w, h;
    uint32_t srcBytesPerRow;
    uint32_t dstBytesPerRow;
    uint32_t mode;              // 0..9
    uint32_t value;
};
void CombineAlphaPlanes(const CombineAlphaBlock* b);

struct AlphaMaskRect {
    int32_t ax, ay;
    int32_t mx, my;
    int32_t w, h;
};
// Mask bits from "alpha byte is 255", combined by a mask mode. MASKAND
// clears the bits whose alpha is below 255, as the mask-to-mask AND does.
void AlphaToMaskBits(const uint8_t* alpha, uint8_t* mask, uint32_t alphaBytesPerRow, uint32_t maskBytesPerRow,
                     uint32_t maskMode, const AlphaMaskRect* rect);

struct ClipMaskBlock {
    const uint8_t* clipMask;
    uint8_t* output;
    const uint8_t* blitMask;    // or null
    int32_t clipX, clipY;
    int32_t outX, outY;
    int32_t dstX, dstY;
    int32_t w, h;
    const uint8_t* alpha;       // or null
    uint32_t outBytesPerRowAlpha;  // output bytes per row when alpha is given
    uint32_t outBytesPerRowMask;   // when it is not (also the blit mask's)
    uint32_t clipMaskBytesPerRow;
    uint32_t alphaBytesPerRow;
};
void IntersectClipMask(const ClipMaskBlock* b);

// --- flood fill ---

struct FloodFillArea {
    uint8_t* pixels;
    int32_t width, height;
    uint32_t modulo;
    uint32_t border;            // pixel values in the bitmap's format
    uint32_t fill;
    int32_t left, top;
};

// 4-connected span fill up to the border colour. Pending spans are kept on
// an explicit stack (heap memory), so the depth of an area never reaches the
// call stack; the result is that of the span-by-span recursion.
void FloodFillSpan32(const FloodFillArea* area, int32_t x, int32_t y, uint32_t compareMask);
void FloodFillSpan16(const FloodFillArea* area, int32_t x, int32_t y);

// 8-bit rows to ARGB rows (width pixels each, without gaps). Mode 6 and 8
// are hold-and-modify with 16 and 64 base colours, anything else indexed.
// An index at or past paletteSize reads as 0.
void ExpandIndexedRows(const uint8_t* indices, uint32_t* out, const uint32_t* palette, uint32_t paletteSize,
                       int32_t width, int32_t height, uint32_t sourceBytesPerRow, uint32_t mode);

}  // namespace tb::gfx
