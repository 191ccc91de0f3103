/*
 * Changes the shared current draw style in place, then clamps it, so out-of-range settings are
 * handled in one step after the branches.
 */
#include "drawn/form_style.h"

#include <algorithm>

#include "draw/style.h"

namespace tb::drawn {

ErrorCode ApplyFormStyle(const FormStyleRequest& r) {
    draw::DrawStyle* s = draw::GetDrawStyle();
    // Tests the low bit alone, so 5 also resets the flags, and any settings are ignored.
    if (r.style & 1) {
        s->formFlags = draw::FORM_NORMAL;
    } else if (r.style == draw::FORM_SHADOW) {
        if (r.given >= 1) s->shadowColor = r.colour;
        if (r.given >= 2) s->shadowSize = r.size;
        if (r.given >= 3) s->shadowDirection = uint32_t(r.direction);
        s->formFlags |= draw::FORM_SHADOW;
    } else if (r.style == draw::FORM_EDGE) {
        // With three settings the edge flag is still set, but colour and size keep their old
        // values.
        if (r.given == 1 || r.given == 2) s->edgeColor = r.colour;
        if (r.given == 2) s->edgeSize = r.size;
        s->formFlags |= draw::FORM_EDGE;
    } else {
        // Returns before the style is touched.
        if (r.given > 0) return ERR_TOOMANYARGS;
        s->formFlags |= uint32_t(r.style);
    }
    draw::ClampDrawStyle(s);
    return ERR_NONE;
}

int32_t FormStyleSettingCount(int32_t style, int32_t given) {
    if (style & 1) return 0;
    if (style == draw::FORM_SHADOW) return std::min(given, 3);
    return style == draw::FORM_EDGE && (given == 1 || given == 2) ? given : 0;
}

}  // namespace tb::drawn
