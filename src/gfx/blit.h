// Blits, fills and plane operations between bitmaps, masks and alpha
// channels. Each colour primitive first offers the work to the display
// adapter (when the destination is one of its video bitmaps, or an adapter
// bitmap and the adapter's drawing word claims the operation); otherwise it
// locks the bitmaps and runs the software kernel for the destination's bytes
// per pixel (2 or 4; 3-byte formats are not drawn).
//
// Callers clip first (ClipBlitRect). The software path additionally keeps
// every rectangle inside the locked bitmaps, so a caller's mistake cannot
// write outside a pixel buffer.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "gfx/bitmap.h"
#include "gfx/coords.h"
#include "gfx/kernels.h"

namespace tb::gfx {

struct GradientSpec;

// Output types of the current display target that the adapter mode bits look at.
constexpr uint32_t kOutputMask = 28;
constexpr uint32_t kOutputAlphaChannel = 30;

// What the display layer tells the blit dispatch about the current display:
// its output bitmap, whether it double-buffers, whether the selection mode is
// SELMODE_COMBO, and the output type. Empty until a display sets it.
struct OutputTargetInfo {
    const BitmapHandle* outputBitmap = nullptr;
    bool doubleBuffered = false;
    bool selModeCombo = false;
    uint32_t outputType = 0;
};
void SetOutputTargetInfo(const OutputTargetInfo& info);
const OutputTargetInfo& GetOutputTargetInfo();

// --- colour bitmaps ---

void BlitBitmap(BitmapHandle* src, int32_t sx, int32_t sy, BitmapHandle* dst, int32_t dx, int32_t dy, int32_t w,
                int32_t h);
void BlitBitmapMasked(BitmapHandle* src, int32_t sx, int32_t sy, BitmapHandle* dst, int32_t dx, int32_t dy,
                      int32_t w, int32_t h, BitmapHandle* mask);
void BlitBitmapAlpha(BitmapHandle* src, int32_t sx, int32_t sy, BitmapHandle* dst, int32_t dx, int32_t dy,
                     int32_t w, int32_t h, BitmapHandle* alpha);
// Blend modes: 0 BlendAlpha, 1 CopyWhereAlpha, 2 BlendOverAlpha (reads destAlpha).
void SoftBlitAlpha(BitmapHandle* src, int32_t sx, int32_t sy, BitmapHandle* dst, int32_t dx, int32_t dy, int32_t w,
                   int32_t h, BitmapHandle* alpha, BitmapHandle* destAlpha, uint32_t mode);
void FillBitmapRect(BitmapHandle* bm, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t argb);
// A one-pixel line, clipped to the bitmap.
void DrawBitmapLine(BitmapHandle* bm, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t argb);
// On a mask (isMask) the value is a mask mode applied to the one bit.
void SetBitmapPixel(BitmapHandle* bm, int32_t x, int32_t y, uint32_t argbOrMaskMode, bool isMask);
// ARGB with alpha 0, or the mask bit; 0 outside the bitmap.
uint32_t ReadBitmapPixel(BitmapHandle* bm, int32_t x, int32_t y, bool isMask);

// Tiles src (srcW x srcH) over the rectangle, starting offsetX/offsetY into
// the tile.
void TileBitmap(BitmapHandle* dst, int32_t x, int32_t y, int32_t w, int32_t h, BitmapHandle* src, int32_t offsetX,
                int32_t offsetY, int32_t srcW, int32_t srcH);
// The same tiling between ARGB buffers: src has row length srcModulo, dst row length w.
void TileARGB(uint32_t* dst, int32_t x, int32_t y, int32_t w, int32_t h, const uint32_t* src, int32_t offsetX,
              int32_t offsetY, int32_t srcW, int32_t srcH, uint32_t srcModulo);

// Paints a pen colour (or the pixels of `source`) into dst through an 8-bit
// plane; modes as ColorThroughAlpha16/32. alphaData/alphaBytesPerRow
// override the alpha handle's own data when alphaData is given.
// BltAlphaChannelClipped first clips the rectangle against negative
// destination offsets and the sizes srcW x srcH (of the plane) and
// dstW x dstH; BltAlphaChannel ignores those four.
struct AlphaChannelBltRequest {
    BitmapHandle* alpha = nullptr;
    int32_t ax = 0, ay = 0;
    BitmapHandle* dst = nullptr;
    int32_t dx = 0, dy = 0;
    int32_t w = 0, h = 0;
    int32_t srcW = 0, srcH = 0;
    int32_t dstW = 0, dstH = 0;
    uint32_t argb = 0;
    uint32_t mode = 0;
    BitmapHandle* destAlpha = nullptr;
    uint32_t opacity = 0;
    const uint16_t* coverage = nullptr;
    uint32_t coverageRowLength = 0;
    BitmapHandle* source = nullptr;
    const uint8_t* alphaData = nullptr;
    uint32_t alphaBytesPerRow = 0;
};
void BltAlphaChannel(const AlphaChannelBltRequest& blt);
void BltAlphaChannelClipped(const AlphaChannelBltRequest& blt);
void DrawGradient(BitmapHandle* dst, int32_t x, int32_t y, int32_t w, int32_t h, const GradientSpec* spec);
// Writes argb where mask bits are set; maskData null means the handle's own.
void BlitMaskColor(BitmapHandle* mask, int32_t mx, int32_t my, BitmapHandle* dst, int32_t dx, int32_t dy, int32_t w,
                   int32_t h, uint32_t argb, const uint8_t* maskData, uint32_t maskBytesPerRow);

// --- software primitives on locked buffers ---

void SoftBlit(const uint8_t* srcPixels, int32_t sx, int32_t sy, uint8_t* dstPixels, int32_t dx, int32_t dy, int32_t w,
              int32_t h, uint32_t srcModulo, uint32_t dstModulo, uint32_t bytesPerPixel);
// The 4- or 2-byte kernel for the block; other pixel sizes draw nothing.
void SoftBlitMasked(const MaskCopyBlock& block, uint32_t bytesPerPixel);
// Blend modes as SoftBlitAlpha; a mode above 2 draws nothing.
void RunAlphaBlitKernel(const AlphaBlitBlock& block, uint32_t bytesPerPixel, uint32_t mode);
// Opacity 255 fills raw converted pixels; below 255 blends (see the effect kernels).
void SoftFillRect(uint8_t* pixels, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t argb, uint32_t opacity,
                  uint32_t modulo, uint32_t format);
// A line of thickness 1 through the pen; the caller keeps it inside the buffer.
void SoftLine(uint8_t* pixels, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t argb, uint32_t opacity,
              uint32_t format, uint32_t modulo);

// --- planes ---

void FillAlphaRect(BitmapHandle* alpha, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t value);
// Returns the mask's bytes per row.
uint32_t FillMaskRect(BitmapHandle* mask, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t maskMode);
void BlitMaskToMask(BitmapHandle* srcMask, int32_t sx, int32_t sy, BitmapHandle* dstMask, int32_t dx, int32_t dy,
                    int32_t w, int32_t h, uint32_t maskMode, const uint8_t* srcData, uint32_t srcBytesPerRow);
void BlitMaskToAlpha(BitmapHandle* srcMask, int32_t sx, int32_t sy, BitmapHandle* dstAlpha, int32_t dx, int32_t dy,
                     int32_t w, int32_t h, uint8_t value);
void MaskToAlphaPlane(BitmapHandle* srcMask, int32_t sx, int32_t sy, BitmapHandle* dstAlpha, int32_t dx, int32_t dy,
                      int32_t w, int32_t h, uint8_t value);
void AlphaToMask(BitmapHandle* srcAlpha, int32_t sx, int32_t sy, BitmapHandle* dstMask, int32_t dx, int32_t dy,
                 int32_t w, int32_t h, uint32_t maskMode);
void BlitAlphaPlane(BitmapHandle* srcAlpha, int32_t sx, int32_t sy, BitmapHandle* dstAlpha, int32_t dx, int32_t dy,
                    int32_t w, int32_t h, uint32_t combineMode, uint32_t value);
// BlitAlphaPlane after clipping against negative destination offsets and
// the sizes srcW x srcH and dstW x dstH.
struct AlphaPlaneBltRequest {
    BitmapHandle* srcAlpha = nullptr;
    int32_t sx = 0, sy = 0;
    BitmapHandle* dstAlpha = nullptr;
    int32_t dx = 0, dy = 0;
    int32_t w = 0, h = 0;
    int32_t srcW = 0, srcH = 0;
    int32_t dstW = 0, dstH = 0;
    uint32_t combineMode = 0;
    uint32_t value = 0;
};
void BlitAlphaPlaneClipped(const AlphaPlaneBltRequest& blt);
void MultiplyAlphaPlane(BitmapHandle* srcAlpha, BitmapHandle* dstAlpha, int32_t height, uint32_t factor);
// Sets the mask bits inside the polygon (even-odd); bits outside stay.
// scratch holds count entries, or is null to use a buffer of its own.
void FillMaskPolygon(BitmapHandle* mask, const Point* points, int32_t count, int32_t* scratch);
// Crops *mask by negative x / y (moving them to 0) or copies it; 0 or ERR_ALLOCMASK.
ErrorCode ClipMaskOrigin(int32_t* x, int32_t* y, int32_t* w, int32_t* h, BitmapHandle** mask, bool copy, bool freeOld);

// --- ARGB buffers ---

void WriteARGBToBitmap(const uint32_t* pixels, int32_t sx, int32_t sy, uint32_t srcModuloBytes, BitmapHandle* bitmap,
                       int32_t dx, int32_t dy, int32_t w, int32_t h);
// keyColour -1 means none. alpha receives an alpha channel only in the
// hardware alphaMode 2 case and is set to null otherwise.
ErrorCode BitmapFromARGB(const uint32_t* pixels, int64_t keyColour, int32_t width, int32_t height, uint32_t modulo,
                         bool hardware, uint32_t alphaMode, uint32_t flags, BitmapHandle** bitmap, BitmapHandle** mask,
                         BitmapHandle** alpha);
// A new w x h ARGB buffer (free with std::free), or null.
uint32_t* ReadBitmapRect(BitmapHandle* bitmap, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t lockFlags);
uint32_t* BitmapToARGB(BitmapHandle* bitmap, int32_t x, int32_t y, int32_t w, int32_t h, BitmapHandle* mask,
                       BitmapHandle* alpha, int64_t keyColour, bool maskToAlpha, uint32_t lockFlags);

}  // namespace tb::gfx
