/*
 * Draws polygons and lines into 8-bit coverage masks. The public functions reset the shared error
 * code, check their arguments and pass on to the fill and stroke helpers, which work in 16.16
 * fixed point or whole pixels and end in Put, Span or Cover, where writes are clipped to the mask.
 * Drawing only raises coverage, so shapes drawn one after another into a mask add up, and a
 * shape's outline and interior may overlap freely. Failures are reported through RasterLastError,
 * not through return values, apart from the null that CreateCoverageMask gives.
 */
#include "draw/raster.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace tb::draw {

namespace {

// One per process: the first error of the raster call running now (main thread only).
int32_t g_lastError = 0;

// 1.0 and 0.5 in 16.16 fixed point.
constexpr int64_t kOne = 65536;
constexpr int64_t kHalf = 32768;
constexpr size_t kMaxMaskBytes = size_t(1) << 30;

// A later code replaces an earlier one, except that RERR_RECORDED and -8 stay until a public
// function sets the code back to 0.
void SetError(int32_t code) {
    if (g_lastError == RERR_RECORDED || g_lastError == -8) return;
    g_lastError = code;
}

// Centre and side weights of the anti-aliased line by sub-pixel phase, and
// the line factor by slope.
constexpr uint8_t kCW[32] = {168, 177, 185, 194, 202, 210, 218, 224, 231, 236, 241, 246, 249, 252, 254, 254,
                             254, 254, 252, 249, 246, 241, 236, 231, 224, 218, 210, 202, 194, 185, 177, 168};
constexpr uint8_t kSW[32] = {158, 149, 140, 131, 122, 114, 105, 97, 89, 82, 75, 68, 62, 56, 50, 45,
                             40,  36,  32,  28,  25,  22,  19,  16, 14, 12, 11, 9,  8,  7,  5,  5};
constexpr uint16_t kK[32] = {181, 181, 181, 182, 182, 183, 184, 185, 187, 188, 190, 192, 194, 196, 198, 201,
                             203, 206, 209, 211, 214, 218, 221, 224, 227, 231, 235, 238, 242, 246, 250, 254};

// Cosines and sines for whole degrees, 360 included, so a full turn can be indexed without
// wrapping.
struct SinTable {
    float cosv[361];
    float sinv[361];
    SinTable() {
        for (int i = 0; i <= 360; ++i) {
            cosv[i] = float(std::cos(i * 0.017453292519943295));
            sinv[i] = float(std::sin(i * 0.017453292519943295));
        }
    }
};
const SinTable& Sines() {
    static const SinTable t;
    return t;
}

// The tag is compared before the other fields are looked at. A mask of zero width or height, which
// CreateCoverageMask does hand out, is refused here with RERR_RADIUS.
inline bool ValidMask(const CoverageMask* m) {
    if (!m) {
        SetError(RERR_MISSING);
        return false;
    }
    if (m->tag != kCoverageMaskTag) {
        SetError(RERR_BADARG);
        return false;
    }
    if (m->kind != 1 || m->bitsPerPixel != 8) {
        SetError(RERR_BADRECORD);
        return false;
    }
    if (m->width <= 0 || m->height <= 0 || !m->pixels) {
        SetError(RERR_RADIUS);
        return false;
    }
    // The drawing code finds a pixel at y * stride + x, so a stride below the width would make
    // rows overlap.
    if (m->stride < m->width) {
        SetError(RERR_STRIDE);
        return false;
    }
    return true;
}

inline void Put(CoverageMask* m, int64_t x, int64_t y) {
    if (x < 0 || y < 0 || x >= m->width || y >= m->height) return;
    m->pixels[size_t(y) * size_t(m->stride) + size_t(x)] = 255;
}

// Fills columns x0..x1 of row y (clipped) with 255.
inline void Span(CoverageMask* m, int64_t y, int64_t x0, int64_t x1) {
    // The coordinates stay 64-bit until they are clipped, so spans reaching far outside the mask
    // do not wrap.
    if (y < 0 || y >= m->height) return;
    if (x0 < 0) x0 = 0;
    if (x1 > m->width - 1) x1 = m->width - 1;
    if (x1 < x0) return;
    std::memset(m->pixels + size_t(y) * size_t(m->stride) + size_t(x0), 255, size_t(x1 - x0 + 1));
}

// p + ((255 - p) * k + 127) >> 8, applied twice.
inline void Cover(CoverageMask* m, int64_t x, int64_t y, uint32_t k) {
    // Coverage never falls, and k = 0 leaves the pixel as it is. From 0 with k = 128 the first
    // pass gives 127 and the second 191.
    if (x < 0 || y < 0 || x >= m->width || y >= m->height) return;
    uint8_t& p = m->pixels[size_t(y) * size_t(m->stride) + size_t(x)];
    uint32_t v = p;
    v = v + (((255 - v) * k + 127) >> 8);
    v = v + (((255 - v) * k + 127) >> 8);
    p = uint8_t(v > 255 ? 255 : v);
}

// Rounds to the nearest whole number with halves going up: 1.5 gives 2 and -0.5 gives 0.
inline int64_t Round16(int64_t v) { return (v + kHalf) >> 16; }

// Clips a 16.16 segment to [2, width-3] x [2, height-3]; false when nothing
// is left.
bool ClipInner(const CoverageMask* m, int64_t* x0, int64_t* y0, int64_t* x1, int64_t* y1) {
    // The window from 2 to width - 3 needs at least five pixels each way.
    if (m->width < 5 || m->height < 5) return false;
    *x0 -= 2 * kOne;
    *y0 -= 2 * kOne;
    *x1 -= 2 * kOne;
    *y1 -= 2 * kOne;
    // ClipSegment's window starts at 0 and ends at its size minus 1, hence the move by two pixels
    // before and after. For a width of 10 the limit is 5.0, which is 7.0, or width - 3, once moved
    // back.
    const bool ok = raster_detail::ClipSegment(x0, y0, x1, y1, int64_t(m->width - 5) * kOne + 1,
                                               int64_t(m->height - 5) * kOne + 1);
    *x0 += 2 * kOne;
    *y0 += 2 * kOne;
    *x1 += 2 * kOne;
    *y1 += 2 * kOne;
    return ok;
}

// A convex polygon of 16.16 points: its outline, then its rows.
void FillConvexFixed(CoverageMask* m, const int64_t* xs, const int64_t* ys, int32_t count, bool aa) {
    // One or two points give only the outline. The row fill takes the outermost edge crossings of
    // each row, so it is right only for convex outlines; a dent would be filled over.
    if (count < 1) return;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t p = i == 0 ? count - 1 : i - 1;
        if (aa)
            raster_detail::LineAA(m, xs[p], ys[p], xs[i], ys[i]);
        else
            raster_detail::LineFixed(m, xs[p], ys[p], xs[i], ys[i]);
    }
    if (count < 3) return;
    int64_t minX = xs[0], maxX = xs[0], minY = ys[0], maxY = ys[0];
    for (int32_t i = 1; i < count; ++i) {
        minX = std::min(minX, xs[i]);
        maxX = std::max(maxX, xs[i]);
        minY = std::min(minY, ys[i]);
        maxY = std::max(maxY, ys[i]);
    }
    // A polygon wholly beside, above or below the mask has no rows to fill.
    if (Round16(maxX) < 0 || Round16(minX) >= m->width || Round16(maxY) < 0 || Round16(minY) >= m->height) return;
    int64_t row0 = Round16(minY), row1 = std::min<int64_t>(Round16(maxY), m->height - 1);
    if (row0 < 0) row0 = 0;
    // Each row's span is where the edges cross it: an edge whose ends round
    // onto the same row contributes both of its ends, so no edge ever needs
    // a division by a zero row count.
    for (int64_t y = row0; y <= row1; ++y) {
        int64_t left = INT64_MAX, right = INT64_MIN;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t p = i == 0 ? count - 1 : i - 1;
            int64_t ax = xs[p], ay = ys[p], bx = xs[i], by = ys[i];
            // Puts the upper end first, so r0 <= r1 and the row count below is not negative.
            if (ay > by) {
                std::swap(ax, bx);
                std::swap(ay, by);
            }
            const int64_t r0 = Round16(ay), r1 = Round16(by);
            if (y < r0 || y > r1) continue;
            if (r0 == r1) {
                left = std::min({left, ax, bx});
                right = std::max({right, ax, bx});
                continue;
            }
            // x where the edge meets the row, stepped from the upper end by
            // whole rows with rounding (2 dx + rows) / (2 rows).
            const int64_t rows = r1 - r0;
            const int64_t dx = bx - ax;
            // The product is 128-bit because dx is already in 16.16. For dx = 3.0 (196608) over 2
            // rows, row 1 gives (2 * 196608 + 2) / 4 = 98304, which is 1.5.
            const __int128 num = __int128(2) * dx * (y - r0) + rows;
            int64_t x = ax + int64_t(num / (2 * rows));
            left = std::min(left, x);
            right = std::max(right, x);
        }
        if (left > right) continue;
        int64_t a, b;
        // With anti-aliasing only columns wholly between the crossings are filled, and the partly
        // covered ones are left to LineAA; otherwise both ends round to the nearest column. A row
        // from 2.25 to 6.75 fills 3 to 6 in the first case and 2 to 7 in the second.
        if (aa) {
            a = (left + kOne - 1) >> 16;
            b = right >> 16;
        } else {
            a = Round16(left);
            b = Round16(right);
        }
        Span(m, y, a, b);
    }
}

