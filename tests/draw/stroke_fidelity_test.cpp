// Strokes of the built-in vector engine and the outline renderer against
// FreeType's own stroker and rasteriser on the same request.
//
// The reference writes the geometry the engine's recipe describes as a
// FreeType outline (arcs and rounded corners as cubic pieces, an open
// sub-path there and back), strokes it with FT_Stroker_ParseOutline and
// FT_Stroker_Export, and renders it with FT_Outline_Get_Bitmap in 256 grey
// levels. The engine builds the geometry, strokes it and covers it with
// its own code. Three things are held to it, case by case:
//   - the stroke's outline: the same points with the same tags, each
//     within kPointTolerance (2/64 pixel): the engine's stroker takes
//     FreeType's steps in doubles where FreeType turns 16.16 angles by
//     CORDIC, and no more sets them apart;
//   - its coverage of that outline against FreeType's rasteriser on the
//     same outline, within kTolerance (3 of 255): both cut curves at the
//     same points, but FreeType keeps positions in 1/256 pixel with
//     truncating divisions and turns an area a into floor(256 a), where
//     the engine sums exact areas and rounds 255 a;
//   - its coverage against FreeType's whole way (FreeType's outline through
//     FreeType's rasteriser), within kCurveTolerance (64): a border point
//     1/32 pixel apart can tip a curve into one cut more or fewer, which
//     moves that stretch of edge by up to an eighth of a pixel, FreeType's
//     own tolerance for curves. A stroke missing, misplaced or joined
//     otherwise differs by far more, and so does a shift of a 16th of a
//     pixel along a whole edge once the first two hold.
// Both images are placed at the engine's box: a border point a 64th of a
// pixel apart at the box's edge must not shift one image against the
// other.
//
// Where the engine does not do what FreeType's calls would do with the
// geometry alone, the reference is told so in the names below
// (kTracedBack, kClosingSideKept, the mitre limit, kQuarterPieces).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_STROKER_H
#include FT_BBOX_H

#include "draw/outline.h"
#include "draw/style.h"
#include "draw/vector/builtin_engine.h"
#include "draw/vector/path_stream.h"
#include "draw/vector/vector_engine.h"

namespace dv = tb::draw::vector;
using dv::PathOperand;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr FT_Pos kPointTolerance = 2;
constexpr int kTolerance = 3;
constexpr int kCurveTolerance = 64;

// The mitre limit of path strokes: 4096 half widths, so that only corners
// within hundredths of a degree of a full turn are bevelled (FreeType's
// usual limit of 4 bevels every corner sharper than 29 degrees).
constexpr FT_Fixed kMitreLimit = FT_Fixed(4096) << 16;

// One record of a test path.
struct Op {
    char kind;  // M L C Z A (arc) B (box)
    double v[7];
};

// Pixels to 26.6 units, truncated toward zero as the engine does.
FT_Vector V(double x, double y) { return {FT_Pos(x * 64.0), FT_Pos(y * 64.0)}; }

// ---- the reference: the geometry through FreeType's public interface

struct RefPath {
    std::vector<FT_Vector> pts;
    std::vector<char> tags;
    std::vector<short> ends;
    std::vector<bool> closed;  // per contour
    size_t first = 0;          // of the contour being written
    bool open = false;
    double cx = 0, cy = 0, sx = 0, sy = 0;
    // Arcs of the draw library's shapes are cut into pieces of at most 90
    // degrees (a whole ellipse into four), those of paths into pieces of at
    // most 180 (two): a circle of two cubics is 1.8% of its radius too
    // wide between them.
    double maxPiece = kPi;

