// JPEG decoding and encoding through libjpeg. The decoder reads a file of
// the stream layer or a block of memory (motion-JPEG frames); the encoder
// writes into memory. libjpeg never prints: its errors end the call with an
// error code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/error_codes.h"

namespace tb::platform {
struct FileHandle;
}

namespace tb::image {

// Decodes a JPEG picture. memoryLength 0: source is a platform::FileHandle*;
// otherwise source is a memory block of that many bytes (so an empty block
// must not be passed: it would be taken for a file). With sizeOnly only
// the size is returned. The pixels are width * height words 0x00RRGGBB
// (std::malloc). Returns 0, ERR_MEM or ERR_LOADPICTURE2.
ErrorCode DecodeJPEG(const void* source, size_t memoryLength, int32_t sizeOnly, int32_t* width, int32_t* height,
                     uint32_t** pixels);

// An encoded picture in memory.
struct JPEGBuffer {
    uint8_t* data = nullptr;
    size_t size = 0;
};
void FreeJPEGBuffer(JPEGBuffer* buffer);

struct JPEGEncodeJob {
    const void* pixels = nullptr;
    size_t rowBytes = 0;
    int32_t width = 0, height = 0;
    int32_t quality = 90;   // 0..100
    int32_t byteOrder = 0;  // 0: native 0xAARRGGBB words; 1: the bytes A, R, G, B
    // Results.
    JPEGBuffer* buffer = nullptr;  // release with FreeJPEGBuffer
    const uint8_t* data = nullptr;
    size_t size = 0;
    ErrorCode error = ERR_NONE;  // ERR_NONE or ERR_MEM
};
void EncodeJPEG(JPEGEncodeJob* job);

}  // namespace tb::image
