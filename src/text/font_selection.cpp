/*
 * Applies script font and style changes to the single text style that GetTextStyle returns, which
 * later text commands share. Object ids are resolved through FindFont first, so a failed lookup
 * leaves the style as it was. FontStyleSettingCount must stay in step with the branches of
 * ApplyFontStyle.
 */
#include "text/font_selection.h"

#include <algorithm>

#include "text/fonts.h"

namespace tb::text {

void SelectFont(PlatformFont* font) {
    GetTextStyle()->font = font;
    GetTextStyle()->flags = STYLE_NORMAL;
}

ErrorCode UseFontObject(const kernel::ObjectID& id) {
    FontNode* node = nullptr;
    if (ErrorCode err = FindFont(id, &node)) return err;
    SelectFont(node->font);
    return ERR_NONE;
}

ErrorCode FlushFontObjectGlyphs(const kernel::ObjectID& id) {
    FontNode* node = nullptr;
    if (ErrorCode err = FindFont(id, &node)) return err;
    FlushCachedGlyphs(node->font);
    return ERR_NONE;
}

// SHADOW and EDGE are matched by equality, so either one combined with another flag accepts no
// settings. Both errors return before anything is written.
ErrorCode ApplyFontStyle(const FontStyleRequest& r) {
    TextStyle* ts = GetTextStyle();
    if (r.style & STYLE_NORMAL) {
        ts->flags = STYLE_NORMAL;
        return ERR_NONE;
    }
    if (r.style == STYLE_SHADOW) {
        if (r.given >= 1) ts->shadowColour = r.colour;
        if (r.given >= 2) ts->shadowSize = r.size;
        if (r.given >= 3) ts->shadowDirection = r.direction;
    } else if (r.style == STYLE_EDGE) {
        if (r.given >= 3) return ERR_TOOMANYARGS;
        if (r.given >= 1) ts->edgeColour = r.colour;
        if (r.given >= 2) ts->edgeSize = r.size;
    } else if (r.given > 0) {
        return ERR_TOOMANYARGS;
    }
    ts->flags |= r.style;
    ClampTextStyle(ts);
    return ERR_NONE;
}

// For EDGE, given 2 yields 2 but given 3 yields 0.
int32_t FontStyleSettingCount(uint32_t style, int32_t given) {
    if (style & STYLE_NORMAL) return 0;
    if (style == STYLE_SHADOW) return std::min(given, 3);
    return style == STYLE_EDGE && given < 3 ? given : 0;
}

}  // namespace tb::text
