#include "draw/vector/stroker.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace tb::draw::vector {

namespace {

constexpr double kPi = 3.14159265358979323846;
// A curve piece is flat enough to stroke in one when its direction turns
// by less than this at either half (a conic: over its whole length).
const double kCubicTurnCos = std::cos(kPi / 8);
const double kConicTurnCos = std::cos(kPi / 6);
// Between two pieces of one curve, a turn of more than a quarter of that
// gets a round corner.
const double kCubicCornerCos = std::cos(kPi / 32);
const double kConicCornerCos = std::cos(kPi / 24);
// An inside corner is not intersected for a U-turn within half a degree
// of a full half turn.
const double kUTurnCos = std::cos(kPi * 179.5 / 180.0);

enum : uint8_t { TAG_ON = 1, TAG_CUBIC = 2, TAG_BEGIN = 4, TAG_END = 8 };

// Points closer than two 26.6 units are one.
inline bool Small(double d) { return d > -2.0 && d < 2.0; }
inline bool Small(int64_t d) { return d > -2 && d < 2; }

}  // namespace

// ---- borders

void Stroker::Border::Close(bool reverse) {
    const size_t first = size_t(start);
    size_t count = points.size();
    if (start < 0 || count <= first + 1) {
        if (start >= 0) points.resize(first), tags.resize(first);
    } else {
        // The last point holds the adjusted start of the sub-path.
        --count;
        points[first] = points[count];
        tags[first] = tags[count];
        points.resize(count);
        tags.resize(count);
        if (reverse) {
            std::reverse(points.begin() + long(first) + 1, points.end());
            std::reverse(tags.begin() + long(first) + 1, tags.end());
        }
        tags[first] |= TAG_BEGIN;
        tags[count - 1] |= TAG_END;
    }
    start = -1;
    movable = false;
}

void Stroker::Border::LineTo(Vec to, bool canMove) {
    if (movable) {
        points.back() = to;
    } else {
        // Zero-length lines are left out, a move never is.
        if (long(points.size()) > start && Small(points.back().x - to.x) && Small(points.back().y - to.y)) return;
        points.push_back(to);
        tags.push_back(TAG_ON);
    }
    movable = canMove;
}

void Stroker::Border::ConicTo(Vec control, Vec to) {
    points.push_back(control);
    tags.push_back(0);
    points.push_back(to);
    tags.push_back(TAG_ON);
    movable = false;
}

void Stroker::Border::CubicTo(Vec control1, Vec control2, Vec to) {
    points.push_back(control1);
    tags.push_back(TAG_CUBIC);
    points.push_back(control2);
    tags.push_back(TAG_CUBIC);
    points.push_back(to);
    tags.push_back(TAG_ON);
    movable = false;
}

// A circular arc in cubics of at most a quarter turn each.
void Stroker::Border::ArcTo(Vec center, double radius, double angleStart, double angleDiff) {
    int arcs = 1;
    while (std::fabs(angleDiff) > kPi / 2 * arcs + 1e-12) ++arcs;
    const double coef = std::tan(angleDiff / (4 * arcs)) * 4.0 / 3.0;
    auto at = [&](double angle) {
        return Vec{std::nearbyint(radius * std::cos(angle)), std::nearbyint(radius * std::sin(angle))};
    };
    Vec a0 = at(angleStart);
    Vec a1{std::nearbyint(-a0.y * coef), std::nearbyint(a0.x * coef)};
    a0 = {a0.x + center.x, a0.y + center.y};
    a1 = {a1.x + a0.x, a1.y + a0.y};
    for (int i = 1; i <= arcs; ++i) {
        Vec a3 = at(angleStart + i * angleDiff / arcs);
        Vec a2{std::nearbyint(a3.y * coef), std::nearbyint(-a3.x * coef)};
        a3 = {a3.x + center.x, a3.y + center.y};
        a2 = {a2.x + a3.x, a2.y + a3.y};
        CubicTo(a1, a2, a3);
        a1 = {a3.x - a2.x + a3.x, a3.y - a2.y + a3.y};
    }
}

void Stroker::Border::MoveTo(Vec to) {
    if (start >= 0) Close(false);
    start = long(points.size());
    movable = false;
    LineTo(to, false);
}

// ---- directions (unit vectors)

