// Row kernels that put one glyph into a GlyphTarget. Every kernel clips the
// glyph rectangle to the target (and to `clip` where given) first, so no
// glyph, however large, writes outside the plane.
#pragma once

#include <algorithm>
#include <cstdint>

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

inline uint32_t* ArgbRow(const GlyphTarget& t, int y) {
    return reinterpret_cast<uint32_t*>(t.data + size_t(y) * t.bytesPerRow);
}

// One-bit source drawn in a colour into an ARGB target (target alpha kept).
inline void BitsToColour(const uint8_t* src, int srcStride, int srcBitX, int w, int h,
                         const GlyphTarget& t, int x, int y, const ClipRect& clip, uint32_t colour) {
    GlyphSpan s = ClipGlyph(x, y, w, h, t, &clip);
    if (s.empty()) return;
    uint32_t rgb = colour & 0x00FFFFFF;
    for (int ty = s.y0; ty < s.y1; ++ty) {
        const uint8_t* srow = src + size_t(ty - y) * srcStride;
        uint32_t* drow = ArgbRow(t, ty);
        for (int tx = s.x0; tx < s.x1; ++tx)
            if (TestBit(srow, srcBitX + tx - x)) drow[tx] = (drow[tx] & 0xFF000000) | rgb;
    }
}

// Coverage bytes: non-zero ones copied into an alpha plane.
inline void CoverageToAlpha(const uint8_t* src, int pitch, int w, int h, const GlyphTarget& t,
                            int x, int y) {
    GlyphSpan s = ClipGlyph(x, y, w, h, t, nullptr);
    if (s.empty()) return;
    for (int ty = s.y0; ty < s.y1; ++ty) {
        const uint8_t* srow = src + ptrdiff_t(ty - y) * pitch;
        uint8_t* drow = t.data + size_t(ty) * t.bytesPerRow;
        for (int tx = s.x0; tx < s.x1; ++tx)
            if (srow[tx - x]) drow[tx] = srow[tx - x];
    }
}

// Coverage bytes blending a colour into an ARGB target (target alpha kept).
inline void CoverageToColour(const uint8_t* src, int pitch, int w, int h, const GlyphTarget& t,
                             int x, int y, const ClipRect& clip, uint32_t colour) {
    GlyphSpan s = ClipGlyph(x, y, w, h, t, &clip);
    if (s.empty()) return;
    const uint32_t cr = (colour >> 16) & 0xFF, cg = (colour >> 8) & 0xFF, cb = colour & 0xFF;
    for (int ty = s.y0; ty < s.y1; ++ty) {
        const uint8_t* srow = src + ptrdiff_t(ty - y) * pitch;
        uint32_t* drow = ArgbRow(t, ty);
        for (int tx = s.x0; tx < s.x1; ++tx) {
            uint32_t a = srow[tx - x];
            if (!a) continue;
            uint32_t d = drow[tx];
            uint32_t dr = (d >> 16) & 0xFF, dg = (d >> 8) & 0xFF, db = d & 0xFF;
            dr = (cr * a + dr * (255 - a) + 127) / 255;
            dg = (cg * a + dg * (255 - a) + 127) / 255;
            db = (cb * a + db * (255 - a) + 127) / 255;
            drow[tx] = (d & 0xFF000000) | dr << 16 | dg << 8 | db;
        }
    }
}

}  // namespace tb::text