// Approximates the ellipse by a polygon whose angle step shrinks as the larger radius grows. A
// radius that rounds below 3 pixels gets 90 degree steps, so it comes out as a diamond.
void FillEllipseFixed(CoverageMask* m, int64_t cx, int64_t cy, int64_t rx, int64_t ry, bool aa) {
    if (rx < 0 || ry < 0) {
        SetError(RERR_RADIUS);
        return;
    }
    const int64_t r = Round16(std::max(rx, ry));
    int step, end;
    if (r < 3) step = 90, end = 450;
    else if (r < 10) step = 30, end = 390;
    else if (r < 15) step = 18, end = 378;
    else step = 5, end = 365;
    // The finest step, 5 degrees from 0 to 360, gives 73 points, which fit into the 80 places.
    int64_t xs[80], ys[80];
    int32_t n = 0;
    const SinTable& t = Sines();
    for (int a = 0; a < end && n < 80; a += step) {
        const int ang = a > 360 ? 360 : a;
        const int64_t px = cx + std::llround(double(rx) * t.cosv[ang]);
        // Rows grow downwards, so the sine is subtracted.
        const int64_t py = cy - std::llround(double(ry) * t.sinv[ang]);
        // Small radii round neighbouring angles onto the same point; repeats are dropped to avoid
        // edges of no length.
        if (n > 0 && xs[n - 1] == px && ys[n - 1] == py) continue;
        xs[n] = px;
        ys[n] = py;
        ++n;
    }
    // Both radii 0 leave a single point, which is doubled and drawn as a line from the point to
    // itself.
    if (n == 1) {
        xs[1] = xs[0];
        ys[1] = ys[0];
        n = 2;
    }
    FillConvexFixed(m, xs, ys, n, aa);
}

