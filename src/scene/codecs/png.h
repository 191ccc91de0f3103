// PNG decoding and encoding through libpng, on files of the stream layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/error_codes.h"

namespace tb::platform {
struct FileHandle;
}

namespace tb::image {

// Decodes a PNG picture from an open file into width * height words
// 0x00RRGGBB, or 0xAARRGGBB when the picture has alpha (an alpha channel or
// a tRNS chunk). With sizeOnly only the size and alpha flag are returned.
// *result: ERR_NONE, ERR_MEM or ERR_LOADPICTURE2. The pixels come from std::malloc.
void DecodePNG(platform::FileHandle* fh, int32_t sizeOnly, int32_t* width, int32_t* height, uint32_t** pixels,
               int32_t* hasAlpha, ErrorCode* result);

struct PNGWriteJob {
    const char* fileName = nullptr;
    const uint32_t* pixels = nullptr;  // native 0xAARRGGBB words
    size_t rowBytes = 0;
    int32_t width = 0, height = 0;
    int32_t hasAlpha = 0;
    ErrorCode result = ERR_NONE;  // ERR_NONE, ERR_MEM, ERR_WRITEFILE, ERR_WRITE or ERR_CLOSEFILE
};
void EncodePNG(PNGWriteJob* job);

}  // namespace tb::image
