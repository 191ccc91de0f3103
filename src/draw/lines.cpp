/*
 * Turns a straight segment into an image just large enough to hold it. Layout works out the box
 * and where the end points lie inside it; LayoutLine hands out the box alone, while
 * RenderLineImage takes the same numbers to allocate the planes and draw, so measuring and
 * rendering agree. The clipping, transforming and clamping functions are separate steps that
 * rendering does not call, so a job is drawn as it arrives.
 */
#include "draw/lines.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "common/error_codes.h"
#include "draw/composite.h"
#include "draw/renderer.h"

namespace tb::draw {

namespace {

// Converts towards zero without casting a double that int32_t cannot hold: NaN gives 0 and values
// beyond the range saturate.
int32_t Trunc(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(v);
}

struct Geometry {
    int32_t left = 0, top = 0, width = 0, height = 0;
    int32_t ends[4] = {};
};

// Works in int64_t so that ends far apart do not overflow. shift is how far left and top moved
// out, so left + ends[0] is x1 again unless a value was clamped. For x 10 to 20 at thickness 4
// without anti-aliasing, left is 8, width 15, and the ends sit at 2 and 12.
Geometry Layout(const LineJob& j) {
    Geometry g;
    const int64_t minX = std::min(j.x1, j.x2), minY = std::min(j.y1, j.y2);
    const int64_t w0 = std::llabs(int64_t(j.x2) - j.x1), h0 = std::llabs(int64_t(j.y2) - j.y1);
    int64_t left = minX, top = minY, w = w0 + 1, h = h0 + 1, shift = 0;
    if (j.thickness > 1 && j.antiAlias) {
        w = w0 + 6;
        h = h0 + 6;
        left -= 2;
        top -= 2;
        shift += 2;
    }
    if (j.thickness > 1) {
        left -= j.thickness >> 1;
        top -= j.thickness >> 1;
        w += j.thickness;
        h += j.thickness;
        shift += j.thickness >> 1;
    }
    auto clamp32 = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    g.left = clamp32(left);
    g.top = clamp32(top);
    g.width = clamp32(w);
    g.height = clamp32(h);
    g.ends[0] = clamp32(j.x1 - minX + shift);
    g.ends[1] = clamp32(j.y1 - minY + shift);
    g.ends[2] = clamp32(j.x2 - minX + shift);
    g.ends[3] = clamp32(j.y2 - minY + shift);
    return g;
}

}  // namespace

bool ClipSegmentAxis(int32_t* a1, int32_t* b1, int32_t* a2, int32_t* b2, int32_t min, int32_t max) {
    // Taken from the unclipped ends, and 0 when a does not change. Each b below is moved before
    // its a is overwritten, because the step needs the old a. With a from 0 to 10, b from 0 to 20
    // and max 4, b2 becomes 20 + (4 - 10) * 2 = 8.
    const double slope = *a2 != *a1 ? (double(*b2) - double(*b1)) / (double(*a2) - double(*a1)) : 0.0;
    if (*a1 >= min && *a1 <= max) {
        if (*a2 > max) {
            *b2 = Trunc(*b2 + (max - double(*a2)) * slope);
            *a2 = max;
        } else if (*a2 < min) {
            *b2 = Trunc(*b2 - (double(*a2) - min) * slope);
            *a2 = min;
        }
        return true;
    }
    if (*a1 > max) {
        if (*a2 > max) return false;
        *b1 = Trunc(*b1 + (max - double(*a1)) * slope);
        *a1 = max;
        if (*a2 < min) {
            *b2 = Trunc(*b2 - (double(*a2) - min) * slope);
            *a2 = min;
        }
        return true;
    }
    if (*a2 < min) return false;
    *b1 = Trunc(*b1 - (double(*a1) - min) * slope);
    *a1 = min;
    if (*a2 > max) {
        *b2 = Trunc(*b2 + (max - double(*a2)) * slope);
        *a2 = max;
    }
    return true;
}

void TransformLine(LineJob* j, const Matrix2& m, double anchorX, double anchorY) {
    const int32_t minX = std::min(j->x1, j->x2), minY = std::min(j->y1, j->y2);
    const int32_t w = std::abs(j->x2 - j->x1) + 1, h = std::abs(j->y2 - j->y1) + 1;
    // Fixed before either end moves, so that both turn about the same point.
    const double cx = minX + Trunc(w * anchorX), cy = minY + Trunc(h * anchorY);
    auto map = [&](int32_t* x, int32_t* y) {
        const double dx = *x - cx, dy = *y - cy;
        *x = Trunc(cx + Trunc(m.m0 * dx + m.m2 * dy));
        *y = Trunc(cy + Trunc(m.m1 * dx + m.m3 * dy));
    };
    map(&j->x1, &j->y1);
    map(&j->x2, &j->y2);
    // The result can be 0 or above 64; it is not clamped here.
    j->thickness = int32_t(std::lrint(std::min(1e6, j->thickness * m.Scale())));
}

int32_t ClampThickness(int32_t t) { return std::clamp(t, 1, 64); }

void LineImage::Free() {
    gfx::FreeColorBitmap(bitmap);
    gfx::FreeMask(mask);
    gfx::FreeAlphaChannel(alpha);
    bitmap = mask = alpha = nullptr;
}

void LayoutLine(const LineJob& job, LineImage* out) {
    const Geometry g = Layout(job);
    out->left = g.left;
    out->top = g.top;
    out->width = g.width;
    out->height = g.height;
}

// Handles already in out are overwritten, not released, so planes it still holds must be freed
// first. The box is filled in even when ERR_BITMAP is returned.
ErrorCode RenderLineImage(const LineJob& job, LineImage* out) {
    *out = LineImage{};
    const Geometry g = Layout(job);
    out->left = g.left;
    out->top = g.top;
    out->width = g.width;
    out->height = g.height;
    if (g.width <= 0 || g.height <= 0 || int64_t(g.width) * g.height > kMaxImagePixels) return ERR_BITMAP;
    out->bitmap = gfx::AllocColorBitmap(g.width, g.height, 0, nullptr);
    if (!out->bitmap) return ERR_BITMAP;
    const uint32_t t = job.colour >> 24;
    // The image gets either an alpha plane or a mask, never both.
    if (t || job.antiAlias) {
        out->alpha = gfx::AllocAlphaChannel(g.width, g.height, true, nullptr, 0);
        if (!out->alpha) {
            out->Free();
            return ERR_ALLOCALPHA;
        }
    } else {
        out->mask = gfx::AllocMask(nullptr, g.width, g.height, true, nullptr, 0);
        if (!out->mask) {
            out->Free();
            return ERR_ALLOCMASK;
        }
    }
    SpanArgs s;
    s.width = g.width;
    s.height = g.height;
    s.bitmap = out->bitmap;
    s.mask = out->mask;
    s.alpha = out->alpha;
    s.colour = job.colour;
    s.transparency = t;
    // Points at the local g, so the spans must be drawn before this function returns.
    s.line = g.ends;
    s.lineWidth = job.thickness;
    s.antiAlias = job.antiAlias;
    s.targetWidth = g.width;
    s.targetHeight = g.height;
    FillPolygonSpans(s);
    return ERR_NONE;
}

}  // namespace tb::draw
