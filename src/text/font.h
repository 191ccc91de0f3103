// Opened fonts of every engine (PlatformFont), the measurement record, the
// glyph draw targets and the engine operations that dispatch on the kind.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error_codes.h"

namespace tb::gfx {
struct BitmapHandle;
}

namespace tb::text {

// Style flags of TextStyle and of every draw or measure call.
enum TextStyleFlags : uint32_t {
    STYLE_NORMAL = 1,
    STYLE_BOLD = 2,
    STYLE_ITALIC = 4,
    STYLE_UNDERLINED = 8,
    STYLE_ANTIALIAS = 16,
    STYLE_SHADOW = 32,
    STYLE_EDGE = 64,
};

enum FontKind : int32_t {
    FONTKIND_BITMAP = 1,
    FONTKIND_COLOUR = 2,
    FONTKIND_NATIVE = 3,  // named by the constants; never created here
    FONTKIND_TRUETYPE = 4,
};

// Script-visible engine selectors.
inline constexpr int FONTENGINE_NATIVE = 0;
inline constexpr int FONTENGINE_INBUILT = 4;

enum TextEncoding : int { ENCODING_ISO8859_1 = 0, ENCODING_UTF8 = 1 };

// Colour value that asks a draw for coverage instead of colour.
inline constexpr uint32_t kCoverageColour = 0xFFFFFFFFu;

// Key colour of colour disk fonts: pixels of this colour are transparent.
inline constexpr uint32_t kColourFontKey = 0xEEE6D2;

struct DiskFontData;
struct TrueTypeFontData;

// A vector-font handle that a vector engine made for a font.
struct VectorFontLink {
    int engine = 0;
    void* handle = nullptr;
};

struct PlatformFont {
    PlatformFont();
    ~PlatformFont();
    PlatformFont(const PlatformFont&) = delete;
    PlatformFont& operator=(const PlatformFont&) = delete;

    std::string name;           // display name set by the engine
    std::string requestedName;  // name under which LoadFontByName opened it
    int32_t size = 0;
    int32_t lineHeight = 0;
    int32_t baseline = 0;
    int32_t baseLineHeight = 0;
    int32_t baseBaseline = 0;
    int32_t kind = 0;
    int32_t scalable = 0;
    int32_t antiAlias = 0;
    double xScale = 1.0;
    double yScale = 1.0;
    std::unique_ptr<DiskFontData> disk;     // kinds 1 and 2
    std::unique_ptr<TrueTypeFontData> tt;   // kind 4
    std::vector<VectorFontLink> vectorFonts;
};

// One measured line. x relative to the pen start, y to the baseline (down).
struct FontExtents {
    int32_t width = 0;
    int32_t height = 0;
    int32_t minX = 0;
    int32_t maxX = 0;
    int32_t minY = 0;
    int32_t maxY = 0;
};

// A locked plane that glyphs are drawn into. Masks hold one bit per pixel,
// most significant bit first; alpha planes one byte; colour planes pixels of
// one of the graphics core's pixel formats.
struct GlyphTarget {
    enum Format { MASK, ALPHA, COLOUR };
    Format format = MASK;
    uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
    uint32_t pixelFormat = 10;  // gfx::ARGB32; colour planes only
};

struct ClipRect {
    int x = 0, y = 0, w = 0, h = 0;
};

// One line of text to draw: x is the pen start and y the top of the line.
struct GlyphLine {
    PlatformFont* font = nullptr;  // null: topaz
    int x = 0, y = 0;
    const uint8_t* text = nullptr;
    size_t length = 0;
    uint32_t style = 0;
    int encoding = 0;
    ClipRect clip{};  // drawing with a colour only
    uint32_t colour = kCoverageColour;
};

// With colour kCoverageColour the glyphs' coverage goes into `target` (a mask
// for one-bit glyphs, an alpha plane for anti-aliased ones, a colour plane for
// colour disk fonts, whose mask bits then go into `second`); otherwise glyphs
// are drawn in the colour into a colour target. Every draw is clipped to the
// target, and drawing with a colour also to the line's clip.
void DrawFontGlyphs(const GlyphTarget& target, const GlyphTarget* second, const GlyphLine& line);

// The same on bitmaps of the graphics core (locked for the call): a colour
// bitmap, an alpha channel or a mask as the draw needs.
void DrawFontText(gfx::BitmapHandle* target, gfx::BitmapHandle* second, const GlyphLine& line);

// Measuring cannot fail: with no font (nor the built-in default) the
// extents are all 0.
void MeasureFontText(PlatformFont* font, const uint8_t* text, size_t length, uint32_t style,
                     int encoding, FontExtents* out);

// 0 on every engine here: bold and italic of bitmap fonts are made by the caller.
int EngineDrawsStyle(PlatformFont* font, uint32_t styleBit);
void SetFontScale(PlatformFont* font, double x, double y);
void FlushGlyphCache(PlatformFont* font);
int GetFontKerning(PlatformFont* font, const uint8_t* text, size_t length, uint32_t style,
                   int encoding);

// Decodes UTF-8 leniently into code points. Returns false for ISO-8859-1 text
// and for a broken sequence; callers then use the bytes as Latin-1 codes.
bool DecodeUTF8Text(const uint8_t* text, size_t length, int encoding,
                    std::vector<uint32_t>* codes);

// Latin-1 bytes as codes (the fallback of every failed decode).
void BytesAsCodes(const uint8_t* text, size_t length, std::vector<uint32_t>* codes);

}  // namespace tb::text
