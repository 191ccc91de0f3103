// Row kernels that put one glyph into a GlyphTarget. Every kernel clips the
// glyph rectangle to the target (and to `clip` where given) first, so no
// glyph, however large, writes outside the plane.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "gfx/pixel_format.h"

#include "text/font.h"

namespace tb::text {

// Glyph rectangle [x0, x1) x [y0, y1) in target coordinates after clipping.
struct GlyphSpan {
    int x0, y0, x1, y1;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

inline GlyphSpan ClipGlyph(int x, int y, int w, int h, const GlyphTarget& t, const ClipRect* clip) {
    // 64-bit sums: positions come from pens that scripts can push far out.
    int64_t x0 = x, y0 = y, x1 = int64_t(x) + w, y1 = int64_t(y) + h;
    x0 = std::max<int64_t>(x0, 0);
    y0 = std::max<int64_t>(y0, 0);
    x1 = std::min<int64_t>(x1, t.width);
    y1 = std::min<int64_t>(y1, t.height);
    if (clip) {
        x0 = std::max<int64_t>(x0, clip->x);
        y0 = std::max<int64_t>(y0, clip->y);
        x1 = std::min<int64_t>(x1, int64_t(clip->x) + clip->w);
        y1 = std::min<int64_t>(y1, int64_t(clip->y) + clip->h);
    }
    return {int(x0), int(y0), int(std::max(x0, x1)), int(std::max(y0, y1))};
}

inline bool TestBit(const uint8_t* row, int bit) { return row[bit >> 3] & (0x80 >> (bit & 7)); }
inline void SetBit(uint8_t* row, int bit) { row[bit >> 3] |= uint8_t(0x80 >> (bit & 7)); }

// One-bit source bits (srcBitX.. of rows starting at `src`) ORed into a mask.
inline void BitsToMask(const uint8_t* src, int srcStride, int srcBitX, int w, int h,
                       const GlyphTarget& t, int x, int y) {
    GlyphSpan s = ClipGlyph(x, y, w, h, t, nullptr);
    if (s.empty()) return;
    for (int ty = s.y0; ty < s.y1; ++ty) {
        const uint8_t* srow = src + size_t(ty - y) * srcStride;
        uint8_t* drow = t.data + size_t(ty) * t.bytesPerRow;
        for (int tx = s.x0; tx < s.x1; ++tx)
            if (TestBit(srow, srcBitX + tx - x)) SetBit(drow, tx);
    }
}

// Pixel values of 2, 3 (most significant byte first) or 4 bytes.
template <int B>
inline uint32_t LoadPixelValue(const uint8_t* p) {
    if constexpr (B == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    } else if constexpr (B == 3) {
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    } else {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
}

template <int B>
inline void StorePixelValue(uint8_t* p, uint32_t v) {
    if constexpr (B == 2) {
        uint16_t w = uint16_t(v);
        std::memcpy(p, &w, 2);
    } else if constexpr (B == 3) {
        p[0] = uint8_t(v >> 16);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v);
    } else {
        std::memcpy(p, &v, 4);
    }
}

// Calls f.template operator()<B>() with the target's bytes per pixel.
template <typename F>
inline void WithPixelBytes(const GlyphTarget& t, F&& f) {
    switch (gfx::PixelFormatBytes(t.pixelFormat)) {
    case 2: f.template operator()<2>(); break;
    case 3: f.template operator()<3>(); break;
    case 4: f.template operator()<4>(); break;
    default: break;
    }
}

// One-bit source drawn in a colour into a colour target.
inline void BitsToColour(const uint8_t* src, int srcStride, int srcBitX, int w, int h,
                         const GlyphTarget& t, int x, int y, const ClipRect& clip, uint32_t colour) {
    GlyphSpan s = ClipGlyph(x, y, w, h, t, &clip);
    if (s.empty()) return;
    const uint32_t value = gfx::ARGBToPixel(colour & 0x00FFFFFF, t.pixelFormat, false);
    WithPixelBytes(t, [&]<int B>() {
        for (int ty = s.y0; ty < s.y1; ++ty) {
            const uint8_t* srow = src + size_t(ty - y) * srcStride;
            uint8_t* drow = t.data + size_t(ty) * t.bytesPerRow;
            for (int tx = s.x0; tx < s.x1; ++tx)
                if (TestBit(srow, srcBitX + tx - x)) StorePixelValue<B>(drow + size_t(tx) * B, value);
        }
    });
}

// Coverage bytes: non-zero ones copied into an alpha plane.
inline void CoverageToAlpha(const uint8_t* src, int pitch, int w, int h, const GlyphTarget& t,
                            int x, int y) {
    GlyphSpan s = ClipGlyph(x, y, w, h, t, nullptr);
    if (s.empty()) return;
    for (int ty = s.y0; ty < s.y1; ++ty) {
        const uint8_t* srow = src + ptrdiff_t(ty - y) * pitch;
        uint8_t* drow = t.data + size_t(ty) * t.bytesPerRow;
        const uint8_t* from = srow + (s.x0 - x);
        uint8_t* to = drow + s.x0;
        for (int i = 0; i < s.x1 - s.x0; ++i) to[i] = from[i] ? from[i] : to[i];
    }
}

// Coverage bytes blending a colour into a colour target.
inline void CoverageToColour(const uint8_t* src, int pitch, int w, int h, const GlyphTarget& t,
                             int x, int y, const ClipRect& clip, uint32_t colour) {
    GlyphSpan s = ClipGlyph(x, y, w, h, t, &clip);
    if (s.empty()) return;
    const uint32_t cr = (colour >> 16) & 0xFF, cg = (colour >> 8) & 0xFF, cb = colour & 0xFF;
    const uint32_t format = t.pixelFormat;
    WithPixelBytes(t, [&]<int B>() {
        for (int ty = s.y0; ty < s.y1; ++ty) {
            const uint8_t* srow = src + ptrdiff_t(ty - y) * pitch;
            uint8_t* drow = t.data + size_t(ty) * t.bytesPerRow;
            for (int tx = s.x0; tx < s.x1; ++tx) {
                uint32_t a = srow[tx - x];
                if (!a) continue;
                uint8_t* px = drow + size_t(tx) * B;
                uint32_t d = gfx::PixelToARGB(LoadPixelValue<B>(px), format, false);
                uint32_t dr = (d >> 16) & 0xFF, dg = (d >> 8) & 0xFF, db = d & 0xFF;
                dr = (cr * a + dr * (255 - a) + 127) / 255;
                dg = (cg * a + dg * (255 - a) + 127) / 255;
                db = (cb * a + db * (255 - a) + 127) / 255;
                StorePixelValue<B>(px, gfx::ARGBToPixel(dr << 16 | dg << 8 | db, format, false));
            }
        }
    });
}

}  // namespace tb::text
