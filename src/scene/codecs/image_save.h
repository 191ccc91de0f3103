// Writing image files: one entry point for 32-bit pixels in any format the
// player can write (the five inbuilt formats and those of saver plug-ins),
// one that first reads the pixels out of a bitmap, and the PNG writer that
// the clipboard and the saver share.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"

namespace tb::gfx {
struct BitmapHandle;
}

namespace tb::image {

// Image format numbers (script constants); saver plug-ins register others.
enum ImageFormat : uint32_t {
    IMGFMT_BMP = 0,
    IMGFMT_PNG = 1,
    IMGFMT_JPEG = 2,
    IMGFMT_GIF = 3,
    IMGFMT_ILBM = 4,
};

// Writes width x height native 0xAARRGGBB words (rows packed) to fileName.
// transparentColor is 0xRRGGBB or -1; hasAlpha keeps the alpha bytes where
// the format can (PNG, plug-ins that store alpha); quality 0..100 (JPEG);
// colours and dither drive the colour reduction of GIF and of indexed
// plug-ins. Returns 0, ERR_WRITEFILE (file name as argument), ERR_WRITE,
// ERR_CLOSEFILE, ERR_MEM, ERR_UNKNOWNIMGOUT (before any file is made) or
// ERR_SAVEIMAGE. A partly written file stays on disk.
ErrorCode SaveImageFile(uint32_t format, const uint32_t* pixels, int32_t width, int32_t height, const char* fileName,
                        int64_t transparentColor, int32_t hasAlpha, int32_t quality, int32_t colours,
                        int32_t dither);

// Saves a bitmap: with readBack the pixels are read back from a bitmap held
// by a display adapter (which tells whether they carry alpha); otherwise the
// bitmap is converted with its mask or alpha channel (invisible pixels taking
// the transparent colour), the alpha flag being whether an alpha channel was
// given. Then as SaveImageFile.
struct BitmapSave {
    uint32_t format = IMGFMT_BMP;
    gfx::BitmapHandle* bitmap = nullptr;
    int32_t width = 0, height = 0;
    const char* fileName = nullptr;
    gfx::BitmapHandle* mask = nullptr;
    int64_t transparentColor = -1;
    gfx::BitmapHandle* alpha = nullptr;
    int32_t quality = 0, colours = 0, dither = 0;
    int32_t readBack = 0;
};
ErrorCode SaveBitmapImage(const BitmapSave& request);

// Writes an 8-bit RGB (hasAlpha 0) or RGBA PNG file from width x height
// native 0xAARRGGBB words. 0, ERR_WRITEFILE, ERR_WRITE, ERR_CLOSEFILE or
// ERR_MEM; on failure the file name is the error argument.
ErrorCode WritePNGImage(const char* fileName, const uint32_t* pixels, int32_t width, int32_t height,
                        int32_t hasAlpha);

}  // namespace tb::image
