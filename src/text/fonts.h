// The font cache shared by every user of a font, the current text style and
// the start and end of the font back-ends.
#pragma once

#include <cstdint>
#include <string>

#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "text/font.h"

namespace tb::text {

// Shadow directions: SHDWNORTH 0 clockwise to SHDWNORTHWEST 7.
inline constexpr int SHDWSOUTHEAST = 3;

struct TextStyle {
    uint32_t flags = STYLE_NORMAL;
    uint32_t colour = 0xFFFFFF;  // 0xTTRRGGBB, TT a transparency (0 opaque)
    uint32_t shadowColour = 0;
    uint32_t edgeColour = 0x0093DD;
    int32_t shadowSize = 4;
    int32_t shadowDirection = SHDWSOUTHEAST;
    int32_t edgeSize = 2;
    PlatformFont* font = nullptr;
};

// Names that map to the default fonts.
inline constexpr const char* kDefaultBitmapName = ":::default_bitmap";
inline constexpr const char* kDefaultTrueTypeName = ":::default_truetype";
inline constexpr const char* kDefaultSansName = ":::default_sans";
inline constexpr const char* kDefaultSerifName = ":::default_serif";
inline constexpr const char* kDefaultMonoName = ":::default_mono";

// Clamps shadow and edge sizes to 1..64 and a direction outside 0..7 to 3.
void ClampTextStyle(TextStyle* style);
TextStyle* GetTextStyle();
PlatformFont* GetCurrentFont();
void ResetTextStyle();

// Once per run: the built-in "topaz", then FreeType (ERR_FT2).
ErrorCode InitFontBackend(PlatformFont** defaultFont);
void ShutdownFontBackend();
PlatformFont* TopazFont();  // null before InitFontBackend

// Opens a font through the cache: one PlatformFont per distinct (name in any
// letter case, size, engine, glyphCache). The cache owns the font.
ErrorCode LoadFontByName(const std::string& name, int size, int engine, int glyphCache,
                         bool linked, PlatformFont** out);
// Opens a new font outside the cache (ERR_OPENFONT, ERR_FT2, ERR_MEM).
ErrorCode CreatePlatformFont(const std::string& name, int size, int engine, int glyphCache,
                             bool linked, PlatformFont** out);
void ClosePlatformFont(PlatformFont* font);

// The error argument of the last failed opening ("Cannot open font %s with
// size %ld!" filled in); the command layer hands it to the kernel.
const std::string& LastFontErrorArgument();

// FreeGlyphCache: every cached font (font null), or every cache entry whose
// font is `font`.
void FlushCachedGlyphs(PlatformFont* font);
// Number of fonts in the cache.
size_t FontCacheSize();

// Releases every vector-font handle of every cached font through `release`.
void FreeAllVectorFonts(void (*release)(int engine, void* handle));
PlatformFont* FindFontByVectorFont(void* handle);

// Script font objects (type FONT 43); the font is borrowed from the cache.
struct FontNode {
    kernel::ObjectHeader header;
    PlatformFont* font = nullptr;
};

// Registers the FontNode list with the object registry (once, by the
// library opener).
ErrorCode RegisterFontObjects();
// Appends a font object with number `id` (0: automatic handle), closing an
// existing object of that number first.
ErrorCode AddFontNode(int32_t id, PlatformFont* font, FontNode** out);
// ERR_FINDFONT2 (number as error argument) for a numeric id, ERR_FINDARRAY
// for an automatic handle.
ErrorCode FindFont(const kernel::ObjectID& oid, FontNode** out);
// Unlinks and frees the node with its object data; the font stays cached.
ErrorCode CloseFontNode(const kernel::ObjectID& oid);
// Every font object, with its object data (released through the kernel's
// script-data table).
void FreeFontNodes();

// Colour disk fonts keep their strike in memory, ready for drawing with or
// without a display, so no font waits for bitmaps to become possible.
ErrorCode RebuildFontBitmaps();

// Start-up: the back-end and "topaz" as the current font.
ErrorCode InitTextLibrary();
// Shutdown: the font objects with their object data, the cache, the font
// paths and the back-end.
void CloseTextLibrary();

}  // namespace tb::text
