// How many of the settings given after a style SetFontStyle and
// SetFormStyle read: the rest stay unread, so a bad value there is no error,
// and the style's own check decides on too many settings.
#include <gtest/gtest.h>

#include <cstdint>

#include "draw/style.h"
#include "drawn/form_style.h"
#include "text/font.h"
#include "text/font_selection.h"

namespace tb::drawn {
namespace {

struct SettingsCase {
    int32_t style;
    int32_t given;
    int32_t font;  // settings SetFontStyle reads
    int32_t form;  // settings SetFormStyle reads
};

TEST(StyleSettingsTest, OnlyShadowAndEdgeReadTheirSettings) {
    const SettingsCase cases[] = {
        {text::STYLE_SHADOW, 0, 0, 0},
        {text::STYLE_SHADOW, 1, 1, 1},
        {text::STYLE_SHADOW, 3, 3, 3},
        {text::STYLE_EDGE, 0, 0, 0},
        {text::STYLE_EDGE, 1, 1, 1},
        {text::STYLE_EDGE, 2, 2, 2},
        {text::STYLE_EDGE, 3, 0, 0},  // a direction: EDGE reads nothing
        {text::STYLE_NORMAL, 3, 0, 0},
        {text::STYLE_SHADOW | text::STYLE_NORMAL, 2, 0, 0},
        {text::STYLE_SHADOW | text::STYLE_EDGE, 2, 0, 0},  // combined styles take none
        {2, 1, 0, 0},
    };
    static_assert(int32_t(text::STYLE_SHADOW) == int32_t(draw::FORM_SHADOW));
    static_assert(int32_t(text::STYLE_EDGE) == int32_t(draw::FORM_EDGE));
    for (const SettingsCase& c : cases) {
        EXPECT_EQ(text::FontStyleSettingCount(uint32_t(c.style), c.given), c.font)
            << "style " << c.style << ", " << c.given << " given";
        EXPECT_EQ(FormStyleSettingCount(c.style, c.given), c.form) << "style " << c.style << ", " << c.given << " given";
    }
}

}  // namespace
}  // namespace tb::drawn
