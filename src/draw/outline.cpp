#include "draw/outline.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "draw/style.h"

namespace tb::draw {

namespace {

constexpr double kPi = 3.14159265358979323846;

using Contour = std::vector<DPoint>;

struct Outline {
    std::vector<Contour> contours;
    bool unionOfPieces = false;  // overlapping pieces, each oriented the same way
    // Drawn nothing of, but inside the image: an arc's full ellipse.
    Contour frame;
};

int32_t SegmentsFor(double r) {
    if (r < 1.0) r = 1.0;
    const double step = std::acos(std::max(-1.0, 1.0 - 0.08 / r));
    // A multiple of four: a full ellipse is as symmetric as its shape.
    const int n = (int(std::ceil(2 * kPi / step)) + 3) & ~3;
    return std::clamp(n, 16, 4096);
}

// Points of an ellipse arc (screen angles, y down) from a0 to a1 radians.
void ArcPoints(Contour* c, double cx, double cy, double rx, double ry, double a0, double a1) {
    const int32_t full = SegmentsFor(std::max(rx, ry));
    const int n = std::max(2, int(std::ceil(std::fabs(a1 - a0) / (2 * kPi) * full)));
    // The unit vector turned step by step (exact again every 16 steps).
    const double step = (a1 - a0) / n, cs = std::cos(step), sn = std::sin(step);
    double ux = 0, uy = 0;
    c->reserve(c->size() + size_t(n) + 1);
    for (int i = 0; i <= n; ++i) {
        if ((i & 15) == 0) {
            ux = std::cos(a0 + step * i);
            uy = std::sin(a0 + step * i);
        }
        c->push_back({cx + rx * ux, cy + ry * uy});
        const double nx = ux * cs - uy * sn;
        uy = ux * sn + uy * cs;
        ux = nx;
    }
}

double SignedArea(const Contour& c) {
    double s = 0;
    for (size_t i = 0; i < c.size(); ++i) {
        const DPoint& a = c[i];
        const DPoint& b = c[(i + 1) % c.size()];
        s += a.x * b.y - b.x * a.y;
    }
    return s / 2;
}

void Orient(Contour* c, bool positive) {
    if ((SignedArea(*c) > 0) != positive) std::reverse(c->begin(), c->end());
}

Contour Ellipse(double cx, double cy, double rx, double ry) {
    Contour c;
    ArcPoints(&c, cx, cy, rx, ry, 0, 2 * kPi);
    c.pop_back();
    return c;
}

// A box [x0, x1] x [y0, y1] with corner radii (top-left, bottom-left,
// bottom-right, top-right), clockwise on the screen.
Contour RoundedRect(double x0, double y0, double x1, double y1, const double r[4]) {
    Contour c;
    auto corner = [&](double cx, double cy, double rad, double a0) {
        if (rad <= 0) {
            c.push_back({cx, cy});
            return;
        }
        ArcPoints(&c, cx, cy, rad, rad, a0, a0 + kPi / 2);
    };
    corner(r[0] > 0 ? x0 + r[0] : x0, r[0] > 0 ? y0 + r[0] : y0, r[0], kPi);          // top-left
    corner(r[3] > 0 ? x1 - r[3] : x1, r[3] > 0 ? y0 + r[3] : y0, r[3], 1.5 * kPi);    // top-right
    corner(r[2] > 0 ? x1 - r[2] : x1, r[2] > 0 ? y1 - r[2] : y1, r[2], 0);            // bottom-right
    corner(r[1] > 0 ? x0 + r[1] : x0, r[1] > 0 ? y1 - r[1] : y1, r[1], 0.5 * kPi);    // bottom-left
    return c;
}

void CornerRadii(const ShapeDesc& s, double out[4]) {
    const int32_t half = std::min(s.width, s.height) / 2;
    for (int i = 0; i < 4; ++i) {
        const int32_t p = s.corners[i];
        const double f = p <= 0 ? 0.01 : p > 100 ? 1.0 : p / 100.0;
        out[i] = double(int32_t(f * half));
    }
}

// The arc's range in screen angles (clockwise, 0 east, 90 south), as the
// vertex generator lays it out.
void ArcRange(const ShapeDesc& s, double* a0, double* a1) {
    int64_t start = s.startAngle, end = s.endAngle;
    if (s.clockwise) {
        if (end < start) end += ((start - end + 359) / 360) * 360;
    } else {
        if (start < end) start += ((end - start + 359) / 360) * 360;
    }
    int64_t lo = std::min(start, end), hi = std::max(start, end);
    if (hi - lo >= 360) lo = 0, hi = 360;
    *a0 = double(lo % 360) * kPi / 180;
    *a1 = *a0 + double(hi - lo) * kPi / 180;
}

void StrokePolyline(Outline* o, const Contour& pts, double t) {
    o->unionOfPieces = true;
    const double h = t / 2;
    for (size_t i = 0; i + 1 < pts.size(); ++i) {
        const DPoint a = pts[i], b = pts[i + 1];
        const double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
        if (len > 1e-9) {
            const double nx = -dy / len * h, ny = dx / len * h;
            Contour q{{a.x + nx, a.y + ny}, {b.x + nx, b.y + ny}, {b.x - nx, b.y - ny}, {a.x - nx, a.y - ny}};
            Orient(&q, true);
            o->contours.push_back(q);
        }
        Contour d = Ellipse(b.x, b.y, h, h);
        Orient(&d, true);
        o->contours.push_back(d);
    }
}

Outline BuildOutline(const OutlineRequest& r) {
    Outline o;
    const ShapeDesc& s = r.shape;
    const double e = r.outset;
    const double t = std::max(1, r.thickness);
    const double rx = s.width / 2, ry = s.height / 2;
    // A filled ellipse is centred at (rx, ry): a circle of radius r spans
    // 2r pixels from its box's corner, and the grown one e more on every
    // side. A stroke is centred on the middle of pixel (rx, ry), so that a
    // line of width 1 lies on whole pixels.
    const double cx = r.filled ? rx : rx + 0.5, cy = r.filled ? ry : ry + 0.5;
    switch (s.type) {
    case SHAPE_CIRCLE:
    case SHAPE_ELLIPSE:
        if (r.filled) {
            o.contours.push_back(Ellipse(cx, cy, rx + e, ry + e));
        } else {
            Contour outer = Ellipse(cx, cy, rx + e + t / 2, ry + e + t / 2);
            Orient(&outer, true);
            o.contours.push_back(outer);
            const double irx = rx + e - t / 2, iry = ry + e - t / 2;
            if (irx > 0 && iry > 0) {
                Contour inner = Ellipse(cx, cy, irx, iry);
                Orient(&inner, false);
                o.contours.push_back(inner);
            }
        }
        break;
    case SHAPE_ARC: {
        double a0, a1;
        ArcRange(s, &a0, &a1);
        const bool full = a1 - a0 >= 2 * kPi - 1e-9;
        // The arc lies where it lies inside the image of its full ellipse.
        const double reach = r.filled ? 0.0 : t / 2;
        o.frame = Ellipse(cx, cy, rx + e + reach, ry + e + reach);
        if (r.filled) {
            Contour c;
            if (full) {
                c = Ellipse(cx, cy, rx + e, ry + e);
            } else {
                ArcPoints(&c, cx, cy, rx + e, ry + e, a0, a1);
                if (e > 0) {
                    // Grown pie: the centre moves back along the bisector.
                    const double mid = (a0 + a1) / 2;
                    const double half = (a1 - a0) / 2;
                    const double back = half < kPi / 2 ? e / std::max(0.05, std::sin(half)) : e;
                    c.push_back({cx - back * std::cos(mid), cy - back * std::sin(mid)});
                } else {
                    c.push_back({cx, cy});
                }
            }
            o.contours.push_back(c);
        } else {
            Contour line;
            ArcPoints(&line, cx, cy, rx + e, ry + e, a0, a1);
            if (!full) {
                line.push_back({cx, cy});
                line.push_back(line.front());
            }
            StrokePolyline(&o, line, t);
        }
        break;
    }
    case SHAPE_BOX: {
        double rad[4];
        CornerRadii(s, rad);
        if (r.filled) {
            double g[4];
            for (int i = 0; i < 4; ++i) g[i] = rad[i] > 0 ? rad[i] + 0.5 + e : 0;
            o.contours.push_back(RoundedRect(-e, -e, s.width + e, s.height + e, g));
        } else {
            const double x0 = 0.5 - e, y0 = 0.5 - e, x1 = s.width - 0.5 + e, y1 = s.height - 0.5 + e;
            double go[4], gi[4];
            for (int i = 0; i < 4; ++i) {
                const double base = rad[i] > 0 ? rad[i] + e : 0;
                go[i] = base > 0 ? base + t / 2 : 0;
                gi[i] = std::max(0.0, base - t / 2);
            }
            Contour outer = RoundedRect(x0 - t / 2, y0 - t / 2, x1 + t / 2, y1 + t / 2, go);
            Orient(&outer, true);
            o.contours.push_back(outer);
            if (x1 - x0 > t && y1 - y0 > t) {
                Contour inner = RoundedRect(x0 + t / 2, y0 + t / 2, x1 - t / 2, y1 - t / 2, gi);
                Orient(&inner, false);
                o.contours.push_back(inner);
            }
        }
        break;
    }
    default: break;
    }
    // The transform about the anchor point.
    if (!r.matrix.Identity()) {
        // The anchor in the geometry of the shape: a filled curve turns
        // about the point its box's anchor names, the other outlines about
        // that pixel's middle.
        const bool corner = r.filled && (s.type == SHAPE_CIRCLE || s.type == SHAPE_ELLIPSE || s.type == SHAPE_ARC);
        const double half = corner ? 0.0 : 0.5;
        const double ax = int32_t(s.width * r.anchorX) + half, ay = int32_t(s.height * r.anchorY) + half;
        const Matrix2& m = r.matrix;
        auto turn = [&](Contour& c) {
            for (DPoint& p : c) {
                const double dx = p.x - ax, dy = p.y - ay;
                p = {ax + m.m0 * dx + m.m2 * dy, ay + m.m1 * dx + m.m3 * dy};
            }
        };
        for (Contour& c : o.contours) turn(c);
        turn(o.frame);
        // A mirroring matrix turns every contour round: keep the pieces of a
        // union on one orientation.
        if (o.unionOfPieces)
            for (Contour& c : o.contours) Orient(&c, true);
    }
    return o;
}

OutlineBox Bounds(const Outline& o) {
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    auto take = [&](const Contour& c) {
        for (const DPoint& p : c) {
            x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
            y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
        }
    };
    for (const Contour& c : o.contours) take(c);
    take(o.frame);
    OutlineBox b;
    if (x0 > x1) return b;
    const double lim = 1e8;
    x0 = std::clamp(x0, -lim, lim), x1 = std::clamp(x1, -lim, lim);
    y0 = std::clamp(y0, -lim, lim), y1 = std::clamp(y1, -lim, lim);
    b.x = int32_t(std::floor(x0 + 1e-9));
    b.y = int32_t(std::floor(y0 + 1e-9));
    b.width = std::max(1, int32_t(std::ceil(x1 - 1e-9)) - b.x);
    b.height = std::max(1, int32_t(std::ceil(y1 - 1e-9)) - b.y);
    return b;
}

// Signed-area accumulation of line segments: each row's running sum is the
// winding-weighted coverage of its pixels.
class Accumulator {
public:
    bool Init(int32_t w, int32_t h) {
        w_ = w;
        h_ = h;
        stride_ = size_t(w) + 2;
        try {
            a_.assign(stride_ * size_t(h), 0.0f);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    void Line(DPoint p0, DPoint p1) {
        p0.x = std::clamp(p0.x, 0.0, double(w_));
        p1.x = std::clamp(p1.x, 0.0, double(w_));
        if (std::fabs(p0.y - p1.y) <= 1e-12) return;
        double dir = 1.0;
        if (p0.y > p1.y) {
            std::swap(p0, p1);
            dir = -1.0;
        }
        const double dxdy = (p1.x - p0.x) / (p1.y - p0.y);
        double x = p0.x;
        int64_t yStart = int64_t(std::floor(p0.y));
        if (p0.y < 0) {
            x -= p0.y * dxdy;
            yStart = 0;
        }
        const int64_t yEnd = std::min<int64_t>(h_, int64_t(std::ceil(p1.y)));
        for (int64_t y = yStart; y < yEnd; ++y) {
            float* row = a_.data() + size_t(y) * stride_;
            const double dy = std::min(double(y + 1), p1.y) - std::max(double(y), p0.y);
            double xnext = x + dxdy * dy;
            xnext = std::clamp(xnext, 0.0, double(w_));
            const double d = dy * dir;
            const double xa = std::min(x, xnext), xb = std::max(x, xnext);
            const double xaf = std::floor(xa);
            const int64_t xai = int64_t(xaf);
            const double xbc = std::ceil(xb);
            const int64_t xbi = int64_t(xbc);
            if (xbi <= xai + 1) {
                const double xmf = 0.5 * (x + xnext) - xaf;
                row[xai] += float(d - d * xmf);
                row[xai + 1] += float(d * xmf);
            } else {
                const double s = 1.0 / (xb - xa);
                const double x0f = xa - xaf;
                const double a0 = 0.5 * s * (1.0 - x0f) * (1.0 - x0f);
                const double x1f = xb - xbc + 1.0;
                const double am = 0.5 * s * x1f * x1f;
                row[xai] += float(d * a0);
                if (xbi == xai + 2) {
                    row[xai + 1] += float(d * (1.0 - a0 - am));
                } else {
                    const double a1 = s * (1.5 - x0f);
                    row[xai + 1] += float(d * (a1 - a0));
                    for (int64_t xi = xai + 2; xi < xbi - 1; ++xi) row[xi] += float(d * s);
                    const double a2 = a1 + double(xbi - xai - 3) * s;
                    row[xbi - 1] += float(d * (1.0 - a2 - am));
                }
                row[xbi] += float(d * am);
            }
            x = xnext;
        }
    }

    void Emit(uint8_t* out, int32_t bytesPerRow, int32_t outW, int32_t outH) const {
        const int32_t w = std::min(w_, outW), h = std::min(h_, outH);
        for (int32_t y = 0; y < h; ++y) {
            const float* row = a_.data() + size_t(y) * stride_;
            uint8_t* o = out + size_t(y) * size_t(bytesPerRow);
            float acc = 0.0f;
            for (int32_t x = 0; x < w; ++x) {
                acc += row[x];
                float v = std::fabs(acc);
                if (v > 1.0f) v = 1.0f;
                o[x] = uint8_t(v * 255.0f + 0.5f);
            }
        }
    }

private:
    int32_t w_ = 0, h_ = 0;
    size_t stride_ = 0;
    std::vector<float> a_;
};

// The renderer measures an outline and then renders it: the last outline
// built is kept for the second call.
bool SameRequest(const OutlineRequest& a, const OutlineRequest& b) {
    const ShapeDesc &x = a.shape, &y = b.shape;
    return x.type == y.type && x.width == y.width && x.height == y.height && x.radiusX == y.radiusX &&
           x.radiusY == y.radiusY && x.startAngle == y.startAngle && x.endAngle == y.endAngle &&
           x.clockwise == y.clockwise && std::equal(x.corners, x.corners + 4, y.corners) && x.points == y.points &&
           x.pointCount == y.pointCount && a.matrix.m0 == b.matrix.m0 && a.matrix.m1 == b.matrix.m1 &&
           a.matrix.m2 == b.matrix.m2 && a.matrix.m3 == b.matrix.m3 && a.anchorX == b.anchorX &&
           a.anchorY == b.anchorY && a.outset == b.outset && a.filled == b.filled && a.thickness == b.thickness;
}

const Outline& CachedOutline(const OutlineRequest& r) {
    thread_local OutlineRequest lastRequest;
    thread_local Outline last;
    thread_local bool valid = false;
    if (!valid || r.shape.type == SHAPE_POLYGON || !SameRequest(r, lastRequest)) {
        valid = false;
        last = BuildOutline(r);
        lastRequest = r;
        valid = true;
    }
    return last;
}

}  // namespace

OutlineBox MeasureOutline(const OutlineRequest& r) { return Bounds(CachedOutline(r)); }

bool RenderOutline(const OutlineRequest& r, uint8_t* plane, int32_t bytesPerRow, int32_t planeW, int32_t planeH) {
    if (!plane || planeW <= 0 || planeH <= 0) return true;
    const Outline& o = CachedOutline(r);
    const OutlineBox b = Bounds(o);
    const int32_t w = std::min(b.width, planeW), h = std::min(b.height, planeH);
    if (o.unionOfPieces) {
        // Pieces that overlap are each accumulated alone and combined by
        // their maximum, so that no pixel is counted twice.
        for (int32_t y = 0; y < h; ++y) std::fill_n(plane + size_t(y) * size_t(bytesPerRow), w, uint8_t(0));
        for (const Contour& c : o.contours) {
            double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
            for (const DPoint& p : c) {
                x0 = std::min(x0, p.x - b.x), x1 = std::max(x1, p.x - b.x);
                y0 = std::min(y0, p.y - b.y), y1 = std::max(y1, p.y - b.y);
            }
            const int32_t px = std::max(0, int32_t(std::floor(x0))), py = std::max(0, int32_t(std::floor(y0)));
            const int32_t pw = std::min(w, int32_t(std::ceil(x1)) + 1) - px;
            const int32_t ph = std::min(h, int32_t(std::ceil(y1)) + 1) - py;
            if (pw <= 0 || ph <= 0) continue;
            Accumulator acc;
            if (!acc.Init(pw, ph)) return false;
            for (size_t i = 0; i < c.size(); ++i) {
                const DPoint a = c[i], n = c[(i + 1) % c.size()];
                acc.Line({a.x - b.x - px, a.y - b.y - py}, {n.x - b.x - px, n.y - b.y - py});
            }
            std::vector<uint8_t> tmp(size_t(pw) * size_t(ph));
            acc.Emit(tmp.data(), pw, pw, ph);
            for (int32_t y = 0; y < ph; ++y) {
                uint8_t* dst = plane + size_t(py + y) * size_t(bytesPerRow) + size_t(px);
                const uint8_t* src = tmp.data() + size_t(y) * size_t(pw);
                for (int32_t x = 0; x < pw; ++x) dst[x] = std::max(dst[x], src[x]);
            }
        }
        return true;
    }
    Accumulator acc;
    if (!acc.Init(w, h)) return false;
    for (const Contour& c : o.contours)
        for (size_t i = 0; i < c.size(); ++i) {
            const DPoint a = c[i], n = c[(i + 1) % c.size()];
            acc.Line({a.x - b.x, a.y - b.y}, {n.x - b.x, n.y - b.y});
        }
    acc.Emit(plane, bytesPerRow, w, h);
    return true;
}

}  // namespace tb::draw
