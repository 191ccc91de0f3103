// Single-pixel conversions and small numeric helpers used by the resampling,
// gradient, video and effect kernels in this folder. They are inline so that
// the row loops that call them stay vectorisable.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// Row kernels are compiled for speed and, on x86-64, also for AVX2 with a
// run-time pick of the best clone.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define TB_K2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TB_K2_CLONES
#endif

namespace tb::gfx::k2 {

inline uint32_t Swap16(uint32_t v) { return ((v & 0xFF) << 8) | ((v >> 8) & 0xFF); }

// ARGB32 <-> the 32-bit formats 10..13 (11..13 drop the alpha byte).
inline uint32_t EncodePixel32(uint32_t format, uint32_t argb) {
    switch (format) {
    case 11: return (argb & 0xFF) << 24 | (argb & 0xFF00) << 8 | (argb & 0xFF0000) >> 8;
    case 12: return argb << 8;
    case 13: return (argb & 0xFF) << 16 | (argb & 0xFF00) | ((argb >> 16) & 0xFF);
    default: return argb;
    }
}

inline uint32_t DecodePixel32(uint32_t format, uint32_t p) {
    switch (format) {
    case 11: return (p >> 24) | ((p >> 8) & 0xFF00) | ((p << 8) & 0xFF0000);
    case 12: return p >> 8;
    case 13: return (p & 0xFF) << 16 | (p & 0xFF00) | ((p >> 16) & 0xFF);
    default: return p;
    }
}

// RGB16 (5-6-5) <-> the 16-bit formats 0..7.
inline uint32_t EncodePixel16(uint32_t format, uint32_t p) {
    p &= 0xFFFF;
    uint32_t r = p >> 11, g = (p >> 5) & 0x3F, b = p & 0x1F;
    uint32_t v;
    switch (format & ~2u) {
    case 0: v = r << 10 | (g >> 1) << 5 | b; break;
    case 1: v = b << 10 | (g >> 1) << 5 | r; break;
    case 4: v = p; break;
    case 5: v = b << 11 | g << 5 | r; break;
    default: return p;
    }
    if (format > 7) return p;
    return (format & 2) ? Swap16(v) : v;
}

inline uint32_t DecodePixel16(uint32_t format, uint32_t p) {
    p &= 0xFFFF;
    if (format > 7) return p;
    if (format & 2) p = Swap16(p);
    switch (format & ~2u) {
    case 0: return ((p >> 10) & 0x1F) << 11 | ((p >> 5) & 0x1F) << 6 | (p & 0x1F);
    case 1: return (p & 0x1F) << 11 | ((p >> 5) & 0x1F) << 6 | ((p >> 10) & 0x1F);
    case 5: return (p & 0x1F) << 11 | (p & 0x7E0) | (p >> 11);
    default: return p;
    }
}

inline uint32_t Load32(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
inline uint32_t Load16(const uint8_t* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void Store16(uint8_t* p, uint32_t v) { uint16_t h = uint16_t(v); std::memcpy(p, &h, 2); }

// Channel bytes of one pixel in any format (16-bit fields at the top of the
// byte). 24-bit pixels are read as their three stored bytes.
inline void UnpackRGB(const uint8_t* px, uint32_t format, uint8_t out[3]) {
    if (format <= 7) {
        uint32_t p = DecodePixel16(format, Load16(px));
        out[0] = uint8_t((p >> 8) & 0xF8);
        out[1] = uint8_t((p >> 3) & 0xFC);
        out[2] = uint8_t((p << 3) & 0xF8);
        return;
    }
    if (format == 8) { out[0] = px[0]; out[1] = px[1]; out[2] = px[2]; return; }
    if (format == 9) { out[0] = px[2]; out[1] = px[1]; out[2] = px[0]; return; }
    uint32_t p = DecodePixel32(format <= 13 ? format : 10, Load32(px));
    out[0] = uint8_t(p >> 16);
    out[1] = uint8_t(p >> 8);
    out[2] = uint8_t(p);
}

// The reverse of UnpackRGB; 32-bit results carry alpha 0.
inline void PackRGB(uint8_t* px, uint32_t format, const uint8_t in[3]) {
    if (format <= 7) {
        uint32_t p = uint32_t(in[0] & 0xF8) << 8 | uint32_t(in[1] & 0xFC) << 3 | in[2] >> 3;
        Store16(px, EncodePixel16(format, p));
    } else if (format == 8) {
        px[0] = in[0]; px[1] = in[1]; px[2] = in[2];
    } else if (format == 9) {
        px[0] = in[2]; px[1] = in[1]; px[2] = in[0];
    } else if (format <= 13) {
        Store32(px, EncodePixel32(format, uint32_t(in[0]) << 16 | uint32_t(in[1]) << 8 | in[2]));
    }
}

// floor(sqrt(n)) for n >= 0, -1 for a negative n.
inline int32_t IntSqrt(int64_t n) {
    if (n < 0) return -1;
    int64_t r = int64_t(std::sqrt(double(n)));
    while (r * r > n) --r;
    while ((r + 1) * (r + 1) <= n) ++r;
    return int32_t(r);
}

inline bool MaskBit(const uint8_t* row, int64_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }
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
