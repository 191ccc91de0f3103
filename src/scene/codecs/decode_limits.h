// Limits shared by the image readers. A header's claimed size is checked
// against these before any buffer is made: a few bytes of a forged header
// could otherwise make a reader claim gigabytes (compressed bodies may
// legally describe huge pictures in a small file, so the file size alone
// cannot bound them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/checked.h"

namespace tb::image {

// The largest picture a reader decodes: 16384 x 16384 pixels (1 GiB of
// 32-bit pixels). Fuzz builds use a smaller limit so that every input runs
// quickly; the code paths are the same.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
inline constexpr size_t kMaxDecodedPixels = size_t(1) << 22;
#else
inline constexpr size_t kMaxDecodedPixels = size_t(1) << 28;
#endif

// The most scans a JPEG may have. Every scan of a progressive picture
// walks all of its blocks however few bytes the scan holds, so a file of a
// few kilobytes with thousands of empty scans would take minutes. Encoders
// write about ten (libjpeg's own progression: ten for a colour picture, six
// for a grey one); a file with more is refused as corrupt.
inline constexpr int kMaxJPEGScans = 100;

// width * height when both are at least 1 and the product is within the
// limit, else 0.
inline size_t DecodablePixels(int64_t width, int64_t height) {
    if (width < 1 || height < 1) return 0;
    size_t n;
    if (!CheckedMul(size_t(width), size_t(height), &n) || n > kMaxDecodedPixels) return 0;
    return n;
}

// A block of n 32-bit pixels (release with free), nullptr on failure. It
// is 64-byte aligned, as bitmaps' pixels are, so that a bitmap can take a
// decoded picture over as its own pixels.
inline uint32_t* AllocPixels(size_t n) {
    if (n > (SIZE_MAX - 64) / sizeof(uint32_t)) return nullptr;
    const size_t bytes = (n ? n * sizeof(uint32_t) : 1) + 63;
    return static_cast<uint32_t*>(std::aligned_alloc(64, bytes & ~size_t{63}));
}

}  // namespace tb::image
