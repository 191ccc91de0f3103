/*
 * Checks and outputs TextOut's frames and works on the text state around them: cursor, tab stops,
 * line measures and line height. TextOut changes the caller's transform before it passes frame and
 * transform on to OutputText. The cursor and tab calls write to the current display's record and
 * fail without one, while the measures go by the current font and text style.
 */
#include "drawn/text_settings.h"

#include "drawn/text_output.h"
#include "drawn/text_planes.h"
#include "gfx/coords.h"
#include "scene/compositor/layer_image.h"
#include "scene/layers/display_tags.h"
#include "scene/records/display.h"
#include "text/fonts.h"

namespace tb::drawn {

ErrorCode TextOut(const TextOutRequest& r) {
    text::TextFrame& f = *r.frame;
    layers::TransformRecord& t = *r.transform;
    if (f.wrapWidth < 0 || (f.encoding != 0 && f.encoding != 1)) return ERR_WRONGUSAGE;
    // A custom matrix takes precedence: the requested width and height count only without one, and
    // one of them above 0 is enough.
    if (!t.hasCustom && (t.width > 0 || t.height > 0)) {
        // A width or height asks for a size of the text's own image: the
        // matrix follows from the size the text has without a transform.
        int32_t w = 0, h = 0;
        // Clamping and measuring work on a copy, so the frame that is output keeps the style the
        // caller gave it.
        text::TextFrame plain = f;
        text::ClampTextStyle(&plain.style);
        if (const ErrorCode err = MeasureTextFrame(*r.constants, plain, text::LAYOUT_TEXTOUT, false, &w, &h))
            return err;
        layers::UpdateLayerMatrix(&t, w, h);
    }
    // Having no current display counts as having layers off here.
    if (!display::CurrentDisplay() || !display::CurrentDisplay()->output.layersOn) layers::DecomposeTransform(&t);
    return OutputText(*r.constants, &f, text::LAYOUT_TEXTOUT, false, &t, r.style);
}

ErrorCode LocateTextCursor(int32_t x, int32_t y) {
    // The special positions are refused first, since below this check x and y are stored as plain
    // pixel numbers.
    if (x == gfx::LEFT || x == gfx::RIGHT || x == gfx::CENTER || y == gfx::TOP || y == gfx::BOTTOM ||
        y == gfx::CENTER)
        return ERR_NOCOORDCST;
    display::DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_WRONGUSAGE;
    const int32_t left = TextWord(d, display::kTextMarginLeft), right = TextWord(d, display::kTextMarginRight);
    // Both margins are inside the range: with margins 10 and 300, x = 300 stays, while 5 and 301
    // both become 10. y is stored unchecked.
    SetTextWord(d, display::kTextCursorX, (x < left || x > right) ? left : x);
    SetTextWord(d, display::kTextCursorY, y);
    return ERR_NONE;
}

ErrorCode ResetTextTabs() {
    display::DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_WRONGUSAGE;
    d->textTabCount = 0;
    return ERR_NONE;
}

// The style's extras go into the four edges only. Width and height come straight from the measure,
// so they need not match the distance between the edges.
LineExtent MeasureLine(const std::string& line, int32_t encoding) {
    if (line.empty()) return {};
    text::TextMeasure m;
    text::MeasureText(line, encoding, *text::GetTextStyle(), &m);
    return {m.ext.minX + m.extraLeft, m.ext.maxX + m.extraRight, m.ext.minY + m.extraTop,
            m.ext.maxY + m.extraBottom, m.ext.width, m.ext.height};
}

kernel::ValueTable LineExtentTable(const LineExtent& e) {
    kernel::ValueTable t;
    t.Number("minx", e.minX);
    t.Number("maxx", e.maxX);
    t.Number("miny", e.minY);
    t.Number("maxy", e.maxY);
    t.Number("width", e.width);
    t.Number("height", e.height);
    return t;
}

int32_t KerningPair(const std::string& a, const std::string& b, int32_t encoding) {
    if (a.empty() || b.empty()) return 0;
    // The kerning lookup takes one run of bytes, so the two strings are joined and the length is
    // passed in bytes.
    const std::string pair = a + b;
    return text::GetFontKerning(text::GetCurrentFont(), reinterpret_cast<const uint8_t*>(pair.data()), pair.size(),
                                text::GetTextStyle()->flags, encoding);
}

int32_t CurrentLineHeight() {
    text::PlatformFont* f = text::GetCurrentFont();
    if (!f) f = text::TopazFont();
    return f ? f->lineHeight : 0;
}

}  // namespace tb::drawn
