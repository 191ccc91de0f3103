// The font and style changes of the text commands: the current font set to
// an opened font or a font object, glyph caches flushed, and the text style
// flags with their shadow and edge settings.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "kernel/object_registry.h"

namespace tb::text {

struct PlatformFont;

// SetFont: the font becomes current with the style reset to normal.
void SelectFont(PlatformFont* font);
// UseFont: the font object's font, as SelectFont; its lookup's error.
[[nodiscard]] ErrorCode UseFontObject(const kernel::ObjectID& id);
// FreeGlyphCache of one font object (its lookup's error).
[[nodiscard]] ErrorCode FlushFontObjectGlyphs(const kernel::ObjectID& id);

// SetFontStyle. NORMAL resets the flags; SHADOW and EDGE take their
// settings (given: how many of colour, size and direction the script
// passed); other styles are added to the flags. ERR_TOOMANYARGS for EDGE
// with a direction and for other styles with any setting.
struct FontStyleRequest {
    uint32_t style = 0;
    int32_t given = 0;
    uint32_t colour = 0;
    int32_t size = 0, direction = 0;
};
[[nodiscard]] ErrorCode ApplyFontStyle(const FontStyleRequest& request);
// How many of the given settings SetFontStyle reads for a style: all (up to
// three) for SHADOW, those of EDGE given without a direction, else none.
int32_t FontStyleSettingCount(uint32_t style, int32_t given);

}  // namespace tb::text
