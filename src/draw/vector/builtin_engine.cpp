#include "draw/vector/builtin_engine.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <type_traits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include FT_BBOX_H

#include "draw/vector/glyph_cache.h"
#include "draw/vector/path_stream.h"
#include "draw/vector/stroker.h"

namespace tb::draw::vector {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Pixel coordinates are kept inside what FreeType's rasteriser handles, and
// become 26.6 units truncated toward zero.
constexpr double kMaxCoord = 4.0e6;

struct FreeTypeInstance {
    FT_Library lib = nullptr;
    FreeTypeInstance() {
        if (FT_Init_FreeType(&lib)) lib = nullptr;
    }
    ~FreeTypeInstance() {
        if (lib) FT_Done_FreeType(lib);
    }
};

FT_Pos To26(double v) {
    if (!std::isfinite(v)) return 0;
    v = std::clamp(v, -kMaxCoord, kMaxCoord);
    return FT_Pos(std::trunc(v * 64.0));
}

struct Contour {
    std::vector<FT_Vector> pts;
    std::vector<char> tags;
    bool closed = false;

    void Clear() {
        pts.clear();
        tags.clear();
    }
    void Point(double x, double y, char tag) {
        pts.push_back({To26(x), To26(y)});
        tags.push_back(tag);
    }
    void Line(double x, double y) { Point(x, y, FT_CURVE_TAG_ON); }
    void Cubic(double x1, double y1, double x2, double y2, double x3, double y3) {
        Point(x1, y1, FT_CURVE_TAG_CUBIC);
        Point(x2, y2, FT_CURVE_TAG_CUBIC);
        Point(x3, y3, FT_CURVE_TAG_ON);
    }
    // One cubic piece of an elliptic arc from angle a to b (radians).
    void ArcPiece(double cx, double cy, double rx, double ry, double a, double b) {
        const double h = 4.0 / 3.0 * std::tan((b - a) / 4.0);
        const double ax = cx + rx * std::cos(a), ay = cy + ry * std::sin(a);
        const double bx = cx + rx * std::cos(b), by = cy + ry * std::sin(b);
        Cubic(ax - h * rx * std::sin(a), ay + h * ry * std::cos(a), bx + h * rx * std::sin(b),
              by - h * ry * std::cos(b), bx, by);
    }
    // An arc from angle a0 through `sweep` (radians), halved until every
    // piece is at most maxPiece, each piece one cubic.
    void Sweep(double cx, double cy, double rx, double ry, double a0, double sweep, double maxPiece = kPi) {
        if (sweep == 0.0) return;
        int pieces = 1;
        while (std::fabs(sweep) / pieces > maxPiece + 1e-12 && pieces < 64) pieces *= 2;
        const double step = sweep / pieces;
        for (int i = 0; i < pieces; ++i) ArcPiece(cx, cy, rx, ry, a0 + step * i, a0 + step * (i + 1));
    }
    // A box from (x1, y1) to (x2, y2) with rounded corners (top-left,
    // bottom-left, bottom-right, top-right; 0 to 100 percent of half the
    // shorter side), anticlockwise on the screen from the end of the top
    // edge; the top edge back to the start is the contour's closing
    // segment, which starts at (*startX, y1). False when a coordinate is not
    // finite.
    bool Box(double x1, double y1, double x2, double y2, const int32_t corners[4], double* startX) {
        if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2)) return false;
        const double w = std::trunc(std::clamp(x2 - x1, -kMaxCoord, kMaxCoord));
        const double h = std::trunc(std::clamp(y2 - y1, -kMaxCoord, kMaxCoord));
        double rad[4];
        for (int i = 0; i < 4; ++i) rad[i] = std::max(0.0, std::min(w, h) / 2.0 * std::clamp(corners[i], 0, 100) / 100.0);
        const double ra = rad[0], rb = rad[1], rc = rad[2], rd = rad[3];
        const double q = kPi / 2.0;
        *startX = x1 + ra;
        Point(x1 + ra, y1, FT_CURVE_TAG_ON);
        if (ra > 0) ArcPiece(x1 + ra, y1 + ra, ra, ra, 3 * q, 2 * q);
        Line(x1, y2 - rb);
        if (rb > 0) ArcPiece(x1 + rb, y2 - rb, rb, rb, 2 * q, q);
        Line(x2 - rc, y2);
        if (rc > 0) ArcPiece(x2 - rc, y2 - rc, rc, rc, q, 0);
        Line(x2, y1 + rd);
        if (rd > 0) ArcPiece(x2 - rd, y1 + rd, rd, rd, 4 * q, 3 * q);
        return true;
    }
};

// The first angle and the sweep (radians) of an arc from start to end
// degrees: clockwise on the screen the end is raised by whole turns until
// it is not below the start, else lowered until it is not above it; a
// sweep of more than two turns loses whole turns. False when an angle is
// not finite.
bool ArcAngles(double startDeg, double endDeg, bool clockwise, double* a0, double* sweep) {
    double a = startDeg * kPi / 180.0, b = endDeg * kPi / 180.0;
    if (!std::isfinite(a) || !std::isfinite(b)) return false;
    const double turn = 2.0 * kPi;
    if (clockwise && b < a) b += turn * std::ceil((a - b) / turn);
    if (!clockwise && b > a) b -= turn * std::ceil((b - a) / turn);
    double s = b - a;
    if (std::fabs(s) > 2.0 * turn) {
        const double extra = std::ceil((std::fabs(s) - 2.0 * turn) / turn - 1e-12);
        s -= std::copysign(extra * turn, s);
    }
    *a0 = a;
    *sweep = s;
    return true;
}

// Turns the records of a stream into contours.
class ContourBuilder {
public:
    ContourBuilder(double dx, double dy) : dx_(dx), dy_(dy) {}

    bool Run(const uint8_t* stream, size_t size);
    std::vector<Contour>& Contours() { return contours_; }
    bool LastOpen() const { return lastOpen_; }
    double CurX() const { return cx_; }
    double CurY() const { return cy_; }

private:
    void Begin(double x, double y) {
        cur_.Clear();
        cur_.Line(x, y);
    }
    // Ends the sub-path being built. Whether the path's last sub-path was
    // left open decides how the whole path is stroked, so a sub-path that
    // is only a MoveTo counts too.
    void End(bool closed) {
        if (cur_.pts.size() > 1) {
            cur_.closed = closed;
            contours_.push_back(std::move(cur_));
        }
        lastOpen_ = !closed;
        cur_ = Contour{};
        open_ = false;
    }
    void Arc(const uint8_t* r);
    void Box(const uint8_t* r);
    void Text(const PathRecord& rec);

    double dx_, dy_;
    double cx_ = 0.0, cy_ = 0.0, sx_ = 0.0, sy_ = 0.0;
    bool open_ = false;
    bool lastOpen_ = false;
    Contour cur_;
    std::vector<Contour> contours_;
};

