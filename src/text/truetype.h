// TrueType and OpenType fonts (kind 4) through FreeType, read from files
// through FontFile, or from the three built-in Bitstream Vera faces.
#pragma once

#include <cstdint>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H

#include "text/font.h"
#include "text/font_file.h"

namespace tb::text {

struct TrueTypeGlyphCacheEntry {
    FT_Glyph glyph = nullptr;
    int32_t advance = 0;  // 26.6
};

struct TrueTypeFontData {
    FT_StreamRec stream{};
    FontFile file;
    uint64_t start = 0;  // of the font inside the file (resource files)
    uint64_t size = 0;
    FT_Face face = nullptr;
    int hRes = 72, vRes = 72;
    int pixelSize = 0;
    std::string tempPath;  // a face extracted from a collection, deleted on close
    bool isTemp = false;
    bool glyphCache = false;
    // One table per style: bit 0 anti-aliased, bit 1 bold, bit 2 italic.
    // Synthetic bold and italic glyphs cost an outline change and a render
    // each, so they are kept like plain ones.
    TrueTypeGlyphCacheEntry cache[8][256];
    // The face's glyph index of each code below 256 plus one, 0 until it
    // is first looked up (the face's character map never changes).
    uint32_t glyphIndex[256] = {};
    uint64_t glyphLoads = 0;                // FT_Load_Glyph calls (for tests)
};

ErrorCode InitFreeType();
void DoneFreeType();
FT_Library FreeTypeLibrary();

bool OpenTrueTypeFont(const std::string& name, int size, bool glyphCache, PlatformFont* font);
void CloseTrueTypeFont(PlatformFont* font);
void FlushTrueTypeCache(TrueTypeFontData* record);

void DrawTrueTypeText(PlatformFont* font, const GlyphTarget& target, int x, int y,
                      const uint8_t* text, size_t length, uint32_t style, int encoding,
                      const ClipRect& clip, uint32_t colour);
void MeasureTrueTypeText(PlatformFont* font, const uint8_t* text, size_t length, uint32_t style,
                         int encoding, FontExtents* out);
void SetTrueTypeScale(PlatformFont* font, double x, double y);
int GetTrueTypeKerning(PlatformFont* font, const uint8_t* text, size_t length, uint32_t style,
                       int encoding);
FT_Face GetTrueTypeFace(PlatformFont* font);

}  // namespace tb::text
