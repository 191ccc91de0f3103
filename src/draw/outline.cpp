#include "draw/outline.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "draw/style.h"
#include "draw/vector/builtin_engine.h"

#include FT_BBOX_H

namespace tb::draw {

namespace {

namespace dv = vector;

// A built outline kept as plain arrays, moved so that its box (an arc's:
// its full ellipse's) starts at (0, 0), with where that box lies.
struct Outline {
    bool valid = false;
    std::vector<FT_Vector> points;
    std::vector<char> tags;
    std::vector<std::remove_pointer_t<decltype(FT_Outline::contours)>> ends;
    OutlineBox box;
};

dv::ShapeOutlineRequest EngineRequest(const OutlineRequest& r, const double* matrix) {
    const ShapeDesc& s = r.shape;
    dv::ShapeOutlineRequest q;
    q.kind = s.type == SHAPE_BOX ? dv::ShapeKind::BOX : s.type == SHAPE_ARC ? dv::ShapeKind::ARC : dv::ShapeKind::ELLIPSE;
    // The record's box is (2r + 1) pixels for a radius r.
    q.radiusX = s.width / 2;
    q.radiusY = s.height / 2;
    q.startAngle = s.startAngle;
    q.endAngle = s.endAngle;
    q.clockwise = s.clockwise;
    q.boxWidth = s.width;
    q.boxHeight = s.height;
    q.corners = s.corners;
    q.grow = r.outset;
    q.matrix = matrix;
    q.filled = r.filled != 0;
    q.thickness = r.thickness;
    return q;
}

struct BuiltOutline {
    FT_Outline o{};
    ~BuiltOutline() { dv::FreeBuiltOutline(&o); }
};

Outline BuildOutline(const OutlineRequest& r) {
    Outline out;
    const Matrix2& m = r.matrix;
    const double mat[4] = {m.m0, m.m1, m.m2, m.m3};
    const double* matrix = m.Identity() ? nullptr : mat;
    const dv::ShapeOutlineRequest q = EngineRequest(r, matrix);
    BuiltOutline shape, frame;
    const bool built = dv::BuildShapeOutline(q, &shape.o) && shape.o.n_points > 0;
    // An arc lies where it lies inside the image of its full ellipse (and
    // an empty one leaves that image empty).
    FT_BBox box;
    if (q.kind == dv::ShapeKind::ARC) {
        dv::ShapeOutlineRequest whole = q;
        whole.kind = dv::ShapeKind::ELLIPSE;
        if (!dv::BuildShapeOutline(whole, &frame.o) || FT_Outline_Get_BBox(&frame.o, &box)) return out;
        if (!built) dv::FreeBuiltOutline(&shape.o);
    } else if (!built || FT_Outline_Get_BBox(&shape.o, &box)) {
        return out;
    }
    if (shape.o.points) FT_Outline_Translate(&shape.o, -box.xMin, -box.yMin);
    try {
        const size_t n = size_t(shape.o.n_points), k = size_t(shape.o.n_contours);
        out.points.assign(shape.o.points, shape.o.points + n);
        out.tags.assign(shape.o.tags, shape.o.tags + n);
        out.ends.assign(shape.o.contours, shape.o.contours + k);
    } catch (...) {
        return out;
    }
    // The engine builds a box from (0, 0) and an ellipse centred at its
    // radii, both grown by the outset: the shape's own box starts at
    // (outset, outset) there. A matrix turned that about the engine's
    // origin; the image is placed as the shape turned about its anchor.
    const ShapeDesc& s = r.shape;
    const double e = r.outset;
    double tx = -e, ty = -e;
    if (matrix) {
        // A filled curve turns about the point its box's anchor names, the
        // other outlines about that pixel's middle.
        const bool corner = r.filled && (s.type == SHAPE_CIRCLE || s.type == SHAPE_ELLIPSE || s.type == SHAPE_ARC);
        const double half = corner ? 0.0 : 0.5;
        const double ax = int32_t(s.width * r.anchorX) + half, ay = int32_t(s.height * r.anchorY) + half;
        tx = ax - (m.m0 * (ax + e) + m.m2 * (ay + e));
        ty = ay - (m.m1 * (ax + e) + m.m3 * (ay + e));
    }
    const double lim = 1e8;
    auto at = [&](FT_Pos v, double t) { return int32_t(std::ceil(std::clamp(double(v) / 64.0 + t, -lim, lim) - 1e-9)); };
    out.box.x = at(box.xMin, tx);
    out.box.y = at(box.yMin, ty);
    const int64_t w = (int64_t(box.xMax) - box.xMin + 63) >> 6, h = (int64_t(box.yMax) - box.yMin + 63) >> 6;
    out.box.width = int32_t(std::clamp<int64_t>(w, 1, INT32_MAX));
    out.box.height = int32_t(std::clamp<int64_t>(h, 1, INT32_MAX));
    out.valid = true;
    return out;
}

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
    if (!last.valid || !SameRequest(r, lastRequest)) {
        last = BuildOutline(r);
        lastRequest = r;
    }
    return last;
}

}  // namespace

OutlineBox MeasureOutline(const OutlineRequest& r) {
    const Outline& o = CachedOutline(r);
    return o.valid ? o.box : OutlineBox{};
}

bool RenderOutline(const OutlineRequest& r, uint8_t* plane, int32_t bytesPerRow, int32_t planeW, int32_t planeH) {
    if (!plane || planeW <= 0 || planeH <= 0) return true;
    const Outline& o = CachedOutline(r);
    const int32_t w = std::min(o.valid ? o.box.width : 1, planeW), h = std::min(o.valid ? o.box.height : 1, planeH);
    if (!o.valid) {
        for (int32_t y = 0; y < h; ++y) std::fill_n(plane + size_t(y) * size_t(bytesPerRow), w, uint8_t(0));
        return true;
    }
    FT_Outline view{};
    view.n_points = decltype(view.n_points)(o.points.size());
    view.n_contours = decltype(view.n_contours)(o.ends.size());
    view.points = const_cast<FT_Vector*>(o.points.data());
    view.tags = const_cast<char*>(o.tags.data());
    view.contours = const_cast<std::remove_const_t<std::remove_reference_t<decltype(o.ends[0])>>*>(o.ends.data());
    return dv::RasterizeOutline(view, false, true, plane, bytesPerRow, w, h);
}

}  // namespace tb::draw