void ContourBuilder::Arc(const uint8_t* r) {
    const double cx = ReadF64(r + 4) + dx_, cy = ReadF64(r + 12) + dy_;
    const double rx = ReadF64(r + 20), ry = ReadF64(r + 28);
    double a0, sweep;
    if (!ArcAngles(ReadF64(r + 36), ReadF64(r + 44), ReadI32(r + 52) != 0, &a0, &sweep) || !std::isfinite(cx) ||
        !std::isfinite(cy) || !std::isfinite(rx) || !std::isfinite(ry))
        return;
    const double p0x = cx + rx * std::cos(a0), p0y = cy + ry * std::sin(a0);
    if (!open_) {
        Begin(p0x, p0y);
        sx_ = p0x, sy_ = p0y;
        open_ = true;
    } else {
        cur_.Line(p0x, p0y);
    }
    cur_.Sweep(cx, cy, rx, ry, a0, sweep);
    cx_ = cx + rx * std::cos(a0 + sweep);
    cy_ = cy + ry * std::sin(a0 + sweep);
}

void ContourBuilder::Box(const uint8_t* r) {
    if (open_) End(false);
    const double x1 = ReadF64(r + 4) + dx_, y1 = ReadF64(r + 12) + dy_;
    const double x2 = x1 + ReadF64(r + 20), y2 = y1 + ReadF64(r + 28);
    int32_t corners[4];
    for (int i = 0; i < 4; ++i) corners[i] = ReadI32(r + 36 + 4 * i);
    cur_.Clear();
    double startX;
    if (!cur_.Box(x1, y1, x2, y2, corners, &startX)) return;
    // The top edge runs back to the start: that is the box's last point.
    cx_ = startX;
    cy_ = y1;
    End(true);
}

void ContourBuilder::Text(const PathRecord& rec) {
    if (open_) End(false);
    FT_Face face = nullptr;
    std::memcpy(&face, rec.at + kTextHandleOffset, sizeof face);
    const int32_t px = std::clamp(ReadI32(rec.at + kTextSizeOffset), 1, 16384);
    if (!face || !rec.textLength) return;
    // Glyphs come from a private size of the face (its own size is shared
    // with the text engine), loaded once per face and size.
    GlyphSize* size = AcquireGlyphSize(face, px);
    if (!size) return;
    size_t pos = 0;
    uint32_t cp = 0;
    while (pos < rec.textLength) {
        const size_t n = DecodeUtf8(rec.text + pos, rec.textLength - pos, &cp);
        if (!n) break;
        pos += n;
        const CachedGlyph* g = LoadCachedGlyph(size, FT_Get_Char_Index(face, cp));
        if (!g) break;
        if (g->outline) {
            const FT_Pos ox = To26(cx_), oy = To26(cy_);
            const int points = int(g->points.size());
            int first = 0;
            for (const int32_t last : g->ends) {
                if (last < first || last >= points) break;
                Contour k;
                k.closed = true;
                k.pts.reserve(size_t(last - first + 1));
                k.tags.reserve(size_t(last - first + 1));
                for (int i = first; i <= last; ++i) {
                    k.pts.push_back({g->points[size_t(i)].x + ox, -g->points[size_t(i)].y + oy});
                    k.tags.push_back(g->tags[size_t(i)]);
                }
                if (k.pts.size() > 1) contours_.push_back(std::move(k));
                first = last + 1;
            }
        }
        cx_ += double(g->advance) / 64.0;
    }
    lastOpen_ = false;
}

bool ContourBuilder::Run(const uint8_t* stream, size_t size) {
    PathReader reader(stream, size);
    PathRecord rec;
    bool any = false;
    while (reader.Next(&rec)) {
        any = true;
        const uint8_t* r = rec.at;
        switch (rec.opcode) {
        case PATH_MOVETO: {
            const bool rel = ReadI32(r + 4) != 0;
            double x = ReadF64(r + 8), y = ReadF64(r + 16);
            x += rel ? cx_ : dx_;
            y += rel ? cy_ : dy_;
            if (open_) End(false);
            if (reader.PeekOpcode() != PATH_TEXT) {
                Begin(x, y);
                open_ = true;
            }
            cx_ = sx_ = x;
            cy_ = sy_ = y;
            break;
        }
        case PATH_LINETO: {
            const bool rel = ReadI32(r + 4) != 0;
            double x = ReadF64(r + 8), y = ReadF64(r + 16);
            x += rel ? cx_ : dx_;
            y += rel ? cy_ : dy_;
            if (open_) {
                cur_.Line(x, y);
            } else {
                Begin(x, y);
                sx_ = cx_, sy_ = cy_;
                open_ = true;
            }
            cx_ = x, cy_ = y;
            break;
        }
        case PATH_CURVETO: {
            const bool rel = ReadI32(r + 4) != 0;
            const double bx = rel ? cx_ : dx_, by = rel ? cy_ : dy_;
            double v[6];
            for (int i = 0; i < 6; ++i) v[i] = ReadF64(r + 8 + 8 * i) + (i % 2 ? by : bx);
            if (!open_) {
                Begin(v[0], v[1]);
                sx_ = v[0], sy_ = v[1];
                open_ = true;
            }
            cur_.Cubic(v[0], v[1], v[2], v[3], v[4], v[5]);
            cx_ = v[4], cy_ = v[5];
            break;
        }
        case PATH_CLOSEPATH:
            if (open_) End(true);
            cx_ = sx_, cy_ = sy_;
            break;
        case PATH_ARC: Arc(r); break;
        case PATH_BOX: Box(r); break;
        case PATH_TEXT: Text(rec); break;
        default: break;
        }
    }
    if (open_) End(false);
    return any;
}

// The area outline: every contour, an open one closed by a straight line
// back to its start, as fills of vector paths are everywhere.
bool MakeAreaOutline(FT_Library lib, const std::vector<Contour>& contours, bool evenOdd, FT_Outline* out) {
    size_t points = 0, count = 0;
    for (const Contour& c : contours) {
        points += c.pts.size();
        ++count;
    }
    if (!count || points > FT_OUTLINE_POINTS_MAX || count > FT_OUTLINE_CONTOURS_MAX) return false;
    if (FT_Outline_New(lib, FT_UInt(points), FT_Int(count), out)) return false;
    size_t p = 0, k = 0;
    for (const Contour& c : contours) {
        for (size_t i = 0; i < c.pts.size(); ++i, ++p) {
            out->points[p] = c.pts[i];
            out->tags[p] = c.tags[i];
        }
        out->contours[k++] = static_cast<std::remove_pointer_t<decltype(out->contours)>>(p - 1);
    }
    if (evenOdd) out->flags |= FT_OUTLINE_EVEN_ODD_FILL;
    return true;
}

// The trace of an open contour (an on-point start, lines and cubic
// triples): forth to its end and back again, each curve reversed. It is
// what a zero-width stroke of the sub-path leaves.
Contour TraceOf(const Contour& c) {
    Contour t;
    t.pts = c.pts;
    t.tags = c.tags;
    std::vector<size_t> starts;  // index of each segment's first point
    for (size_t i = 1; i < c.pts.size();) {
        starts.push_back(i);
        i += (c.tags[i] == FT_CURVE_TAG_CUBIC && i + 2 < c.pts.size()) ? 3 : 1;
    }
    for (size_t k = starts.size(); k-- > 0;) {
        const size_t i = starts[k];
        if (c.tags[i] == FT_CURVE_TAG_CUBIC && i + 2 < c.pts.size()) {
            t.pts.push_back(c.pts[i + 1]);
            t.tags.push_back(FT_CURVE_TAG_CUBIC);
            t.pts.push_back(c.pts[i]);
            t.tags.push_back(FT_CURVE_TAG_CUBIC);
        }
        t.pts.push_back(c.pts[i - 1]);
        t.tags.push_back(FT_CURVE_TAG_ON);
    }
    return t;
}

