// Image effect operations: the work behind the brush effect commands and the
// layer filters. Each acts on a colour bitmap with its optional mask and
// alpha channel, validates and clamps its parameters, locks the bitmap (or
// uses a given LockInfo), runs the 2- or 4-byte kernel (3-byte formats are
// left unchanged) and unlocks. All return 0 or an ERR_* code; a failed
// operation leaves the image as it was, but compositions may have applied
// their first steps.
#pragma once

#include <cstdint>

#include "gfx/bitmap.h"

namespace tb::gfx {

int GrayscaleImage(BitmapHandle* bitmap, int32_t width, int32_t height, int32_t mode, LockInfo* li);
int InvertImage(BitmapHandle* bitmap, int32_t width, int32_t height, LockInfo* li);
int SolarizeImage(BitmapHandle* bitmap, int32_t width, int32_t height, int32_t threshold);
int GammaImage(BitmapHandle* bitmap, int32_t width, int32_t height, double red, double green, double blue);
int ContrastImage(BitmapHandle* bitmap, int32_t width, int32_t height, bool increase, int32_t steps, LockInfo* li);
// 1.0 = unchanged for each.
int ModulateImage(BitmapHandle* bitmap, int32_t width, int32_t height, double brightness, double saturation,
                  double hue);
int StretchContrastImage(BitmapHandle* bitmap, int32_t width, int32_t height, uint32_t blackCount,
                         uint32_t whiteCount, LockInfo* li);
int NormalizeImage(BitmapHandle* bitmap, int32_t width, int32_t height, LockInfo* li);
int OilPaintImage(BitmapHandle* bitmap, int32_t width, int32_t height, double radius);
int SepiaImage(BitmapHandle* bitmap, int32_t width, int32_t height, int32_t threshold);
int CharcoalImage(BitmapHandle* bitmap, BitmapHandle* alpha, int32_t width, int32_t height, double radius,
                  double sigma);
// effect: 98 blur, 101 emboss, 103 edge, 115 sharpen. A null bitmap filters
// the alpha channel alone.
int ApplyConvolution(uint32_t effect, BitmapHandle* bitmap, BitmapHandle* alpha, int32_t width, int32_t height,
                     LockInfo* li, double radius, double sigma);
int SwirlImage(BitmapHandle* bitmap, BitmapHandle* mask, BitmapHandle* alpha, int32_t width, int32_t height,
               int32_t degrees);
int PixelateImage(BitmapHandle* bitmap, BitmapHandle* mask, BitmapHandle* alpha, int32_t width, int32_t height,
                  int32_t blockSize);
int WaterRippleImage(BitmapHandle* bitmap, BitmapHandle* mask, BitmapHandle* alpha, int32_t width, int32_t height,
                     double wavelength, double amplitude, double phase, double centreX, double centreY);
// A new alpha channel of (width + 2r) x (height + 2r), r = trunc(radius):
// the shape (alpha, else mask, else the rectangle) at (r, r), blurred.
BitmapHandle* MakeShadowAlpha(BitmapHandle* alpha, BitmapHandle* mask, int32_t x, int32_t y, int32_t width,
                              int32_t height, uint8_t opacity, bool solid, bool secondPass, double radius,
                              double sigma);
int ApplyDistortion(BitmapHandle* bitmap, BitmapHandle* mask, BitmapHandle* alpha, int32_t width, int32_t height,
                    int32_t method, int32_t count, const double* numbers, int32_t smooth, BitmapHandle** outBitmap,
                    BitmapHandle** outMask, BitmapHandle** outAlpha, int32_t* outWidth, int32_t* outHeight);
int QuantizeColors(const uint8_t* pixels, uint32_t format, uint32_t bytesPerPixel, int32_t width, int32_t height,
                   uint32_t modulo, uint8_t* indices, uint32_t* palette, int32_t* count, int64_t transparentColor,
                   bool spareEntry, bool dither, int32_t* transparentIndex);
int MonochromeImage(BitmapHandle* bitmap, int32_t width, int32_t height, bool dither);
int QuantizeImage(BitmapHandle* bitmap, int32_t width, int32_t height, int32_t colours, bool dither);
void BuildGammaTable(uint8_t table[256], double gamma);

}  // namespace tb::gfx
