/*
 * Checks scalable fonts using the built-in Vera faces, so that metrics can be compared with fixed
 * numbers. Tests open a face, then measure or draw text with it, and some look into the font's tt
 * record for the chosen pixel size or the count of glyph loads. Opening the same face and size
 * again returns the shared font object, so a scale set through one pointer is visible through the
 * others. UTF-8 decoding is tested apart, without the library fixture.
 */
#include <gtest/gtest.h>

#include <vector>

#include "text/builtin_faces.h"
#include "text/font_file.h"
#include "text/fonts.h"
#include "text/truetype.h"
#include "text_test_support.h"

namespace tb::text::test {
namespace {

class TrueTypeTest : public TextLibraryTest {};

// Passes the whole string as one pair; strings that are not two characters long are used below to
// check that they yield 0.
int Kerning(PlatformFont* f, const std::string& pair) {
    return GetFontKerning(f, reinterpret_cast<const uint8_t*>(pair.data()), pair.size(), 0,
                          ENCODING_ISO8859_1);
}

TEST_F(TrueTypeTest, BuiltinFacesAreTheExactVeraFiles) {
    EXPECT_EQ(sizeof(kVeraSansData), 65932u);
    EXPECT_EQ(sizeof(kVeraSerifData), 60280u);
    EXPECT_EQ(sizeof(kVeraMonoData), 49224u);
    // The table order is Sans, Mono, Serif, unlike the order of the size checks above.
    EXPECT_STREQ(kBuiltinFaces[0].name, "Bitstream Vera Sans");
    EXPECT_STREQ(kBuiltinFaces[1].name, "Bitstream Vera Sans Mono");
    EXPECT_STREQ(kBuiltinFaces[2].name, "Bitstream Vera Serif");
}

TEST_F(TrueTypeTest, VeraSansAt20HasLineHeight20AndTheComputedKerning) {
    uint64_t opened = FontFileOpenCount();
    PlatformFont* f = nullptr;
    ASSERT_EQ(Open(":::default_sans", 20, &f), ERR_NONE);
    EXPECT_EQ(FontFileOpenCount(), opened) << "built-in faces come from memory";
    EXPECT_EQ(f->kind, FONTKIND_TRUETYPE);
    EXPECT_EQ(f->name, "Bitstream Vera Sans");
    EXPECT_EQ(f->lineHeight, 20);
    EXPECT_EQ(f->baseLineHeight, 20);
    EXPECT_EQ(f->scalable, 1);
    EXPECT_EQ(f->antiAlias, 1);
    // maxTop 93 and maxBelow 24 at 100 ppem: pixel size 17, set one below.
    EXPECT_EQ(f->tt->pixelSize, 17);
    EXPECT_EQ(f->tt->face->size->metrics.x_ppem, 16);
    EXPECT_EQ(Kerning(f, "AV"), -1);
    EXPECT_EQ(Kerning(f, "To"), -2);
    // Kerning is defined for exactly two characters; longer or shorter text gives 0 instead of a
    // sum.
    EXPECT_EQ(Kerning(f, "AVA"), 0);
    EXPECT_EQ(Kerning(f, "A"), 0);

    PlatformFont* mono = nullptr;
    ASSERT_EQ(Open(":::default_mono", 20, &mono), ERR_NONE);
    EXPECT_EQ(mono->name, "Bitstream Vera Sans Mono");
    EXPECT_EQ(Kerning(mono, "AV"), 0);
    PlatformFont* serif = nullptr;
    // The lower-case spelling must still find the face, and the font then carries the table's
    // spelling.
    ASSERT_EQ(Open("bitstream vera serif", 20, &serif, FONTENGINE_INBUILT), ERR_NONE);
    EXPECT_EQ(serif->name, "Bitstream Vera Serif");
}

TEST_F(TrueTypeTest, SizesBelowOneAreRefusedAndTinySizesStayUsable) {
    PlatformFont* f = nullptr;
    EXPECT_EQ(Open(":::default_sans", 0, &f), ERR_OPENFONT);
    // The message names the resolved face, not the alias that was passed to Open.
    EXPECT_EQ(LastFontErrorArgument(), "Cannot open font Bitstream Vera Sans with size 0!");
    EXPECT_EQ(Open(":::default_sans", -5, &f), ERR_OPENFONT);
    for (int size : {1, 2}) {
        ASSERT_EQ(Open(":::default_sans", size, &f), ERR_NONE) << size;
        EXPECT_GE(f->tt->pixelSize, 1);
        // Setting the face one below its pixel size could reach 0 ppem at these sizes, so the
        // value has to stop at 1.
        EXPECT_EQ(f->tt->face->size->metrics.x_ppem, 1) << size;
        FontExtents e = Measure(f, "Hello");
        EXPECT_GE(e.width, 0);
    }
}

TEST_F(TrueTypeTest, MeasureAndDrawAgree) {
    PlatformFont* f = nullptr;
    ASSERT_EQ(Open(":::default_sans", 20, &f), ERR_NONE);
    FontExtents e = Measure(f, "Hello", STYLE_ANTIALIAS);
    EXPECT_EQ(e.height, 20);
    EXPECT_GT(e.width, 30);
    EXPECT_LT(e.width, 70);
    EXPECT_GE(e.minX, 0);
    // Ink may overhang the advance width of the last glyph, hence the slack of two pixels.
    EXPECT_LE(e.maxX, e.width + 2);
    EXPECT_LT(e.minY, 0);
    // Blanks leave no ink to take a left edge from, so minX has to fall back to 0.
    EXPECT_EQ(Measure(f, "   ").minX, 0);

    // Larger than the measured text (under 70 wide, 20 high), so clipping cannot hide a mismatch
    // between the two paths.
    const int w = 80, h = 24;
    std::vector<uint8_t> alpha(size_t(w) * h, 0);
    GlyphTarget t{GlyphTarget::ALPHA, alpha.data(), w, h, w};
    const std::string text = "Hello";
    DrawFontGlyphs(t, nullptr,
                   {.font = f, .text = reinterpret_cast<const uint8_t*>(text.data()), .length = text.size(),
                    .style = STYLE_ANTIALIAS, .clip = {0, 0, w, h}});
    // The bounds start inverted, so a drawing without ink leaves maxX at -1 and fails the
    // comparison.
    int minX = w, maxX = -1, minY = h, maxY = -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (alpha[size_t(y) * w + x]) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
    // TrueType extents have exclusive right and lower edges, hence the + 1, unlike the inclusive
    // ones of the bitmap font. Vertical values count from the baseline, so it is added to get
    // buffer rows.
    EXPECT_EQ(minX, e.minX);
    EXPECT_EQ(maxX + 1, e.maxX);
    EXPECT_EQ(minY, f->baseline + e.minY);
    EXPECT_EQ(maxY + 1, f->baseline + e.maxY);
}

TEST_F(TrueTypeTest, Latin1GlyphsAreCachedPerStyle) {
    PlatformFont* f = nullptr;
    ASSERT_EQ(Open(":::default_sans", 16, &f), ERR_NONE);
    TrueTypeFontData* rec = f->tt.get();
    // Returns how many glyphs one measurement had to load: 3 means that none of the letters was
    // cached, 0 that all were.
    auto loads = [&](uint32_t style) {
        uint64_t before = rec->glyphLoads;
        Measure(f, "abc", style);
        return rec->glyphLoads - before;
    };
    EXPECT_EQ(loads(STYLE_ANTIALIAS), 3u);
    EXPECT_EQ(loads(STYLE_ANTIALIAS), 0u);
    EXPECT_EQ(loads(0), 3u) << "one-bit glyphs have their own table";
    EXPECT_EQ(loads(STYLE_BOLD | STYLE_ANTIALIAS), 3u) << "bold glyphs have their own table";
    EXPECT_EQ(loads(STYLE_BOLD | STYLE_ANTIALIAS), 0u);
    EXPECT_EQ(loads(STYLE_ITALIC), 3u);
    EXPECT_EQ(loads(STYLE_ITALIC | STYLE_BOLD), 3u);
    // Filling the bold italic table must leave the italic one intact.
    EXPECT_EQ(loads(STYLE_ITALIC), 0u);
    // A cached bold glyph draws like a freshly made one.
    FontExtents cached = Measure(f, "abc", STYLE_BOLD | STYLE_ANTIALIAS);
    FlushCachedGlyphs(nullptr);
    FontExtents fresh = Measure(f, "abc", STYLE_BOLD | STYLE_ANTIALIAS);
    EXPECT_EQ(cached.width, fresh.width);
    EXPECT_EQ(cached.maxX, fresh.maxX);
    FlushCachedGlyphs(nullptr);
    // The regular glyphs were cached long before the flush, so loading them again shows that a
    // flush empties more than the table used last.
    EXPECT_EQ(loads(STYLE_ANTIALIAS), 3u);
    // With the cache option off nothing is kept.
    PlatformFont* uncached = nullptr;
    ASSERT_EQ(Open(":::default_sans", 16, &uncached, 0, 0), ERR_NONE);
    // The cache option is part of what identifies an open font, so the same name and size with
    // another setting gives a separate object.
    ASSERT_NE(uncached, f);
    uint64_t before = uncached->tt->glyphLoads;
    Measure(uncached, "abc", STYLE_ANTIALIAS);
    Measure(uncached, "abc", STYLE_ANTIALIAS);
    // Three letters measured twice without a cache make six loads.
    EXPECT_EQ(uncached->tt->glyphLoads - before, 6u);
}

TEST_F(TrueTypeTest, BoldWidensAndItalicShears) {
    PlatformFont* f = nullptr;
    ASSERT_EQ(Open(":::default_sans", 20, &f), ERR_NONE);
    FontExtents plain = Measure(f, "Hello", STYLE_ANTIALIAS);
    FontExtents bold = Measure(f, "Hello", STYLE_ANTIALIAS | STYLE_BOLD);
    // A single upright stem shows the slant clearly. The ink extents are compared because shearing
    // moves ink, whereas bold is checked by its advance width.
    FontExtents italic = Measure(f, "l", STYLE_ANTIALIAS | STYLE_ITALIC);
    FontExtents upright = Measure(f, "l", STYLE_ANTIALIAS);
    EXPECT_GT(bold.width, plain.width);
    EXPECT_GT(italic.maxX - italic.minX, upright.maxX - upright.minX);
}

TEST_F(TrueTypeTest, ScalingResizesLinesAndGlyphsAndACacheHitResetsTheScale) {
    PlatformFont* f = nullptr;
    ASSERT_EQ(Open(":::default_sans", 20, &f), ERR_NONE);
    FontExtents one = Measure(f, "H", STYLE_ANTIALIAS);
    SetFontScale(f, 2.0, 2.0);
    EXPECT_EQ(f->lineHeight, 40);
    FontExtents two = Measure(f, "H", STYLE_ANTIALIAS);
    // Outlines are rendered again at the new size and rounded to whole pixels, so doubling holds
    // only within two pixels.
    EXPECT_NEAR(two.maxY - two.minY, 2 * (one.maxY - one.minY), 2);
    EXPECT_NEAR(two.width, 2 * one.width, 2);
    EXPECT_GT(f->baseline, 20);
    PlatformFont* again = nullptr;
    ASSERT_EQ(Open(":::default_sans", 20, &again), ERR_NONE);
    // The cache hit hands back the same object, so the reset also changes the font seen through
    // the earlier pointer.
    EXPECT_EQ(again, f);
    EXPECT_EQ(f->lineHeight, 20);
    EXPECT_EQ(f->xScale, 1.0);
}

TEST_F(TrueTypeTest, BrokenUtf8IsMeasuredAsLatin1) {
    PlatformFont* f = nullptr;
    ASSERT_EQ(Open(":::default_sans", 20, &f), ERR_NONE);
    // C3 A9 is the UTF-8 form of E9, so decoding must give one glyph, not two.
    EXPECT_EQ(Measure(f, "\xC3\xA9", 0, ENCODING_UTF8).width, Measure(f, "\xE9").width);
    // A lone continuation byte is invalid UTF-8; the whole text is then measured as Latin-1
    // instead of being refused.
    EXPECT_EQ(Measure(f, "\x80", 0, ENCODING_UTF8).width, Measure(f, "\x80").width);
}

TEST(DecodeUTF8, Table) {
    // Sequences of up to five bytes are accepted: E2 82 AC gives 2 << 12 | 2 << 6 | 0x2C = 0x20AC,
    // and F8 88 80 80 80 gives 8 << 18 = 0x200000. Six-byte forms, stray continuation bytes,
    // cut-off sequences and a lead byte followed by a plain letter fail. Valid bytes also fail
    // when the encoding is not UTF-8.
    struct Case {
        const char* bytes;
        int encoding;
        bool ok;
        std::vector<uint32_t> codes;
    } cases[] = {
        {"a\xC3\xA9", ENCODING_UTF8, true, {'a', 0xE9}},
        {"a\xC3\xA9", ENCODING_ISO8859_1, false, {}},
        {"\x80", ENCODING_UTF8, false, {}},
        {"\xF8\x88\x80\x80\x80", ENCODING_UTF8, true, {0x200000}},
        {"\xFC\x84\x80\x80\x80\x80", ENCODING_UTF8, false, {}},
        {"\xE2\x82", ENCODING_UTF8, false, {}},
        {"\xC3\x41", ENCODING_UTF8, false, {}},
        {"\xE2\x82\xAC", ENCODING_UTF8, true, {0x20AC}},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> codes;
        std::string s = c.bytes;
        EXPECT_EQ(DecodeUTF8Text(reinterpret_cast<const uint8_t*>(s.data()), s.size(), c.encoding, &codes),
                  c.ok) << s;
        // On failure just the return value is checked, so callers should not rely on what the
        // vector then holds.
        if (c.ok) {
            EXPECT_EQ(codes, c.codes) << s;
        }
    }
}

}  // namespace
}  // namespace tb::text::test