// Feeds one sub-path into the stroker; `open` decides caps (at its first
// and last point) or a join where it ends.
//
// An open sub-path goes in as its trace, so that it starts and ends at its
// first point and turns round at its far end with the line join. A closed
// one goes in as FreeType's stroker takes an outline's contour (glyph
// contours among them, with conic points); stroked open, it keeps its
// closing side: the stroke runs on to the start before its caps.
bool FeedContour(Stroker& stroker, const Contour& c, bool open) {
    if (!c.closed) {
        const Contour t = TraceOf(c);
        stroker.BeginSubPath(t.pts[0], open);
        for (size_t i = 1; i < t.pts.size();) {
            if (t.tags[i] == FT_CURVE_TAG_CUBIC && i + 2 < t.pts.size()) {
                stroker.CubicTo(t.pts[i], t.pts[i + 1], t.pts[i + 2]);
                i += 3;
            } else {
                stroker.LineTo(t.pts[i++]);
            }
        }
        stroker.EndSubPath();
        return true;
    }
    if (c.pts.size() > FT_OUTLINE_POINTS_MAX) return false;
    const int n = int(c.pts.size());
    if (open && FT_CURVE_TAG(c.tags[0]) == FT_CURVE_TAG_ON && FT_CURVE_TAG(c.tags[size_t(n) - 1]) == FT_CURVE_TAG_ON) {
        Contour whole = c;
        whole.pts.push_back(c.pts[0]);
        whole.tags.push_back(FT_CURVE_TAG_ON);
        return stroker.StrokeContour(whole.pts.data(), whole.tags.data(), n + 1, true);
    }
    return stroker.StrokeContour(c.pts.data(), c.tags.data(), n, open);
}

// The engine's stroker, kept from one stroke to the next.
Stroker& EngineStroker() {
    static Stroker stroker;
    return stroker;
}

// Exports what the stroker holds into a new outline.
bool ExportStroke(FT_Library lib, const Stroker& stroker, FT_Outline* out) {
    size_t points, count;
    stroker.Counts(&points, &count);
    if (!points || points > FT_OUTLINE_POINTS_MAX || count > FT_OUTLINE_CONTOURS_MAX) return false;
    if (FT_Outline_New(lib, FT_UInt(points), FT_Int(count), out)) return false;
    out->n_points = 0;
    out->n_contours = 0;
    stroker.Export(out);
    return true;
}

// ---- sub-paths flattened to polygons

struct FPoint {
    double x, y;  // 26.6 units
};

// Curves are cut into lines as FreeType's grey rasteriser cuts them, in
// its units of 1/256 pixel and with its rounding, so that coverage here is
// that of FreeType's renderer: a cubic is halved until each piece's control
// points lie within a sixth of a pixel of its chord's trisection points
// (so within an eighth of a pixel of the curve), a conic into the power of
// two of equal pieces that brings its deviation to a quarter pixel at most.
// Points come and go in 26.6 units (whole numbers).
struct IPoint {
    int64_t x, y;
};
inline int64_t Up(double v) { return int64_t(v) * 4; }

void FlatCubic(std::vector<FPoint>* v, FPoint p0, FPoint c1, FPoint c2, FPoint p3) {
    constexpr int64_t kHalfPixel = 128;
    constexpr int kMaxDepth = 32;
    // Pieces still to draw, the one nearest the start last: each holds its
    // end, second control, first control and start.
    IPoint stack[kMaxDepth * 3 + 4];
    IPoint* arc = stack;
    arc[0] = {Up(p3.x), Up(p3.y)}, arc[1] = {Up(c2.x), Up(c2.y)};
    arc[2] = {Up(c1.x), Up(c1.y)}, arc[3] = {Up(p0.x), Up(p0.y)};
    for (;;) {
        const bool flat = arc >= stack + kMaxDepth * 3 ||
                          (std::llabs(2 * arc[0].x - 3 * arc[1].x + arc[3].x) <= kHalfPixel &&
                           std::llabs(2 * arc[0].y - 3 * arc[1].y + arc[3].y) <= kHalfPixel &&
                           std::llabs(arc[0].x - 3 * arc[2].x + 2 * arc[3].x) <= kHalfPixel &&
                           std::llabs(arc[0].y - 3 * arc[2].y + 2 * arc[3].y) <= kHalfPixel);
        if (flat) {
            v->push_back({double(arc[0].x) / 4.0, double(arc[0].y) / 4.0});
            if (arc == stack) return;
            arc -= 3;
            continue;
        }
        // Halve: arc[3..6] becomes the half at the start, arc[0..3] the
        // half at the end.
        auto split = [](int64_t* b0, int64_t* b1, int64_t* b2, int64_t* b3, int64_t* b4, int64_t* b5,
                        int64_t* b6) {
            *b6 = *b3;
            int64_t a = *b0 + *b1, b = *b1 + *b2, c = *b2 + *b3;
            *b5 = c >> 1;
            c += b;
            *b4 = c >> 2;
            *b1 = a >> 1;
            a += b;
            *b2 = a >> 2;
            *b3 = (a + c) >> 3;
        };
        split(&arc[0].x, &arc[1].x, &arc[2].x, &arc[3].x, &arc[4].x, &arc[5].x, &arc[6].x);
        split(&arc[0].y, &arc[1].y, &arc[2].y, &arc[3].y, &arc[4].y, &arc[5].y, &arc[6].y);
        arc += 3;
    }
}

void FlatConicPts(std::vector<FPoint>* v, FPoint p0, FPoint q, FPoint p2) {
    const int64_t ax = Up(p0.x) + Up(p2.x) - 2 * Up(q.x), ay = Up(p0.y) + Up(p2.y) - 2 * Up(q.y);
    int64_t d = std::max(std::llabs(ax), std::llabs(ay));
    if (d <= 64) {
        v->push_back(p2);
        return;
    }
    // Each halving divides the deviation by four.
    int shift = 0;
    do {
        d >>= 2;
        ++shift;
    } while (d > 64);
    const int n = 1 << shift;
    for (int i = 1; i <= n; ++i) {
        const double t = double(i) / n, u = 1.0 - t;
        v->push_back({u * u * p0.x + 2 * u * t * q.x + t * t * p2.x, u * u * p0.y + 2 * u * t * q.y + t * t * p2.y});
    }
}

FPoint F(const FT_Vector* p) { return {double(p->x), double(p->y)}; }