    void Begin(double x, double y) {
        first = pts.size();
        Point(x, y, FT_CURVE_TAG_ON);
        open = true;
    }
    void Point(double x, double y, char tag) {
        pts.push_back(V(x, y));
        tags.push_back(tag);
    }
    // kTracedBack: an open sub-path is stroked as its trace, there and back
    // (the zero-width stroke of the sub-path), so that caps fall on its
    // first point only and its far end, where the trace turns, gets the
    // line join. FreeType's open stroke of the sub-path itself would cap
    // both ends.
    void End(bool isClosed) {
        if (!open) return;
        open = false;
        if (pts.size() - first < 2) {
            pts.resize(first), tags.resize(first);
            return;
        }
        closed.push_back(isClosed);
        if (!isClosed) {
            for (size_t i = pts.size() - 1; i > first; --i) {
                pts.push_back(pts[i - 1]);
                tags.push_back(tags[i - 1] == FT_CURVE_TAG_CUBIC ? FT_CURVE_TAG_CUBIC : FT_CURVE_TAG_ON);
            }
        }
        ends.push_back(short(pts.size() - 1));
    }
    void LineTo(double x, double y) { Point(x, y, FT_CURVE_TAG_ON); }
    void Cubic(double x1, double y1, double x2, double y2, double x3, double y3) {
        Point(x1, y1, FT_CURVE_TAG_CUBIC);
        Point(x2, y2, FT_CURVE_TAG_CUBIC);
        Point(x3, y3, FT_CURVE_TAG_ON);
    }
    // One piece from a to b (radians): h = 4/3 tan((b - a) / 4).
    void ArcPiece(double x0, double y0, double rx, double ry, double a, double b) {
        const double h = 4.0 / 3.0 * std::tan((b - a) / 4.0);
        Cubic(x0 + rx * std::cos(a) - h * rx * std::sin(a), y0 + ry * std::sin(a) + h * ry * std::cos(a),
              x0 + rx * std::cos(b) + h * rx * std::sin(b), y0 + ry * std::sin(b) - h * ry * std::cos(b),
              x0 + rx * std::cos(b), y0 + ry * std::sin(b));
    }
    void Sweep(double x0, double y0, double rx, double ry, double a, double b) {
        if (std::fabs(b - a) > maxPiece + 1e-12) {
            Sweep(x0, y0, rx, ry, a, (a + b) / 2);
            Sweep(x0, y0, rx, ry, (a + b) / 2, b);
        } else if (a != b) {
            ArcPiece(x0, y0, rx, ry, a, b);
        }
    }
    // An arc of a path (joined to the open sub-path by a line, else
    // beginning one), or a pie of the draw library (from the centre and
    // back to it, unless it is 0 to 360 degrees).
    void Arc(double x0, double y0, double rx, double ry, double startDeg, double endDeg, bool cw, bool pathMode) {
        double a = startDeg * kPi / 180, b = endDeg * kPi / 180;
        if (cw)
            while (b < a) b += 2 * kPi;
        else
            while (b > a) b -= 2 * kPi;
        while (std::fabs(b - a) > 4 * kPi) b += (b > a ? -2 : 2) * kPi;
        const double px = x0 + rx * std::cos(a), py = y0 + ry * std::sin(a);
        const bool whole = startDeg == 0 && endDeg == 360;
        if (pathMode) {
            if (!open) {
                Begin(px, py);
                sx = px, sy = py;
            } else {
                LineTo(px, py);
            }
        } else if (whole) {
            Begin(px, py);
        } else {
            Begin(x0, y0);
            LineTo(px, py);
        }
        Sweep(x0, y0, rx, ry, a, b);
        if (!pathMode && !whole) LineTo(x0, y0);
        cx = x0 + rx * std::cos(b), cy = y0 + ry * std::sin(b);
    }
    // Anticlockwise on the screen from the end of the top edge, corners of
    // min(w, h) / 2 x percent.
    void Box(double x1, double y1, double x2, double y2, const int corners[4]) {
        const double w = std::trunc(x2 - x1), h = std::trunc(y2 - y1);
        double r[4];
        for (int i = 0; i < 4; ++i) r[i] = std::min(w, h) / 2 * std::min(corners[i], 100) / 100;
        const double q = kPi / 2;
        Begin(x1 + r[0], y1);
        if (r[0] > 0) ArcPiece(x1 + r[0], y1 + r[0], r[0], r[0], 3 * q, 2 * q);
        LineTo(x1, y2 - r[1]);
        if (r[1] > 0) ArcPiece(x1 + r[1], y2 - r[1], r[1], r[1], 2 * q, q);
        LineTo(x2 - r[2], y2);
        if (r[2] > 0) ArcPiece(x2 - r[2], y2 - r[2], r[2], r[2], q, 0);
        LineTo(x2, y1 + r[3]);
        if (r[3] > 0) ArcPiece(x2 - r[3], y1 + r[3], r[3], r[3], 4 * q, 3 * q);
        cx = x1 + r[0], cy = y1;
    }
    // kClosingSideKept: FT_Stroker_ParseOutline strokes an open contour up
    // to its last point and leaves out the straight way back to its start.
    // A closed sub-path stays whole when the path's last sub-path strokes
    // every contour as open (caps at its start, no side missing), so the
    // start is written out again at the end of closed contours.
    void WriteOutClosingSides() {
        std::vector<FT_Vector> p;
        std::vector<char> t;
        size_t from = 0;
        for (size_t k = 0; k < ends.size(); ++k) {
            const size_t last = size_t(ends[k]);
            p.insert(p.end(), pts.begin() + long(from), pts.begin() + long(last) + 1);
            t.insert(t.end(), tags.begin() + long(from), tags.begin() + long(last) + 1);
            if (closed[k]) {
                p.push_back(pts[from]);
                t.push_back(FT_CURVE_TAG_ON);
            }
            ends[k] = short(p.size() - 1);
            from = last + 1;
        }
        pts = p, tags = t;
    }
    // A view of the contours as an FT_Outline, valid while this lives.
    FT_Outline Outline() {
        FT_Outline o{};
        o.n_points = short(pts.size());
        o.n_contours = short(ends.size());
        o.points = pts.data();
        o.tags = tags.data();
        o.contours = ends.data();
        return o;
    }
};