namespace {

using Vec = Stroker::Vec;

// The direction of (x, y); east for no length.
inline Vec Unit(double x, double y) {
    const double l = std::sqrt(x * x + y * y);
    if (!(l > 0.0) || !std::isfinite(l)) return {1, 0};
    return {x / l, y / l};
}
inline double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
inline double Cross(Vec a, Vec b) { return a.x * b.y - a.y * b.x; }
// A quarter turn to the side: +90 degrees for side 0, -90 for side 1.
inline Vec Side(Vec u, int side) { return side == 0 ? Vec{-u.y, u.x} : Vec{u.y, -u.x}; }
inline double AngleOf(Vec u) { return std::atan2(u.y, u.x); }
// Whether two directions are one, or opposite (FreeType's 16.16 degree
// angles tell no finer).
inline bool Same(Vec a, Vec b) { return std::fabs(Cross(a, b)) < 4.0e-7 && Dot(a, b) > 0; }
inline bool Opposite(Vec a, Vec b) { return std::fabs(Cross(a, b)) < 4.0e-7 && Dot(a, b) < 0; }
// The signed turn from a to b, in (-pi, pi].
inline double Turn(Vec a, Vec b) {
    if (Opposite(a, b)) return kPi;
    return std::atan2(Cross(a, b), Dot(a, b));
}
// Halfway from a to b the short way round (a quarter turn left of a when
// they are opposite).
inline Vec Middle(Vec a, Vec b) {
    if (Opposite(a, b)) return {-a.y, a.x};
    return Unit(a.x + b.x, a.y + b.y);
}
// A point at a distance along a direction from p, to the 26.6 unit.
inline Vec Along(Vec p, double length, Vec u) {
    // Far past any drawable size (a pen wider than a curve is round can
    // ask for a mitre of any length): kept finite.
    constexpr double kFar = double(int64_t(1) << 40);
    const double dx = std::clamp(length * u.x, -kFar, kFar), dy = std::clamp(length * u.y, -kFar, kFar);
    return {p.x + (std::isfinite(dx) ? std::nearbyint(dx) : 0.0), p.y + (std::isfinite(dy) ? std::nearbyint(dy) : 0.0)};
}
inline Vec Of(const FT_Vector& v) { return {double(v.x), double(v.y)}; }

}  // namespace

// ---- the stroker

void Stroker::Set(double radius, Cap cap, Join join, double miterLimit) {
    radius_ = radius;
    cap_ = cap;
    join_ = savedJoin_ = join;
    miterLimit_ = std::max(miterLimit, 1.0);
    Rewind();
}

void Stroker::Rewind() {
    for (Border& b : borders_) {
        b.points.clear();
        b.tags.clear();
        b.movable = false;
        b.start = -1;
    }
}

// A border whose contours are not all begun and ended is left out.
bool Stroker::Border::Valid() const {
    bool in = false;
    for (uint8_t t : tags) {
        if (t & TAG_BEGIN) {
            if (in) return false;
            in = true;
        } else if (!in) {
            return false;
        }
        if (t & TAG_END) in = false;
    }
    return !in;
}

void Stroker::Counts(size_t* points, size_t* contours) const {
    *points = *contours = 0;
    for (const Border& b : borders_) {
        if (!b.Valid()) continue;
        *points += b.points.size();
        for (uint8_t t : b.tags) *contours += (t & TAG_END) != 0;
    }
}

void Stroker::Export(FT_Outline* o) const {
    using Index = std::remove_pointer_t<decltype(o->contours)>;
    for (const Border& b : borders_) {
        if (!b.Valid()) continue;
        for (size_t i = 0; i < b.points.size(); ++i) {
            const int n = o->n_points;
            // Whole units, within what an outline holds.
            constexpr double kMax = double(int64_t(1) << 40);
            o->points[n] = {FT_Pos(std::clamp(b.points[i].x, -kMax, kMax)), FT_Pos(std::clamp(b.points[i].y, -kMax, kMax))};
            const uint8_t t = b.tags[i];
            o->tags[n] = (t & TAG_ON) ? FT_CURVE_TAG_ON : (t & TAG_CUBIC) ? FT_CURVE_TAG_CUBIC : FT_CURVE_TAG_CONIC;
            if (t & TAG_END) o->contours[o->n_contours++] = Index(n);
            o->n_points = decltype(o->n_points)(n + 1);
        }
    }
}

