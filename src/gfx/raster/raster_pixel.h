// Small helpers used by the resampling, gradient, video and effect kernels
// in this folder. They are inline so that the row loops that call them stay
// vectorisable.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "gfx/pixel.h"

// Row kernels are compiled for speed and, on x86-64, also for AVX2 with a
// run-time pick of the best clone (not under ThreadSanitizer, whose
// instrumented clone resolvers would run before it starts).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define TB_K2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TB_K2_CLONES
#endif

namespace tb::gfx::k2 {

inline uint32_t Load32(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
inline uint32_t Load16(const uint8_t* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void Store16(uint8_t* p, uint32_t v) { uint16_t h = uint16_t(v); std::memcpy(p, &h, 2); }

// Channel bytes of one pixel in any format (16-bit fields at the top of the
// byte). Unlike UnpackRGB of gfx/pixel.h, 24-bit pixels are read as their
// three stored bytes (never as a word that runs past the pixel), so that the
// bilinear scaler can resample 3-byte pictures.
inline void UnpackAnyRGB(const uint8_t* px, uint32_t format, uint8_t out[3]) {
    if (format <= 7) {
        uint32_t p = gfx::DecodePixel16(format, Load16(px));
        out[0] = uint8_t((p >> 8) & 0xF8);
        out[1] = uint8_t((p >> 3) & 0xFC);
        out[2] = uint8_t((p << 3) & 0xF8);
        return;
    }
    if (format == 8) { out[0] = px[0]; out[1] = px[1]; out[2] = px[2]; return; }
    if (format == 9) { out[0] = px[2]; out[1] = px[1]; out[2] = px[0]; return; }
    uint32_t p = gfx::DecodePixel32(format <= 13 ? format : 10, Load32(px));
    out[0] = uint8_t(p >> 16);
    out[1] = uint8_t(p >> 8);
    out[2] = uint8_t(p);
}

// The reverse of UnpackAnyRGB (24-bit pixels included); 32-bit results
// carry alpha 0.
inline void PackAnyRGB(uint8_t* px, uint32_t format, const uint8_t in[3]) {
    if (format <= 7) {
        uint32_t p = uint32_t(in[0] & 0xF8) << 8 | uint32_t(in[1] & 0xFC) << 3 | in[2] >> 3;
        Store16(px, gfx::EncodePixel16(format, p));
    } else if (format == 8) {
        px[0] = in[0]; px[1] = in[1]; px[2] = in[2];
    } else if (format == 9) {
        px[0] = in[2]; px[1] = in[1]; px[2] = in[0];
    } else if (format <= 13) {
        Store32(px, gfx::EncodePixel32(format, uint32_t(in[0]) << 16 | uint32_t(in[1]) << 8 | in[2]));
    }
}

inline bool MaskBitAt(const uint8_t* row, int64_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }
inline void SetMaskBit(uint8_t* row, int64_t x) { row[x >> 3] |= uint8_t(0x80 >> (x & 7)); }
inline void ClearMaskBit(uint8_t* row, int64_t x) { row[x >> 3] &= uint8_t(~(0x80 >> (x & 7))); }
inline void PutMaskBit(uint8_t* row, int64_t x, bool on) {
    if (on) SetMaskBit(row, x); else ClearMaskBit(row, x);
}

// Double to int without undefined behaviour: NaN gives 0, values beyond the
// range are limited to it.
inline int32_t SaturateInt(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return int32_t(v);
}

}  // namespace tb::gfx::k2