struct Bitmap {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    int At(int x, int y) const { return x < 0 || y < 0 || x >= w || y >= h ? 0 : px[size_t(y) * w + x]; }
};

// An outline kept in arrays, with its box.
struct Shape {
    std::vector<FT_Vector> points;
    std::vector<char> tags;
    std::vector<short> ends;
    FT_BBox box{};

    explicit Shape(const FT_Outline& o = FT_Outline{})
        : points(o.points, o.points + o.n_points), tags(o.tags, o.tags + o.n_points),
          ends(o.contours, o.contours + o.n_contours) {
        if (o.n_points > 0) FT_Outline_Get_BBox(const_cast<FT_Outline*>(&o), &box);
    }
    FT_Outline View() {
        FT_Outline o{};
        o.n_points = short(points.size());
        o.n_contours = short(ends.size());
        o.points = points.data();
        o.tags = tags.data();
        o.contours = ends.data();
        return o;
    }
};

// FreeType's rendering of an outline moved by -origin into a w x h image.
Bitmap Render(Shape shape, FT_Vector origin, int w, int h) {
    Bitmap b;
    b.w = w;
    b.h = h;
    b.px.assign(size_t(w) * h, 0);
    FT_Outline o = shape.View();
    FT_Outline_Translate(&o, -origin.x, -origin.y);
    FT_Bitmap t{};
    t.rows = unsigned(h);
    t.width = unsigned(w);
    t.pitch = -w;  // plane row r holds the outline's y from r to r + 1
    t.buffer = b.px.data();
    t.num_grays = 256;
    t.pixel_mode = FT_PIXEL_MODE_GRAY;
    EXPECT_EQ(FT_Outline_Get_Bitmap(dv::EngineFreeType(), &o, &t), 0);
    return b;
}

FT_Stroker_LineCap CapOf(int cap) {
    return cap == dv::CAPROUND    ? FT_STROKER_LINECAP_ROUND
           : cap == dv::CAPSQUARE ? FT_STROKER_LINECAP_SQUARE
                                  : FT_STROKER_LINECAP_BUTT;
}
FT_Stroker_LineJoin JoinOf(int join) {
    return join == dv::JOINROUND   ? FT_STROKER_LINEJOIN_ROUND
           : join == dv::JOINBEVEL ? FT_STROKER_LINEJOIN_BEVEL
                                   : FT_STROKER_LINEJOIN_MITER_FIXED;
}

// FreeType's stroke of an outline (FT_Stroker_ParseOutline).
Shape Stroke(FT_Outline path, bool open, FT_Fixed radius, FT_Stroker_LineCap cap, FT_Stroker_LineJoin join,
             FT_Fixed limit) {
    FT_Library lib = dv::EngineFreeType();
    Shape out;
    FT_Stroker s;
    if (FT_Stroker_New(lib, &s)) return out;
    FT_Stroker_Set(s, radius, cap, join, limit);
    FT_UInt points = 0, contours = 0;
    FT_Outline o{};
    if (!FT_Stroker_ParseOutline(s, &path, open) && !FT_Stroker_GetCounts(s, &points, &contours) && points &&
        !FT_Outline_New(lib, points, FT_Int(contours), &o)) {
        o.n_points = 0;
        o.n_contours = 0;
        FT_Stroker_Export(s, &o);
        out = Shape(o);
        FT_Outline_Done(lib, &o);
    }
    FT_Stroker_Done(s);
    return out;
}

