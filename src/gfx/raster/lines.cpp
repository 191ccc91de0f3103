// Line, coverage and polygon-mask kernels.
#include "gfx/raster/lines.h"

#include <algorithm>
#include <cmath>

#include "gfx/raster/raster_pixel.h"

namespace tb::gfx {

namespace {

// Integer division truncates: base opacity 128 with o = 200 gives 25600 / 255 = 100.
int32_t Scaled(const Pen* pen, int32_t o) { return pen->baseOpacity == 255 ? o : pen->baseOpacity * o / 255; }

// The range of a coordinate that can be drawn: with the pen's clip flag the
// clip rectangle, otherwise everything (the caller clips).
void AxisRange(const Pen* pen, bool xAxis, int64_t& lo, int64_t& hi) {
    // Both ends are inclusive, so a clip width or height of 0 gives hi = lo - 1 and the callers'
    // loops do not run.
    if (pen->clip) {
        lo = xAxis ? pen->clipX : pen->clipY;
        hi = lo + (xAxis ? pen->clipWidth : pen->clipHeight) - 1;
    } else {
        lo = INT32_MIN;
        hi = INT32_MAX;
    }
}

void Plot(Pen* pen, int64_t x, int64_t y) {
    // Checked while still 64-bit: r + 1 or a wide span can pass the int32 range, and narrowing
    // first would wrap it to the far side.
    if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) return;
    PlotPenPixel(pen, int32_t(x), int32_t(y));
}

}  // namespace

void DrawLineAA(Pen* pen, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (!pen) return;
    // A single point has no major axis; going on would divide by da = 0 below.
    if (x1 == x2 && y1 == y2) {
        pen->opacity = pen->baseOpacity;
        PlotPenPixel(pen, x1, y1);
        return;
    }
    // 64-bit fixed point: coordinates beyond 16 bits draw correctly too.
    int64_t dx = int64_t(x2) - x1, dy = int64_t(y2) - y1;
    const bool xMajor = std::llabs(dx) > std::llabs(dy);
    int64_t a1 = xMajor ? x1 : y1, b1 = xMajor ? y1 : x1, a2 = xMajor ? x2 : y2;
    int64_t da = xMajor ? dx : dy, db = xMajor ? dy : dx;
    // Ends are swapped so that a always counts upward; negating both deltas keeps the slope.
    if (da < 0) {
        a1 = xMajor ? x2 : y2;
        b1 = xMajor ? y2 : x2;
        a2 = xMajor ? x1 : y1;
        da = -da;
        db = -db;
    }
    // From (0,0) to (4,1) step is 16384; at a = 2, m is 32768, so row 0 gets intensity 127 and row
    // 1 gets 128.
    const int64_t step = (db * 65536) / da;  // truncating, as a 32-bit division would
    int64_t lo, hi;
    AxisRange(pen, xMajor, lo, hi);
    const int64_t first = std::max(a1, lo), last = std::min(a2, hi);
    for (int64_t a = first; a <= last; ++a) {
        // Computed from a1 instead of accumulated, so a start at the clip edge yields the same
        // pixels as the unclipped line. The shifts floor negative m, which keeps f a distance
        // upward from r.
        const int64_t m = b1 * 65536 + (a - a1) * step;
        const int32_t f = int32_t((m >> 8) & 0xFF);
        const int64_t r = m >> 16;
        // The pen's opacity is overwritten and not restored; set it again before a call that uses
        // the current opacity, such as DrawThickLine.
        pen->opacity = Scaled(pen, 255 - f);
        xMajor ? Plot(pen, a, r) : Plot(pen, r, a);
        pen->opacity = Scaled(pen, f);
        xMajor ? Plot(pen, a, r + 1) : Plot(pen, r + 1, a);
    }
}

