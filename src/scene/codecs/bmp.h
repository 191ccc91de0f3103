// Windows bitmap files ("BM"): the reader of the inbuilt image loader and the
// writer of saved pictures (always 24-bit, uncompressed, bottom-up).
#pragma once

#include <cstdint>

#include "common/error_codes.h"

namespace tb::platform {
struct FileHandle;
}

namespace tb::image {

// Reads a BMP from the stream's current position (the start of the file).
// Depths 1, 4 and 8 (uncompressed or RLE8), 16 (always 5-6-5) and 24 are
// decoded to width * height pixels 0x00RRGGBB, top row first, in a malloc
// block (release with free). With sizeOnly only the size is returned, the
// height as stored (negative for a top-down file). Top-down files, other
// depths and compressions, and sizes beyond the decode limit are refused.
// Returns 0, ERR_READ (no signature), ERR_MEM or ERR_LOADPICTURE2.
ErrorCode ReadBMP(platform::FileHandle* fh, bool sizeOnly, int32_t* width, int32_t* height, uint32_t** pixels);

// Writes pixels 0xAARRGGBB (alpha dropped) as a 24-bit BMP. Returns 0,
// ERR_WRITEFILE (the path is the error argument), ERR_MEM, ERR_WRITE (also
// for a picture whose file size does not fit the header, before any file is
// made) or ERR_CLOSEFILE; a partly written file stays on disk.
ErrorCode WriteBMP(const char* path, const uint32_t* pixels, int32_t width, int32_t height);

}  // namespace tb::image