int FlatMove(const FT_Vector* to, void* u) {
    static_cast<std::vector<FPoint>*>(u)->push_back(F(to));
    return 0;
}
int FlatLine(const FT_Vector* to, void* u) {
    static_cast<std::vector<FPoint>*>(u)->push_back(F(to));
    return 0;
}
int FlatConic(const FT_Vector* c, const FT_Vector* to, void* u) {
    auto* v = static_cast<std::vector<FPoint>*>(u);
    FlatConicPts(v, v->back(), F(c), F(to));
    return 0;
}
int FlatCubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* u) {
    auto* v = static_cast<std::vector<FPoint>*>(u);
    FlatCubic(v, v->back(), F(c1), F(c2), F(to));
    return 0;
}

bool Flatten(const Contour& c, std::vector<FPoint>* out) {
    if (!c.closed) {
        out->push_back(F(&c.pts[0]));
        for (size_t i = 1; i < c.pts.size();) {
            if (c.tags[i] == FT_CURVE_TAG_CUBIC && i + 2 < c.pts.size()) {
                FlatCubic(out, out->back(), F(&c.pts[i]), F(&c.pts[i + 1]), F(&c.pts[i + 2]));
                i += 3;
            } else {
                out->push_back(F(&c.pts[i++]));
            }
        }
        return true;
    }
    if (c.pts.size() > FT_OUTLINE_POINTS_MAX) return false;
    FT_Outline one{};
    std::remove_pointer_t<decltype(FT_Outline::contours)> last = decltype(last)(c.pts.size() - 1);
    one.n_points = decltype(one.n_points)(c.pts.size());
    one.n_contours = 1;
    one.points = const_cast<FT_Vector*>(c.pts.data());
    one.tags = const_cast<char*>(c.tags.data());
    one.contours = &last;
    static const FT_Outline_Funcs funcs = {FlatMove, FlatLine, FlatConic, FlatCubicTo, 0, 0};
    return FT_Outline_Decompose(&one, &funcs, out) == 0;
}

// The stroke of a path: every sub-path stroked with the join and cap, all
// of them open or all closed as the path's last sub-path was left. The
// built-in engine draws solid lines: dash patterns are for plug-in engines.
bool MakeStrokeOutline(FT_Library lib, const std::vector<Contour>& contours, const VectorStyle& style,
                       int32_t lineWidth, bool open, FT_Outline* out) {
    Stroker& stroker = EngineStroker();
    const Stroker::Cap cap = style.cap == CAPROUND    ? Stroker::CAP_ROUND
                             : style.cap == CAPSQUARE ? Stroker::CAP_SQUARE
                                                      : Stroker::CAP_BUTT;
    const Stroker::Join join = style.join == JOINROUND   ? Stroker::JOIN_ROUND
                               : style.join == JOINBEVEL ? Stroker::JOIN_BEVEL
                                                         : Stroker::JOIN_MITER;
    const int64_t radius = std::clamp<int64_t>(int64_t(lineWidth) * 32, 0, int64_t(1) << 24);
    // Mitres up to 4096 times the half width: only corners within a few
    // hundredths of a degree of a full turn are bevelled.
    stroker.Set(double(radius), cap, join, 4096.0);
    bool any = false;
    for (const Contour& c : contours) {
        if (c.pts.size() < 2) continue;
        // A sub-path within a sixteenth of a pixel has no direction to
        // stroke.
        FT_Pos x0 = c.pts[0].x, x1 = x0, y0 = c.pts[0].y, y1 = y0;
        for (const FT_Vector& v : c.pts) x0 = std::min(x0, v.x), x1 = std::max(x1, v.x), y0 = std::min(y0, v.y), y1 = std::max(y1, v.y);
        if (x1 - x0 < 4 && y1 - y0 < 4) continue;
        if (!FeedContour(stroker, c, open)) return false;
        any = true;
    }
    return any && ExportStroke(lib, stroker, out);
}

// ---- coverage: the outline's polygon as edges in pixels

struct Edge {
    double x0, y0, x1, y1;  // pixels
};

// Work space kept from one drawing to the next, so that drawings neither
// allocate nor clear their buffers afresh. acc and touched are all zero
// between drawings.
struct Scratch {
    std::vector<Edge> edges;
    std::vector<FPoint> pts;
    std::vector<float> acc;
    std::vector<uint64_t> touched;
    std::vector<uint32_t> byBand, bandEnd;
    std::vector<const Edge*> active;

    // Gives back what one very large drawing took.
    void Trim() {
        constexpr size_t kKeep = size_t(1) << 18;
        auto trim = [](auto& v) {
            if (v.capacity() * sizeof(v[0]) > kKeep) std::remove_reference_t<decltype(v)>().swap(v);
        };
        trim(edges), trim(pts), trim(acc), trim(touched), trim(byBand), trim(bandEnd), trim(active);
    }
};

Scratch& Work() {
    static Scratch scratch;
    return scratch;
}

struct EdgeCollector {
    std::vector<FPoint>& poly;
    std::vector<Edge>* edges;
    void Flush() {
        for (size_t i = 1; i < poly.size(); ++i)
            edges->push_back({poly[i - 1].x / 64.0, poly[i - 1].y / 64.0, poly[i].x / 64.0, poly[i].y / 64.0});
        if (poly.size() > 2)  // close the contour
            edges->push_back({poly.back().x / 64.0, poly.back().y / 64.0, poly[0].x / 64.0, poly[0].y / 64.0});
        poly.clear();
    }
};

int EdgeMove(const FT_Vector* to, void* u) {
    auto* c = static_cast<EdgeCollector*>(u);
    c->Flush();
    c->poly.push_back(F(to));
    return 0;
}
int EdgeLine(const FT_Vector* to, void* u) { return FlatLine(to, &static_cast<EdgeCollector*>(u)->poly); }
int EdgeConic(const FT_Vector* c, const FT_Vector* to, void* u) {
    return FlatConic(c, to, &static_cast<EdgeCollector*>(u)->poly);
}
int EdgeCubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* u) {
    return FlatCubicTo(c1, c2, to, &static_cast<EdgeCollector*>(u)->poly);
}

bool OutlineEdges(const FT_Outline& o, std::vector<Edge>* edges) {
    std::vector<FPoint>& poly = Work().pts;
    poly.clear();
    EdgeCollector c{poly, edges};
    static const FT_Outline_Funcs funcs = {EdgeMove, EdgeLine, EdgeConic, EdgeCubic, 0, 0};
    if (FT_Outline_Decompose(const_cast<FT_Outline*>(&o), &funcs, &c)) return false;
    c.Flush();
    return true;
}

// ---- the band accumulator: per pixel cell the signed area and cover that
// the edges add, summed along each row afterwards (exact area coverage, any
// number of crossings in a row). Every row also keeps one bit per cell an
// edge touched: between touched cells the row's sum does not change, so
// such runs are written as one value, and only touched cells are cleared.

struct Band {
    float* acc;          // rows x stride cells; all zero between bands
    uint64_t* touched;   // rows x words bits
    int stride, words;
    int top, rows, width;