// The reference stroke of a path.
Shape RefPathStroke(const std::vector<Op>& ops, int width, int cap, int join) {
    RefPath w;
    bool lastOpen = true;
    for (const Op& op : ops) {
        switch (op.kind) {
        case 'M':
            w.End(false);
            w.Begin(op.v[0], op.v[1]);
            w.cx = w.sx = op.v[0], w.cy = w.sy = op.v[1];
            lastOpen = true;
            break;
        case 'L':
            if (w.open)
                w.LineTo(op.v[0], op.v[1]);
            else
                w.Begin(op.v[0], op.v[1]), w.sx = w.cx, w.sy = w.cy;
            w.cx = op.v[0], w.cy = op.v[1];
            lastOpen = true;
            break;
        case 'C':
            if (!w.open) w.Begin(op.v[0], op.v[1]), w.sx = op.v[0], w.sy = op.v[1];
            w.Cubic(op.v[0], op.v[1], op.v[2], op.v[3], op.v[4], op.v[5]);
            w.cx = op.v[4], w.cy = op.v[5];
            lastOpen = true;
            break;
        case 'Z':
            if (w.open) {
                w.End(true);
                lastOpen = false;
            }
            w.cx = w.sx, w.cy = w.sy;
            break;
        case 'A':
            w.Arc(op.v[0], op.v[1], op.v[2], op.v[3], op.v[4], op.v[5], op.v[6] != 0, true);
            lastOpen = true;
            break;
        case 'B': {
            w.End(false);
            const int c[4] = {int(op.v[4]), int(op.v[4]), int(op.v[4]), int(op.v[4])};
            w.Box(op.v[0], op.v[1], op.v[0] + op.v[2], op.v[1] + op.v[3], c);
            w.End(true);
            lastOpen = false;
            break;
        }
        }
    }
    w.End(false);
    if (lastOpen) w.WriteOutClosingSides();
    return Stroke(w.Outline(), lastOpen, FT_Fixed(width * 32), CapOf(cap), JoinOf(join), kMitreLimit);
}

// ---- the engine's side

void Append(dv::PathStream& s, const std::vector<Op>& ops) {
    for (const Op& op : ops) {
        switch (op.kind) {
        case 'M':
        case 'L': {
            const PathOperand a[] = {PathOperand::Int(0), PathOperand::Double(op.v[0]), PathOperand::Double(op.v[1])};
            ASSERT_EQ(s.Append(op.kind == 'M' ? dv::PATH_MOVETO : dv::PATH_LINETO, a, 3), 0u);
            break;
        }
        case 'C': {
            PathOperand a[7] = {PathOperand::Int(0)};
            for (int i = 0; i < 6; ++i) a[i + 1] = PathOperand::Double(op.v[i]);
            ASSERT_EQ(s.Append(dv::PATH_CURVETO, a, 7), 0u);
            break;
        }
        case 'Z': ASSERT_EQ(s.Append(dv::PATH_CLOSEPATH, nullptr, 0), 0u); break;
        case 'A': {
            PathOperand a[7];
            for (int i = 0; i < 6; ++i) a[i] = PathOperand::Double(op.v[i]);
            a[6] = PathOperand::Int(int32_t(op.v[6]));
            ASSERT_EQ(s.Append(dv::PATH_ARC, a, 7), 0u);
            break;
        }
        case 'B': {
            PathOperand a[8];
            for (int i = 0; i < 4; ++i) a[i] = PathOperand::Double(op.v[i]);
            for (int i = 4; i < 8; ++i) a[i] = PathOperand::Int(int32_t(op.v[4]));
            ASSERT_EQ(s.Append(dv::PATH_BOX, a, 8), 0u);
            break;
        }
        }
    }
}

// The engine's stroke: its drawing in an image of its extents' size, the
// extents, and the outline the drawing starts at the box of.
struct OurStroke {
    Bitmap image;
    dv::PathExtentsRequest extents;
    Shape outline;
};

