// The stroker of the built-in vector engine: the outline of a path drawn
// with a pen of some radius, as FreeType's stroker draws it: the same
// points, each within two 64ths of a pixel. It follows FreeType's
// construction step by step: curves are cut where their direction turns by
// 22.5 degrees (30 for conics) and each piece's two borders become one
// curve each, from the piece's control points pushed out along the
// bisectors of its tangents; corners get an inside intersection or a point
// on the centre and the outside join (round arcs in quarter-turn cubics,
// bevels, fixed mitres); caps are butt, square or round. It computes in
// doubles with unit vectors where FreeType turns 16.16 angles by CORDIC,
// which makes it several times faster.
//
// Coordinates are 26.6 units; the outline it exports has border 0 (right
// of the way) then border 1, as FreeType's FT_Stroker_Export has.
#pragma once

#include <cstdint>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

namespace tb::draw::vector {

class Stroker {
public:
    struct Vec {
        double x, y;
    };
    enum Cap { CAP_BUTT, CAP_ROUND, CAP_SQUARE };
    enum Join { JOIN_ROUND, JOIN_BEVEL, JOIN_MITER };

    // radius in 26.6 units; miterLimit in half widths (at least 1). Drops
    // what was stroked before.
    void Set(double radius, Cap cap, Join join, double miterLimit);
    void Rewind();

    void BeginSubPath(FT_Vector to, bool open);
    void LineTo(FT_Vector to);
    void ConicTo(FT_Vector control, FT_Vector to);
    void CubicTo(FT_Vector control1, FT_Vector control2, FT_Vector to);
    void EndSubPath();

    // One contour of an outline (points with FT_CURVE_TAG tags), as
    // FT_Stroker_ParseOutline walks it: a closed contour gets its closing
    // segment, an open one ends at its last point. False for a contour
    // that starts on a cubic control point.
    bool StrokeContour(const FT_Vector* points, const char* tags, int count, bool open);

    // The points and contours Export writes.
    void Counts(size_t* points, size_t* contours) const;
    // Writes both borders after what the outline holds; it must have room.
    void Export(FT_Outline* outline) const;

private:
    struct Border {
        std::vector<Vec> points;
        std::vector<uint8_t> tags;
        bool movable = false;
        long start = -1;

        void Close(bool reverse);
        void LineTo(Vec to, bool movable);
        void ConicTo(Vec control, Vec to);
        void CubicTo(Vec control1, Vec control2, Vec to);
        void ArcTo(Vec center, double radius, double angleStart, double angleDiff);
        void MoveTo(Vec to);
        bool Valid() const;
    };

    void SubpathStart(Vec dir, double lineLength);
    void ProcessCorner(double lineLength);
    void StartCurvePiece(bool* firstPiece, Vec in, double cornerCos, const FT_Vector& start);
    void Inside(int side, double lineLength);
    void Outside(int side, double lineLength);
    void ArcToSide(int side);
    void AddCap(Vec dir, int side);
    void AddReverseLeft(bool open);
    // The two borders of a piece of curve that turns little, or the way
    // round a border that would run backwards (a pen wider than the
    // curve is round): from its start to `end` on each side.
    void CurvePiece(const Vec* arc, int order, Vec in, Vec mid, Vec out);

    Border borders_[2];
    double radius_ = 0.0, miterLimit_ = 1.0;
    Cap cap_ = CAP_BUTT;
    Join join_ = JOIN_ROUND, savedJoin_ = JOIN_ROUND;
    // Directions are unit vectors: into the current point, out of it, and
    // the sub-path's first.
    Vec dirIn_{1, 0}, dirOut_{1, 0}, subpathDir_{1, 0};
    Vec center_{0, 0};
    double lineLength_ = 0.0;
    bool firstPoint_ = true, subpathOpen_ = false, wideStrokes_ = false;
    double subpathLineLength_ = 0.0;
    Vec subpathStart_{0, 0};
};

}  // namespace tb::draw::vector
