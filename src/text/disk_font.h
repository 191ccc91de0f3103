// Bitmap disk fonts (".font" contents files with one strike file per size,
// big-endian) and the built-in 8x8 "topaz".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "text/font.h"

namespace tb::text {

struct DiskFontData {
    int32_t ySize = 0;
    int32_t style = 0;
    int32_t flags = 0;
    int32_t xSize = 0;
    int32_t baseline = 0;
    int32_t boldSmear = 0;
    int32_t accessors = 0;
    int32_t loChar = 0;
    int32_t hiChar = 0;
    int32_t modulo = 0;       // bytes per strike row
    int32_t glyphCount = 0;   // hiChar - loChar + 2; the last is the default glyph
    // One-bit strike (kind 1): modulo * ySize bytes, most significant bit first.
    // Points into `ownedCharData` or into the program's data (topaz).
    const uint8_t* charData = nullptr;
    std::vector<uint8_t> ownedCharData;
    std::vector<uint32_t> charLoc;   // bit offset << 16 | bit width, per glyph
    std::vector<int16_t> charSpace;  // advances; empty when the font has none
    std::vector<int16_t> charKern;   // pen offsets; empty when the font has none
    // Colour fonts (kind 2): the strike as pixels (0x00RRGGBB, modulo * 8 per
    // row) and its mask (one bit per pixel, modulo bytes per row; clear where
    // the pixel has the key colour).
    std::vector<uint32_t> colourPixels;
    std::vector<uint8_t> colourMask;

    int GlyphIndex(unsigned code) const {
        if (int(code) >= loChar && int(code) <= hiChar) return int(code) - loChar;
        return glyphCount - 1;
    }
};

inline constexpr uint16_t kContentsFileId = 0x0F00;
inline constexpr uint16_t kContentsFileIdScaled = 0x0F02;
inline constexpr uint16_t kContentsFileIdOutline = 0x0F03;
inline constexpr uint16_t kFontFileId = 0x0F80;
inline constexpr int kFontStyleColour = 0x40;
inline constexpr int kFontFlagProportional = 0x20;

// Looks for the contents file of `name` (".font" appended unless present) in
// the font paths, the current directory and "Fonts", "FONTS", "fonts".
bool FindDiskFontFile(const std::string& name, std::string* path);

// Loads the strike of `size` listed by the contents file into `font`.
// Every malformed input fails (false) with nothing left allocated.
bool LoadDiskFont(const std::string& contentsPath, int size, PlatformFont* font,
                  const std::string& displayName);

// The built-in "topaz" (kept in the program's data; never touches a file).
ErrorCode CreateTopazFont(PlatformFont** out);
void FreeTopazFont(PlatformFont* font);

void FreeDiskFont(PlatformFont* font);
void DrawDiskText(PlatformFont* font, const GlyphTarget& target, const GlyphTarget* second,
                  int x, int y, const uint8_t* text, size_t length, const ClipRect& clip,
                  uint32_t colour);
void MeasureDiskText(PlatformFont* font, const uint8_t* text, size_t length, FontExtents* out);

}  // namespace tb::text
