// The fourteen pixel layouts and single-pixel conversions between them and
// the 32-bit ARGB colour (0xAARRGGBB). 16- and 32-bit pixels are native
// (little-endian) words; 24-bit pixels are stored most significant byte first.
#pragma once

#include <cstdint>

namespace tb::gfx {

enum PixelFormat : uint32_t {
    RGB15 = 0,     // R 10-14, G 5-9, B 0-4
    BGR15 = 1,     // B 10-14, G 5-9, R 0-4
    RGB15SW = 2,   // RGB15 with its two bytes exchanged
    BGR15SW = 3,
    RGB16 = 4,     // R 11-15, G 5-10, B 0-4 (the 2-byte blend space)
    BGR16 = 5,
    RGB16SW = 6,
    BGR16SW = 7,
    RGB24 = 8,     // bytes R, G, B
    BGR24 = 9,     // bytes B, G, R
    ARGB32 = 10,   // the internal form and the 4-byte blend space
    BGRA32 = 11,   // B << 24 | G << 16 | R << 8 | A
    RGBA32 = 12,   // R << 24 | G << 16 | B << 8 | A
    ABGR32 = 13,   // A << 24 | B << 16 | G << 8 | R
    ALPHA8 = 14,   // only in a LockInfo: a locked alpha plane
    MASK1 = 15,    // only in a LockInfo: a locked mask
};

constexpr uint32_t kPixelFormatCount = 14;

// Depth in bits (15-bit formats report 15 although a pixel takes 16 bits)
// and size in bytes; 0 for codes above 13.
constexpr uint32_t PixelFormatDepth(uint32_t format) {
    constexpr uint8_t depth[kPixelFormatCount] = {15, 15, 15, 15, 16, 16, 16, 16, 24, 24, 32, 32, 32, 32};
    return format < kPixelFormatCount ? depth[format] : 0;
}

constexpr uint32_t PixelFormatBytes(uint32_t format) {
    constexpr uint8_t bytes[kPixelFormatCount] = {2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 4, 4, 4, 4};
    return format < kPixelFormatCount ? bytes[format] : 0;
}

constexpr uint32_t Swap16(uint32_t v) { return ((v & 0xFF) << 8) | ((v >> 8) & 0xFF); }

// Exchanges the red and blue bytes of an xRGB word; the top byte is kept.
constexpr uint32_t SwapRB32(uint32_t v) {
    return (v & 0xFF00FF00u) | ((v >> 16) & 0xFF) | ((v & 0xFF) << 16);
}

// ARGB -> pixel value. Channels are cut to their field width by keeping
// their top bits (no rounding). The 32-bit codes carry alpha only with
// keepAlpha. Unknown codes give 0.
constexpr uint32_t ARGBToPixel(uint32_t argb, uint32_t format, bool keepAlpha) {
    const uint32_t a = argb >> 24, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    const uint32_t aa = keepAlpha ? a : 0;
    switch (format) {
    case RGB15: return (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
    case BGR15: return (b >> 3) << 10 | (g >> 3) << 5 | r >> 3;
    case RGB15SW: return Swap16((r >> 3) << 10 | (g >> 3) << 5 | b >> 3);
    case BGR15SW: return Swap16((b >> 3) << 10 | (g >> 3) << 5 | r >> 3);
    case RGB16: return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
    case BGR16: return (b >> 3) << 11 | (g >> 2) << 5 | r >> 3;
    case RGB16SW: return Swap16((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
    case BGR16SW: return Swap16((b >> 3) << 11 | (g >> 2) << 5 | r >> 3);
    case RGB24: return r << 16 | g << 8 | b;
    case BGR24: return b << 16 | g << 8 | r;
    case ARGB32: return keepAlpha ? argb : argb & 0xFFFFFF;
    case BGRA32: return b << 24 | g << 16 | r << 8 | aa;
    case RGBA32: return r << 24 | g << 16 | b << 8 | aa;
    case ABGR32: return aa << 24 | b << 16 | g << 8 | r;
    default: return 0;
    }
}

// A 16-bit pixel of codes 0..7 brought to the 5-6-5 layout of RGB16 (a
// 5-bit green becomes the top five of six bits). Other codes unchanged.
constexpr uint32_t ToRGB16(uint32_t p, uint32_t format) {
    if (format > BGR16SW) return p;
    if (format == RGB15SW || format == BGR15SW || format == RGB16SW || format == BGR16SW) p = Swap16(p);
    uint32_t r5, g6, b5;
    if (format <= BGR15SW) {
        r5 = (p >> 10) & 31;
        g6 = ((p >> 5) & 31) << 1;
        b5 = p & 31;
    } else {
        r5 = (p >> 11) & 31;
        g6 = (p >> 5) & 63;
        b5 = p & 31;
    }
    const bool bgr = format == BGR15 || format == BGR15SW || format == BGR16 || format == BGR16SW;
    if (bgr) {
        const uint32_t t = r5;
        r5 = b5;
        b5 = t;
    }
    return r5 << 11 | g6 << 5 | b5;
}

// Pixel value -> ARGB. 16-bit channels come out shifted to the top of the
// byte with zero low bits; alpha is kept for the 32-bit codes only with
// keepAlpha and is 0 otherwise. Unknown codes give 0.
constexpr uint32_t PixelToARGB(uint32_t pixel, uint32_t format, bool keepAlpha) {
    if (format <= BGR16SW) {
        const uint32_t p = ToRGB16(pixel & 0xFFFF, format);
        return ((p >> 11) & 31) << 19 | ((p >> 5) & 63) << 10 | (p & 31) << 3;
    }
    switch (format) {
    case RGB24: return pixel & 0xFFFFFF;
    case BGR24: return SwapRB32(pixel & 0xFFFFFF);
    case ARGB32: return keepAlpha ? pixel : pixel & 0xFFFFFF;
    case BGRA32: {
        const uint32_t rgb = ((pixel >> 24) & 0xFF) | ((pixel >> 8) & 0xFF00) | ((pixel << 8) & 0xFF0000);
        return rgb | (keepAlpha ? (pixel & 0xFF) << 24 : 0);
    }
    case RGBA32: return (pixel >> 8) | (keepAlpha ? (pixel & 0xFF) << 24 : 0);
    case ABGR32: return SwapRB32(keepAlpha ? pixel : pixel & 0xFFFFFF);
    default: return 0;
    }
}

}  // namespace tb::gfx
