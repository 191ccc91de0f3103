// Glyph outlines of text in vector paths, kept per face and pixel size so
// that a path's text is loaded (and hinted) once rather than on every
// drawing. Each cached size is a private FreeType size of the face: the
// face's own size, which the text engine shares, is never changed, and the
// cache of a size goes away with its face (FreeType finalizes the sizes of
// a face it closes).
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace tb::draw::vector {

// One glyph as FreeType loads it (y up, 26.6 units, at the origin).
struct CachedGlyph {
    std::vector<FT_Vector> points;
    std::vector<char> tags;       // FT_CURVE_TAG values
    std::vector<int32_t> ends;    // the last point of each contour
    FT_Pos advance = 0;           // horizontal, 26.6
    bool outline = false;         // false: the glyph has no outline
};

class GlyphSize;

// The glyphs of `face` at `pixels` pixels (1 to 16384); null when FreeType
// cannot make the size. Valid until the next call or until the face is
// closed.
GlyphSize* AcquireGlyphSize(FT_Face face, int32_t pixels);
// A glyph of the size by glyph index; null when it cannot be loaded. Valid
// as long as the size.
const CachedGlyph* LoadCachedGlyph(GlyphSize* size, FT_UInt index);
// How many sizes are cached (at most 8).
size_t CachedGlyphSizes();
// A count that grows whenever a cached size goes (with its face, or to make
// room): outlines built from glyphs before then may be of a face since
// closed.
uint64_t GlyphSizeGeneration();

}  // namespace tb::draw::vector
