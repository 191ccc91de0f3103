// Image geometry on whole images: an image is a colour bitmap with an
// optional 1-bit mask and an optional 8-bit alpha channel of the same size.
// Each operation locks what it reads and writes, runs the 2- or 4-byte
// kernel, unlocks and returns 0 or an ERR_* code; new planes belong to the
// caller (FreeColorBitmap, FreeMask, FreeAlphaChannel). Nothing is stored in
// the out pointers on failure.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "gfx/bitmap.h"

namespace tb::gfx {

// What an operation hands, with the video flag, to AllocColorBitmap so that
// the display adapter builds the result itself.
struct VideoBitmapSource {
    const void* source = nullptr;  // BitmapHandle*, or an ARGB buffer when preRead
    BitmapHandle* mask = nullptr;
    BitmapHandle* alpha = nullptr;
    uint32_t preRead = 0;
    int32_t width = 0, height = 0;
    uint32_t smooth = 0;
    const double* matrix = nullptr;  // 4 doubles, or null
    uint32_t transform = 0;
    uint32_t scale = 0;
    void* display = nullptr;
};

// Size of the picture that the 2x2 matrix (m00, m01, m10, m11) makes of a
// width x height picture; a point (x, y) goes to (m00 x + m10 y,
// m01 x + m11 y). minX and minY (may be null) get the top-left corner of the
// mapped bounding box.
void AffineOutputSize(const double matrix[4], int32_t width, int32_t height, int32_t* outWidth, int32_t* outHeight,
                      double* outMinX, double* outMinY);

struct CopyImageRectRequest {
    BitmapHandle* bitmap = nullptr;
    BitmapHandle* mask = nullptr;
    BitmapHandle* alpha = nullptr;
    int32_t x = 0, y = 0;
    int32_t width = 0, height = 0;
    uint32_t videoFlag = 0;
    void* sourceDisplay = nullptr;
    void* targetDisplay = nullptr;
    BitmapHandle** outBitmap = nullptr;
    BitmapHandle** outMask = nullptr;
    BitmapHandle** outAlpha = nullptr;
};
ErrorCode CopyImageRect(const CopyImageRectRequest& request);

struct ScaleImageRequest {
    BitmapHandle* bitmap = nullptr;
    BitmapHandle* mask = nullptr;
    BitmapHandle* alpha = nullptr;
    int32_t x = 0, y = 0;
    BitmapHandle* destination = nullptr;
    int32_t width = 0, height = 0;
    int32_t newWidth = 0, newHeight = 0;
    uint32_t smooth = 0;
    void* display = nullptr;
    BitmapHandle** outBitmap = nullptr;
    BitmapHandle** outMask = nullptr;
    BitmapHandle** outAlpha = nullptr;
};
ErrorCode ScaleImage(const ScaleImageRequest& request);

// A singular (or non-finite) matrix is refused with ERR_ARGS.
struct AffineTransformRequest {
    BitmapHandle* bitmap = nullptr;
    BitmapHandle* mask = nullptr;
    BitmapHandle* alpha = nullptr;
    int32_t x = 0, y = 0;
    int32_t width = 0, height = 0;
    const double* matrix = nullptr;
    uint32_t smooth = 0;
    void* display = nullptr;
    BitmapHandle** outBitmap = nullptr;
    BitmapHandle** outMask = nullptr;
    BitmapHandle** outAlpha = nullptr;
    int32_t* outWidth = nullptr;
    int32_t* outHeight = nullptr;
};
ErrorCode AffineTransformImage(const AffineTransformRequest& request);

// direction 1 mirrors left to right ("xflip"), 0 top to bottom ("yflip").
ErrorCode FlipImage(BitmapHandle* bitmap, BitmapHandle* mask, BitmapHandle* alpha, int32_t width, int32_t height,
                    uint32_t direction);

// Reads a rectangle of a bitmap in one of the 32-bit formats into a new
// ARGB buffer (free with delete[]): an emulated video bitmap through a lock
// (extra gets its extra word), another through the display adapter's
// ReadVideoPixels (extra gets the adapter's has-alpha word). Other formats
// leave the buffer zero. ERR_READVIDEOPIXELS when the adapter gives nothing.
ErrorCode ReadVideoBitmapRect(BitmapHandle* bitmap, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t* outExtra,
                              uint32_t** outBuffer);

// Reads the width x height rectangle at (x, y) of a video bitmap that
// software cannot draw into the top left of a colour bitmap, through the
// display adapter: its pixels (2 or 4 bytes, in the format it reports) are
// converted into the destination's format and handed back to the adapter.
// When the adapter says they carry alpha, *alphaOut (may be null: the alpha
// is then dropped) gets a new width x height alpha channel of it, else null.
// ERR_LOCKBMAP (the destination), ERR_READVIDEOPIXELS (the adapter gave
// nothing), ERR_WRONGUSAGE (a format without such pixels, or alpha in a
// format without an alpha byte), ERR_ALLOCALPHA, ERR_ARGS (a rectangle
// outside the video bitmap or larger than the destination).
struct VideoReadBackRequest {
    BitmapHandle* video = nullptr;
    int32_t x = 0, y = 0;
    BitmapHandle* destination = nullptr;
    int32_t width = 0, height = 0;
    BitmapHandle** alphaOut = nullptr;
};
ErrorCode ReadVideoBitmapPixels(const VideoReadBackRequest& request);

// A new mask with the bits of key-coloured pixels clear, the others set.
BitmapHandle* MakeTransparencyMask(BitmapHandle* bitmap, int32_t width, int32_t height, uint32_t keyColour);

struct MixBitmapsRequest {
    BitmapHandle* destination = nullptr;
    BitmapHandle* source = nullptr;
    BitmapHandle* sourceMask = nullptr;
    int32_t dx = 0, dy = 0;
    int32_t sx = 0, sy = 0;
    int32_t width = 0, height = 0;
    int32_t level = 0;
    BitmapHandle* sourceAlpha = nullptr;
    int32_t alphaWidth = 0, alphaHeight = 0;
};
ErrorCode MixBitmaps(const MixBitmapsRequest& request);

ErrorCode FillRectBlended(BitmapHandle* bitmap, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t argb,
                          uint32_t opacity);

}  // namespace tb::gfx