// Keeps err equal to x * x + y * y - r * r while x steps out and y steps in, and mirrors each step
// into four row spans. For r = 2 the centre row is 5 pixels wide, its neighbours 3 and the outer
// rows 1; r = 0 sets one pixel.
void MidpointDisc(CoverageMask* m, int64_t cx, int64_t cy, int64_t r) {
    int64_t x = 0, y = r, err = 0;
    while (x <= y) {
        Span(m, cy + x, cx - y, cx + y);
        Span(m, cy - x, cx - y, cx + y);
        Span(m, cy + y, cx - x, cx + x);
        Span(m, cy - y, cx - x, cx + x);
        x += 1;
        err += 2 * (x - 1) + 1;
        if (err > 0) {
            err -= 2 * y - 1;
            y -= 1;
        }
    }
}

// One segment of a stroke; capMask bit 1 puts a disc at P0, bit 2 at P1.
void StrokeSegment(CoverageMask* m, RasterPoint p0, RasterPoint p1, int32_t w, bool aa, int capMask) {
    // Widths below 2, including 0 and -1, draw the plain thin line and ignore capMask.
    if (w < 2) {
        if (aa)
            raster_detail::LineAA(m, int64_t(p0.x) * kOne, int64_t(p0.y) * kOne, int64_t(p1.x) * kOne,
                                  int64_t(p1.y) * kOne);
        else
            raster_detail::LineBresenham(m, p0.x, p0.y, p1.x, p1.y, 8);
        return;
    }
    // Half the width in 16.16: a width of 3 gives 98304, or 1.5 pixels.
    const int64_t h = int64_t(w) * 32768;
    const double dx = double(p1.x) - double(p0.x), dy = double(p1.y) - double(p0.y);
    int64_t nx = 0, ny = 0;
    // Ends that coincide have no direction. The offsets then stay 0, the body shrinks to the point
    // itself and the discs give the segment its width.
    if (dx * dx + dy * dy > 2.220446049250313e-16) {
        const float len = std::sqrt(float(dx * dx + dy * dy));
        // The offset is the direction turned by a right angle and scaled to half the width. From
        // (0, 0) to (10, 0) at width 4 it is (0, -2) pixels, so the corners lie 2 pixels above and
        // below the line.
        nx = std::llround(dy * double(h) / double(len));
        ny = std::llround(-dx * double(h) / double(len));
    }
    const int64_t x0 = int64_t(p0.x) * kOne, y0 = int64_t(p0.y) * kOne;
    const int64_t x1 = int64_t(p1.x) * kOne, y1 = int64_t(p1.y) * kOne;
    // The corners run around the rectangle in order; any other order would cross its sides and
    // break the convex fill.
    const int64_t xs[4] = {x0 + nx, x0 - nx, x1 - nx, x1 + nx};
    const int64_t ys[4] = {y0 + ny, y0 - ny, y1 - ny, y1 + ny};
    FillConvexFixed(m, xs, ys, 4, aa);
    for (int end = 0; end < 2; ++end) {
        if (!(capMask & (1 << end))) continue;
        const RasterPoint c = end == 0 ? p0 : p1;
        if (aa)
            FillEllipseFixed(m, int64_t(c.x) * kOne, int64_t(c.y) * kOne, h, h, true);
        else
            MidpointDisc(m, c.x, c.y, w >> 1);
    }
}

