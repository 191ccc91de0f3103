// Image effect operations: the work behind the brush effect commands and the
// layer filters. Each acts on a colour bitmap with its optional mask and
// alpha channel, validates and clamps its parameters, locks the bitmap (or
// uses a given LockInfo), runs the 2- or 4-byte kernel (3-byte formats are
// left unchanged) and unlocks. All return 0 or an ERR_* code; a failed
// operation leaves the image as it was, but compositions may have applied
// their first steps.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "gfx/bitmap.h"

namespace tb::gfx {

ErrorCode GrayscaleImage(BitmapHandle* bitmap, int32_t width, int32_t height, int32_t mode, LockInfo* li);
ErrorCode InvertImage(BitmapHandle* bitmap, int32_t width, int32_t height, LockInfo* li);
ErrorCode SolarizeImage(BitmapHandle* bitmap, int32_t width, int32_t height, int32_t threshold);
ErrorCode GammaImage(BitmapHandle* bitmap, int32_t width, int32_t height, double red, double green, double blue);
ErrorCode ContrastImage(BitmapHandle* bitmap, int32_t width, int32_t height, bool increase, int32_t steps, LockInfo* li);
// 1.0 = unchanged for each.
ErrorCode ModulateImage(BitmapHandle* bitmap, int32_t width, int32_t height, double brightness, double saturation,
                        double hue);
ErrorCode StretchContrastImage(BitmapHandle* bitmap, int32_t width, int32_t height, uint32_t blackCount,
                               uint32_t whiteCount, LockInfo* li);
ErrorCode NormalizeImage(BitmapHandle* bitmap, int32_t width, int32_t height, LockInfo* li);
ErrorCode OilPaintImage(BitmapHandle* bitmap, int32_t width, int32_t height, double radius);
ErrorCode SepiaImage(BitmapHandle* bitmap, int32_t width, int32_t height, int32_t threshold);
ErrorCode CharcoalImage(BitmapHandle* bitmap, BitmapHandle* alpha, int32_t width, int32_t height, double radius,
                        double sigma);
// effect: 98 blur, 101 emboss, 103 edge, 115 sharpen. A null bitmap filters
// the alpha channel alone.
ErrorCode ApplyConvolution(uint32_t effect, BitmapHandle* bitmap, BitmapHandle* alpha, int32_t width, int32_t height,
                           LockInfo* li, double radius, double sigma);
ErrorCode SwirlImage(BitmapHandle* bitmap, BitmapHandle* mask, BitmapHandle* alpha, int32_t width, int32_t height,
                     int32_t degrees);
ErrorCode PixelateImage(BitmapHandle* bitmap, BitmapHandle* mask, BitmapHandle* alpha, int32_t width, int32_t height,
                        int32_t blockSize);
ErrorCode WaterRippleImage(BitmapHandle* bitmap, BitmapHandle* mask, BitmapHandle* alpha, int32_t width, int32_t height,
                           double wavelength, double amplitude, double phase, double centreX, double centreY);
// A new alpha channel of (width + 2r) x (height + 2r), r = trunc(radius):
// the shape (alpha, else mask, else the rectangle) at (r, r), blurred.
BitmapHandle* MakeShadowAlpha(BitmapHandle* alpha, BitmapHandle* mask, int32_t x, int32_t y, int32_t width,
                              int32_t height, uint8_t opacity, bool solid, bool secondPass, double radius,
                              double sigma);
struct DistortionRequest {
    BitmapHandle* bitmap = nullptr;
    BitmapHandle* mask = nullptr;
    BitmapHandle* alpha = nullptr;
    int32_t width = 0, height = 0;
    int32_t method = 0;
    int32_t count = 0;
    const double* numbers = nullptr;
    int32_t smooth = 0;
    BitmapHandle** outBitmap = nullptr;
    BitmapHandle** outMask = nullptr;
    BitmapHandle** outAlpha = nullptr;
    int32_t* outWidth = nullptr;
    int32_t* outHeight = nullptr;
};
ErrorCode ApplyDistortion(const DistortionRequest& request);
struct QuantizeRequest {
    const uint8_t* pixels = nullptr;
    uint32_t format = 0;
    uint32_t bytesPerPixel = 0;
    int32_t width = 0, height = 0;
    uint32_t modulo = 0;
    uint8_t* indices = nullptr;
    uint32_t* palette = nullptr;
    int32_t* count = nullptr;
    int64_t transparentColor = 0;
    bool spareEntry = false;
    bool dither = false;
    int32_t* transparentIndex = nullptr;
};
ErrorCode QuantizeColors(const QuantizeRequest& request);
ErrorCode MonochromeImage(BitmapHandle* bitmap, int32_t width, int32_t height, bool dither);
ErrorCode QuantizeImage(BitmapHandle* bitmap, int32_t width, int32_t height, int32_t colours, bool dither);
void BuildGammaTable(uint8_t table[256], double gamma);

}  // namespace tb::gfx