#include "gfx/bitmap.h"

namespace tb::text::test {
namespace {

// Uses the fixture of the earlier block; unnamed namespaces within one translation unit are the
// same namespace.
TEST_F(TrueTypeTest, CoverageGoesIntoGraphicsCoreAlphaChannelsAndMasks) {
    PlatformFont* f = nullptr;
    ASSERT_EQ(Open(":::default_sans", 20, &f), ERR_NONE);
    const std::string text = "Wg";
    FontExtents e = Measure(f, text, STYLE_ANTIALIAS);
    // Both targets are sized from the measured width and one row more than the line height, 21
    // rows here.
    gfx::BitmapHandle* alpha = gfx::AllocAlphaChannel(e.width, f->lineHeight + 1, true, nullptr, 0);
    gfx::BitmapHandle* mask = gfx::AllocMask(nullptr, e.width, f->lineHeight + 1, true, nullptr, 0);
    ASSERT_NE(alpha, nullptr);
    ASSERT_NE(mask, nullptr);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    DrawFontText(alpha, nullptr, {.font = f, .text = bytes, .length = text.size(), .style = STYLE_ANTIALIAS});
    DrawFontText(mask, nullptr, {.font = f, .text = bytes, .length = text.size()});
    gfx::LockInfo li;
    ASSERT_TRUE(gfx::LockBitmapPixels(alpha, 0, &li));
    // Counts pixels with any coverage at all, faint edges included; the alpha channel holds one
    // byte per pixel.
    int inked = 0;
    for (int y = 0; y < alpha->height; ++y)
        for (int x = 0; x < alpha->width; ++x) inked += li.pixels[size_t(y) * li.modulo + size_t(x)] != 0;
    gfx::UnlockBitmapPixels(&li);
    ASSERT_TRUE(gfx::LockBitmapPixels(mask, 0, &li));
    int bits = 0;
    // The mask packs eight pixels per byte, leftmost in the highest bit: x = 10 is byte 1, shifted
    // right by 7 - 2 = 5.
    for (int y = 0; y < mask->height; ++y)
        for (int x = 0; x < mask->width; ++x)
            bits += (li.pixels[size_t(y) * li.modulo + size_t(x >> 3)] >> (7 - (x & 7))) & 1;
    gfx::UnlockBitmapPixels(&li);
    EXPECT_GT(inked, 40);
    EXPECT_GT(bits, 20);
    // One-bit glyphs lack the partly covered edge pixels that antialiasing adds, so the mask must
    // have fewer set pixels than the alpha channel.
    EXPECT_LT(bits, inked);
    gfx::FreeAlphaChannel(alpha);
    gfx::FreeMask(mask);
}

}  // namespace
}  // namespace tb::text::test
