/*
 * Checks how bitmap disk fonts are read, measured and drawn, using real files. The tests write a
 * contents file and its font files into a scratch folder on the font search path, open the font by
 * name and size through the text library, and compare extents or pixels with values worked out by
 * hand from the known glyph shapes. The failure tests start from a valid font and damage one part
 * of it, so that the refusal can be traced to that part. A font's files have to be on disk before
 * the opening that is meant to find them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

#include "disk_font_writer.h"
#include "support/test_support.h"
#include "text/disk_font.h"
#include "text/font_list.h"
#include "text/fonts.h"
#include "text_test_support.h"

namespace tb::text::test {
namespace {

// Gives each test its own scratch folder as a font search path. Tests add fonts to it with
// WriteFont and open them by bare name.
class DiskFontTest : public TextLibraryTest {
protected:
    // The base set-up runs first, so that the path is added to a library that is ready. If adding
    // it fails, the fatal assertion keeps the test body from running.
    void SetUp() override {
        TextLibraryTest::SetUp();
        ASSERT_EQ(AddFontPath(dir_.path(), nullptr), ERR_NONE);
    }
    // Writes <name>.font listing `entries` and the font files under <name>/.
    void WriteFont(const std::string& name, const std::vector<ContentsEntry>& entries,
                   const std::vector<std::pair<std::string, std::string>>& files,
                   uint16_t contentsId = 0x0F00) {
        // The folder has to exist before the font files are written into it. Entry names such as
        // "fix/8" are relative to the folder that holds fix.font, which is why both go under dir_.
        mkdir(dir_.file(name).c_str(), 0755);
        tb::test::WriteFile(dir_.file(name + ".font"), BuildContentsFile(entries, contentsId));
        for (const auto& [file, bytes] : files) tb::test::WriteFile(dir_.file(name + "/" + file), bytes);
    }
    tb::test::TempDir dir_;
};

TEST_F(DiskFontTest, ContentsFileWithSizes8And11OpensThoseAndRefuses9) {
    // Size 9 is listed, but no file is written for its entry, so listing a size is not enough to
    // open it. The entry comes first to show that 8 and 11 are still found behind it.
    WriteFont("fix", {{"::incomplete", 9}, {"fix/8", 8}, {"fix/11", 11}},
              {{"8", BuildFontFile(SimpleFont(8))}, {"11", BuildFontFile(SimpleFont(11))}});
    PlatformFont* f8 = nullptr;
    PlatformFont* f11 = nullptr;
    PlatformFont* f9 = nullptr;
    ASSERT_EQ(Open("fix", 8, &f8), ERR_NONE);
    ASSERT_EQ(Open("fix.font", 11, &f11), ERR_NONE);
    EXPECT_EQ(f8->lineHeight, 8);
    EXPECT_EQ(f11->lineHeight, 11);
    // SimpleFont puts the baseline at ySize - 2, so 11 rows give 9.
    EXPECT_EQ(f11->baseline, 9);
    EXPECT_EQ(f11->kind, FONTKIND_BITMAP);
    EXPECT_EQ(f11->name, "fix");
    EXPECT_EQ(Open("fix", 9, &f9), ERR_OPENFONT);
    EXPECT_EQ(LastFontErrorArgument(), "Cannot open font fix with size 9!");
    // Fixed width, no kern or space tables: xSize per character.
    FontExtents e = Measure(f8, "ABCZ");
    // Four characters of 8 columns each. Z lies beyond hiChar 'C' and is measured as the default
    // glyph, which advances by xSize too.
    EXPECT_EQ(e.width, 32);
    EXPECT_EQ(e.maxX, 31);
    // Extents are relative to the baseline: with 8 rows and baseline 6 they run from -6 to 8 - 6 -
    // 1 = 1.
    EXPECT_EQ(e.minY, -6);
    EXPECT_EQ(e.maxY, 1);
}

// Without a file on disk size 9 fails; once topaz.font lists size 11, that size opens as a font
// distinct from the one TopazFont() returns.
TEST_F(DiskFontTest, TopazAtOtherSizesIsSearchedOnDisk) {
    PlatformFont* f = nullptr;
    EXPECT_EQ(Open("topaz", 9, &f), ERR_OPENFONT);
    WriteFont("topaz", {{"topaz/11", 11}}, {{"11", BuildFontFile(SimpleFont(11))}});
    ASSERT_EQ(Open("topaz", 11, &f), ERR_NONE);
    EXPECT_NE(f, TopazFont());
    EXPECT_EQ(f->lineHeight, 11);
}

// Measuring and drawing have to agree on the pen: each glyph is placed at pen + kern, and the pen
// then moves on by that character's charSpace.
TEST_F(DiskFontTest, ProportionalWidthEqualsThePenAdvanceOfDrawing) {
    DiskFontSpec s = SimpleFont(8);
    s.flags = 0x20;
    // One value each for A, B, C and the default glyph, in the same order as charLoc.
    s.charKern = std::vector<int16_t>{1, -1, 2, 0};
    s.charSpace = std::vector<int16_t>{3, 5, 7, 4};
    WriteFont("prop", {{"prop/8", 8}}, {{"8", BuildFontFile(s)}});
    PlatformFont* f = nullptr;
    ASSERT_EQ(Open("prop", 8, &f), ERR_NONE);
    FontExtents e = Measure(f, "AB");
    EXPECT_EQ(e.width, (1 + 3) + (-1 + 5));
    // A (1 column) at 1; B (2 columns) at 1 + 3 - 1 = 3..4; pen ends at 8.
    EXPECT_EQ(e.minX, 0);
    EXPECT_EQ(e.maxX, 7);
    // Empty text covers no column, which shows as a maxX one below zero.
    EXPECT_EQ(Measure(f, "").maxX, -1);

    // A one-bit target of 32 by 8 pixels, 4 bytes per row, with the leftmost pixel in the highest
    // bit.
    std::vector<uint8_t> plane(4 * 8, 0);
    GlyphTarget t{GlyphTarget::MASK, plane.data(), 32, 8, 4};
    const uint8_t text[] = "ABA";
    DrawFontGlyphs(t, nullptr, {.font = f, .text = text, .length = 3, .clip = {0, 0, 32, 8}});
    // Third glyph (A again) lands at pen 8 + kern 1 = 9.
    EXPECT_EQ(plane[0], 0b01011000);
    EXPECT_EQ(plane[1], 0b01000000);
}

// Builds a two-plane glyph whose pixels use each index from 0 to 3, then draws it onto a coloured
// background and again with a separate coverage mask.
TEST_F(DiskFontTest, ColourFontIndexZeroAndIndexesBeyondThePaletteAreTransparent) {
    DiskFontSpec s = SimpleFont(2);
    s.style = 0x40;
    s.depth = 2;
    s.planePick = 3;
    // The pixels come from the planes, so the one-colour strike is left out and its pointer stays
    // zero in the file.
    s.strike.clear();
    size_t planeBytes = size_t(s.modulo) * 2;
    std::vector<uint8_t> p0(planeBytes, 0), p1(planeBytes, 0);
    p0[0] = 0xF0;  // row 0 of glyph A: indexes 3 3 1 1 2 2 0 0
    p1[0] = 0xCC;
    p0[size_t(s.modulo)] = 0xFF;  // row 1: index 1 everywhere
    s.planes = {p0, p1};
    s.palette = {0x000, 0xF00, 0x0F0};  // no entry for index 3
    // SimpleFont makes A one column wide; offset 0 with width 8 replaces that, so that all eight
    // prepared columns are drawn.
    s.charLoc[0] = 8;                     // glyph A: 8 columns at bit 0
    WriteFont("col", {{"col/2", 2}}, {{"2", BuildFontFile(s)}});
    PlatformFont* f = nullptr;
    ASSERT_EQ(Open("col", 2, &f), ERR_NONE);
    EXPECT_EQ(f->kind, FONTKIND_COLOUR);

    std::vector<uint32_t> px(8 * 2, 0xFF123456);
    GlyphTarget t{GlyphTarget::COLOUR, reinterpret_cast<uint8_t*>(px.data()), 8, 2, 32};
    const uint8_t a = 'A';
    // The text colour is cyan, yet the expected pixels are red and green: a colour font takes its
    // colours from its palette.
    DrawFontGlyphs(t, nullptr, {.font = f, .text = &a, .length = 1, .clip = {0, 0, 8, 2}, .colour = 0x00FFFF});
    const uint32_t bg = 0xFF123456, red = 0x00FF0000, green = 0x0000FF00;
    std::vector<uint32_t> row0(px.begin(), px.begin() + 8);
    // Indexes 3 and 0 leave the background at both ends. Index 1 is 0xF00, widened to 0xFF0000,
    // and index 2 is 0x0F0, widened to 0x00FF00.
    EXPECT_EQ(row0, (std::vector<uint32_t>{bg, bg, red, red, green, green, bg, bg}));
    for (int x = 0; x < 8; ++x) EXPECT_EQ(px[size_t(8 + x)], red);

    // Coverage mode: pixels into the bitmap, mask bits into the second plane.
    std::vector<uint32_t> cpx(8 * 2, 0);
    std::vector<uint8_t> mask(2 * 2, 0);
    GlyphTarget ct{GlyphTarget::COLOUR, reinterpret_cast<uint8_t*>(cpx.data()), 8, 2, 32};
    GlyphTarget mt{GlyphTarget::MASK, mask.data(), 8, 2, 2};
    DrawFontGlyphs(ct, &mt, {.font = f, .text = &a, .length = 1});
    // Only columns 2 to 5 were painted in row 0, so only their bits are set. The mask has 2 bytes
    // per row, which puts row 1 at mask[2].
    EXPECT_EQ(mask[0], 0b00111100);
    EXPECT_EQ(mask[2], 0xFF);
}

TEST_F(DiskFontTest, JoinedPathsLongerThanThePathBufferAreRefused) {
    // A contents file about 800 characters deep whose entry names a 250-byte
    // file beside it: the joined path exceeds the 1024-byte path buffer.
    std::string deep = dir_.path();
    // Each step adds 181 characters, so the loop ends between 800 and 980. Folders are made one
    // level at a time because mkdir does not create missing parents, and 180 characters fit the
    // file system's limit for one name.
    while (deep.size() < 800) {
        deep += "/" + std::string(180, 'd');
        mkdir(deep.c_str(), 0755);
    }
    std::string longName(250, 'n');
    std::string shortName = "s8";
    tb::test::WriteFile(deep + "/long.font", BuildContentsFile({{longName, 8}}));
    tb::test::WriteFile(deep + "/short.font", BuildContentsFile({{shortName, 8}}));
    tb::test::WriteFile(deep + "/" + longName, BuildFontFile(SimpleFont(8)));
    tb::test::WriteFile(deep + "/" + shortName, BuildFontFile(SimpleFont(8)));
    ASSERT_EQ(AddFontPath(deep, nullptr), ERR_NONE);
    PlatformFont* f = nullptr;
    // The short entry is the control: at most 980 + 1 + 2 = 983 characters, it fits the buffer, so
    // the depth of the folder alone is not what makes the long one fail.
    EXPECT_EQ(Open("short", 8, &f), ERR_NONE);
    EXPECT_GT(deep.size() + 1 + longName.size(), 1023u);
    EXPECT_EQ(Open("long", 8, &f), ERR_OPENFONT);
}

// One way to damage a font: `edit` changes a valid spec in place, and `what` names the case when
// its expectation fails.
struct Malformed {
    const char* what;
    std::function<void(DiskFontSpec&)> edit;
};

TEST_F(DiskFontTest, MalformedFontFilesFailWithOpenFont) {
    // The limits follow from SimpleFont(8) as BuildFontFile lays it out: 188 header bytes, the
    // strike at 188 to 219, charLoc at 220 to 235, then the optional tables. Cutting at 225
    // therefore splits charLoc, and cutting at 240 splits the 8-byte charSpace at 236. A strike
    // row has 4 * 8 = 32 columns, so a glyph at 30 with width 8 runs past it.
    const Malformed cases[] = {
        {"wrong font file id", [](DiskFontSpec& s) { s.fileId = 0x0F81; }},
        {"hiChar below loChar", [](DiskFontSpec& s) { s.loChar = 'C'; s.hiChar = 'A'; }},
        {"glyph beyond the strike", [](DiskFontSpec& s) { s.charLoc[1] = uint32_t(30) << 16 | 8; }},
        {"glyph width beyond the strike", [](DiskFontSpec& s) { s.charLoc[0] = 0xFFFF; }},
        {"strike larger than the file", [](DiskFontSpec& s) { s.modulo = 0xFFFF; s.ySize = 0xFFFF; }},
        {"zero rows", [](DiskFontSpec& s) { s.ySize = 0; }},
        {"truncated before the header fields", [](DiskFontSpec& s) { s.truncateTo = 120; }},
        {"truncated inside charLoc", [](DiskFontSpec& s) { s.truncateTo = 225; }},
        {"charSpace beyond the file",
         [](DiskFontSpec& s) { s.charSpace = std::vector<int16_t>{1, 1, 1, 1}; s.truncateTo = 240; }},
        {"colour planes beyond the file",
         [](DiskFontSpec& s) {
             s.style = 0x40; s.depth = 8; s.planePick = 0xFF;
             s.planes.assign(8, std::vector<uint8_t>(s.strike.size(), 0xAA));
             // Eight planes of 32 bytes start at 236 and would end at 492; a cut at 400 falls
             // inside the sixth.
             s.truncateTo = 400;
         }},
    };
    int n = 0;
    for (const Malformed& c : cases) {
        DiskFontSpec s = SimpleFont(8);
        c.edit(s);
        std::string name = "bad" + std::to_string(n++);
        WriteFont(name, {{name + "/8", 8}}, {{"8", BuildFontFile(s)}});
        PlatformFont* f = nullptr;
        EXPECT_EQ(Open(name, 8, &f), ERR_OPENFONT) << c.what;
    }
}

// Seeded byte mutations of a proportional and a colour font: every opening
// either fails with ERR_OPENFONT or gives a font that measures and draws all
// 256 codes inside its planes (AddressSanitizer watches the reads).
TEST_F(DiskFontTest, MutatedFontFilesOpenCleanlyOrFail) {
    DiskFontSpec prop = SimpleFont(8);
    prop.flags = 0x20;
    prop.charKern = std::vector<int16_t>{1, -1, 2, 0};
    prop.charSpace = std::vector<int16_t>{3, 5, 7, 4};
    DiskFontSpec colour = SimpleFont(4);
    colour.style = 0x40;
    colour.depth = 3;
    // Bits 0 and 2 match the two planes supplied; plane 1 is written as a zero pointer, so that
    // the reader meets a gap between planes.
    colour.planePick = 5;
    colour.strike.clear();
    colour.planes = {std::vector<uint8_t>(size_t(colour.modulo) * 4, 0x5A), std::nullopt,
                     std::vector<uint8_t>(size_t(colour.modulo) * 4, 0xC3)};
    colour.palette = {0x000, 0xF00, 0x0F0, 0x00F, 0xFFF};
    uint32_t seed = 12345;
    auto next = [&seed] {
        // A fixed seed repeats the same mutations in every run. The low bits of such a generator
        // have short cycles, so the lowest eight are dropped.
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    std::vector<uint8_t> codes(256);
    for (int c = 0; c < 256; ++c) codes[size_t(c)] = uint8_t(c);
    int opened = 0, failed = 0;
    for (int round = 0; round < 400; ++round) {
        std::string bytes = BuildFontFile(round % 2 ? colour : prop);
        int flips = 1 + int(next() % 6);
        // The right side of an assignment is evaluated first, so the new value is drawn before the
        // position. A byte may be hit twice or receive the value it already had.
        for (int k = 0; k < flips; ++k) bytes[next() % bytes.size()] = char(next());
        // Opened fonts are cached by name and size, so reusing a name could return an earlier
        // round's font instead of reading the new bytes.
        std::string name = "mut" + std::to_string(round);
        WriteFont(name, {{name + "/8", 8}}, {{"8", bytes}});
        PlatformFont* f = nullptr;
        ErrorCode err = Open(name, 8, &f);
        if (err) {
            EXPECT_EQ(err, ERR_OPENFONT);
            ++failed;
            continue;
        }
        ++opened;
        FontExtents e;
        MeasureFontText(f, codes.data(), codes.size(), 0, 0, &e);
        std::vector<uint32_t> px(64 * 16, 0);
        std::vector<uint8_t> mask(8 * 16, 0);
        GlyphTarget colourTarget{GlyphTarget::COLOUR, reinterpret_cast<uint8_t*>(px.data()), 64, 16, 256};
        GlyphTarget maskTarget{GlyphTarget::MASK, mask.data(), 64, 16, 8};
        // Starts left of and above the target, and 256 codes usually run past its right edge, so
        // clipping is exercised on several sides.
        DrawFontGlyphs(colourTarget, nullptr,
                       {.font = f, .x = -5, .y = -3, .text = codes.data(), .length = codes.size(),
                        .clip = {0, 0, 64, 16}, .colour = 0xFFFFFF});
        // A colour font draws pixels and records its coverage in the mask; a bitmap font gets the
        // mask as both target and coverage.
        DrawFontGlyphs(f->kind == FONTKIND_COLOUR ? colourTarget : maskTarget, &maskTarget,
                       {.font = f, .x = 2, .y = 1, .text = codes.data(), .length = codes.size()});
    }
    // Guards against a loop that proves nothing: if nearly all 400 rounds ended the same way, one
    // of the two outcomes would hardly be tested.
    EXPECT_GT(opened, 20);
    EXPECT_GT(failed, 20);
}

TEST_F(DiskFontTest, MalformedContentsFilesFailWithOpenFont) {
    // The font file itself is valid, so in the cases that include it the refusal has to come from
    // the contents file.
    std::string good = BuildFontFile(SimpleFont(8));
    WriteFont("wrongid", {{"wrongid/8", 8}}, {{"8", good}}, 0x0F80);
    WriteFont("outline", {{"outline/8", 8}}, {{"8", good}}, 0x0F03);
    WriteFont("unterminated", {{"", 8, 0, 0, false}}, {});
    WriteFont("truncated", {{"truncated/8", 8}}, {{"8", good}});
    std::string contents = tb::test::ReadFile(dir_.file("truncated.font"));
    // A complete file with one entry has 4 + 260 = 264 bytes; 100 bytes end inside the entry's
    // name.
    tb::test::WriteFile(dir_.file("truncated.font"), contents.substr(0, 100));
    // A huge entry count with no entries behind it.
    WriteFont("count", {}, {});
    // The length is given because the data contains a zero byte, at which a plain C string would
    // end. The count reads as 65535.
    tb::test::WriteFile(dir_.file("count.font"), std::string("\x0f\x00\xff\xff", 4));
    for (const char* name : {"wrongid", "outline", "unterminated", "truncated", "count"}) {
        PlatformFont* f = nullptr;
        EXPECT_EQ(Open(name, 8, &f), ERR_OPENFONT) << name;
    }
}

}  // namespace
}  // namespace tb::text::test