    float* Row(int y) const { return acc + size_t(y - top) * size_t(stride); }
    // Marks cells lo..hi (inclusive) of row y.
    void Mark(int y, int lo, int hi) const {
        uint64_t* b = touched + size_t(y - top) * size_t(words);
        const int wlo = lo >> 6, whi = hi >> 6;
        const uint64_t first = ~uint64_t(0) << (lo & 63);
        const uint64_t last = ~uint64_t(0) >> (63 - (hi & 63));
        if (wlo == whi) {
            b[wlo] |= first & last;
            return;
        }
        b[wlo] |= first;
        for (int w = wlo + 1; w < whi; ++w) b[w] = ~uint64_t(0);
        b[whi] |= last;
    }
};

// floor and ceil of a value from 0 to INT_MAX.
inline int FloorOf(double v) { return int(v); }
inline int CeilOf(double v) {
    const int t = int(v);
    return t + (double(t) < v);
}

// Accumulates one line (y0 < y1 after ordering) into the band's rows, x
// inside [0, width].
void AccumulateLine(const Band& band, double x0, double y0, double x1, double y1) {
    const int width = band.width;
    double dir = 1.0;
    if (y0 > y1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
        dir = -1.0;
    }
    const double bandTop = band.top, bandBottom = double(band.top) + band.rows;
    if (y1 <= bandTop || y0 >= bandBottom || y0 == y1) return;
    const double dxdy = (x1 - x0) / (y1 - y0);
    double x = x0;
    if (y0 < bandTop) {
        x += (bandTop - y0) * dxdy;
        y0 = bandTop;
    }
    if (y1 > bandBottom) y1 = bandBottom;
    // Everything from here on is at least 0, where floor is truncation.
    const int yStart = FloorOf(y0), yEnd = CeilOf(y1);
    for (int y = yStart; y < yEnd; ++y) {
        float* row = band.Row(y);
        const double dy = std::min(double(y + 1), y1) - std::max(double(y), y0);
        // Rounding must not carry x outside the plane's columns.
        const double xnext = std::clamp(x + dxdy * dy, 0.0, double(width));
        x = std::clamp(x, 0.0, double(width));
        const double d = dy * dir;
        const double xa = std::min(x, xnext), xb = std::max(x, xnext);
        const int ia = FloorOf(xa);
        const double xaFloor = double(ia);
        const int ib = CeilOf(xb);
        if (ib <= ia + 1) {
            const double xmf = 0.5 * (x + xnext) - xaFloor;
            row[ia] += float(d - d * xmf);
            row[ia + 1] += float(d * xmf);
            band.Mark(y, ia, ia + 1);
        } else {
            const double sInv = 1.0 / (xb - xa);
            const double xaf = xa - xaFloor;
            const double a0 = 0.5 * sInv * (1.0 - xaf) * (1.0 - xaf);
            const double xbf = xb - ib + 1.0;
            const double am = 0.5 * sInv * xbf * xbf;
            row[ia] += float(d * a0);
            if (ib == ia + 2) {
                row[ia + 1] += float(d * (1.0 - a0 - am));
            } else {
                const double a1 = sInv * (1.5 - xaf);
                row[ia + 1] += float(d * (a1 - a0));
                for (int xi = ia + 2; xi < ib - 1; ++xi) row[xi] += float(d * sInv);
                const double a2 = a1 + (ib - ia - 3) * sInv;
                row[ib - 1] += float(d * (1.0 - a2 - am));
            }
            row[ib] += float(d * am);
            band.Mark(y, ia, ib);
        }
        x = xnext;
    }
}

// Adds an edge, cut where it crosses x = 0 and x = width; the parts
// outside become vertical lines on those borders (the area right of an
// edge left of the plane is wholly covered, and nothing right of the plane
// is seen).
void AccumulateEdge(const Band& band, const Edge& e) {
    const int width = band.width;
    if (e.x0 >= 0.0 && e.x1 >= 0.0 && e.x0 <= width && e.x1 <= width) {
        AccumulateLine(band, e.x0, e.y0, e.x1, e.y1);
        return;
    }
    double xs[4] = {e.x0, 0, 0, e.x1}, ys[4] = {e.y0, 0, 0, e.y1};
    int n = 1;
    double ts[2];
    int tn = 0;
    for (double border : {0.0, double(width)}) {
        if ((e.x0 < border) != (e.x1 < border) && e.x0 != e.x1) ts[tn++] = (border - e.x0) / (e.x1 - e.x0);
    }
    if (tn == 2 && ts[0] > ts[1]) std::swap(ts[0], ts[1]);
    for (int i = 0; i < tn; ++i) {
        xs[n] = e.x0 + (e.x1 - e.x0) * ts[i];
        ys[n] = e.y0 + (e.y1 - e.y0) * ts[i];
        ++n;
    }
    xs[n] = e.x1;
    ys[n] = e.y1;
    for (int i = 0; i < n; ++i) {
        const double xa = std::clamp(xs[i], 0.0, double(width)), xb = std::clamp(xs[i + 1], 0.0, double(width));
        AccumulateLine(band, xa, ys[i], xb, ys[i + 1]);
    }
}

// The 8-bit coverage of a row's running sum.
template <bool EvenOdd, bool Aliased>
uint8_t CoverageOf(float sum) {
    float c;
    if constexpr (EvenOdd) {
        c = std::fmod(std::fabs(sum), 2.0f);
        if (c > 1.0f) c = 2.0f - c;
    } else {
        c = std::min(std::fabs(sum), 1.0f);
    }
    const uint8_t v = uint8_t(c * 255.0f + 0.5f);
    // Without anti-aliasing a pixel is inside when at least half of it is
    // covered.
    if constexpr (Aliased) return v >= 128 ? 255 : 0;
    return v;
}

// Writes one row of the plane: columns [x0, x1) from the running sum of the
// band row's cells, 0 elsewhere; clears the cells and bits it used.
template <bool EvenOdd, bool Aliased>
void ResolveRow(float* a, uint64_t* bits, int words, int x0, int x1, int width, uint8_t* out) {
    std::memset(out, 0, size_t(x0));
    float sum = 0.0f;
    int pos = x0;
    // A run of one value up to column `to`: short ones byte by byte.
    auto fill = [&](int to) {
        const uint8_t v = CoverageOf<EvenOdd, Aliased>(sum);
        if (to - pos < 16) {
            for (; pos < to; ++pos) out[pos] = v;
        } else {
            std::memset(out + pos, v, size_t(to - pos));
            pos = to;
        }
    };
    for (int w = 0; w < words; ++w) {
        uint64_t m = bits[w];
        if (!m) continue;
        bits[w] = 0;
        do {
            const int i = w * 64 + std::countr_zero(m);
            m &= m - 1;
            const float v = a[i];
            a[i] = 0.0f;
            if (i >= x1) continue;
            if (i > pos) fill(i);
            sum += v;
            if (i >= pos) {
                out[i] = CoverageOf<EvenOdd, Aliased>(sum);
                pos = i + 1;
            }
        } while (m);
    }
    if (x1 > pos) fill(x1);
    std::memset(out + x1, 0, size_t(width - x1));
}

using RowResolver = void (*)(float*, uint64_t*, int, int, int, int, uint8_t*);