OurStroke OursPathStroke(const std::vector<Op>& ops, int width, int cap, int join) {
    dv::PathStream s;
    Append(s, ops);
    dv::VectorStyle style;
    style.antiAlias = 1;
    style.cap = cap;
    style.join = join;
    OurStroke o;
    dv::PathExtentsRequest& e = o.extents;
    e.stream = s.Data();
    e.size = s.Used() + 4;
    e.style = &style;
    e.filled = 0;
    e.lineWidth = width;
    dv::BuiltinVectorEngine()->GetPathExtents(&e);
    Bitmap& b = o.image;
    b.w = int(std::ceil(e.x2 - e.x1));
    b.h = int(std::ceil(e.y2 - e.y1));
    b.px.assign(size_t(b.w) * b.h, 0);
    dv::DrawPathRequest r;
    r.stream = s.Data();
    r.size = s.Used() + 4;
    r.style = &style;
    r.filled = 0;
    r.lineWidth = width;
    r.plane = b.px.data();
    r.bytesPerRow = b.w;
    r.width = b.w;
    r.height = b.h;
    EXPECT_TRUE(dv::BuiltinVectorEngine()->DrawPath(r));
    dv::OutlineArgs a;
    a.stream = s.Data();
    a.size = s.Used() + 4;
    a.style = &style;
    a.filled = 0;
    a.lineWidth = width;
    FT_Outline outline{};
    EXPECT_TRUE(dv::BuildPathOutline(a, &outline, nullptr, nullptr));
    o.outline = Shape(outline);
    dv::FreeBuiltOutline(&outline);
    return o;
}

// The largest difference of two images, and where.
struct Diff {
    int worst = 0, x = -1, y = -1;
};
Diff Compare(const Bitmap& a, const Bitmap& b) {
    Diff d;
    for (int y = 0; y < std::max(a.h, b.h); ++y)
        for (int x = 0; x < std::max(a.w, b.w); ++x) {
            const int v = std::abs(a.At(x, y) - b.At(x, y));
            if (v > d.worst) d.worst = v, d.x = x, d.y = y;
        }
    return d;
}

// The same points with the same tags, each within kPointTolerance.
testing::AssertionResult SameOutline(const Shape& ours, const Shape& ref) {
    if (ours.points.size() != ref.points.size() || ours.ends != ref.ends)
        return testing::AssertionFailure() << ours.points.size() << " points in " << ours.ends.size()
                                           << " contours, FreeType " << ref.points.size() << " in " << ref.ends.size();
    for (size_t k = 0; k < ours.points.size(); ++k) {
        const FT_Vector a = ours.points[k], b = ref.points[k];
        if (ours.tags[k] != ref.tags[k] || std::labs(a.x - b.x) > kPointTolerance ||
            std::labs(a.y - b.y) > kPointTolerance)
            return testing::AssertionFailure() << "point " << k << ": (" << a.x << ", " << a.y << ") tag "
                                               << int(ours.tags[k]) << ", FreeType (" << b.x << ", " << b.y
                                               << ") tag " << int(ref.tags[k]);
    }
    return testing::AssertionSuccess();
}

// Holds an engine drawing to FreeType: its outline, its coverage of that
// outline, and its coverage against FreeType's whole way. Both images are
// placed at the engine's `origin`.
void ExpectFreeTypes(const Bitmap& image, const Shape& ours, const Shape& ref, FT_Vector origin, bool* failed) {
    const bool same = SameOutline(ours, ref);
    EXPECT_TRUE(SameOutline(ours, ref));
    const Diff d = Compare(image, Render(ours, origin, image.w, image.h));
    EXPECT_LE(d.worst, kTolerance) << "against FreeType's rendering of the same outline, at " << d.x << ", " << d.y;
    const Diff f = Compare(image, Render(ref, origin, image.w, image.h));
    EXPECT_LE(f.worst, kCurveTolerance) << "against FreeType's stroke and rendering, at " << f.x << ", " << f.y;
    *failed = !same || d.worst > kTolerance || f.worst > kCurveTolerance;
}

struct PathCase {
    const char* name;
    std::vector<Op> ops;
};

}  // namespace