void Stroker::ArcToSide(int side) {
    const double rotate = side == 0 ? kPi / 2 : -kPi / 2;
    double total = Turn(dirIn_, dirOut_);
    if (Opposite(dirIn_, dirOut_)) total = -rotate * 2;
    borders_[side].ArcTo(center_, radius_, AngleOf(dirIn_) + rotate, total);
    borders_[side].movable = false;
}

void Stroker::AddCap(Vec dir, int side) {
    if (cap_ == CAP_ROUND) {
        dirIn_ = dir;
        dirOut_ = {-dir.x, -dir.y};
        ArcToSide(side);
        return;
    }
    Border& border = borders_[side];
    const Vec m{std::nearbyint(radius_ * dir.x), std::nearbyint(radius_ * dir.y)};
    Vec delta = side ? Vec{m.y, -m.x} : Vec{-m.y, m.x};
    const Vec middle = cap_ == CAP_SQUARE ? Vec{m.x + center_.x, m.y + center_.y} : center_;
    delta = {delta.x + middle.x, delta.y + middle.y};
    border.LineTo(delta, false);
    border.LineTo({middle.x - delta.x + middle.x, middle.y - delta.y + middle.y}, false);
}

void Stroker::SubpathStart(Vec dir, double lineLength) {
    const Vec d{std::nearbyint(radius_ * -dir.y), std::nearbyint(radius_ * dir.x)};
    borders_[0].MoveTo({center_.x + d.x, center_.y + d.y});
    borders_[1].MoveTo({center_.x - d.x, center_.y - d.y});
    subpathDir_ = dir;
    firstPoint_ = false;
    subpathLineLength_ = lineLength;
}

void Stroker::ProcessCorner(double lineLength) {
    if (Same(dirIn_, dirOut_)) return;
    // A turn of negative angle has its inside on side 1.
    const int inside = !Opposite(dirIn_, dirOut_) && Cross(dirIn_, dirOut_) < 0 ? 1 : 0;
    Inside(inside, lineLength);
    Outside(1 - inside, lineLength);
}

void Stroker::Inside(int side, double lineLength) {
    Border& border = borders_[side];
    const double c = Dot(dirIn_, dirOut_);
    bool intersect = false;
    // Borders are intersected only between two lines long enough (curves
    // have no length here), and not at a U-turn.
    if (border.movable && lineLength != 0.0 && c >= kUTurnCos) {
        const double minLength = std::nearbyint(std::fabs(radius_ * Cross(dirIn_, dirOut_) / (1.0 + c)));
        intersect = minLength > 0.0 && lineLength_ >= minLength && lineLength >= minLength;
    }
    Vec delta;
    if (!intersect) {
        delta = Along(center_, radius_, Side(dirOut_, side));
        border.movable = false;
    } else {
        const Vec mid = Middle(dirIn_, dirOut_);
        delta = Along(center_, radius_ / Dot(mid, dirIn_), Side(mid, side));
    }
    border.LineTo(delta, false);
}

void Stroker::Outside(int side, double lineLength) {
    Border& border = borders_[side];
    if (join_ == JOIN_ROUND) {
        ArcToSide(side);
        return;
    }
    bool bevel = join_ == JOIN_BEVEL;
    Vec mid{0, 0};
    double cosHalf = 0.0;
    if (!bevel) {
        if (Opposite(dirIn_, dirOut_)) {
            bevel = true;  // the mitre of a half turn is endless
        } else {
            mid = Middle(dirIn_, dirOut_);
            cosHalf = Dot(mid, dirIn_);
            // Past the limit the corner is bevelled.
            if (miterLimit_ * cosHalf < 1.0) bevel = true;
        }
    }
    if (bevel) {
        border.movable = false;
        border.LineTo(Along(center_, radius_, Side(dirOut_, side)), false);
        return;
    }
    border.LineTo(Along(center_, radius_ / cosHalf, Side(mid, side)), false);
    // After a curve, the corner's end on the new way is added.
    if (lineLength == 0.0) border.LineTo(Along(center_, radius_, Side(dirOut_, side)), false);
}

void Stroker::BeginSubPath(FT_Vector to, bool open) {
    firstPoint_ = true;
    center_ = Of(to);
    subpathOpen_ = open;
    // Curves must be checked for a pen wider than they are round only
    // where bevels or butt caps can show it.
    wideStrokes_ = join_ != JOIN_ROUND || (open && cap_ == CAP_BUTT);
    subpathStart_ = center_;
    dirIn_ = {1, 0};
}