// An edge covers the rows from top up to but not including bottom. Where one edge ends and the
// next goes on downwards, their shared vertex thus counts once, which keeps the crossings of a row
// in pairs.
struct Edge {
    int64_t x;      // 16.16 at the current row
    int64_t slope;  // 16.16 per row
    int64_t top, bottom;
    int64_t x0;     // at the top row
};

// Draws the outline first and then fills between pairs of crossings, so areas enclosed twice stay
// empty. The outline also covers what the row scan leaves out: horizontal edges and the lowest
// row.
void FillPolygonEvenOdd(CoverageMask* m, const RasterPoint* pts, int32_t count, bool aa) {
    if (!pts) {
        SetError(RERR_MISSING);
        return;
    }
    if (count < 0) {
        SetError(RERR_RANGE);
        return;
    }
    if (count == 0) return;
    for (int32_t i = 0; i < count; ++i) {
        const RasterPoint a = pts[i == 0 ? count - 1 : i - 1], b = pts[i];
        if (aa)
            raster_detail::LineAA(m, int64_t(a.x) * kOne, int64_t(a.y) * kOne, int64_t(b.x) * kOne,
                                  int64_t(b.y) * kOne);
        else
            raster_detail::LineBresenham(m, a.x, a.y, b.x, b.y, 8);
    }
    std::vector<Edge> edges;
    try {
        edges.reserve(size_t(count));
    } catch (const std::bad_alloc&) {
        SetError(RERR_NOMEM);
        return;
    }
    int64_t maxBottom = INT64_MIN;
    for (int32_t i = 0; i < count; ++i) {
        RasterPoint a = pts[i == 0 ? count - 1 : i - 1], b = pts[i];
        if (a.y == b.y) continue;
        if (a.y > b.y) std::swap(a, b);
        Edge e;
        e.top = a.y;
        e.bottom = b.y;
        e.x0 = e.x = int64_t(a.x) * kOne;
        // Columns moved per row: 3 columns over 2 rows give 98304, or 1.5.
        e.slope = (int64_t(b.x) - a.x) * kOne / (int64_t(b.y) - a.y);
        edges.push_back(e);
        maxBottom = std::max(maxBottom, e.bottom);
    }
    if (edges.size() < 2) return;
    // Ordering by top lets the scan take in edges with a single forward index.
    std::sort(edges.begin(), edges.end(), [](const Edge& l, const Edge& r) {
        if (l.top != r.top) return l.top < r.top;
        if (l.x != r.x) return l.x < r.x;
        return l.slope < r.slope;
    });
    // Holds pointers into edges, so edges must not grow or be reordered from here on.
    std::vector<Edge*> active;
    active.reserve(edges.size());
    size_t next = 0;
    const int64_t yEnd = std::min<int64_t>(maxBottom, m->height);
    // Rows above the mask are skipped: edges entering later start at their
    // value for the first scanned row.
    int64_t y = std::max<int64_t>(edges[0].top, 0);
    for (; y < yEnd; ++y) {
        // Finished edges leave before new ones enter; an edge ending at this row together with its
        // successor would upset the pairing.
        active.erase(std::remove_if(active.begin(), active.end(), [y](const Edge* e) { return e->bottom <= y; }),
                     active.end());
        while (next < edges.size() && edges[next].top <= y) {
            Edge* e = &edges[next++];
            if (e->bottom <= y) continue;
            // Computed from the top row rather than stepped, so an edge starting above the mask
            // enters at the right place: with top -4 and slope 1.5 it is 6 columns from x0 at row
            // 0.
            e->x = e->x0 + int64_t(__int128(e->slope) * (y - e->top));
            auto pos = std::find_if(active.begin(), active.end(), [e](const Edge* a) { return a->x >= e->x; });
            active.insert(pos, e);
        }
        for (size_t i = 0; i + 1 < active.size(); i += 2) {
            Edge* l = active[i];
            Edge* r = active[i + 1];
            // Edges entering at a common vertex have equal x and may stand in either order, which
            // lo and hi make irrelevant.
            const int64_t lo = std::min(l->x, r->x), hi = std::max(l->x, r->x);
            Span(m, y, (lo + kOne - 1) >> 16, hi >> 16);
        }
        for (Edge* e : active) e->x += e->slope;
        bool swapped = true;
        // Stepping can make edges cross. The list was sorted before the step, so swapping
        // neighbours restores the order with few passes, and the pairing of the next row depends
        // on that order.
        while (swapped) {
            swapped = false;
            for (size_t i = 0; i + 1 < active.size(); ++i)
                if (active[i]->x > active[i + 1]->x) {
                    std::swap(active[i], active[i + 1]);
                    swapped = true;
                }
        }
    }
}

}  // namespace