// The coverage of the edges in a w x h plane (nonzero or even-odd rule,
// anti-aliased or not), rendered in bands of rows so that the work space
// stays small.
bool RasterizeEdges(std::vector<Edge>& edges, bool evenOdd, bool aliased, uint8_t* plane, int bytesPerRow,
                    int width, int height) {
    constexpr int kBand = 32;
    const int stride = width + 3;
    const int words = (stride + 63) / 64;
    const int bands = (height + kBand - 1) / kBand;
    Scratch& work = Work();
    try {
        // New cells are zero like the old ones.
        if (work.acc.size() < size_t(stride) * kBand) work.acc.resize(size_t(stride) * kBand, 0.0f);
        if (work.touched.size() < size_t(words) * kBand) work.touched.resize(size_t(words) * kBand, 0);
        work.active.clear();
        work.active.reserve(edges.size());
        work.byBand.resize(edges.size());
        work.bandEnd.assign(size_t(bands), 0);
    } catch (...) {
        return false;
    }
    // The edges by the band their top lies in (level ones add nothing, and
    // those wholly above or below the plane are left out).
    std::vector<uint32_t>& end = work.bandEnd;
    auto bandOf = [&](const Edge& e) { return std::min(int(std::max(0.0, std::min(e.y0, e.y1))) / kBand, bands - 1); };
    auto visible = [&](const Edge& e) {
        return e.y0 != e.y1 && std::max(e.y0, e.y1) > 0.0 && std::min(e.y0, e.y1) < double(height);
    };
    for (const Edge& e : edges)
        if (visible(e)) ++end[size_t(bandOf(e))];
    for (uint32_t b = 0, sum = 0; b < uint32_t(bands); ++b) {
        const uint32_t n = end[b];
        end[b] = sum;
        sum += n;
    }
    // Placed: end[b] moves from the start of band b's edges to their end.
    for (size_t k = 0; k < edges.size(); ++k)
        if (visible(edges[k])) work.byBand[end[size_t(bandOf(edges[k]))]++] = uint32_t(k);
    const RowResolver resolve = evenOdd ? (aliased ? ResolveRow<true, true> : ResolveRow<true, false>)
                                        : (aliased ? ResolveRow<false, true> : ResolveRow<false, false>);
    float* acc = work.acc.data();
    uint64_t* touched = work.touched.data();
    std::vector<const Edge*>& active = work.active;
    for (int b = 0, y = 0; b < bands; ++b, y += kBand) {
        const int rows = std::min(kBand, height - y);
        for (uint32_t k = b ? end[size_t(b) - 1] : 0; k < end[size_t(b)]; ++k) active.push_back(&edges[work.byBand[k]]);
        // The columns the band's edges touch; left of them nothing is
        // covered, right of them the row's sum is back at zero.
        double lo = width, hi = 0;
        size_t keep = 0;
        for (size_t k = 0; k < active.size(); ++k) {
            const Edge& e = *active[k];
            if (std::max(e.y0, e.y1) <= y) continue;  // done with it
            active[keep++] = active[k];
            lo = std::min(lo, std::min(e.x0, e.x1));
            hi = std::max(hi, std::max(e.x0, e.x1));
        }
        active.resize(keep);
        const int x0 = int(std::clamp(std::floor(lo), 0.0, double(width)));
        const int x1 = int(std::clamp(std::ceil(hi) + 2.0, 0.0, double(width)));
        if (!keep || x1 <= x0) {
            for (int j = 0; j < rows; ++j) std::memset(plane + size_t(y + j) * size_t(bytesPerRow), 0, size_t(width));
            continue;
        }
        const Band band{acc, touched, stride, words, y, rows, width};
        for (const Edge* e : active) AccumulateEdge(band, *e);
        for (int j = 0; j < rows; ++j)
            resolve(acc + size_t(j) * size_t(stride), touched + size_t(j) * size_t(words), words, x0, x1, width,
                    plane + size_t(y + j) * size_t(bytesPerRow));
    }
    return true;
}

bool IsIdentity(const double* m) { return !m || (m[0] == 1.0 && m[1] == 0.0 && m[2] == 0.0 && m[3] == 1.0); }

void Transform(FT_Outline* o, const double* m) {
    if (IsIdentity(m)) return;
    auto fx = [](double v) {
        if (!std::isfinite(v)) return FT_Fixed(0);
        return FT_Fixed(std::llround(std::clamp(v, -32000.0, 32000.0) * 65536.0));
    };
    FT_Matrix t{fx(m[0]), fx(m[2]), fx(m[1]), fx(m[3])};
    FT_Outline_Transform(o, &t);
}

// ---- filled paths straight from their contours (no outline-size limit)

bool FilledContours(const uint8_t* stream, size_t size, double dx, double dy, const double* m,
                    std::vector<Contour>* out) {
    if (!stream || size < 4 || ReadI32(stream) == PATH_END) return false;
    try {
        ContourBuilder b(dx, dy);
        if (!b.Run(stream, size)) return false;
        *out = std::move(b.Contours());
    } catch (...) {
        return false;
    }
    if (out->empty()) return false;
    if (!IsIdentity(m)) {
        const double lim = kMaxCoord * 64.0;
        for (Contour& c : *out) {
            for (FT_Vector& v : c.pts) {
                const double x = double(v.x), y = double(v.y);
                const double nx = m[0] * x + m[2] * y, ny = m[1] * x + m[3] * y;
                v.x = std::isfinite(nx) ? FT_Pos(std::llround(std::clamp(nx, -lim, lim))) : 0;
                v.y = std::isfinite(ny) ? FT_Pos(std::llround(std::clamp(ny, -lim, lim))) : 0;
            }
        }
    }
    return true;
}

// The exact box of a contour (curves by their extremes); contours beyond
// FreeType's outline size by their polygon.
bool ContourBox(const Contour& c, FT_BBox* box) {
    if (c.pts.size() <= FT_OUTLINE_POINTS_MAX) {
        FT_Outline one{};
        std::remove_pointer_t<decltype(FT_Outline::contours)> last = decltype(last)(c.pts.size() - 1);
        one.n_points = decltype(one.n_points)(c.pts.size());
        one.n_contours = 1;
        one.points = const_cast<FT_Vector*>(c.pts.data());
        one.tags = const_cast<char*>(c.tags.data());
        one.contours = &last;
        return FT_Outline_Get_BBox(&one, box) == 0;
    }
    std::vector<FPoint> pts;
    if (!Flatten(c, &pts) || pts.empty()) return false;
    double x0 = pts[0].x, y0 = pts[0].y, x1 = x0, y1 = y0;
    for (const FPoint& q : pts) x0 = std::min(x0, q.x), y0 = std::min(y0, q.y), x1 = std::max(x1, q.x), y1 = std::max(y1, q.y);
    *box = {FT_Pos(std::floor(x0)), FT_Pos(std::floor(y0)), FT_Pos(std::ceil(x1)), FT_Pos(std::ceil(y1))};
    return true;
}

