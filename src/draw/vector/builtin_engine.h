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
// The FreeType instance the engine works with.
FT_Library EngineFreeType();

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
