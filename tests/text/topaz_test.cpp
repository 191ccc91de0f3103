#include <gtest/gtest.h>

#include <vector>

#include "text/disk_font.h"
#include "text/font_file.h"
#include "text/fonts.h"
#include "text_test_support.h"

namespace tb::text::test {
namespace {

class TopazTest : public TextLibraryTest {};

TEST_F(TopazTest, SetFontTopazAt8OpensNoFileAndMeasures8PixelsPerCharacter) {
    uint64_t opened = FontFileOpenCount();
    PlatformFont* byName = nullptr;
    PlatformFont* byDefault = nullptr;
    ASSERT_EQ(Open("topaz", 8, &byName), ERR_NONE);
    ASSERT_EQ(Open(":::default_bitmap", 8, &byDefault), ERR_NONE);
    ASSERT_EQ(Open("TOPAZ.font", 8, &byDefault), ERR_NONE);
    EXPECT_EQ(FontFileOpenCount(), opened);
    EXPECT_EQ(byName, TopazFont());
    EXPECT_EQ(byDefault, TopazFont());
    EXPECT_EQ(GetCurrentFont(), TopazFont());

    FontExtents e = Measure(byName, "abc");
    EXPECT_EQ(e.width, 24);
    EXPECT_EQ(e.height, 8);
    EXPECT_EQ(e.minX, 0);
    EXPECT_EQ(e.maxX, 23);
    EXPECT_EQ(e.minY, -6);
    EXPECT_EQ(e.maxY, 1);
    EXPECT_EQ(Measure(byName, "").maxX, -1);
    EXPECT_EQ(byName->name, "topaz");
    EXPECT_EQ(byName->lineHeight, 8);
    EXPECT_EQ(byName->baseline, 6);
    EXPECT_EQ(byName->kind, FONTKIND_BITMAP);
}

TEST_F(TopazTest, EveryGlyphLiesInsideTheStrike) {
    const DiskFontData& d = *TopazFont()->disk;
    ASSERT_EQ(d.glyphCount, 225);
    for (int i = 0; i < d.glyphCount; ++i) {
        uint32_t loc = d.charLoc[size_t(i)];
        EXPECT_EQ(loc >> 16, uint32_t(8 * i));
        EXPECT_EQ(loc & 0xFFFF, 8u);
        EXPECT_LE((loc >> 16) + (loc & 0xFFFF), uint32_t(d.modulo) * 8) << "glyph " << i;
    }
}

// Renders one character into an 8x8 mask and returns its rows.
std::vector<uint8_t> RenderChar(uint8_t c) {
    std::vector<uint8_t> plane(2 * 8, 0);
    GlyphTarget t{GlyphTarget::MASK, plane.data(), 16, 8, 2};
    DrawFontText(nullptr, t, nullptr, 0, 0, &c, 1, 0, 0, ClipRect{0, 0, 16, 8}, kCoverageColour);
    std::vector<uint8_t> rows;
    for (int y = 0; y < 8; ++y) rows.push_back(plane[size_t(y) * 2]);
    return rows;
}

TEST_F(TopazTest, GlyphsDrawAndCodesOutsideTheRangeDrawTheDefaultGlyph) {
    std::vector<uint8_t> space = RenderChar(' ');
    EXPECT_EQ(space, std::vector<uint8_t>(8, 0));
    std::vector<uint8_t> a = RenderChar('A');
    EXPECT_NE(a, space);
    EXPECT_EQ(a[7], 0) << "A stands on the baseline row 6";
    EXPECT_NE(a[6], 0);
    EXPECT_NE(RenderChar('g')[7], 0) << "g descends below the baseline";
    std::vector<uint8_t> control = RenderChar(0x10);
    EXPECT_NE(control, space);
    EXPECT_EQ(control, RenderChar(0x1F));
    // The default glyph is the last strike entry (glyph 224).
    const DiskFontData& d = *TopazFont()->disk;
    for (int y = 0; y < 8; ++y)
        EXPECT_EQ(control[size_t(y)], d.charData[size_t(y) * size_t(d.modulo) + 224]);
}

TEST_F(TopazTest, DrawingIsClippedToTheTargetAndTheClipRectangle) {
    std::vector<uint32_t> pixels(4 * 4, 0xFF000000);
    GlyphTarget t{GlyphTarget::ARGB32, reinterpret_cast<uint8_t*>(pixels.data()), 4, 4, 16};
    const uint8_t text[] = "WWWWWWWW";
    // Far outside and partly outside: nothing may be written beyond the plane.
    DrawFontText(nullptr, t, nullptr, -2000000000, 0, text, 8, 0, 0, ClipRect{0, 0, 4, 4}, 0xFF0000);
    DrawFontText(nullptr, t, nullptr, -3, -5, text, 8, 0, 0, ClipRect{0, 0, 2, 4}, 0xFF0000);
    for (int y = 0; y < 4; ++y)
        for (int x = 2; x < 4; ++x) EXPECT_EQ(pixels[size_t(y * 4 + x)], 0xFF000000u);
    bool any = false;
    for (uint32_t p : pixels) any = any || p == 0xFFFF0000u;
    EXPECT_TRUE(any);
}

}  // namespace
}  // namespace tb::text::test