namespace raster_detail {

// Clips to 0..w - 1 by 0..h - 1 in whatever unit the caller uses, pixels or 16.16. The code bits
// are 1 left, 2 right, 4 above and 8 below; a bit shared by both ends means the segment misses the
// window. Even when the result is false the ends may have been moved.
bool ClipSegment(int64_t* x0, int64_t* y0, int64_t* x1, int64_t* y1, int64_t w, int64_t h) {
    auto code = [w, h](int64_t x, int64_t y) {
        int c = 0;
        if (x < 0) c |= 1;
        if (x > w - 1) c |= 2;
        if (y < 0) c |= 4;
        if (y > h - 1) c |= 8;
        return c;
    };
    int c0 = code(*x0, *y0), c1 = code(*x1, *y1);
    if (c0 & c1) return false;
    if (!(c0 | c1)) return true;
    // 128-bit products keep 16.16 coordinates of any size exact.
    const int64_t dx = *x1 - *x0, dy = *y1 - *y0;
    auto moveY = [&](int64_t* x, int64_t* y, int c) {
        // dx and dy are those of the unclipped segment, so moving one end does not disturb the
        // other. From (0, -10) to (20, 10) the first end moves to x = 0 + 20 * 10 / 20 = 10 on row
        // 0.
        const int64_t target = (c & 4) ? 0 : h - 1;
        if (dy == 0) return;
        *x += int64_t(__int128(dx) * (target - *y) / dy);
        *y = target;
    };
    if (c0 & 12) moveY(x0, y0, c0);
    if (c1 & 12) moveY(x1, y1, c1);
    // Moving an end to the top or bottom row changes its x, so the columns are tested afresh; the
    // segment may turn out to pass a corner of the window outside.
    c0 = code(*x0, 0) & 3;
    c1 = code(*x1, 0) & 3;
    if (c0 & c1) return false;
    auto moveX = [&](int64_t* x, int64_t* y, int c) {
        const int64_t target = (c & 1) ? 0 : w - 1;
        if (*x1 == *x0) return;
        *y += int64_t(__int128(target - *x) * (*y1 - *y0) / (*x1 - *x0));
        *x = target;
    };
    if (c0) moveX(x0, y0, c0);
    if (c1) moveX(x1, y1, c1);
    return true;
}

// Connectivity 8 allows diagonal steps and 4 moves along one axis at a time; 0 and 1 are accepted
// for 8 and 4.
void LineBresenham(CoverageMask* m, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t connectivity) {
    if (connectivity == 0) connectivity = 8;
    if (connectivity == 1) connectivity = 4;
    if (connectivity != 8 && connectivity != 4) {
        SetError(RERR_BADARG);
        return;
    }
    int64_t ax = x0, ay = y0, bx = x1, by = y1;
    if (!ClipSegment(&ax, &ay, &bx, &by, m->width, m->height)) return;
    if (ax < 0 || ay < 0 || bx < 0 || by < 0 || ax >= m->width || bx >= m->width || ay >= m->height ||
        by >= m->height) {
        SetError(RERR_CLIPPED);
        return;
    }
    // Going left to right makes an unclipped line cover the same pixels whichever end is given
    // first.
    if (bx < ax) {
        std::swap(ax, bx);
        std::swap(ay, by);
    }
    const int64_t dx = bx - ax, dy = by - ay;
    const int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    const bool xMajor = adx >= ady;
    const int64_t major = xMajor ? adx : ady, minor = xMajor ? ady : adx;
    const int64_t sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    int64_t x = ax, y = ay;
    if (connectivity == 8) {
        // e falls by 2 * minor for each pixel, and once it is negative the next step also moves on
        // the minor axis. From (0, 0) to (4, 1) e runs 2, 0, -2, so the row changes after the
        // third pixel.
        int64_t e = major - 2 * minor;
        for (int64_t i = 0; i <= major; ++i) {
            Put(m, x, y);
            if (e < 0) {
                if (xMajor) y += sy; else x += sx;
                e += 2 * major - 2 * minor;
            } else {
                e -= 2 * minor;
            }
            if (xMajor) x += sx; else y += sy;
        }
    } else {
        int64_t e = 0;
        // Each step moves on one axis only, hence major + minor + 1 pixels. From (0, 0) to (2, 1)
        // these are (0, 0), (1, 0), (1, 1) and (2, 1).
        for (int64_t i = 0; i <= major + minor; ++i) {
            Put(m, x, y);
            // Step along the axis that keeps the error smaller.
            const int64_t eMajor = e + minor, eMinor = e - major;
            if (std::llabs(eMajor) <= std::llabs(eMinor)) {
                e = eMajor;
                if (xMajor) x += sx; else y += sy;
            } else {
                e = eMinor;
                if (xMajor) y += sy; else x += sx;
            }
        }
    }
}

void LineFixed(CoverageMask* m, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    if (!ClipInner(m, &x0, &y0, &x1, &y1)) return;
    const bool xMajor = std::llabs(y1 - y0) < std::llabs(x1 - x0);
    int64_t a0 = xMajor ? x0 : y0, b0 = xMajor ? y0 : x0, a1 = xMajor ? x1 : y1, b1 = xMajor ? y1 : x1;
    if (a1 < a0) {
        std::swap(a0, a1);
        std::swap(b0, b1);
    }
    const int64_t da = a1 - a0;
    // Change of b per pixel of a. The | 1 keeps the divisor from being 0 when both ends coincide.
    const int64_t g = (b1 - b0) * kOne / (da | 1);
    auto set = [&](int64_t a, int64_t b) {
        if (xMajor) Put(m, a, b); else Put(m, b, a);
    };
    set(Round16(a1), Round16(b1));
    // The end pixel is set on its own because the loop can stop one short of it: from 2.4 to 5.3
    // it visits 2, 3 and 4, while the end rounds to 5.
    int64_t a = Round16(a0), b = b0;
    for (int64_t i = 0; i <= (da >> 16); ++i) {
        set(a, Round16(b));
        ++a;
        b += g;
    }
}

// Walks the longer axis and spreads each step over three pixels across the line. Their weights
// come from the sub-pixel position, the slope and how near the step is to either end.
void LineAA(CoverageMask* m, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    if (!ClipInner(m, &x0, &y0, &x1, &y1)) return;
    const bool xMajor = std::llabs(y1 - y0) < std::llabs(x1 - x0);
    int64_t a0 = xMajor ? x0 : y0, b0 = xMajor ? y0 : x0, a1 = xMajor ? x1 : y1, b1 = xMajor ? y1 : x1;
    if (a1 < a0) {
        std::swap(a0, a1);
        std::swap(b0, b1);
    }
    const int64_t da = a1 - a0;
    const int64_t g = (b1 - b0) * kOne / (da | 1);
    const int64_t end = a1 + kOne;
    // Moves b back to the whole column at or before a0 and adds a half, so mm >> 16 is the nearest
    // pixel and the next five bits are the phase. For b = 5.0 at a whole column that gives pixel 5
    // and phase 16, the middle of the table.
    int64_t mm = b0 + int64_t((__int128(g) * -(a0 & 0xFFFF)) >> 16) + kHalf;
    const int64_t n = (end >> 16) - (a0 >> 16);
    int s = int((g & 0x1FFFF) >> 11);
    // Folds falling slopes onto the rising ones: 0.5 gives index 16 and -0.5 gives 15. Index 32, a
    // slope of 1.0, lies past the table and takes 256.
    if (g < 0) s ^= 63;
    const int64_t F = s < 32 ? kK[s] : 256;
    const int64_t H = F * 128;
    // The fractions of the start and the extended end in sixteenths, times 8, so 0 to 120.
    const int64_t a = ((a0 >> 12) & 15) * 8, b = ((end >> 12) & 15) * 8;
    const int64_t WS = (((120 - a) | 4) * F) >> 8;
    const int64_t WE = ((b | 4) * F) >> 8;
    const int64_t P = ((((b - a) & 120) | 4) * F) >> 8;
    const int64_t Q = (((b - a + 128) | 4) * F) >> 8;
    const int64_t WS2 = ((((120 - a) | 4) * F + H) & 0x1FFFF) >> 8;
    const int64_t WE2 = (((b | 4) * F) + H) >> 8;
    // Indexed by the distance from the first column and from the last, with 2 for anything further
    // in. With F = 256 and both ends on whole pixels the first column weighs 124, inner ones 256,
    // the one at a1 132 and the one past it 4. Since end lies a pixel beyond a1, n is at least 1
    // and the 0 entry is not reached.
    const int64_t table[3][3] = {{0, P, WS}, {P, Q, WS2}, {WE, WE2, F}};
    int64_t col = a0 >> 16;
    for (int64_t i = 0; i <= n; ++i, ++col, mm += g) {
        const int64_t rem = n - i;
        const int pos = i == 0 ? 0 : i == 1 ? 1 : 2;
        const int left = rem == 0 ? 0 : rem == 1 ? 1 : 2;
        const int64_t w = table[pos][left];
        const int f = int((mm >> 11) & 31);
        const int64_t r = mm >> 16;
        const uint32_t k0 = uint32_t((kSW[f] * w) >> 8) & 255;
        // The centre pixel has its own table; the two neighbours share one read from opposite
        // ends, so the line leans towards the side its phase is on.
        const uint32_t k1 = uint32_t((kCW[f] * w) >> 8) & 255;
        const uint32_t k2 = uint32_t((kSW[31 - f] * w) >> 8) & 255;
        if (xMajor) {
            Cover(m, col, r - 1, k0);
            Cover(m, col, r, k1);
            Cover(m, col, r + 1, k2);
        } else {
            Cover(m, r - 1, col, k0);
            Cover(m, r, col, k1);
            Cover(m, r + 1, col, k2);
        }
    }
}

}  // namespace raster_detail