void Stroker::LineTo(FT_Vector to) {
    const Vec t = Of(to);
    const double dx = t.x - center_.x, dy = t.y - center_.y;
    if (dx == 0 && dy == 0) return;  // no corner for a line of no length
    const double length = std::sqrt(dx * dx + dy * dy);
    const Vec dir{dx / length, dy / length};
    if (firstPoint_) {
        SubpathStart(dir, length);
    } else {
        dirOut_ = dir;
        ProcessCorner(length);
    }
    const Vec d{std::nearbyint(radius_ * -dir.y), std::nearbyint(radius_ * dir.x)};
    borders_[0].LineTo({t.x + d.x, t.y + d.y}, true);
    borders_[1].LineTo({t.x - d.x, t.y - d.y}, true);
    dirIn_ = dir;
    center_ = t;
    lineLength_ = length;
}

void Stroker::CurvePiece(const Vec* arc, int order, Vec in, Vec mid, Vec out) {
    // arc[0] is the piece's end, arc[order] its start.
    const Vec start = arc[order];
    Vec chord{1, 0};
    if (wideStrokes_ && (arc[0].x != start.x || arc[0].y != start.y)) chord = Unit(arc[0].x - start.x, arc[0].y - start.y);
    // A cubic's controls move out along the bisectors of its first and
    // second pair of directions, a conic's along that of its two.
    const Vec mid1 = order == 3 ? Middle(in, mid) : Middle(in, out), mid2 = Middle(mid, out);
    const double len1 = radius_ / std::max(Dot(mid1, in), 1e-9), len2 = radius_ / std::max(Dot(mid2, mid), 1e-9);
    for (int side = 0; side <= 1; ++side) {
        Border& border = borders_[side];
        Vec c1, c2{0, 0};
        if (order == 3) {
            c1 = Along(arc[2], len1, Side(mid1, side));
            c2 = Along(arc[1], len2, Side(mid2, side));
        } else {
            c1 = Along(arc[1], len1, Side(mid1, side));
        }
        const Vec end = Along(arc[0], radius_, Side(out, side));
        if (wideStrokes_) {
            const Vec from = border.points.back();
            const double bx = end.x - from.x, by = end.y - from.y;
            // A border running against its curve: the pen is wider than
            // the curve is round there. Its way is found by the sine rule
            // and walked round backwards.
            if ((bx != 0 || by != 0) && Dot(chord, Unit(bx, by)) < 0) {
                const Vec a1 = Unit(bx, by);
                const Vec beta = Unit(start.x - from.x, start.y - from.y);
                const Vec gamma = Unit(arc[0].x - end.x, arc[0].y - end.y);
                const double sinA = std::fabs(Cross(gamma, a1)), sinB = std::fabs(Cross(gamma, beta));
                const double alen = std::sqrt(bx * bx + by * by) * sinA / sinB;
                const Vec cross = Along(from, std::isfinite(alen) ? alen : 0.0, beta);
                border.movable = false;
                border.LineTo(cross, false);
                border.LineTo(end, false);
                if (order == 3)
                    border.CubicTo(c2, c1, from);
                else
                    border.ConicTo(c1, from);
                border.LineTo(end, false);
                continue;
            }
        }
        if (order == 3)
            border.CubicTo(c1, c2, end);
        else
            border.ConicTo(c1, end);
    }
}

namespace {

// The direction of a step between two points, or the given one when they
// are closer than two units.
inline bool StepDir(int64_t dx, int64_t dy, Vec* out) {
    if (Small(dx) && Small(dy)) return false;
    *out = Unit(double(dx), double(dy));
    return true;
}

// Halves of curves as FreeType's stroker halves them, on whole units.
void SplitConic(FT_Vector* base) {
    base[4] = base[2];
    FT_Pos a = base[0].x + base[1].x, b = base[1].x + base[2].x;
    base[3].x = b >> 1;
    base[2].x = (a + b) >> 2;
    base[1].x = a >> 1;
    a = base[0].y + base[1].y, b = base[1].y + base[2].y;
    base[3].y = b >> 1;
    base[2].y = (a + b) >> 2;
    base[1].y = a >> 1;
}

void SplitCubic(FT_Vector* base) {
    base[6] = base[3];
    for (int k = 0; k < 2; ++k) {
        auto at = [&](int i) -> FT_Pos& { return k ? base[i].y : base[i].x; };
        FT_Pos a = at(0) + at(1), b = at(1) + at(2), c = at(2) + at(3);
        at(5) = c >> 1;
        c += b;
        at(4) = c >> 2;
        at(1) = a >> 1;
        a += b;
        at(2) = a >> 2;
        at(3) = (a + c) >> 3;
    }
}

}  // namespace