TEST(StrokeFidelity, PathStrokesMatchFreeType) {
    const PathCase cases[] = {
        {"line", {{'M', {10, 20}}, {'L', {60, 45}}}},
        {"level line", {{'M', {10, 20}}, {'L', {60, 20}}}},
        {"polyline", {{'M', {5, 5}}, {'L', {40, 10}}, {'L', {20, 40}}, {'L', {60, 50}}}},
        {"polyline turning sharply", {{'M', {5, 40}}, {'L', {60, 35}}, {'L', {5, 30}}}},
        {"closed triangle", {{'M', {0, 0}}, {'L', {40, 0}}, {'L', {0, 10}}, {'Z', {}}}},
        {"closed square", {{'M', {3.5, 3.25}}, {'L', {43, 3.25}}, {'L', {43, 43}}, {'L', {3.5, 43}}, {'Z', {}}}},
        {"open curve", {{'M', {5, 40}}, {'C', {20, -10, 50, 90, 70, 20}}}},
        {"closed curve", {{'M', {5, 40}}, {'C', {20, -10, 50, 90, 70, 20}}, {'Z', {}}}},
        {"open arc of 90", {{'A', {40, 40, 30, 20, 0, 90, 1}}}},
        {"open arc of 270 anticlockwise", {{'A', {40, 40, 30, 30, 30, 120, 0}}}},
        {"circle", {{'A', {40, 40, 30, 30, 0, 360, 1}}, {'Z', {}}}},
        {"ellipse", {{'A', {40.5, 40.25, 35, 15, 0, 360, 1}}, {'Z', {}}}},
        {"line joined to an arc", {{'M', {5, 5}}, {'L', {30, 5}}, {'A', {40, 30, 20, 20, 270, 450, 1}}}},
        {"box", {{'B', {5, 5, 50, 30, 0}}}},
        {"rounded box", {{'B', {5, 5, 50, 30, 40}}}},
        {"open line, then a box", {{'M', {5, 50}}, {'L', {60, 50}}, {'B', {5, 5, 50, 30, 0}}}},
        {"box, then an open line", {{'B', {5, 5, 50, 30, 0}}, {'M', {5, 50}}, {'L', {60, 55}}}},
        {"rounded box, then an open line", {{'B', {5, 5, 50, 30, 100}}, {'M', {5, 50}}, {'L', {60, 55}}}},
        {"open line, then a closed polyline",
         {{'M', {5, 5}}, {'L', {50, 5}}, {'M', {5, 30}}, {'L', {50, 40}}, {'L', {5, 50}}, {'Z', {}}}},
    };
    for (const PathCase& c : cases)
        for (int width = 1; width <= 20; ++width)
            for (int cap : {dv::CAPBUTT, dv::CAPROUND, dv::CAPSQUARE})
                for (int join : {dv::JOINMITER, dv::JOINROUND, dv::JOINBEVEL}) {
                    SCOPED_TRACE(testing::Message() << c.name << ", width " << width << ", cap " << cap << ", join "
                                                    << join);
                    const OurStroke ours = OursPathStroke(c.ops, width, cap, join);
                    const Shape ref = RefPathStroke(c.ops, width, cap, join);
                    ASSERT_FALSE(ref.points.empty());
                    // The extents are the stroke's box (on a 1/16 pixel grid).
                    EXPECT_NEAR(ours.extents.x1, ref.box.xMin / 64.0, 1.0 / 16);
                    EXPECT_NEAR(ours.extents.y1, ref.box.yMin / 64.0, 1.0 / 16);
                    EXPECT_NEAR(ours.extents.x2, ref.box.xMax / 64.0, 1.0 / 16);
                    EXPECT_NEAR(ours.extents.y2, ref.box.yMax / 64.0, 1.0 / 16);
                    bool failed = false;
                    ExpectFreeTypes(ours.image, ours.outline, ref, {ours.outline.box.xMin, ours.outline.box.yMin},
                                    &failed);
                    if (failed) return;
                }
}

