// Text with formatting tags from outside, laid out and rendered: every input
// ends in an image or an error code. The first byte picks the mode, the
// alignment, the wrap width and whether Vera Sans draws anti-aliased.
#include <cstddef>
#include <cstdint>
#include <string>

#include "text/fonts.h"
#include "text/text_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool up = tb::text::InitTextLibrary() == tb::ERR_NONE;
    static tb::text::PlatformFont* vera = []() -> tb::text::PlatformFont* {
        tb::text::PlatformFont* f = nullptr;
        if (tb::text::LoadFontByName(":::default_sans", 12, 4, 1, false, &f) != tb::ERR_NONE) return nullptr;
        return f;
    }();
    if (!up || size < 1 || size > 4096) return 0;
    const uint8_t opt = data[0];
    tb::text::TextFrame f;
    f.style = *tb::text::GetTextStyle();
    if ((opt & 1) && vera) {
        f.style.font = vera;
        f.style.flags |= tb::text::STYLE_ANTIALIAS;
    }
    f.text.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    f.align = (opt & 6) == 2 ? tb::text::kAlignCenter : (opt & 6) == 4 ? tb::text::kAlignRight : 0;
    f.wrapWidth = ((opt >> 3) & 3) * 50;
    f.tabStops[0] = 30;
    f.tabStops[1] = 90;
    f.tabCount = 2;
    f.encoding = (opt >> 5) & 1;
    const int32_t mode = (opt & 0x40) ? tb::text::LAYOUT_PRINT : tb::text::LAYOUT_TEXTOBJECT;
    if (mode == tb::text::LAYOUT_PRINT) f.wrapWidth = 199;
    tb::text::LayoutOptions o;
    o.literal = (opt & 0x80) != 0;
    o.recordTables = true;
    o.constants = [](const std::string& name, uint32_t* v) {
        if (name != "RED") return tb::ERR_VALUEEXPECTED;
        *v = 0xFF0000;
        return tb::ERR_NONE;
    };
    tb::text::LayoutResult r;
    if (tb::text::LayoutText(&f, mode, o, &r) != tb::ERR_NONE) return 0;
    // Drawn again from the recorded breaks and tab stops at a narrower
    // width, as a text layer is at another scale.
    o.recordTables = false;
    f.wrapWidth = f.wrapWidth / 2 + 1;
    (void)tb::text::LayoutText(&f, mode, o, &r);
    return 0;
}