// Where a flat piece of a curve starts: on the first piece the sub-path's
// start or the corner into the curve; between pieces that turn apart by more
// than cornerCos allows, a round corner at the piece's start point.
void Stroker::StartCurvePiece(bool* firstPiece, Vec in, double cornerCos, const FT_Vector& start) {
    if (*firstPiece) {
        *firstPiece = false;
        if (firstPoint_) {
            SubpathStart(in, 0);
        } else {
            dirOut_ = in;
            ProcessCorner(0);
        }
    } else if (Dot(dirIn_, in) < cornerCos) {
        center_ = Of(start);
        dirOut_ = in;
        join_ = JOIN_ROUND;
        ProcessCorner(0);
        join_ = savedJoin_;
    }
}

void Stroker::ConicTo(FT_Vector control, FT_Vector to) {
    const FT_Vector c0{FT_Pos(center_.x), FT_Pos(center_.y)};
    if (Small(c0.x - control.x) && Small(c0.y - control.y) && Small(control.x - to.x) && Small(control.y - to.y)) {
        center_ = Of(to);
        return;
    }
    FT_Vector stack[34];
    FT_Vector* arc = stack;
    FT_Vector* const limit = stack + 30;
    arc[0] = to, arc[1] = control, arc[2] = c0;
    bool firstArc = true;
    while (arc >= stack) {
        Vec in = dirIn_, out = dirIn_;
        const bool close1 = !StepDir(arc[1].x - arc[2].x, arc[1].y - arc[2].y, &in);
        const bool close2 = !StepDir(arc[0].x - arc[1].x, arc[0].y - arc[1].y, &out);
        if (close1 && !close2) in = out;
        if (!close1 && close2) out = in;
        if (arc < limit && Dot(in, out) <= kConicTurnCos) {
            if (firstPoint_) dirIn_ = in;
            SplitConic(arc);
            arc += 2;
            continue;
        }
        StartCurvePiece(&firstArc, in, kConicCornerCos, arc[2]);
        const Vec pts[3] = {Of(arc[0]), Of(arc[1]), Of(arc[2])};
        CurvePiece(pts, 2, in, in, out);
        arc -= 2;
        dirIn_ = out;
    }
    center_ = Of(to);
    lineLength_ = 0;
}

void Stroker::CubicTo(FT_Vector control1, FT_Vector control2, FT_Vector to) {
    const FT_Vector c0{FT_Pos(center_.x), FT_Pos(center_.y)};
    if (Small(c0.x - control1.x) && Small(c0.y - control1.y) && Small(control1.x - control2.x) &&
        Small(control1.y - control2.y) && Small(control2.x - to.x) && Small(control2.y - to.y)) {
        center_ = Of(to);
        return;
    }
    FT_Vector stack[37];
    FT_Vector* arc = stack;
    FT_Vector* const limit = stack + 32;
    arc[0] = to, arc[1] = control2, arc[2] = control1, arc[3] = c0;
    bool firstArc = true;
    while (arc >= stack) {
        Vec in = dirIn_, mid = dirIn_, out = dirIn_;
        Vec d1, d2, d3;
        const bool has1 = StepDir(arc[2].x - arc[3].x, arc[2].y - arc[3].y, &d1);
        const bool has2 = StepDir(arc[1].x - arc[2].x, arc[1].y - arc[2].y, &d2);
        const bool has3 = StepDir(arc[0].x - arc[1].x, arc[0].y - arc[1].y, &d3);
        if (has1) {
            in = d1;
            if (has2) {
                mid = d2;
                out = has3 ? d3 : d2;
            } else if (has3) {
                out = d3;
                mid = Middle(in, out);
            } else {
                mid = out = d1;
            }
        } else if (has2) {
            in = mid = d2;
            out = has3 ? d3 : d2;
        } else if (has3) {
            in = mid = out = d3;
        }
        if (arc < limit && (Dot(in, mid) <= kCubicTurnCos || Dot(mid, out) <= kCubicTurnCos)) {
            if (firstPoint_) dirIn_ = in;
            SplitCubic(arc);
            arc += 3;
            continue;
        }
        StartCurvePiece(&firstArc, in, kCubicCornerCos, arc[3]);
        const Vec pts[4] = {Of(arc[0]), Of(arc[1]), Of(arc[2]), Of(arc[3])};
        CurvePiece(pts, 3, in, mid, out);
        arc -= 3;
        dirIn_ = out;
    }
    center_ = Of(to);
    lineLength_ = 0;
}

