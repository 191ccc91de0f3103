/*
 * Fills and copies rectangles in one-byte-per-pixel alpha planes and one-bit-per-pixel masks. A
 * routine first wraps its planes in PlaneLock objects, gives up silently when one isn't ok, and
 * has ClipTwo shrink the rectangle before row pointers are formed. The locks live on the stack, so
 * early returns release them too.
 */
#include "fx/fx_planes.h"

#include <algorithm>
#include <cstring>

namespace tb::fx {

PlaneLock::PlaneLock(gfx::BitmapHandle* plane) {
    // Colour bitmaps are refused here, so ok() stays false for them and byte-wise code never runs
    // over colour pixels.
    if (!plane || plane->kind == gfx::kColorBitmap) return;
    if (!lock_.Lock(plane)) return;
    data_ = lock_.pixels();
    bpr_ = lock_.rowLength();
    w_ = plane->width;
    h_ = plane->height;
    // A lock that succeeds without giving pixels is released at once, since ok() looks only at
    // data_.
    if (!data_) lock_.Unlock();
}

namespace {

// Clips one rectangle that has a position in two planes. The references are written only on
// success, so on false the caller still holds the unclipped values.
bool ClipTwo(int32_t& sx, int32_t& sy, int32_t& dx, int32_t& dy, int32_t& w, int32_t& h, int32_t sw, int32_t sh,
             int32_t dw, int32_t dh) {
    // 64-bit copies keep the sums below from overflowing with extreme script coordinates.
    int64_t x0 = sx, y0 = sy, x1 = dx, y1 = dy, ww = w, hh = h;
    // Cutting one side moves the other by the same amount, so pixels stay paired. With sx -3, dx
    // -5 and w 10, this step gives sx 0, dx -2, w 7, and the x1 step then gives sx 2, dx 0, w 5.
    if (x0 < 0) { ww += x0; x1 -= x0; x0 = 0; }
    if (y0 < 0) { hh += y0; y1 -= y0; y0 = 0; }
    if (x1 < 0) { ww += x1; x0 -= x1; x1 = 0; }
    if (y1 < 0) { hh += y1; y0 -= y1; y1 = 0; }
    ww = std::min<int64_t>({ww, sw - x0, dw - x1});
    hh = std::min<int64_t>({hh, sh - y0, dh - y1});
    if (ww <= 0 || hh <= 0) return false;
    sx = int32_t(x0); sy = int32_t(y0); dx = int32_t(x1); dy = int32_t(y1); w = int32_t(ww); h = int32_t(hh);
    return true;
}

}  // namespace

void FillPlaneRect(gfx::BitmapHandle* alpha, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t value) {
    PlaneLock p(alpha);
    if (!p.ok()) return;
    int32_t sx = 0, sy = 0;
    // With only one plane to clip, the source is a dummy at 0,0 with the largest possible size.
    if (!ClipTwo(sx, sy, x, y, w, h, INT32_MAX, INT32_MAX, p.width(), p.height())) return;
    for (int32_t j = 0; j < h; j++) std::memset(p.data() + size_t(y + j) * p.bytesPerRow() + x, value, size_t(w));
}

void FillMaskBits(gfx::BitmapHandle* mask, int32_t x, int32_t y, int32_t w, int32_t h, bool value) {
    PlaneLock p(mask);
    if (!p.ok()) return;
    // The limit is in pixels: the mask's width, but no more than the bits a row holds. A width of
    // zero or less leaves the row length alone to decide.
    const int32_t mw = int32_t(std::min<int64_t>(p.width() > 0 ? p.width() : INT32_MAX, int64_t(p.bytesPerRow()) * 8));
    int32_t sx = 0, sy = 0;
    if (!ClipTwo(sx, sy, x, y, w, h, INT32_MAX, INT32_MAX, mw, p.height())) return;
    const int32_t x1 = x + w;  // exclusive
    const int32_t b0 = x >> 3, b1 = (x1 - 1) >> 3;
    // The leftmost pixel is the top bit of a byte. For x 5 and w 6, first is 0x07 (pixels 5 to 7)
    // and last is 0xE0 (pixels 8 to 10).
    const uint8_t first = uint8_t(0xFF >> (x & 7));
    const uint8_t last = uint8_t(0xFF << (7 - ((x1 - 1) & 7)));
    for (int32_t j = 0; j < h; j++) {
        uint8_t* row = p.data() + size_t(y + j) * p.bytesPerRow();
        if (b0 == b1) {
            // Both ends fall in one byte, so only the bits common to both masks may change: x 2
            // and w 3 give 0x3F & 0xF8 = 0x38.
            const uint8_t m = first & last;
            row[b0] = value ? uint8_t(row[b0] | m) : uint8_t(row[b0] & ~m);
            continue;
        }
        row[b0] = value ? uint8_t(row[b0] | first) : uint8_t(row[b0] & ~first);
        if (b1 - b0 > 1) std::memset(row + b0 + 1, value ? 0xFF : 0, size_t(b1 - b0 - 1));
        row[b1] = value ? uint8_t(row[b1] | last) : uint8_t(row[b1] & ~last);
    }
}

void FillWholePlane(gfx::BitmapHandle* alpha, uint8_t value) {
    PlaneLock p(alpha);
    // A negative height would turn into a huge size_t in the memset length.
    if (!p.ok() || p.height() <= 0) return;
    std::memset(p.data(), value, size_t(p.height()) * p.bytesPerRow());
}

void CopyMaskToAlpha(gfx::BitmapHandle* mask, int32_t sx, int32_t sy, gfx::BitmapHandle* alpha, int32_t dx,
                     int32_t dy, int32_t w, int32_t h, bool onlySet) {
    PlaneLock m(mask), a(alpha);
    if (!m.ok() || !a.ok()) return;
    const int32_t mw = int32_t(std::min<int64_t>(m.width() > 0 ? m.width() : INT32_MAX, int64_t(m.bytesPerRow()) * 8));
    if (!ClipTwo(sx, sy, dx, dy, w, h, mw, m.height(), a.width(), a.height())) return;
    for (int32_t j = 0; j < h; j++) {
        const uint8_t* mr = m.data() + size_t(sy + j) * m.bytesPerRow();
        uint8_t* ar = a.data() + size_t(dy + j) * a.bytesPerRow() + dx;
        for (int32_t i = 0; i < w; i++) {
            const uint32_t bx = uint32_t(sx + i);
            // Pixel 10 is in byte 1, shifted right by 5.
            const bool set = (mr[bx >> 3] >> (7 - (bx & 7))) & 1;
            if (set) ar[i] = 255;
            else if (!onlySet) ar[i] = 0;
        }
    }
}

void CopyAlphaRect(gfx::BitmapHandle* src, int32_t sx, int32_t sy, gfx::BitmapHandle* dst, int32_t dx, int32_t dy,
                   int32_t w, int32_t h, bool nonZeroOnly) {
    PlaneLock s(src), d(dst);
    if (!s.ok() || !d.ok()) return;
    if (!ClipTwo(sx, sy, dx, dy, w, h, s.width(), s.height(), d.width(), d.height())) return;
    for (int32_t j = 0; j < h; j++) {
        const uint8_t* sr = s.data() + size_t(sy + j) * s.bytesPerRow() + sx;
        uint8_t* dr = d.data() + size_t(dy + j) * d.bytesPerRow() + dx;
        if (!nonZeroOnly) {
            std::memcpy(dr, sr, size_t(w));
            continue;
        }
        for (int32_t i = 0; i < w; i++)
            if (sr[i]) dr[i] = sr[i];
    }
}

}  // namespace tb::fx