TEST(StrokeFidelity, WhereTheEngineGoesBeyondFreeTypesOwnStroke) {
    // kTracedBack: width 4, round join, butt caps; the line's far end is
    // rounded by the join, 2 pixels beyond its end, where FreeType's open
    // stroke of the line alone ends flat.
    const std::vector<Op> line = {{'M', {10, 20}}, {'L', {30, 20}}};
    const OurStroke ours = OursPathStroke(line, 4, dv::CAPBUTT, dv::JOINROUND);
    EXPECT_EQ(ours.extents.x1, 10.0);
    EXPECT_EQ(ours.extents.x2, 32.0);
    RefPath plain;
    plain.Begin(10, 20);
    plain.LineTo(30, 20);
    plain.ends.push_back(1);
    const Shape flat = Stroke(plain.Outline(), true, 4 * 32, FT_STROKER_LINECAP_BUTT, FT_STROKER_LINEJOIN_ROUND,
                              kMitreLimit);
    EXPECT_EQ(flat.box.xMax, 30 * 64);

    // kClosingSideKept: a box followed by an open line keeps its top edge
    // (the middle of the top edge is covered; it lies 5 pixels from the
    // stroke's top-left corner, 2 below it at width 4).
    const std::vector<Op> boxThenLine = {{'B', {5, 5, 50, 30, 0}}, {'M', {5, 50}}, {'L', {60, 55}}};
    const OurStroke kept = OursPathStroke(boxThenLine, 4, dv::CAPBUTT, dv::JOINMITER);
    EXPECT_EQ(kept.image.At(int(30 - kept.extents.x1), int(5 - kept.extents.y1)), 255);
}

namespace {

struct ShapeCase {
    const char* name;
    uint32_t type;
    int32_t width, height;  // the record's box: 2r + 1 for a radius r
    int32_t start = 0, end = 360, clockwise = 1;
    int32_t corners = 0;
};

// The reference outline of a draw-library shape: the pie (or box) from the
// corner of its box grown by `grow`, stroked with round joins after the
// matrix or filled and then turned; `frame` gets the box of the full
// ellipse of an arc (else that of the outline).
Shape RefShapeOutline(const ShapeCase& c, int grow, bool filled, int thickness, const double* m, bool whole,
                      FT_BBox* frame) {
    RefPath p;
    p.maxPiece = kPi / 2;  // kQuarterPieces
    const double g = grow;
    if (c.type == tb::draw::SHAPE_BOX) {
        const int k[4] = {c.corners, c.corners, c.corners, c.corners};
        p.Box(0, 0, c.width + 2 * g, c.height + 2 * g, k);
    } else {
        const double rx = c.width / 2 + g, ry = c.height / 2 + g;
        p.Arc(rx, ry, rx, ry, whole ? 0 : c.start, whole ? 360 : c.end, whole || c.clockwise != 0, false);
    }
    p.End(true);
    FT_Outline path = p.Outline();
    if (m) {
        const auto fix = [](double v) { return FT_Fixed(std::llround(v * 65536.0)); };
        FT_Matrix mat{fix(m[0]), fix(m[2]), fix(m[1]), fix(m[3])};
        FT_Outline_Transform(&path, &mat);
    }
    const Shape out = filled ? Shape(path)
                             : Stroke(path, false, FT_Fixed(thickness * 32), FT_STROKER_LINECAP_ROUND,
                                      FT_STROKER_LINEJOIN_ROUND, 0);
    *frame = out.box;
    if (!whole && c.type == tb::draw::SHAPE_ARC && !(c.start == 0 && c.end == 360))
        RefShapeOutline(c, grow, filled, thickness, m, true, frame);
    return out;
}

// The engine's outline of a shape, and the box its image starts at (an
// arc's full ellipse's).
Shape OurShapeOutline(const ShapeCase& c, int grow, bool filled, int thickness, const double* m, FT_BBox* frame) {
    dv::ShapeOutlineRequest q;
    q.kind = c.type == tb::draw::SHAPE_BOX ? dv::ShapeKind::BOX
             : c.type == tb::draw::SHAPE_ARC ? dv::ShapeKind::ARC
                                              : dv::ShapeKind::ELLIPSE;
    q.radiusX = c.width / 2;
    q.radiusY = c.height / 2;
    q.startAngle = c.start;
    q.endAngle = c.end;
    q.clockwise = c.clockwise;
    q.boxWidth = c.width;
    q.boxHeight = c.height;
    const int32_t corners[4] = {c.corners, c.corners, c.corners, c.corners};
    q.corners = corners;
    q.grow = grow;
    q.matrix = m;
    q.filled = filled;
    q.thickness = thickness;
    FT_Outline o{};
    EXPECT_TRUE(dv::BuildShapeOutline(q, &o));
    const Shape out(o);
    dv::FreeBuiltOutline(&o);
    *frame = out.box;
    if (q.kind == dv::ShapeKind::ARC) {
        q.kind = dv::ShapeKind::ELLIPSE;
        if (dv::BuildShapeOutline(q, &o)) *frame = Shape(o).box;
        dv::FreeBuiltOutline(&o);
    }
    return out;
}

}  // namespace