void DrawThickLine(Pen* pen, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (!pen) return;
    const int64_t adx = std::llabs(int64_t(x2) - x1), ady = std::llabs(int64_t(y2) - y1);
    const double theta = std::atan2(double(ady), double(adx));
    const double t = pen->thickness;
    const bool yMajor = adx < ady;
    int64_t n;
    // Thickness is measured across the line, while spans run along the minor axis, hence the
    // division: thickness 4 at 45 degrees gives 5.66, cut to 5. The divisor belongs to the major
    // axis, so it stays near 0.71 or above.
    if (adx == 0 && ady == 0)
        n = 1;
    else
        n = k2::SaturateInt(yMajor ? t / std::sin(theta) : t / std::cos(theta));
    // Centres the span on b: n = 5 covers b - 2 to b + 2, and an even n = 4 covers b - 2 to b + 1.
    int64_t offset = 0;
    if (n <= 0)
        n = 1;  // a thickness of 0 (or less) still draws one pixel per step
    else
        offset = -(n / 2);

    // Major axis a, minor axis b; spans run along b.
    int64_t a0 = yMajor ? y1 : x1, b0 = yMajor ? x1 : y1, aEnd = yMajor ? y2 : x2, bEnd = yMajor ? x2 : y2;
    if (aEnd < a0) {
        std::swap(a0, aEnd);
        std::swap(b0, bEnd);
    }
    const int64_t dMajor = yMajor ? ady : adx, dMinor = yMajor ? adx : ady;
    const int64_t bStep = bEnd >= b0 + 1 ? 1 : -1;
    int64_t aLo, aHi, bLo, bHi;
    AxisRange(pen, !yMajor, aLo, aHi);
    AxisRange(pen, yMajor, bLo, bHi);
    // Bresenham error term: with dMajor 4 and dMinor 1 it starts at -2, and b moves once, at the
    // third step.
    int64_t d = 2 * dMinor - dMajor;
    int64_t b = b0;
    for (int64_t a = a0; a <= aEnd; ++a) {
        if (a != a0) {
            if (d >= 0) {
                b += bStep;
                d += 2 * (dMinor - dMajor);
            } else {
                d += 2 * dMinor;
            }
        }
        // Tested only after b and d have advanced, since steps outside the clip still shape the
        // rest of the line.
        if (a < aLo || a > aHi) continue;
        const int64_t s0 = std::max(b + offset, bLo), s1 = std::min(b + offset + n - 1, bHi);
        for (int64_t s = s0; s <= s1; ++s) yMajor ? Plot(pen, s, a) : Plot(pen, a, s);
    }
}

void PlotCoverage(const uint8_t* coverage, int32_t x0, int32_t y0, Pen* pen, int32_t w, int32_t h,
                  int32_t bytesPerRow, int32_t solid) {
    if (!coverage || !pen) return;
    for (int32_t j = 0; j < h; ++j) {
        const uint8_t* row = coverage + int64_t(j) * bytesPerRow;
        for (int32_t i = 0; i < w; ++i) {
            const int32_t c = row[i];
            if (c == 0) continue;
            // With solid set, the opacity stays as the caller left it.
            if (!solid) pen->opacity = Scaled(pen, c);
            Plot(pen, int64_t(x0) + i, int64_t(y0) + j);
        }
    }
}

void ScanPolygonToMask(uint8_t* mask, int32_t bytesPerRow, int32_t width, int32_t height, int32_t* scratch,
                       const int32_t* points, int32_t count) {
    if (!mask || !scratch || !points || count <= 0 || width <= 0 || height <= 0) return;
    // The true extremes are kept apart from the clamped rows, because the edge test below needs
    // the real ymax.
    int32_t ymin = points[1], ymax = points[1];
    if (count >= 2)
        for (int32_t k = 1; k < count; ++k) {
            ymin = std::min(ymin, points[2 * k + 1]);
            ymax = std::max(ymax, points[2 * k + 1]);
        }
    // Rows outside the mask have nothing to set.
    const int32_t yFirst = std::max(ymin, 0), yLast = std::min(ymax, height - 1);
    for (int32_t y = yFirst; y <= yLast; ++y) {
        int32_t n = 0;
        for (int32_t k = 0; k < count; ++k) {
            // Each edge runs from the previous point to point k; point 0 pairs with the last one,
            // which closes the outline.
            const int32_t p = k == 0 ? count - 1 : k - 1;
            int64_t xa = points[2 * p], ya = points[2 * p + 1], xb = points[2 * k], yb = points[2 * k + 1];
            if (ya == yb) continue;
            if (ya > yb) {
                std::swap(xa, xb);
                std::swap(ya, yb);
            }
            // The half-open range counts a vertex shared by two stacked edges once. The bottom row
            // has no edge below it, so edges ending there are accepted too.
            const bool taken = (ya <= y && y < yb) || (y == ymax && ya < y && y <= yb);
            if (!taken) continue;
            const float q = float((xb - xa) * (int64_t(y) - ya)) / float(yb - ya);
            // An edge adds at most one crossing per row, which is why count entries of scratch
            // suffice.
            scratch[n++] = k2::SaturateInt(double(xa) + 0.5 + double(q));
        }
        if (n == 0) continue;
        std::sort(scratch, scratch + n);
        uint8_t* row = mask + int64_t(y) * bytesPerRow;
        // Sorted crossings pair up as inside spans with both ends included: crossings 2 and 6 set
        // columns 2 to 6.
        for (int32_t k = 0; k + 1 < n; k += 2) {
            const int32_t c0 = std::max(scratch[k], 0), c1 = std::min(scratch[k + 1], width - 1);
            for (int32_t x = c0; x <= c1; ++x) k2::SetMaskBit(row, x);
        }
    }
}

}  // namespace tb::gfx
