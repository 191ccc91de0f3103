/*
 * Checks the built-in 8-pixel bitmap font from name lookup down to single pixels. Lookup and
 * metrics go through Open and Measure, while glyph shapes are drawn into plain byte vectors and
 * compared with the font's own strike data. The clipping test uses a real bitmap instead, which
 * must be locked for direct pixel access and is unlocked again before text is drawn into it. Draw
 * calls here name no font and get Topaz.
 */
#include <gtest/gtest.h>

#include <vector>

#include "gfx/bitmap.h"
#include "gfx/pixel_format.h"
#include "text/disk_font.h"
#include "text/font_file.h"
#include "text/fonts.h"
#include "text_test_support.h"

namespace tb::text::test {
namespace {

class TopazTest : public TextLibraryTest {};

TEST_F(TopazTest, SetFontTopazAt8OpensNoFileAndMeasures8PixelsPerCharacter) {
    // The counter is read before the first Open, so an unchanged value afterwards shows that none
    // of the three lookups touched a font file.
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

    // Bitmap extents are inclusive and relative to the baseline: three 8-pixel cells cover columns
    // 0 to 23, and rows 0 to 7 with the baseline at 6 give -6 to 1.
    FontExtents e = Measure(byName, "abc");
    EXPECT_EQ(e.width, 24);
    EXPECT_EQ(e.height, 8);
    EXPECT_EQ(e.minX, 0);
    EXPECT_EQ(e.maxX, 23);
    EXPECT_EQ(e.minY, -6);
    EXPECT_EQ(e.maxY, 1);
    // With inclusive edges, an empty text of width 0 ends at 0 - 1 = -1.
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
        // Each entry packs the glyph's bit offset in the high 16 bits and its width in the low 16.
        // Glyph 224 starts at bit 1792 and ends at 1800, so a strike row needs at least 225 bytes.
        uint32_t loc = d.charLoc[size_t(i)];
        EXPECT_EQ(loc >> 16, uint32_t(8 * i));
        EXPECT_EQ(loc & 0xFFFF, 8u);
        EXPECT_LE((loc >> 16) + (loc & 0xFFFF), uint32_t(d.modulo) * 8) << "glyph " << i;
    }
}

// Renders one character into an 8x8 mask and returns its rows.
std::vector<uint8_t> RenderChar(uint8_t c) {
    // The plane is 16 pixels wide, two bytes per row; the character fills the first byte, which is
    // the one collected below.
    std::vector<uint8_t> plane(2 * 8, 0);
    GlyphTarget t{GlyphTarget::MASK, plane.data(), 16, 8, 2};
    DrawFontGlyphs(t, nullptr, {.text = &c, .length = 1, .clip = {0, 0, 16, 8}});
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
    // 0x10 and 0x1F lie below the font's range, so both must give the same visible glyph rather
    // than a blank.
    std::vector<uint8_t> control = RenderChar(0x10);
    EXPECT_NE(control, space);
    EXPECT_EQ(control, RenderChar(0x1F));
    // The default glyph is the last strike entry (glyph 224).
    const DiskFontData& d = *TopazFont()->disk;
    // Cells are 8 bits wide, so glyph 224 occupies byte 224 of each strike row and can be compared
    // byte for byte.
    for (int y = 0; y < 8; ++y)
        EXPECT_EQ(control[size_t(y)], d.charData[size_t(y) * size_t(d.modulo) + 224]);
}

TEST_F(TopazTest, DrawingIsClippedToTheTargetAndTheClipRectangle) {
    // Set before the allocation because the test reads and writes pixels as uint32_t, which needs
    // a four-byte format.
    gfx::SetDefaultPixelFormat(gfx::ARGB32);
    gfx::BitmapHandle* bm = gfx::AllocColorBitmap(4, 4, 0, nullptr);
    ASSERT_NE(bm, nullptr);
    gfx::LockInfo li;
    ASSERT_TRUE(gfx::LockBitmapPixels(bm, 0, &li));
    // A known background lets the final scan tell untouched pixels from drawn ones. The modulo is
    // multiplied in uint32_t units here, not bytes.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) reinterpret_cast<uint32_t*>(li.pixels)[y * int(li.modulo) + x] = 0x123456;
    gfx::UnlockBitmapPixels(&li);
    const uint8_t text[] = "WWWWWWWW";
    // Far outside and partly outside: nothing may be written beyond the plane
    // or the clip rectangle.
    DrawFontText(bm, nullptr, {.x = -2000000000, .text = text, .length = 8, .clip = {0, 0, 4, 4}, .colour = 0xFF0000});
    // The first W spans columns -3 to 4 and rows -5 to 2, so its lower rows reach the bitmap, but
    // the clip admits just columns 0 and 1.
    DrawFontText(bm, nullptr, {.x = -3, .y = -5, .text = text, .length = 8, .clip = {0, 0, 2, 4}, .colour = 0xFF0000});
    ASSERT_TRUE(gfx::LockBitmapPixels(bm, 0, &li));
    // Without this flag the test would also pass if clipping discarded everything.
    bool any = false;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            uint32_t p = reinterpret_cast<uint32_t*>(li.pixels)[y * int(li.modulo) + x];
            if (x >= 2) {
                EXPECT_EQ(p, 0x123456u) << x << "," << y;
            }
            any = any || p == 0xFF0000u;
        }
    gfx::UnlockBitmapPixels(&li);
    EXPECT_TRUE(any);
    gfx::FreeColorBitmap(bm);
}

// The colour has three different components, so a swapped channel order changes the stored value.
TEST_F(TopazTest, ColourDrawsInEveryPixelSize) {
    for (uint32_t format : {gfx::RGB16, gfx::BGR15SW, gfx::RGB24, gfx::BGR24, gfx::ARGB32, gfx::RGBA32}) {
        const int bpp = int(gfx::PixelFormatBytes(format));
        std::vector<uint8_t> plane(size_t(8 * bpp) * 8 + 16, 0xEE);  // 16 guard bytes
        GlyphTarget t{GlyphTarget::COLOUR, plane.data(), 8, 8, 8 * bpp, format};
        const uint8_t block = 0x10;  // the default glyph, a box: fills row 1
        DrawFontGlyphs(t, nullptr, {.text = &block, .length = 1, .clip = {0, 0, 8, 8}, .colour = 0x3366CC});
        uint32_t want = gfx::ARGBToPixel(0x3366CC, format, false);
        uint32_t got = 0;
        // Pixel (2, 1) lies inside the box's filled row. Its offset is 8 * bpp + 2 * bpp, for
        // example byte 20 at two bytes per pixel.
        const uint8_t* px = &plane[size_t(1 * 8 * bpp + 2 * bpp)];
        // The value is rebuilt bytewise to match ARGBToPixel: two- and four-byte pixels are read
        // low byte first, three-byte pixels high byte first.
        if (bpp == 2) got = uint32_t(px[0] | px[1] << 8);
        if (bpp == 3) got = uint32_t(px[0] << 16 | px[1] << 8 | px[2]);
        if (bpp == 4) got = uint32_t(px[0] | px[1] << 8 | px[2] << 16 | uint32_t(px[3]) << 24);
        EXPECT_EQ(got, want) << "format " << format;
        for (size_t i = plane.size() - 16; i < plane.size(); ++i) EXPECT_EQ(plane[i], 0xEE);
    }
}

}  // namespace
}  // namespace tb::text::test
