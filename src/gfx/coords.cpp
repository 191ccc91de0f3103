/*
 * Turns symbolic positions, blit rectangles and shapes into plain pixel geometry. Positions given
 * as special constants are resolved against a reference size, which comes from the installed
 * provider when the caller passes 0. The remaining functions work only on their arguments and the
 * two angle tables, which are built at startup. Intermediate arithmetic runs in 64 bits or double
 * and is narrowed at the end, so extreme coordinates saturate instead of wrapping.
 */
#include "gfx/coords.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "common/error_codes.h"

namespace tb::gfx {

namespace {

// 1024 x f(k degrees), truncated toward zero, but values that are whole
// numbers up to rounding error (cos 60, cos 120, ...) are taken exactly.
std::array<int32_t, 360> MakeTable(bool sine) {
    std::array<int32_t, 360> t{};
    for (int k = 0; k < 360; k++) {
        const double rad = k * 3.14159265358979323846 / 180.0;
        const double v = 1024.0 * (sine ? std::sin(rad) : std::cos(rad));
        const double r = std::round(v);
        // Plain truncation would turn a sine of 30 degrees computed as 511.9999999 into 511; the
        // tolerance makes it 512, while 17.87 for 1 degree still truncates to 17.
        t[k] = static_cast<int32_t>(std::fabs(v - r) < 1e-9 ? r : std::trunc(v));
    }
    return t;
}

// One per process: the display engine installs the output's reference once.
OutputReferenceProvider gProvider = nullptr;

// Truncates toward zero. The range tests come first because casting an out-of-range double or a
// NaN to int32_t is undefined behaviour.
int32_t Saturate(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// The offset of x from the special position `base` when x lies in its band.
bool InBand(int64_t x, int64_t base, int64_t* d) {
    if (x < base - kSpecialBand || x > base + kSpecialBand) return false;
    *d = x - base;
    return true;
}

// A value outside the special bands is returned untouched, without anchor or region origin.
// Otherwise the result is where the object's anchor point lands: CENTER with size 100, reference
// 640 and anchor 0.5 gives 50 + 540 / 2 = 320. An offset inside the band carries over, so CENTER +
// 5 gives 325.
int32_t Resolve(int32_t v, int32_t objectSize, int32_t reference, double anchor, bool vertical) {
    int64_t origin = 0;
    int64_t ref = reference;
    if (reference == 0) {
        OutputReference out;
        // With no provider, or one that returns false, the reference stays 0 and the object is
        // placed relative to a zero-sized area.
        if (gProvider && gProvider(&out)) {
            if (out.hasRegion) {
                ref = vertical ? out.region.height : out.region.width;
                origin = vertical ? out.region.y : out.region.x;
            } else {
                ref = vertical ? out.pictureHeight : out.pictureWidth;
            }
        }
    }
    const int64_t base = Saturate(objectSize * anchor) + origin;
    const int64_t span = ref - objectSize;
    const int32_t near = vertical ? TOP : LEFT, far = vertical ? BOTTOM : RIGHT;
    const int32_t nearOut = vertical ? TOPOUT : LEFTOUT, farOut = vertical ? BOTTOMOUT : RIGHTOUT;
    int64_t d = 0, r;
    if (InBand(v, CENTER, &d))
        r = base + span / 2 + d;
    else if (InBand(v, near, &d))
        r = base + d;
    else if (InBand(v, far, &d))
        r = base + span + d;
    else if (InBand(v, nearOut, &d))
        r = base - objectSize + d;
    else if (InBand(v, farOut, &d))
        r = base + ref + d;
    else
        return v;
    return static_cast<int32_t>(std::clamp<int64_t>(r, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

}  // namespace

// Filled during static initialisation, so initialisers in other source files must not read these
// tables.
const std::array<int32_t, 360> kCosTable = MakeTable(false);
const std::array<int32_t, 360> kSinTable = MakeTable(true);

void SetOutputReferenceProvider(OutputReferenceProvider provider) { gProvider = provider; }

int32_t ResolveX(int32_t x, int32_t objectWidth, int32_t referenceWidth, double anchor) {
    return Resolve(x, objectWidth, referenceWidth, anchor, false);
}

int32_t ResolveY(int32_t y, int32_t objectHeight, int32_t referenceHeight, double anchor) {
    return Resolve(y, objectHeight, referenceHeight, anchor, true);
}

// Leaves w or h zero or negative when nothing remains, which callers must test for. A region in
// use replaces the destination size as the limit; the two are not intersected.
void ClipBlitRect(BlitArea* area, const BlitLimits& limits) {
    const RegionRect* region = limits.region;
    const int32_t srcW = limits.srcW, srcH = limits.srcH;
    int64_t left = 0, top = 0, right = limits.dstW, bottom = limits.dstH;
    if (limits.useClip && region) {
        left = region->x;
        top = region->y;
        right = int64_t{region->x} + region->width;
        bottom = int64_t{region->y} + region->height;
    }
    int64_t x0 = area->sx, y0 = area->sy, x1 = area->dx, y1 = area->dy, ww = area->w, hh = area->h;
    // Cutting the left side moves the source by the same amount to keep pixels aligned: sx 0, dx
    // -10, w 50 becomes sx 10, dx 0, w 40. This must precede the right-hand limits, which use the
    // shifted start.
    if (x1 < left) {
        x0 += left - x1;
        ww -= left - x1;
        x1 = left;
    }
    if (y1 < top) {
        y0 += top - y1;
        hh -= top - y1;
        y1 = top;
    }
    if (x0 + ww > srcW) ww = srcW - x0;
    if (y0 + hh > srcH) hh = srcH - y0;
    if (x1 + ww > right) ww = right - x1;
    if (y1 + hh > bottom) hh = bottom - y1;
    auto narrow = [](int64_t v) {
        return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                        std::numeric_limits<int32_t>::max()));
    };
    area->sx = narrow(x0);
    area->sy = narrow(y0);
    area->dx = narrow(x1);
    area->dy = narrow(y1);
    area->w = narrow(ww);
    area->h = narrow(hh);
}

void TransformedBounds(double x, double y, double w, double h, const double m[4], int32_t* outX, int32_t* outY,
                       int32_t* outW, int32_t* outH, double anchorX, double anchorY) {
    const double ax = w * anchorX, ay = h * anchorY;
    // Corners are pixel positions, so the far one is w - 1 and the size below adds 1 back. A 10 x
    // 4 box with m = {0, 1, -1, 0} and anchor 0 spans x -3..0 and y 0..9, giving 4 x 10.
    const double cx[4] = {0, w - 1, w - 1, 0}, cy[4] = {0, 0, h - 1, h - 1};
    double minX = 100000, minY = 100000, maxX = -100000, maxY = -100000;
    for (int i = 0; i < 4; i++) {
        const double dx = cx[i] - ax, dy = cy[i] - ay;
        const double tx = dx * m[0] + dy * m[2] + ax, ty = dx * m[1] + dy * m[3] + ay;
        minX = std::min(minX, tx);
        maxX = std::max(maxX, tx);
        minY = std::min(minY, ty);
        maxY = std::max(maxY, ty);
    }
    if (outX) *outX = Saturate(std::trunc(x + minX));
    if (outY) *outY = Saturate(std::trunc(y + minY));
    if (outW) *outW = Saturate(std::trunc(maxX - minX + 1));
    if (outH) *outH = Saturate(std::trunc(maxY - minY + 1));
}

// Replaces whichever size is KEEPASPRAT; with reference 640 x 480 and width 320 the height becomes
// 240. Two explicit sizes pass unchanged, and two KEEPASPRAT values are an error.
ErrorCode ApplyAspectRatio(int32_t refW, int32_t refH, int32_t* w, int32_t* h) {
    if (*w <= 0 || *h <= 0) return ERR_BADDIMENSIONS;
    if (*w == KEEPASPRAT && *h == KEEPASPRAT) return ERR_WRONGUSAGE;
    if (*w != KEEPASPRAT && *h != KEEPASPRAT) return ERR_NONE;
    // A reference without area has no aspect ratio to keep.
    if (refW <= 0 || refH <= 0) return ERR_BADDIMENSIONS;
    const double ratio = static_cast<double>(refW) / refH;
    auto roundHalfUp = [](double v) {
        const double whole = std::floor(v);
        return Saturate(v - whole >= 0.5 ? whole + 1 : whole);
    };
    if (*w == KEEPASPRAT)
        *w = roundHalfUp(*h * ratio);
    else
        *h = roundHalfUp(*w / ratio);
    return ERR_NONE;
}

// Points exactly on the edge count as inside. An unknown edge number rejects every point, so
// ClipPolygon then returns 0.
int InsideClipEdge(Point p, int32_t value, int32_t edge) {
    switch (edge) {
    case 0: return p.x >= value;
    case 1: return p.y >= value;
    case 2: return p.x <= value;
    case 3: return p.y <= value;
    default: return 0;
    }
}

// Clips against one edge; a rectangle takes one call per edge, each fed the previous output.
// points needs room for n + 1 entries because the first is copied to the end, and out needs n + n
// / 2. The buffers must be separate, since writing can overtake reading.
int32_t ClipPolygon(int32_t n, Point* points, Point* out, int32_t value, int32_t edge) {
    if (n <= 0) return 0;
    points[n] = points[0];
    int32_t count = 0;
    const bool vertical = edge == 0 || edge == 2;
    for (int32_t i = 0; i < n; i++) {
        const Point p = points[i], q = points[i + 1];
        const int pin = InsideClipEdge(p, value, edge), qin = InsideClipEdge(q, value, edge);
        if (pin) out[count++] = p;
        if (pin == qin) continue;
        // The ends lie on opposite sides here, so the difference across the edge is never zero.
        // From (0,0) to (10,5) with x >= 4, the cut is (4,2).
        const double dx = static_cast<double>(q.x) - p.x, dy = static_cast<double>(q.y) - p.y;
        Point cut;
        if (vertical) {
            cut.x = value;
            cut.y = Saturate(p.y + std::trunc(dy / dx * (static_cast<double>(value) - p.x)));
        } else {
            cut.y = value;
            cut.x = dx == 0 ? p.x : Saturate(p.x + std::trunc((static_cast<double>(value) - p.y) / (dy / dx)));
        }
        out[count++] = cut;
    }
    return count;
}

// Points lie in a box from 0 to 2 * rx and 2 * ry, one per degree. out needs end - start + 3
// entries for an arc, 361 for the full 0 to 360.
int32_t EllipsePoints(Point* out, int32_t rx, int32_t ry, int32_t start, int32_t end) {
    int32_t count = 0;
    const int64_t w = 2 * int64_t{rx} + 1, h = 2 * int64_t{ry} + 1;
    auto at = [&](int32_t a) {
        const int32_t k = ((a % 360) + 360) % 360;
        // Scaling by w / 2048 uses a radius of rx + 0.5: for rx 10, 1024 * 21 / 2048 truncates to
        // 10, giving x 20 at 0 degrees and 0 at 180.
        return Point{static_cast<int32_t>(rx + kCosTable[k] * w / 2048), static_cast<int32_t>(ry + kSinTable[k] * h / 2048)};
    };
    for (int64_t a = start; a <= end; a++) out[count++] = at(static_cast<int32_t>(a));
    // A partial arc is closed into a pie slice through the centre and back to its start.
    if (!(start == 0 && end == 360)) {
        out[count++] = Point{rx, ry};
        out[count++] = at(start);
    }
    return count;
}

}  // namespace tb::gfx