TEST(StrokeFidelity, ShapeOutlinesMatchFreeType) {
    using namespace tb::draw;
    const ShapeCase cases[] = {
        {"circle of radius 5", SHAPE_CIRCLE, 11, 11},
        {"circle of radius 33", SHAPE_CIRCLE, 67, 67},
        {"ellipse", SHAPE_ELLIPSE, 61, 25},
        {"arc of 90", SHAPE_ARC, 41, 41, 0, 90, 1},
        {"arc of 105 anticlockwise", SHAPE_ARC, 51, 31, 45, 300, 0},
        {"arc of a whole turn", SHAPE_ARC, 41, 41, 0, 360, 1},
        {"box with square corners", SHAPE_BOX, 40, 25, 0, 360, 1, 0},
        {"box with rounded corners", SHAPE_BOX, 40, 25, 0, 360, 1, 30},
        {"box with round ends", SHAPE_BOX, 40, 25, 0, 360, 1, 100},
    };
    const double turn[4] = {std::cos(0.5), std::sin(0.5), -std::sin(0.5), std::cos(0.5)};
    const double squash[4] = {1.5, 0.0, 0.25, 0.7};
    const double* matrices[] = {nullptr, turn, squash};
    for (const ShapeCase& c : cases)
        for (const double* m : matrices)
            for (int thickness = 0; thickness <= 20; ++thickness)
                for (int grow : {0, 3}) {
                    const bool filled = thickness == 0;
                    if (grow && !filled) continue;  // only the filled edge outline grows
                    SCOPED_TRACE(testing::Message() << c.name << ", matrix " << (m == turn ? "turn" : m ? "squash" : "none")
                                                    << ", thickness " << thickness << ", grow " << grow);
                    OutlineRequest req;
                    req.shape.type = c.type;
                    req.shape.width = c.width;
                    req.shape.height = c.height;
                    req.shape.radiusX = c.width / 2;
                    req.shape.radiusY = c.height / 2;
                    req.shape.startAngle = c.start;
                    req.shape.endAngle = c.end;
                    req.shape.clockwise = c.clockwise;
                    std::fill(req.shape.corners, req.shape.corners + 4, c.corners);
                    if (m) req.matrix = {m[0], m[1], m[2], m[3]};
                    req.outset = grow;
                    req.filled = filled;
                    req.thickness = std::max(1, thickness);
                    FT_BBox ourFrame, refFrame;
                    const Shape ours = OurShapeOutline(c, grow, filled, req.thickness, m, &ourFrame);
                    const Shape ref = RefShapeOutline(c, grow, filled, req.thickness, m, false, &refFrame);
                    const OutlineBox b = MeasureOutline(req);
                    // The image holds the frame's box; FreeType's box is the
                    // same but for the points' tolerance.
                    ASSERT_EQ(b.width, int((ourFrame.xMax - ourFrame.xMin + 63) >> 6));
                    ASSERT_EQ(b.height, int((ourFrame.yMax - ourFrame.yMin + 63) >> 6));
                    EXPECT_NEAR(ourFrame.xMin, refFrame.xMin, kPointTolerance);
                    EXPECT_NEAR(ourFrame.yMin, refFrame.yMin, kPointTolerance);
                    EXPECT_NEAR(ourFrame.xMax, refFrame.xMax, kPointTolerance);
                    EXPECT_NEAR(ourFrame.yMax, refFrame.yMax, kPointTolerance);
                    if (!m) {
                        // The image lies at the whole pixel at or after the
                        // box's corner: -(t >> 1) for a stroke of t, -grow
                        // for a filled shape.
                        EXPECT_EQ(b.x, filled ? -grow : -(req.thickness >> 1));
                        EXPECT_EQ(b.y, filled ? -grow : -(req.thickness >> 1));
                    }
                    Bitmap image;
                    image.w = b.width, image.h = b.height;
                    image.px.assign(size_t(b.width) * b.height, 0xAB);
                    ASSERT_TRUE(RenderOutline(req, image.px.data(), b.width, b.width, b.height));
                    bool failed = false;
                    ExpectFreeTypes(image, ours, ref, {ourFrame.xMin, ourFrame.yMin}, &failed);
                    if (failed) return;
                }
}
