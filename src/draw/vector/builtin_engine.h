// The built-in vector engine, on FreeType's outlines, stroker and
// rasteriser. A path's records become FreeType contours: moves and lines,
// cubic curves, arcs and boxes as cubic Bezier pieces (at most 180 degrees
// each), text as the glyph outlines of the record's face. A filled path is
// the area of its closed sub-paths (an open sub-path is traced forth and
// back and encloses nothing); a stroked path is every sub-path stroked with
// the join and cap, all of them as open or all as closed, as the path's
// last sub-path was left. An open sub-path is stroked as its trace, forth
// and back: caps at its first point, the line join where it turns round
// at its far end. Mitres reach up to 4096 half widths; dash patterns are
// not drawn (they are for plug-in engines). Drawn outlines are moved so
// that their box starts exactly at the plane's origin.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "draw/vector/vector_engine.h"

namespace tb::draw::vector {

struct OutlineArgs {
    const uint8_t* stream = nullptr;
    size_t size = 0;
    const VectorStyle* style = nullptr;  // null: the defaults
    int32_t filled = 1;
    int32_t lineWidth = 1;
    double offsetX = 0.0, offsetY = 0.0;
};

// Builds the outline of a stream (the area, or the stroke), untransformed.
// False when the stream has no records, when nothing could be built or
// when out of memory; *out is then untouched. The outline is released with
// FreeBuiltOutline. curX and curY (either may be null) receive the current
// point after the stream.
bool BuildPathOutline(const OutlineArgs& args, FT_Outline* out, double* curX, double* curY);
void FreeBuiltOutline(FT_Outline* outline);
// The coverage of an outline (26.6, y growing downwards) in a plane of
// width x height: plane pixel (i, j) covers [i, i + 1) x [j, j + 1). Curves
// are cut into lines as FreeType's own rasteriser cuts them. False when out
// of memory or given no plane.
bool RasterizeOutline(const FT_Outline& o, bool evenOdd, bool antiAlias, uint8_t* plane, int32_t bytesPerRow,
                      int32_t width, int32_t height);
// The FreeType instance the engine works with.
FT_Library EngineFreeType();

// The outline of a curved shape of the draw library, in 26.6 units with y
// growing downwards. A box runs from (0, 0) to its size grown by `grow` on
// every side; an ellipse (radii grown) is centred at (rx, ry) from the
// same corner, an arc is the pie of its angles (from the centre, the arc
// clockwise or not, back to the centre; 0 to 360 is the whole ellipse).
// Arcs are cubic pieces of at most 180 degrees. A filled shape is its area
// turned by the matrix; otherwise the matrix turns the path first and it
// is stroked `thickness` wide with round joins, so that the line keeps its
// width.
enum class ShapeKind { BOX, ELLIPSE, ARC };
struct ShapeOutlineRequest {
    ShapeKind kind = ShapeKind::ELLIPSE;
    int32_t radiusX = 0, radiusY = 0;
    int32_t startAngle = 0, endAngle = 360;  // degrees
    int32_t clockwise = 1;
    int32_t boxWidth = 0, boxHeight = 0;
    const int32_t* corners = nullptr;  // BOX: four values 0..100; null: square
    int32_t grow = 0;
    const double* matrix = nullptr;  // m0 m1 m2 m3; null: the identity
    bool filled = true;
    int32_t thickness = 1;
};
// False when nothing could be built or when out of memory; the outline is
// released with FreeBuiltOutline.
bool BuildShapeOutline(const ShapeOutlineRequest& request, FT_Outline* out);

// Unicode code points of UTF-8 text of `length` bytes: never reads past
// the end, stops at a NUL, and replaces malformed or truncated sequences by
// U+FFFD. Returns the number of bytes consumed (0 at the end).
size_t DecodeUtf8(const char* text, size_t length, uint32_t* codePoint);

class BuiltinEngine final : public VectorEngine {
public:
    bool Extended() const override { return true; }
    void GetPathExtents(PathExtentsRequest* request) override;
    bool DrawPath(const DrawPathRequest& request) override;
    void TranslatePath(const TranslatePathRequest& request) override;
    void GetCurrentPoint(const uint8_t* stream, size_t size, const VectorStyle* style, double* x,
                         double* y) override;
    void* CreateVectorFont(FT_Face face) override { return face; }
    void FreeVectorFont(void*) override {}
    void* OpenFont(const void* image, size_t size) override;
    void CloseFont(void* handle) override;
};

}  // namespace tb::draw::vector