// Returns a zeroed mask that the caller releases with FreeCoverageMask. Zero sizes are allowed,
// and on failure pixels and stride are left untouched.
CoverageMask* CreateCoverageMask(int32_t width, int32_t height, uint8_t** pixels, int32_t* stride) {
    g_lastError = 0;
    if (width < 0 || height < 0) {
        SetError(RERR_NEGSIZE);
        return nullptr;
    }
    // Rows are padded to a multiple of 4 bytes, so a width of 5 has a stride of 8.
    const size_t rowBytes = (size_t(width) + 3) & ~size_t(3);
    const size_t bytes = rowBytes * size_t(height);
    if (bytes > kMaxMaskBytes || rowBytes > size_t(INT32_MAX)) {
        SetError(RERR_RANGE);
        return nullptr;
    }
    auto* m = new (std::nothrow) CoverageMask;
    if (!m) {
        SetError(RERR_NORECORD);
        return nullptr;
    }
    // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes become 128. The
    // minimum of 32 gives an empty mask a real block too, and byteCount leaves this padding out.
    const size_t alloc = std::max<size_t>(32, (bytes + 31) & ~size_t(31));
    m->pixels = static_cast<uint8_t*>(std::aligned_alloc(32, alloc));
    if (!m->pixels) {
        delete m;
        SetError(RERR_NOMEM);
        return nullptr;
    }
    std::memset(m->pixels, 0, alloc);
    m->width = width;
    m->height = height;
    m->stride = int32_t(rowBytes);
    m->byteCount = int32_t(bytes);
    if (pixels) *pixels = m->pixels;
    if (stride) *stride = m->stride;
    return m;
}

