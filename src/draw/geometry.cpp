/*
 * Computes the vertex lists, bounds and offsets needed to draw shapes. ShapeOutlineVertices
 * describes a shape in floating-point coordinates relative to its own corner, with curves supplied
 * by EllipseVertices. Such a list can be widened by PolygonEdgeVertices, turned into integer
 * points by RoundTransformed, or measured and moved to its origin by PreparePolygon.
 * TransformVertexList and PointBounds do similar work on integer points and change them in place.
 * Widths and heights count pixels inclusively, so a span from 0 to 9 is 10 wide.
 */
#include "draw/geometry.h"

#include <algorithm>
#include <cmath>

#include "draw/style.h"

namespace tb::draw {

namespace {

// Starting values of the bounds searches; they give way only to coordinates below the first and
// above the second.
constexpr int32_t kEmptyMin = 100000, kEmptyMax = -100000;

// Converting NaN or an out-of-range double to an integer is undefined in C++, so NaN becomes 0 and
// large values stop at the limits.
int32_t Trunc(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(v);
}

int32_t RoundNear(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    // In the default rounding mode halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes
    // 4.
    return int32_t(std::lrint(v));
}

// Degrees between curve points, finer for larger radii: a full turn has 4 segments below radius 3
// and 72 from radius 15 on.
int32_t AngleStep(int32_t r) {
    if (r < 3) return 90;
    if (r < 10) return 30;
    if (r < 15) return 18;
    return 5;
}

}  // namespace

// This is the length a horizontal unit vector has after the transform; vertical stretching does
// not enter into it.
double Matrix2::Scale() const { return std::sqrt(m0 * m0 + m1 * m1); }

void TransformPoint(int32_t x, int32_t y, int32_t w, int32_t h, const Matrix2& m, int32_t* ox, int32_t* oy,
                    double ax, double ay) {
    if (m.Identity()) {
        *ox = x;
        *oy = y;
        return;
    }
    // The anchor is a fraction of the size and is cut to a whole pixel; the point is turned around
    // it and then moved back.
    const int32_t cx = Trunc(w * ax), cy = Trunc(h * ay);
    const double dx = double(x) - cx, dy = double(y) - cy;
    *ox = Trunc(m.m0 * dx + m.m2 * dy) + cx;
    *oy = Trunc(m.m1 * dx + m.m3 * dy) + cy;
}

// Transforms the points in place. The returned box holds the position before normalising, so a
// caller can still tell where the shifted points belong.
PointBox TransformVertexList(const Matrix2& m, const ShapeAnchor& anchor, RasterPoint* pts, int32_t count,
                             bool normalise) {
    int32_t x0 = kEmptyMin, y0 = kEmptyMin, x1 = kEmptyMax, y1 = kEmptyMax;
    const int32_t cx = Trunc(anchor.w * anchor.ax), cy = Trunc(anchor.h * anchor.ay);
    for (int32_t i = 0; i < count; ++i) {
        const double dx = double(pts[i].x) - cx, dy = double(pts[i].y) - cy;
        pts[i].x = Trunc(m.m0 * dx + m.m2 * dy) + cx;
        pts[i].y = Trunc(m.m1 * dx + m.m3 * dy) + cy;
        x0 = std::min(x0, pts[i].x);
        y0 = std::min(y0, pts[i].y);
        x1 = std::max(x1, pts[i].x);
        y1 = std::max(y1, pts[i].y);
    }
    if (normalise && count >= 1)
        for (int32_t i = 0; i < count; ++i) {
            pts[i].x -= x0;
            pts[i].y -= y0;
        }
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// Besides measuring, this moves the points so that their smallest coordinates become 0. An empty
// list gives a negative width and height.
void PointBounds(RasterPoint* pts, int32_t count, int32_t* minX, int32_t* minY, int32_t* width, int32_t* height) {
    int32_t x0 = kEmptyMin, y0 = kEmptyMin, x1 = kEmptyMax, y1 = kEmptyMax;
    for (int32_t i = 0; i < count; ++i) {
        x0 = std::min(x0, pts[i].x);
        y0 = std::min(y0, pts[i].y);
        x1 = std::max(x1, pts[i].x);
        y1 = std::max(y1, pts[i].y);
    }
    if (count >= 1)
        for (int32_t i = 0; i < count; ++i) {
            pts[i].x -= x0;
            pts[i].y -= y0;
        }
    if (minX) *minX = x0;
    if (minY) *minY = y0;
    if (width) *width = x1 - x0 + 1;
    if (height) *height = y1 - y0 + 1;
}

// Angles are whole degrees and are always walked upwards, whichever end is given first. Points are
// rounded to whole coordinates, and a partial arc can be closed through its centre.
std::vector<DPoint> EllipseVertices(double cx, double cy, int32_t rx, int32_t ry, int32_t start, int32_t end,
                                    bool closeToCentre) {
    std::vector<DPoint> out;
    const int32_t step = AngleStep(std::max(rx, ry));
    int64_t a = start, b = end;
    if (a > b) std::swap(a, b);
    // Bring the range near 0..360 in whole turns (bounded, whatever the input).
    if (a < 0) {
        // Rounds up to whole turns, so -30 becomes 330 and -360 becomes 0.
        const int64_t turns = (-a + 359) / 360;
        a += turns * 360;
        b += turns * 360;
    }
    if (b > 360) {
        // Takes off only as many turns as keep the start from going negative: 400 to 450 becomes
        // 40 to 90, while 350 to 380 stays and wraps in the loop.
        const int64_t turns = std::min((b - 1) / 360, a / 360);
        a -= turns * 360;
        b -= turns * 360;
    }
    const bool full = (b - a) >= 361 || (b - a) == 360;
    if ((b - a) >= 361) {
        a = 0;
        b = 360;
    }
    const double* cosT = CosTable();
    const double* nsinT = NegSinTable();
    // Runs up to one step past the end and limits the angle to it, so the exact end is included: 0
    // to 45 in steps of 30 visits 0, 30 and 45.
    for (int64_t k = a; k < b + step; k += step) {
        int64_t ang = std::min(k, b);
        ang %= 360;
        if (ang < 0) ang += 360;
        const double px = cx + rx * cosT[ang];
        // The negative sine makes growing angles run counter-clockwise on a screen whose y axis
        // points down.
        const double py = cy + ry * nsinT[ang];
        DPoint p{std::nearbyint(px), std::nearbyint(py)};
        if (!out.empty() && out.back().x == p.x && out.back().y == p.y) continue;
        out.push_back(p);
    }
    if (closeToCentre && !full) out.push_back({cx, cy});
    while (!out.empty() && out.size() < 2) out.push_back(out.back());
    return out;
}

// Directions count clockwise in eighths from 0 at north, and diagonals set two offsets: direction
// 1 with size 4 gives north 4 and east 4.
void ShadowOffsets(int32_t size, uint32_t d, int32_t* west, int32_t* north, int32_t* east, int32_t* south) {
    int32_t w = 0, n = 0, e = 0, s = 0;
    if (size != 0) {
        if (d >= 5 && d <= 7) w = size;
        if (d == 0 || d == 1 || d == 7) n = size;
        if (d >= 1 && d <= 3) e = size;
        if (d >= 3 && d <= 5) s = size;
    }
    if (west) *west = w;
    if (north) *north = n;
    if (east) *east = e;
    if (south) *south = s;
}

// Straight directions enlarge one dimension, diagonals both.
void GrowByShadow(uint32_t d, int32_t size, int32_t* width, int32_t* height) {
    if (d > 7) return;
    if (d != 2 && d != 6) *height += size;
    if (d != 0 && d != 4) *width += size;
}

void ClampCornerRadii(int32_t c[4]) {
    for (int i = 0; i < 4; ++i) c[i] = std::clamp(c[i], 0, 100);
}

bool AnyCorner(const int32_t c[4]) { return c[0] || c[1] || c[2] || c[3]; }

bool IsCurvedShape(const ShapeDesc& s) {
    return s.type == SHAPE_CIRCLE || s.type == SHAPE_ELLIPSE || s.type == SHAPE_ARC ||
           (s.type == SHAPE_BOX && AnyCorner(s.corners));
}

namespace {

// Repeats the first point at the end unless the list already closes.
void CloseRing(std::vector<DPoint>* pts) {
    if (pts->empty()) return;
    const DPoint f = pts->front(), l = pts->back();
    if (f.x != l.x || f.y != l.y) pts->push_back(f);
}

}  // namespace

// Lists are closed by repeating the first point, except for a polygon, whose points are copied as
// given. boundsOut is written only for an arc.
std::vector<DPoint> ShapeOutlineVertices(const ShapeDesc& s, std::vector<DPoint>* boundsOut) {
    std::vector<DPoint> out;
    const int32_t w = s.width, h = s.height;
    switch (s.type) {
    case SHAPE_BOX:
        if (!AnyCorner(s.corners)) {
            out = {{0, 0}, {double(w - 1), 0}, {double(w - 1), double(h - 1)}, {0, double(h - 1)}, {0, 0}};
            return out;
        } else {
            const int32_t half = std::min(w, h) / 2;
            // a top-left, b bottom-left, c bottom-right, d top-right, going
            // counter-clockwise on the screen.
            struct Corner {
                int idx;
                int from;
            };
            // Each corner's quarter turn starts where the previous one stopped, so the arcs join
            // into a single ring.
            const Corner order[4] = {{0, 90}, {1, 180}, {2, 270}, {3, 0}};
            for (const Corner& c : order) {
                const int32_t p = s.corners[c.idx];
                // A corner of 0 percent counts as 1 percent here: with half = 200 the radius is 2,
                // and with half below 100 it is 0, which leaves a square corner.
                const double f = p <= 0 ? 0.01 : p > 100 ? 1.0 : p / 100.0;
                const int32_t r = int32_t(f * half);
                double ccx = 0, ccy = 0;
                switch (c.idx) {
                case 0: ccx = r, ccy = r; break;
                case 1: ccx = r, ccy = h - 1 - r; break;
                case 2: ccx = w - 1 - r, ccy = h - 1 - r; break;
                default: ccx = w - 1 - r, ccy = r; break;
                }
                // Adds the corner once; EllipseVertices would return a single repeated point for a
                // zero radius.
                if (r == 0) {
                    out.push_back({ccx, ccy});
                    continue;
                }
                std::vector<DPoint> arc = EllipseVertices(ccx, ccy, r, r, c.from, c.from + 90, false);
                for (const DPoint& q : arc)
                    if (out.empty() || out.back().x != q.x || out.back().y != q.y) out.push_back(q);
            }
            CloseRing(&out);
            return out;
        }
    case SHAPE_CIRCLE:
    case SHAPE_ELLIPSE:
        out = EllipseVertices(w / 2, h / 2, w / 2, h / 2, 0, 360, true);
        CloseRing(&out);
        return out;
    case SHAPE_ARC: {
        int64_t start = s.startAngle, end = s.endAngle;
        // Adds whole turns until the sweep runs the requested way: clockwise from 350 to 10
        // becomes 350 to 370, an arc of 20 degrees.
        if (s.clockwise) {
            if (end < start) end += ((start - end + 359) / 360) * 360;
        } else {
            if (start < end) start += ((end - start + 359) / 360) * 360;
        }
        // The signs are flipped because EllipseVertices counts its angles counter-clockwise.
        out = EllipseVertices(w / 2, h / 2, w / 2, h / 2, int32_t(-start), int32_t(-end), true);
        CloseRing(&out);
        // The whole ellipse is returned as the bounds, so the arc can be placed relative to it and
        // not to its own smaller extent.
        if (boundsOut) *boundsOut = EllipseVertices(w / 2, h / 2, w / 2, h / 2, 0, 360, false);
        return out;
    }
    case SHAPE_POLYGON:
        if (s.points) out.assign(s.points, s.points + s.pointCount);
        return out;
    default: return out;
    }
}

// Moves each corner outwards by e along its mitre, so every side shifts by the same distance.
// Shapes without usable corners fall back to their bounding rectangle grown by e.
std::vector<DPoint> PolygonEdgeVertices(const std::vector<DPoint>& pts, int32_t e) {
    std::vector<DPoint> ring = pts;
    // Orientation by the shoelace sum.
    double area = 0.0;
    for (size_t i = 0; i < ring.size(); ++i) {
        const DPoint& a = ring[i];
        const DPoint& b = ring[(i + 1) % ring.size()];
        area += a.x * b.y - b.x * a.y;
    }
    const double o = area > 0 ? 1.0 : -1.0;
    while (ring.size() > 1 && ring.back().x == ring.front().x && ring.back().y == ring.front().y) ring.pop_back();
    std::vector<DPoint> clean;
    for (const DPoint& p : ring)
        if (clean.empty() || clean.back().x != p.x || clean.back().y != p.y) clean.push_back(p);
    // Drop the inner points of straight runs along one axis.
    if (clean.size() >= 3) {
        std::vector<DPoint> kept;
        const size_t n = clean.size();
        for (size_t i = 0; i < n; ++i) {
            const DPoint& a = clean[(i + n - 1) % n];
            const DPoint& p = clean[i];
            const DPoint& b = clean[(i + 1) % n];
            const bool inRun = (a.x == p.x && p.x == b.x) || (a.y == p.y && p.y == b.y);
            if (!inRun) kept.push_back(p);
        }
        // The reduced list is used only if it still has three corners to form an area.
        if (kept.size() >= 3) clean.swap(kept);
    }
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    bool first = true;
    for (const DPoint& p : pts) {
        const double x = std::nearbyint(p.x), y = std::nearbyint(p.y);
        if (first) {
            minX = maxX = x;
            minY = maxY = y;
            first = false;
        }
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    auto rect = [&]() {
        const double X = maxX - minX, Y = maxY - minY;
        return std::vector<DPoint>{{minX - e, minY - e}, {minX + e + X, minY - e}, {minX + e + X, minY + e + Y},
                                   {minX - e, minY + e + Y}, {minX - e, minY - e}};
    };
    const size_t n = clean.size();
    if (n < 3) return rect();
    std::vector<DPoint> out;
    out.reserve(n + 1);
    for (size_t i = 0; i < n; ++i) {
        const DPoint& A = clean[(i + n - 1) % n];
        const DPoint& P = clean[i];
        const DPoint& B = clean[(i + 1) % n];
        // u and v point from the two neighbours to P, so their sum points out of a convex corner.
        DPoint u{P.x - A.x, P.y - A.y}, v{P.x - B.x, P.y - B.y};
        const double lu = std::hypot(u.x, u.y), lv = std::hypot(v.x, v.y);
        if (lu > 0) u.x /= lu, u.y /= lu;
        if (lv > 0) v.x /= lv, v.y /= lv;
        const double c = u.x * v.y - u.y * v.x;
        // Nearly parallel sides would send the mitre towards infinity, so a single such corner
        // turns the whole result into the rectangle.
        if (std::fabs(c) < 0.0010000000474974513) return rect();
        const double dot = u.x * v.x + u.y * v.y;
        // The sign flips at corners that bend inwards, where u + v points into the shape.
        const double sgn = ((o > 0) == (c < 0)) ? 1.0 : -1.0;
        // Dividing by the sine of the corner angle keeps the sides e apart. At the corner (0, 0)
        // of a square with e = 2, u + v is (-1, -1) and k is 2, which gives (-2, -2).
        const double k = sgn * e / std::sqrt(std::max(1e-12, 1.0 - dot * dot));
        out.push_back({P.x + k * (u.x + v.x), P.y + k * (u.y + v.y)});
    }
    out.push_back(out.front());
    return out;
}

// Rounds only once, after the transform, and uses the centre without cutting it to whole pixels.
std::vector<RasterPoint> RoundTransformed(const std::vector<DPoint>& pts, const Matrix2& m, double cx, double cy) {
    std::vector<RasterPoint> out(pts.size());
    const bool id = m.Identity();
    for (size_t i = 0; i < pts.size(); ++i) {
        double x = pts[i].x, y = pts[i].y;
        if (!id) {
            const double dx = x - cx, dy = y - cy;
            x = cx + m.m0 * dx + m.m2 * dy;
            y = cy + m.m1 * dx + m.m3 * dy;
        }
        out[i] = {RoundNear(x), RoundNear(y)};
    }
    return out;
}

// The points are shifted by their exact minimum and keep their fractions, while size and position
// come from rounded values. For x from 0.4 to 9.6 the points run from 0 to 9.2, width is 11 and
// minX is 0. Empty input sets only the points.
void PreparePolygon(const std::vector<DPoint>& raw, PreparedPolygon* out) {
    out->points = raw;
    if (raw.empty()) return;
    double minX = raw[0].x, minY = raw[0].y;
    int32_t rx0 = RoundNear(raw[0].x), ry0 = RoundNear(raw[0].y), rx1 = rx0, ry1 = ry0;
    for (const DPoint& p : raw) {
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
        const int32_t x = RoundNear(p.x), y = RoundNear(p.y);
        rx0 = std::min(rx0, x), rx1 = std::max(rx1, x);
        ry0 = std::min(ry0, y), ry1 = std::max(ry1, y);
    }
    CloseRing(&out->points);
    for (DPoint& p : out->points) {
        p.x -= minX;
        p.y -= minY;
    }
    out->width = rx1 - rx0 + 1;
    out->height = ry1 - ry0 + 1;
    out->minX = rx0;
    out->minY = ry0;
}

}  // namespace tb::draw