bool FilledBox(const std::vector<Contour>& contours, FT_BBox* out) {
    bool any = false;
    for (const Contour& c : contours) {
        FT_BBox b;
        if (!ContourBox(c, &b)) continue;
        if (!any) {
            *out = b;
        } else {
            out->xMin = std::min(out->xMin, b.xMin), out->yMin = std::min(out->yMin, b.yMin);
            out->xMax = std::max(out->xMax, b.xMax), out->yMax = std::max(out->yMax, b.yMax);
        }
        any = true;
    }
    return any;
}

// Every contour as edges, an open one closed by a line to its start.
bool FilledEdges(const std::vector<Contour>& contours, FT_Pos tx, FT_Pos ty, std::vector<Edge>* edges) {
    std::vector<FPoint>& pts = Work().pts;
    for (const Contour& c : contours) {
        pts.clear();
        if (!Flatten(c, &pts)) return false;
        for (size_t i = 0; i < pts.size(); ++i) {
            const FPoint& a = pts[i];
            const FPoint& b = pts[(i + 1) % pts.size()];
            edges->push_back({(a.x + tx) / 64.0, (a.y + ty) / 64.0, (b.x + tx) / 64.0, (b.y + ty) / 64.0});
        }
    }
    return true;
}

void SetExtents(PathExtentsRequest* r, const FT_BBox& box) {
    // Curve control points lie on the 1/64 pixel grid, so the box of a
    // curve may miss its true extreme by a 64th; extents are given on a
    // grid of 1/16 pixel.
    auto grid = [](FT_Pos v) { return double((v + (v >= 0 ? 2 : -2)) / 4) / 16.0; };
    r->x1 = grid(box.xMin);
    r->y1 = grid(box.yMin);
    r->x2 = grid(box.xMax);
    r->y2 = grid(box.yMax);
}

// ---- the stroke outline an extents query built, handed on to the drawing
// of the same stroke that follows it (path images ask for both), so that
// the stroker runs once for the two.

class HandedStroke {
public:
    // Keeps a copy of the untransformed outline of the stroke.
    void Keep(const OutlineArgs& a, const FT_Outline& o) {
        Drop();
        const VectorStyle defaults;
        const VectorStyle& st = a.style ? *a.style : defaults;
        if (!a.stream || a.size > kMaxStream || o.n_points <= 0) return;
        try {
            stream_.assign(a.stream, a.stream + a.size);
        } catch (...) {
            return;
        }
        if (FT_Outline_New(EngineFreeType(), FT_UInt(o.n_points), o.n_contours, &outline_)) {
            outline_ = FT_Outline{};
            return;
        }
        FT_Outline_Copy(&o, &outline_);
        join_ = st.join, cap_ = st.cap;
        lineWidth_ = a.lineWidth, offsetX_ = a.offsetX, offsetY_ = a.offsetY;
        fonts_ = GlyphSizeGeneration();
        valid_ = true;
    }
    // Hands the kept outline over when it is the stroke of these
    // arguments (the caller frees it); false otherwise.
    bool Take(const OutlineArgs& a, FT_Outline* out) {
        if (!valid_) return false;
        const VectorStyle defaults;
        const VectorStyle& st = a.style ? *a.style : defaults;
        const bool same = a.stream && a.size == stream_.size() && !std::memcmp(a.stream, stream_.data(), a.size) &&
                          st.join == join_ && st.cap == cap_ && a.lineWidth == lineWidth_ && SameBits(a.offsetX, offsetX_) &&
                          SameBits(a.offsetY, offsetY_) && fonts_ == GlyphSizeGeneration();
        if (!same) {
            Drop();
            return false;
        }
        *out = outline_;
        outline_ = FT_Outline{};
        Drop();
        return true;
    }
    void Drop() {
        if (outline_.points) FT_Outline_Done(EngineFreeType(), &outline_);
        outline_ = FT_Outline{};
        stream_.clear();
        valid_ = false;
    }

private:
    static constexpr size_t kMaxStream = size_t(1) << 20;
    static bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

    bool valid_ = false;
    FT_Outline outline_{};
    std::vector<uint8_t> stream_;
    int32_t join_ = 0, cap_ = 0, lineWidth_ = 0;
    double offsetX_ = 0.0, offsetY_ = 0.0;
    uint64_t fonts_ = 0;
};

// Never destroyed: its outline belongs to the engine's FreeType instance,
// which may be gone when statics are torn down.
HandedStroke& Handed() {
    static auto* handed = new HandedStroke;
    return *handed;
}

}  // namespace

FT_Library EngineFreeType() {
    static FreeTypeInstance instance;
    return instance.lib;
}

size_t DecodeUtf8(const char* text, size_t length, uint32_t* codePoint) {
    if (!length || !text[0]) return 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    const uint32_t b0 = s[0];
    if (b0 < 0x80) {
        *codePoint = b0;
        return 1;
    }
    size_t need;
    uint32_t cp, min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        *codePoint = 0xFFFD;
        return 1;
    }
    size_t i = 1;
    for (; i <= need; ++i) {
        if (i >= length || (s[i] & 0xC0) != 0x80) {
            // Truncated or broken: replace what was read, go on after it.
            *codePoint = 0xFFFD;
            return i;
        }
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    *codePoint = cp;
    return i;
}

bool BuildPathOutline(const OutlineArgs& args, FT_Outline* out, double* curX, double* curY) {
    FT_Library lib = EngineFreeType();
    if (!lib || !args.stream || args.size < 4 || ReadI32(args.stream) == PATH_END) return false;
    const VectorStyle defaults;
    const VectorStyle& style = args.style ? *args.style : defaults;
    try {
        ContourBuilder b(args.offsetX, args.offsetY);
        if (!b.Run(args.stream, args.size)) return false;
        if (curX) *curX = b.CurX();
        if (curY) *curY = b.CurY();
        FT_Outline o{};
        const bool ok = args.filled ? MakeAreaOutline(lib, b.Contours(), style.fillRule == FILLRULEEVENODD, &o)
                                    : MakeStrokeOutline(lib, b.Contours(), style, args.lineWidth, b.LastOpen(), &o);
        if (!ok) {
            if (o.points) FT_Outline_Done(lib, &o);
            return false;
        }
        *out = o;
        return true;
    } catch (...) {
        return false;
    }
}