void Stroker::AddReverseLeft(bool open) {
    Border& right = borders_[0];
    Border& left = borders_[1];
    if (left.start < 0) return;
    const long n = long(left.points.size()) - left.start;
    if (n <= 0) return;
    for (long i = long(left.points.size()) - 1; i >= left.start; --i) {
        uint8_t tag = left.tags[size_t(i)];
        if (open) {
            tag &= uint8_t(~(TAG_BEGIN | TAG_END));
        } else {
            const uint8_t ends = tag & (TAG_BEGIN | TAG_END);
            if (ends == TAG_BEGIN || ends == TAG_END) tag ^= TAG_BEGIN | TAG_END;
        }
        right.points.push_back(left.points[size_t(i)]);
        right.tags.push_back(tag);
    }
    left.points.resize(size_t(left.start));
    left.tags.resize(size_t(left.start));
    right.movable = false;
    left.movable = false;
}

void Stroker::EndSubPath() {
    if (subpathOpen_) {
        // Cap, the left border backwards, and the cap at the start.
        AddCap(dirIn_, 0);
        AddReverseLeft(true);
        center_ = subpathStart_;
        AddCap({-subpathDir_.x, -subpathDir_.y}, 0);
        borders_[0].Close(false);
        return;
    }
    if (!Small(center_.x - subpathStart_.x) || !Small(center_.y - subpathStart_.y))
        LineTo({FT_Pos(subpathStart_.x), FT_Pos(subpathStart_.y)});
    dirOut_ = subpathDir_;
    ProcessCorner(subpathLineLength_);
    borders_[0].Close(false);
    borders_[1].Close(true);
}

bool Stroker::StrokeContour(const FT_Vector* points, const char* tags, int count, bool open) {
    if (count < 2) return true;
    auto tag = [&](int i) { return FT_CURVE_TAG(tags[i]); };
    int i = 0, limit = count - 1;
    FT_Vector start = points[0], control = start;
    if (tag(0) == FT_CURVE_TAG_CUBIC) return false;
    if (tag(0) == FT_CURVE_TAG_CONIC) {
        // Begin at the last point when it is on the curve, else between
        // the first and the last.
        if (tag(limit) == FT_CURVE_TAG_ON) {
            start = points[limit];
            --limit;
        } else {
            start = {(start.x + points[limit].x) / 2, (start.y + points[limit].y) / 2};
        }
        i = -1;
    }
    BeginSubPath(start, open);
    while (i < limit) {
        ++i;
        if (tag(i) == FT_CURVE_TAG_ON) {
            LineTo(points[i]);
            continue;
        }
        if (tag(i) == FT_CURVE_TAG_CONIC) {
            control = points[i];
            for (;;) {
                if (i >= limit) {
                    ConicTo(control, start);  // closed with the curve
                    i = limit;
                    break;
                }
                ++i;
                const FT_Vector v = points[i];
                if (tag(i) == FT_CURVE_TAG_ON) {
                    ConicTo(control, v);
                    break;
                }
                if (tag(i) != FT_CURVE_TAG_CONIC) return false;
                ConicTo(control, {(control.x + v.x) / 2, (control.y + v.y) / 2});
                control = v;
            }
            continue;
        }
        if (i + 1 > limit || tag(i + 1) != FT_CURVE_TAG_CUBIC) return false;
        const FT_Vector c1 = points[i], c2 = points[i + 1];
        i += 2;
        if (i <= limit) {
            CubicTo(c1, c2, points[i]);
        } else {
            CubicTo(c1, c2, start);  // closed with the curve
            i = limit;
        }
    }
    // A contour of no length is not ended.
    if (!firstPoint_) EndSubPath();
    return true;
}

}  // namespace tb::draw::vector
