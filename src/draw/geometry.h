// Shape geometry: the vertex lists of boxes (with rounded corners), circles,
// ellipses, arcs and polygons, their 2x2 transforms, the edge polygon around
// a shape and the shadow extents.
//
// Box coordinates: the untransformed shape's box is w x h pixels with its
// top-left pixel at (0, 0); vertices are pixel centres. Transforms turn
// points about the anchor point (trunc(w * ax), trunc(h * ay)):
// x' = cx + m0 (x - cx) + m2 (y - cy), y' = cy + m1 (x - cx) + m3 (y - cy).
#pragma once

#include <cstdint>
#include <vector>

#include "draw/raster.h"

namespace tb::draw {

struct Matrix2 {
    double m0 = 1.0, m1 = 0.0, m2 = 0.0, m3 = 1.0;
    bool Identity() const { return m0 == 1.0 && m1 == 0.0 && m2 == 0.0 && m3 == 1.0; }
    // The length of the first column: the scale a rotation keeps.
    double Scale() const;
};

struct DPoint {
    double x = 0.0, y = 0.0;
};

// A point transformed about the anchor (truncated); the identity copies.
void TransformPoint(int32_t x, int32_t y, int32_t w, int32_t h, const Matrix2& m, int32_t* ox, int32_t* oy,
                    double ax, double ay);

// The box a transform turns about: w x h with the anchor at the fractions
// ax, ay of its size.
struct ShapeAnchor {
    int32_t w = 0, h = 0;
    double ax = 0.0, ay = 0.0;
};
// Bounds of a point list: min x/y, width and height (max - min + 1).
struct PointBox {
    int32_t minX = 0, minY = 0;
    int32_t width = 0, height = 0;
};
// Every point transformed in place (truncating); returns the bounds of the
// result. With normalise the minimum is subtracted. An empty list gives
// 100000, 100000, -199999, -199999.
PointBox TransformVertexList(const Matrix2& m, const ShapeAnchor& anchor, RasterPoint* pts, int32_t count,
                             bool normalise);

// Bounds of points; the points are shifted to start at 0/0.
void PointBounds(RasterPoint* pts, int32_t count, int32_t* minX, int32_t* minY, int32_t* width, int32_t* height);

// Points of the ellipse centred on (cx, cy) from angle start to end
// (degrees, 0 east, 90 north; the step by the larger radius); a part that is
// not a full turn is closed through the centre when closeToCentre.
std::vector<DPoint> EllipseVertices(double cx, double cy, int32_t rx, int32_t ry, int32_t start, int32_t end,
                                    bool closeToCentre);

// Shadow extents by direction (0 north .. 7 north-west); size 0 gives zeros.
void ShadowOffsets(int32_t size, uint32_t direction, int32_t* west, int32_t* north, int32_t* east, int32_t* south);
void GrowByShadow(uint32_t direction, int32_t size, int32_t* width, int32_t* height);
void ClampCornerRadii(int32_t corners[4]);
bool AnyCorner(const int32_t corners[4]);

// What a shape is, in box coordinates.
struct ShapeDesc {
    uint32_t type = 0;
    int32_t width = 0, height = 0;
    int32_t radiusX = 0, radiusY = 0;
    int32_t startAngle = 0, endAngle = 360;
    int32_t clockwise = 1;
    int32_t corners[4] = {};
    const DPoint* points = nullptr;  // POLYGON, closed, starting at 0/0
    int32_t pointCount = 0;
};

bool IsCurvedShape(const ShapeDesc& s);

// The closed outline of the shape in box coordinates, untransformed. For an
// arc, *boundsOut (when given) gets the points of the whole ellipse, whose
// box the arc's image spans.
std::vector<DPoint> ShapeOutlineVertices(const ShapeDesc& s, std::vector<DPoint>* boundsOut);

// The miter offset of a polygon by e pixels outwards (a rectangle around
// the points when two neighbouring edges are nearly parallel).
std::vector<DPoint> PolygonEdgeVertices(const std::vector<DPoint>& pts, int32_t e);

// Points transformed about (cx, cy) and rounded to nearest.
std::vector<RasterPoint> RoundTransformed(const std::vector<DPoint>& pts, const Matrix2& m, double cx, double cy);

// A polygon from a script's list of x/y pairs: closed, moved to 0/0; its
// box (rounded points) and the rounded minimum the position moves by.
struct PreparedPolygon {
    std::vector<DPoint> points;
    int32_t width = 0, height = 0;
    int32_t minX = 0, minY = 0;
};
void PreparePolygon(const std::vector<DPoint>& raw, PreparedPolygon* out);

}  // namespace tb::draw