bool BuildShapeOutline(const ShapeOutlineRequest& r, FT_Outline* out) {
    FT_Library lib = EngineFreeType();
    if (!lib) return false;
    const double g = r.grow;
    std::vector<Contour> contours(1);
    Contour& c = contours[0];
    c.closed = true;
    try {
        if (r.kind == ShapeKind::BOX) {
            static const int32_t kSquare[4] = {};
            double startX;
            if (!c.Box(0, 0, r.boxWidth + 2 * g, r.boxHeight + 2 * g, r.corners ? r.corners : kSquare, &startX))
                return false;
        } else {
            const double rx = r.radiusX + g, ry = r.radiusY + g;
            // An arc of exactly 0 to 360 degrees is the whole ellipse when
            // it runs clockwise, and empty the other way round (its end is
            // lowered to its start), as its vertex list is.
            const bool whole = r.kind == ShapeKind::ELLIPSE || (r.startAngle == 0 && r.endAngle == 360);
            const bool clockwise = r.kind == ShapeKind::ELLIPSE || r.clockwise != 0;
            double a0, sweep;
            if (!ArcAngles(whole ? 0 : r.startAngle, whole ? 360 : r.endAngle, clockwise, &a0, &sweep)) return false;
            if (!whole) c.Line(rx, ry);
            c.Line(rx + rx * std::cos(a0), ry + ry * std::sin(a0));
            c.Sweep(rx, ry, rx, ry, a0, sweep, kPi / 2);
            if (!whole) c.Line(rx, ry);
        }
        FT_Outline area{};
        if (!MakeAreaOutline(lib, contours, false, &area)) return false;
        Transform(&area, r.matrix);
        if (r.filled) {
            *out = area;
            return true;
        }
        Stroker& stroker = EngineStroker();
        const int64_t radius = std::clamp<int64_t>(int64_t(std::max(1, r.thickness)) * 32, 0, int64_t(1) << 24);
        stroker.Set(double(radius), Stroker::CAP_ROUND, Stroker::JOIN_ROUND, 0.0);
        const bool fed = stroker.StrokeContour(area.points, area.tags, area.n_points, false);
        FT_Outline_Done(lib, &area);
        return fed && ExportStroke(lib, stroker, out);
    } catch (...) {
        return false;
    }
}

bool RasterizeOutline(const FT_Outline& o, bool evenOdd, bool antiAlias, uint8_t* plane, int32_t bytesPerRow,
                      int32_t width, int32_t height) {
    if (!plane || width <= 0 || height <= 0 || bytesPerRow < width) return false;
    Scratch& work = Work();
    struct Trim {
        Scratch& w;
        ~Trim() { w.Trim(); }
    } trim{work};
    std::vector<Edge>& edges = work.edges;
    edges.clear();
    try {
        if (!OutlineEdges(o, &edges)) return false;
    } catch (...) {
        return false;
    }
    return RasterizeEdges(edges, evenOdd, !antiAlias, plane, bytesPerRow, width, height);
}

void FreeBuiltOutline(FT_Outline* outline) {
    if (outline && outline->points) FT_Outline_Done(EngineFreeType(), outline);
    if (outline) *outline = FT_Outline{};
}

void BuiltinEngine::GetPathExtents(PathExtentsRequest* r) {
    FT_BBox box;
    if (r->filled) {
        std::vector<Contour> contours;
        try {
            if (FilledContours(r->stream, r->size, r->offsetX, r->offsetY, r->matrix, &contours) &&
                FilledBox(contours, &box))
                SetExtents(r, box);
        } catch (...) {
        }
        return;
    }
    FT_Outline o{};
    const OutlineArgs args{r->stream, r->size, r->style, r->filled, r->lineWidth, r->offsetX, r->offsetY};
    if (!BuildPathOutline(args, &o, nullptr, nullptr)) {
        Handed().Drop();
        return;
    }
    Handed().Keep(args, o);
    Transform(&o, r->matrix);
    if (o.n_points > 0 && !FT_Outline_Get_BBox(&o, &box)) SetExtents(r, box);
    FreeBuiltOutline(&o);
}

bool BuiltinEngine::DrawPath(const DrawPathRequest& r) {
    if (!r.plane || r.width <= 0 || r.height <= 0 || r.bytesPerRow < r.width) return false;
    Scratch& work = Work();
    struct Trim {
        Scratch& w;
        ~Trim() { w.Trim(); }
    } trim{work};
    std::vector<Edge>& edges = work.edges;
    edges.clear();
    bool evenOdd = false;
    // The outline's box is moved to start exactly at the plane's origin
    // (placeX and placeY are for engines placed by the host).
    if (r.filled) {
        std::vector<Contour> contours;
        try {
            if (!FilledContours(r.stream, r.size, r.offsetX, r.offsetY, r.matrix, &contours)) return false;
            FT_BBox box;
            if (!FilledBox(contours, &box)) return false;
            if (!FilledEdges(contours, -box.xMin, -box.yMin, &edges)) return false;
        } catch (...) {
            return false;
        }
        evenOdd = r.style && r.style->fillRule == FILLRULEEVENODD;
    } else {
        FT_Outline o{};
        const OutlineArgs args{r.stream, r.size, r.style, r.filled, r.lineWidth, r.offsetX, r.offsetY};
        if (!Handed().Take(args, &o) && !BuildPathOutline(args, &o, nullptr, nullptr)) return false;
        struct Guard {
            FT_Outline* o;
            ~Guard() { FreeBuiltOutline(o); }
        } guard{&o};
        Transform(&o, r.matrix);
        FT_BBox box;
        if (FT_Outline_Get_BBox(&o, &box)) return false;
        FT_Outline_Translate(&o, -box.xMin, -box.yMin);
        try {
            if (!OutlineEdges(o, &edges)) return false;
        } catch (...) {
            return false;
        }
    }
    // Without anti-aliasing a pixel is inside when at least half of it is
    // covered. (FreeType's one-bit rasteriser would keep zero-width parts
    // through its drop-out control and knows no even-odd rule.)
    const bool aa = r.style && r.style->antiAlias;
    return RasterizeEdges(edges, evenOdd, !aa, r.plane, r.bytesPerRow, r.width, r.height);
}

void BuiltinEngine::TranslatePath(const TranslatePathRequest& r) {
    if (!r.stream) return;
    PathReader reader(r.stream, r.size);
    PathRecord rec;
    while (reader.Next(&rec)) {
        uint8_t* p = const_cast<uint8_t*>(rec.at);
        auto shift = [&](size_t off, double d) { WriteF64(p + off, ReadF64(p + off) + d); };
        switch (rec.opcode) {
        case PATH_MOVETO:
        case PATH_LINETO:
            if (ReadI32(p + 4)) break;
            shift(8, r.dx);
            shift(16, r.dy);
            break;
        case PATH_CURVETO:
            if (ReadI32(p + 4)) break;
            for (int i = 0; i < 3; ++i) {
                shift(8 + 16 * i, r.dx);
                shift(16 + 16 * i, r.dy);
            }
            break;
        case PATH_ARC:
        case PATH_BOX:
            shift(4, r.dx);
            shift(12, r.dy);
            break;
        default: break;
        }
    }
}

void BuiltinEngine::GetCurrentPoint(const uint8_t* stream, size_t size, const VectorStyle*, double* x, double* y) {
    if (!stream || size < 4 || ReadI32(stream) == PATH_END) return;
    try {
        ContourBuilder b(0.0, 0.0);
        b.Run(stream, size);
        if (x) *x = b.CurX();
        if (y) *y = b.CurY();
    } catch (...) {
    }
}

void* BuiltinEngine::OpenFont(const void* image, size_t size) {
    FT_Library lib = EngineFreeType();
    if (!lib || !image || size > size_t(LONG_MAX)) return nullptr;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(lib, static_cast<const FT_Byte*>(image), FT_Long(size), 0, &face)) return nullptr;
    return face;
}

void BuiltinEngine::CloseFont(void* handle) {
    if (handle) FT_Done_Face(static_cast<FT_Face>(handle));
}

}  // namespace tb::draw::vector