void FreeCoverageMask(CoverageMask* mask) {
    g_lastError = 0;
    if (!mask) return;
    if (mask->tag != kCoverageMaskTag) {
        SetError(RERR_BADARG);
        delete mask;
        return;
    }
    // The pixels come from aligned_alloc and the record from new, so each needs its own way of
    // release.
    std::free(mask->pixels);
    delete mask;
}

// strokeWidth 0 fills the polygon by the even-odd rule; any other value from -1 to 255 strokes its
// closed outline. Null points give RERR_MISSING even when count is 0.
void RasterizePolygon(CoverageMask* mask, const RasterPoint* points, int32_t count, int32_t antiAlias,
                      int32_t strokeWidth) {
    g_lastError = 0;
    if (!ValidMask(mask)) return;
    if (!points) {
        SetError(RERR_MISSING);
        return;
    }
    if (count < 0) {
        SetError(RERR_RANGE);
        return;
    }
    std::vector<RasterPoint> copy;
    try {
        copy.assign(points, points + count);
    } catch (const std::bad_alloc&) {
        SetError(RERR_NOMEM);
        return;
    }
    const bool aa = antiAlias != 0;
    if (strokeWidth != 0) {
        if (strokeWidth < -1 || strokeWidth > 255) {
            SetError(RERR_BADARG);
            return;
        }
        if (count == 0) return;
        for (int32_t i = 0; i < count; ++i) {
            const RasterPoint a = copy[i == 0 ? count - 1 : i - 1], b = copy[i];
            // Only the far end of each side gets a disc. In the closed outline that end is the
            // start of the next side, so every corner is rounded once.
            StrokeSegment(mask, a, b, strokeWidth, aa, 2);
        }
        return;
    }
    FillPolygonEvenOdd(mask, copy.data(), count, aa);
}

void RasterizeLine(CoverageMask* mask, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t antiAlias,
                   int32_t width) {
    g_lastError = 0;
    if (!ValidMask(mask)) return;
    if (width < 0 || width > 255) {
        SetError(RERR_RANGE);
        return;
    }
    // Both ends get a disc here, since no neighbouring segment would supply one. Widths 0 and 1
    // draw the same thin line.
    StrokeSegment(mask, {x0, y0}, {x1, y1}, width, antiAlias != 0, 3);
}

// Reading the code does not clear it; it lasts until the next public function that resets it.
int32_t RasterLastError() { return g_lastError; }

}  // namespace tb::draw
