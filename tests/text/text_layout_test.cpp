// The layout engine and the glyph renderer on their own: tag parsing, word
// wrap, tab stops, alignment, styles on rendered glyphs, and the plain
// drawing path giving the same pixels as the layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gfx/pixel_format.h"
#include "text/glyph_render.h"
#include "text/text_layout.h"
#include "text_test_support.h"

namespace tb::text::test {
namespace {

class LayoutTest : public TextLibraryTest {
protected:
    TextFrame Frame(const std::string& s, int32_t wrap = 0, int32_t align = kAlignLeft) {
        TextFrame f;
        f.style = *GetTextStyle();
        f.text = s;
        f.wrapWidth = wrap;
        f.align = align;
        return f;
    }
    ErrorCode Runs(TextFrame f, std::vector<TextRun>* runs, int32_t mode = LAYOUT_TEXTOBJECT,
                   LayoutOptions opt = {}) {
        int32_t sx = 0, w = 0, fx = 0, ly = 0;
        return LayoutRuns(&f, mode, opt, runs, &sx, &w, &fx, &ly);
    }
    LayoutResult Render(TextFrame f, ErrorCode* err = nullptr, int32_t mode = LAYOUT_TEXTOBJECT) {
        LayoutResult r;
        ErrorCode e = LayoutText(&f, mode, LayoutOptions{}, &r);
        if (err) *err = e;
        return r;
    }
};

// Inked columns of a row range of an image.
std::vector<int> InkedColumns(const TextImage& img, int y0, int y1) {
    std::vector<int> cols;
    for (int x = 0; x < img.width; ++x) {
        bool ink = false;
        for (int y = y0; y < y1 && y < img.height; ++y) ink = ink || img.coverage[size_t(y) * img.width + x];
        if (ink) cols.push_back(x);
    }
    return cols;
}

TEST_F(LayoutTest, TagErrorsAndLiteralBrackets) {
    struct Case {
        const char* text;
        ErrorCode err;
    } cases[] = {
        {"[[b]]x", ERR_NONE},
        {"a]b", ERR_TEXTSYNTAX},
        {"[/color]x", ERR_TEXTSYNTAX},
        {"[bold]x", ERR_UNKTEXTFMT},
        {"[foo]x", ERR_UNKTEXTFMT},
        {"x[b", ERR_SQBRACKETCLOSE},
        {"[b x", ERR_SQBRACKETCLOSE},
        {"[color]x", ERR_TEXTARG},
        {"[color=\"red\"]x", ERR_VALUEEXPECTED},
        {"[color=]x", ERR_VALUEEXPECTED},
        {"[color=#NOSUCH]x", ERR_VALUEEXPECTED},
        {"[shadow=0,65]x", ERR_WRONGUSAGE},
        {"[shadow=0,0]x", ERR_WRONGUSAGE},
        {"[shadow=0,64,9]x", ERR_NONE},
        {"[edge=0,9]x", ERR_WRONGUSAGE},
        {"[edge=$FF,8]x[/edge]", ERR_NONE},
        {"[ b ]x[ / b ]", ERR_NONE},
        {"[B]x[/I][U]y", ERR_NONE},
        {"[color=%101]x[color=0x10]y[color=-1]z", ERR_NONE},
    };
    for (const Case& c : cases) {
        std::vector<TextRun> runs;
        EXPECT_EQ(Runs(Frame(c.text), &runs), c.err) << c.text;
    }
    std::vector<TextRun> runs;
    ASSERT_EQ(Runs(Frame("[[b]]x"), &runs), ERR_NONE);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].text, "[b]x");
}

TEST_F(LayoutTest, LiteralModeKeepsSingleBrackets) {
    std::vector<TextRun> runs;
    LayoutOptions opt;
    opt.literal = true;
    ASSERT_EQ(Runs(Frame("[b]a]b[[c"), &runs, LAYOUT_TEXTOBJECT, opt), ERR_NONE);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].text, "[b]a]b[c");
    EXPECT_EQ(runs[0].style.flags & STYLE_BOLD, 0u);
}

TEST_F(LayoutTest, ColourTagsPushAndPop) {
    std::vector<TextRun> runs;
    ASSERT_EQ(Runs(Frame("[color=$FF0000]r[color=#BLUE]b[/color]r[/color]w"), &runs, LAYOUT_TEXTOBJECT,
                   LayoutOptions{false, false,
                                 [](const std::string& n, uint32_t* v) {
                                     if (n != "BLUE") return ERR_VALUEEXPECTED;
                                     *v = 0xFF;
                                     return ERR_NONE;
                                 }}),
              ERR_NONE);
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].style.colour, 0xFF0000u);
    EXPECT_EQ(runs[1].style.colour, 0xFFu);
    EXPECT_EQ(runs[2].style.colour, 0xFF0000u);
    EXPECT_EQ(runs[3].style.colour, GetTextStyle()->colour);
    EXPECT_EQ(runs[3].x, 24);
}

// Tags separated by tabs once overflowed a stack sized by counting "[color"
// written with blanks only; the stack now grows with the tags.
TEST_F(LayoutTest, ColourTagsWrittenWithTabsDoNotOverflowTheStack) {
    std::string text;
    for (int i = 0; i < 500; ++i) text += "[\tcolor\t=\t" + std::to_string(i) + "\t]x";
    for (int i = 0; i < 500; ++i) text += "[\t/color\t]y";
    std::vector<TextRun> runs;
    ASSERT_EQ(Runs(Frame(text), &runs), ERR_NONE);
    EXPECT_EQ(runs.back().style.colour, GetTextStyle()->colour);
}

TEST_F(LayoutTest, WrapPositions) {
    // topaz: 8 pixels a character.
    struct Case {
        const char* text;
        int32_t wrap;
        std::vector<std::pair<std::string, int32_t>> runs;  // text, y
    } cases[] = {
        {"aaaa bbbb cccc dddd", 100, {{"aaaa bbbb ", 0}, {"cccc dddd", 8}}},
        {"xxxxxxxxxxxxxxxx", 100, {{"xxxxxxxxxxxxxxxx", 0}}},
        {"a xxxxxxxxxxxxxxxx b", 100, {{"a ", 0}, {"xxxxxxxxxxxxxxxx ", 8}, {"b", 16}}},
        {"aaaa bbbb cccc dddd", 0, {{"aaaa bbbb cccc dddd", 0}}},
        {"ab\ncd", 0, {{"ab", 0}, {"cd", 8}}},
        {"ab\r\ncd", 0, {{"ab", 0}, {"cd", 8}}},
    };
    for (const Case& c : cases) {
        std::vector<TextRun> runs;
        ASSERT_EQ(Runs(Frame(c.text, c.wrap), &runs), ERR_NONE) << c.text;
        ASSERT_EQ(runs.size(), c.runs.size()) << c.text;
        for (size_t k = 0; k < runs.size(); ++k) {
            EXPECT_EQ(runs[k].text, c.runs[k].first) << c.text;
            EXPECT_EQ(runs[k].y, c.runs[k].second) << c.text;
        }
    }
}

TEST_F(LayoutTest, WrappedWordWithTagsMovesAsAWhole) {
    std::vector<TextRun> runs;
    ASSERT_EQ(Runs(Frame("aaaa bbbb c[b]cc[/b]c", 100), &runs), ERR_NONE);
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].text, "aaaa bbbb ");
    EXPECT_EQ(runs[0].y, 0);
    EXPECT_EQ(runs[1].text, "c");
    EXPECT_EQ(runs[1].y, 8);
    EXPECT_EQ(runs[1].x, 0);
    EXPECT_EQ(runs[2].text, "cc");
    EXPECT_EQ(runs[2].x, 8);
    EXPECT_EQ(runs[3].y, 8);
}

TEST_F(LayoutTest, RecordedWrapTableReplays) {
    TextFrame f = Frame("one two three four five six", 90);
    LayoutOptions opt;
    opt.recordTables = true;
    LayoutResult r;
    ASSERT_EQ(LayoutText(&f, LAYOUT_TEXTOBJECT, opt, &r), ERR_NONE);
    ASSERT_TRUE(f.hasWrapTable);
    EXPECT_EQ(f.wrapTable, (std::vector<int32_t>{2, 4}));
    // Replayed without a wrap width, the same words start the lines.
    f.wrapWidth = 0;
    std::vector<TextRun> runs;
    int32_t sx, w, fx, ly;
    ASSERT_EQ(LayoutRuns(&f, LAYOUT_TEXTOBJECT, {}, &runs, &sx, &w, &fx, &ly), ERR_NONE);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1].text, "three four ");
    EXPECT_EQ(runs[2].text, "five six");

    // At a narrower width (a font drawn a little wider at another scale)
    // the recorded breaks still decide alone; a script's own table with a
    // width is not such a record and also breaks by the width.
    f.wrapWidth = 50;
    runs.clear();
    ASSERT_EQ(LayoutRuns(&f, LAYOUT_TEXTOBJECT, {}, &runs, &sx, &w, &fx, &ly), ERR_NONE);
    EXPECT_EQ(runs.size(), 3u);
    f.wrapTableComplete = false;
    runs.clear();
    ASSERT_EQ(LayoutRuns(&f, LAYOUT_TEXTOBJECT, {}, &runs, &sx, &w, &fx, &ly), ERR_NONE);
    EXPECT_GT(runs.size(), 3u);
}

TEST_F(LayoutTest, RecordedTableHoldsTheScriptsBreaksAndTheWidthsBreaks) {
    TextFrame f = Frame("one two three four five six", 90);
    f.hasWrapTable = true;
    f.wrapTable = {1};
    LayoutOptions opt;
    opt.recordTables = true;
    LayoutResult r;
    ASSERT_EQ(LayoutText(&f, LAYOUT_TEXTOBJECT, opt, &r), ERR_NONE);
    EXPECT_TRUE(f.wrapTableComplete);
    EXPECT_EQ(f.wrapTable, (std::vector<int32_t>{1, 3, 5}));
}

TEST_F(LayoutTest, TabStopsInPrintAndBlanksElsewhere) {
    TextFrame f = Frame("a\tb\tc\td");
    f.wrapWidth = 639;  // the right margin
    f.tabStops[0] = 50;
    f.tabStops[1] = 100;
    f.tabCount = 2;
    std::vector<TextRun> runs;
    ASSERT_EQ(Runs(f, &runs, LAYOUT_PRINT), ERR_NONE);
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[1].x, 50);
    EXPECT_EQ(runs[2].x, 100);
    EXPECT_EQ(runs[3].x, 0);
    EXPECT_EQ(runs[3].y, 8);
    // A stop beyond the wrap width starts a new line too.
    f.wrapWidth = 80;
    ASSERT_EQ(Runs(f, &runs, LAYOUT_PRINT), ERR_NONE);
    EXPECT_EQ(runs[1].x, 50);
    EXPECT_EQ(runs[2].y, 8);
    // No stops: the next line.
    f.tabCount = 0;
    f.text = "a\tb";
    ASSERT_EQ(Runs(f, &runs, LAYOUT_PRINT), ERR_NONE);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].y, 8);
    // TEXTOUT: a blank.
    ASSERT_EQ(Runs(Frame("a\tb"), &runs, LAYOUT_TEXTOUT), ERR_NONE);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].text, "a b");
}

// A tab goes to the first stop right of the pen: a word that ends exactly on
// a stop moves on to the next one, and past the last stop comes a new line.
// Stops count from the window's left edge, the pen starts at the margin.
// The font is 8 pixels a character.
TEST_F(LayoutTest, TabAfterAWordEndingOnAStop) {
    struct Row {
        const char* text;
        int32_t leftMargin;
        int32_t x, y;  // of the run after the tab, from the margin
    };
    const Row rows[] = {
        {"a\tz", 0, 16, 0},      // one short of the first stop
        {"ab\tz", 0, 48, 0},     // ends on the first stop
        {"abc\tz", 0, 48, 0},    // one past it
        {"abcde\tz", 0, 48, 0},  // one short of the last stop
        {"abcdef\tz", 0, 0, 8},  // ends on the last stop: a new line
        {"\tz", 0, 16, 0},       // at the start of a line
        {"\tz", 8, 8, 0},        // the first stop is 8 right of the margin
        {"a\tz", 8, 40, 0},      // the pen at 8 + 8 = 16, on a stop
        {"ab\t\tz", 0, 0, 8},   // on a stop, then two tabs: past the last
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << '"' << row.text << "\" margin " << row.leftMargin);
        TextFrame f = Frame(row.text);
        f.wrapWidth = 639;
        f.leftMargin = row.leftMargin;
        f.cursorX = row.leftMargin;
        f.tabStops[0] = 16;
        f.tabStops[1] = 48;
        f.tabCount = 2;
        std::vector<TextRun> runs;
        ASSERT_EQ(Runs(f, &runs, LAYOUT_PRINT), ERR_NONE);
        ASSERT_FALSE(runs.empty());
        EXPECT_EQ(runs.back().text, "z");
        EXPECT_EQ(runs.back().x, row.x);
        EXPECT_EQ(runs.back().y, row.y);
    }
}

TEST_F(LayoutTest, PrintWrapBelowOneIsRefused) {
    TextFrame f = Frame("x");
    f.leftMargin = 700;
    f.wrapWidth = 639;  // right margin left of the left margin
    std::vector<TextRun> runs;
    EXPECT_EQ(Runs(f, &runs, LAYOUT_PRINT), ERR_WRONGUSAGE);
    EXPECT_EQ(Runs(Frame("x", -1), &runs, LAYOUT_TEXTOUT), ERR_WRONGUSAGE);
}

TEST_F(LayoutTest, AlignmentShiftsLines) {
    // Lines of 6 and 4 characters: 48 and 32 pixels.
    struct Case {
        int32_t align;
        int shift;
    } cases[] = {{kAlignLeft, 0}, {kAlignCenter, 8}, {kAlignRight, 16}, {12345, 0}};
    for (const Case& c : cases) {
        LayoutResult r = Render(Frame("IIIIII\nIIII", 0, c.align));
        ASSERT_GT(r.image.height, 9);
        std::vector<int> first = InkedColumns(r.image, 0, 8), second = InkedColumns(r.image, 8, 16);
        ASSERT_FALSE(first.empty());
        ASSERT_FALSE(second.empty());
        EXPECT_EQ(second.front() - first.front(), c.shift) << c.align;
    }
}

TEST_F(LayoutTest, TrailingBlanksOfWrappedLinesGoOnlyWhenNotLeftOrUnderlined) {
    std::vector<TextRun> runs;
    ASSERT_EQ(Runs(Frame("aaaa bbbb cccc", 100), &runs), ERR_NONE);
    EXPECT_EQ(runs[0].text, "aaaa bbbb ");
    ASSERT_EQ(Runs(Frame("aaaa bbbb cccc", 100, kAlignCenter), &runs), ERR_NONE);
    EXPECT_EQ(runs[0].text, "aaaa bbbb");
    ASSERT_EQ(Runs(Frame("[u]aaaa bbbb cccc", 100), &runs), ERR_NONE);
    EXPECT_EQ(runs[0].text, "aaaa bbbb");
}

TEST_F(LayoutTest, EmptyTextIsOneBlank) {
    LayoutResult r = Render(Frame(""));
    EXPECT_EQ(r.image.height, 9);
    EXPECT_EQ(r.image.width, 8);
    r = Render(Frame("", 0, kAlignCenter));
    EXPECT_EQ(r.image.width, 1);
    EXPECT_EQ(r.image.height, 8);
}

TEST_F(LayoutTest, AntiAliasNeedsAnAntiAliasingFont) {
    TextFrame f = Frame("x");
    f.style.flags |= STYLE_ANTIALIAS;
    ErrorCode err = ERR_NONE;
    Render(f, &err);
    EXPECT_EQ(err, ERR_ANTIALIAS);
}

// ---------------------------------------------------------------- styles

TEST_F(LayoutTest, BoldWidensEveryGlyphByOnePixel) {
    TextStyle s = *GetTextStyle();
    TextMeasure plain, bold;
    MeasureText("I", 0, s, &plain);
    s.flags |= STYLE_BOLD;
    MeasureText("I", 0, s, &bold);
    EXPECT_EQ(bold.ext.maxX, plain.ext.maxX + 1);
    LayoutResult a = Render(Frame("I")), b = Render(Frame("[b]I"));
    const std::vector<int> ca = InkedColumns(a.image, 0, 8), cb = InkedColumns(b.image, 0, 8);
    ASSERT_FALSE(ca.empty());
    EXPECT_EQ(cb.size(), ca.size() + 1);
    EXPECT_EQ(cb.front(), ca.front());
}

TEST_F(LayoutTest, ItalicShearsRowsAboutTheBaseline) {
    // topaz: baseline 6. Rows from the top shift 2, 2, 1, 1, 0, 0, then -1.
    std::vector<int32_t> expected = {2, 2, 1, 1, 0, 0, -1, -1};
    LayoutResult a = Render(Frame("|")), b = Render(Frame("[i]|"));
    ASSERT_EQ(a.image.xOffset, 0);
    ASSERT_EQ(b.image.xOffset, -1);  // rows below the baseline reach one column left
    for (int y = 0; y < 8; ++y) {
        const std::vector<int> ra = InkedColumns(a.image, y, y + 1), rb = InkedColumns(b.image, y, y + 1);
        if (ra.empty()) continue;
        ASSERT_FALSE(rb.empty()) << y;
        // The italic image starts one column further left (minX -1).
        EXPECT_EQ(rb.front() - ra.front() - 1, expected[size_t(y)]) << y;
    }
}

TEST_F(LayoutTest, UnderlineRows) {
    // topaz: line height 8, baseline 6, d = 2: one row at y 7.
    LayoutResult r = Render(Frame("[u]  x"));
    ASSERT_EQ(r.image.height, 9);
    EXPECT_EQ(InkedColumns(r.image, 7, 8).size(), 24u);
    EXPECT_TRUE(InkedColumns(r.image, 6, 7).size() < 24u);
}

TEST_F(LayoutTest, ShadowOffsetsByDirection) {
    struct Case {
        int32_t dir;
        int dx, dy;
    } cases[] = {{0, 0, -3}, {1, 3, -3}, {2, 3, 0}, {3, 3, 3}, {4, 0, 3},
                 {5, -3, 3}, {6, -3, 0}, {7, -3, -3}, {9, 3, 3}, {-2, 3, 3}};
    for (const Case& c : cases) {
        int32_t dx = 99, dy = 99;
        ShadowOffset(c.dir, 3, &dx, &dy);
        EXPECT_EQ(dx, c.dx) << c.dir;
        EXPECT_EQ(dy, c.dy) << c.dir;
    }
    // Direction 9 renders like SHDWSOUTHEAST.
    TextFrame f = Frame("[shadow=$FF0000,2,9]I");
    LayoutResult a = Render(f);
    f.text = "[shadow=$FF0000,2,3]I";
    LayoutResult b = Render(f);
    EXPECT_EQ(a.image.width, b.image.width);
    EXPECT_EQ(a.image.pixels, b.image.pixels);
    EXPECT_EQ(a.image.coverage, b.image.coverage);
}

TEST_F(LayoutTest, EdgeSurroundsGlyphsAndGrowsTheImage) {
    LayoutResult plain = Render(Frame("I")), edged = Render(Frame("[edge=$00FF00,2]I"));
    EXPECT_EQ(edged.image.width, plain.image.width + 4);
    EXPECT_EQ(edged.image.xOffset, -2);
    EXPECT_EQ(edged.image.yOffset, -2);
    bool green = false, white = false;
    for (size_t k = 0; k < edged.image.pixels.size(); ++k) {
        if (!edged.image.coverage[k]) continue;
        green = green || edged.image.pixels[k] == 0x00FF00;
        white = white || edged.image.pixels[k] == 0xFFFFFF;
    }
    EXPECT_TRUE(green);
    EXPECT_TRUE(white);
}

TEST_F(LayoutTest, TranslucentColourMakesAnAlphaImage) {
    LayoutResult r = Render(Frame("[color=$80FF0000]I"));
    ASSERT_TRUE(r.image.alphaImage);
    bool seen = false;
    for (uint8_t a : r.image.coverage) {
        if (!a) continue;
        EXPECT_EQ(a, 127);
        seen = true;
    }
    EXPECT_TRUE(seen);
}

TEST(WidenCoverageTest, SumsDividedByTheSideAndLimited) {
    // Edge 1 over one fully covered cell: a 3x3 block of 255 / 3 = 85.
    const uint8_t one[1] = {255};
    std::vector<uint8_t> out;
    WidenCoverage(one, 1, 1, 1, &out);
    ASSERT_EQ(out.size(), 9u);
    for (uint8_t v : out) EXPECT_EQ(v, 85);
    // Edge 8 over a solid 240 plane: 17 x 17 x 240 = 69360 wraps a 16-bit
    // cell (to 3824, giving 224); 32-bit cells give the limit 255.
    std::vector<uint8_t> solid(40 * 40, 240);
    WidenCoverage(solid.data(), 40, 40, 8, &out);
    EXPECT_EQ(out[size_t(28) * 56 + 28], 255);
    for (uint8_t v : out) EXPECT_LE(v, 255);
}

// ---------------------------------------------------------------- Vera

TEST_F(LayoutTest, AntiAliasedEdgeCoverageStaysInRange) {
    PlatformFont* vera = nullptr;
    ASSERT_EQ(Open(kDefaultSansName, 16, &vera, 4), ERR_NONE);
    TextFrame f = Frame("[edge=$0000FF,1]Hg");
    f.style.font = vera;
    f.style.flags |= STYLE_ANTIALIAS;
    LayoutResult r = Render(f);
    ASSERT_TRUE(r.image.alphaImage);
    int partial = 0;
    for (uint8_t a : r.image.coverage) partial += a > 0 && a < 255;
    EXPECT_GT(partial, 0);
}

TEST_F(LayoutTest, MeasuresOfTopazAndVera) {
    TextStyle s = *GetTextStyle();
    TextMeasure m;
    MeasureText("abc", 0, s, &m);
    EXPECT_EQ(m.ext.width, 24);
    EXPECT_EQ(m.ext.height, 8);
    s.flags |= STYLE_SHADOW;
    s.shadowSize = 4;
    s.shadowDirection = 3;
    MeasureText("abc", 0, s, &m);
    EXPECT_EQ(m.extraRight, 4);
    EXPECT_EQ(m.extraBottom, 4);
    EXPECT_EQ(m.extraLeft, 0);

    PlatformFont* vera = nullptr;
    ASSERT_EQ(Open(kDefaultSansName, 16, &vera, 4), ERR_NONE);
    TextStyle v = *GetTextStyle();
    v.font = vera;
    TextMeasure av, a, vv;
    MeasureText("AV", 0, v, &av);
    MeasureText("A", 0, v, &a);
    MeasureText("V", 0, v, &vv);
    EXPECT_LT(av.ext.width, a.ext.width + vv.ext.width) << "kerning pulls A and V together";
    EXPECT_EQ(av.ext.height, vera->lineHeight);
    EXPECT_LT(av.ext.minY, 0);
}

// ---------------------------------------------------------------- fast path

// The plain text drawn straight into a picture equals the laid-out image
// composited at its place.
TEST_F(LayoutTest, PlainDrawingEqualsTheLayout) {
    PlatformFont* vera = nullptr;
    ASSERT_EQ(Open(kDefaultSansName, 16, &vera, 4), ERR_NONE);
    struct Case {
        PlatformFont* font;
        uint32_t flags;
        const char* text;
    } cases[] = {{nullptr, STYLE_NORMAL, "Hello, world"},
                 {vera, STYLE_NORMAL, "Hello, world"},
                 {vera, STYLE_ANTIALIAS, "Quick fox jumps"}};
    for (const Case& c : cases) {
        const int W = 200, H = 40, px = 7, py = 5;
        std::vector<uint32_t> direct(size_t(W) * H, 0x102030), composed(size_t(W) * H, 0x102030);
        GlyphTarget t{GlyphTarget::COLOUR, reinterpret_cast<uint8_t*>(direct.data()), W, H, W * 4, gfx::ARGB32};
        DrawFontGlyphs(t, nullptr,
                       {.font = c.font, .x = px, .y = py, .text = reinterpret_cast<const uint8_t*>(c.text),
                        .length = std::strlen(c.text), .style = c.flags, .clip = {0, 0, W, H}, .colour = 0xFFCC00});
        TextFrame f = Frame(c.text);
        f.style.font = c.font;
        f.style.flags = c.flags;
        f.style.colour = 0xFFCC00;
        LayoutResult r = Render(f, nullptr, LAYOUT_TEXTOUT);
        const TextImage& img = r.image;
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                const int dx = px + img.xOffset + x, dy = py + img.yOffset + y;
                if (dx < 0 || dy < 0 || dx >= W || dy >= H) continue;
                const uint32_t a = img.coverage[size_t(y) * img.width + x];
                if (!a) continue;
                uint32_t& d = composed[size_t(dy) * W + dx];
                const uint32_t s = img.pixels[size_t(y) * img.width + x];
                auto mix = [&](int sh) {
                    const uint32_t sc = (s >> sh) & 0xFF, dc = (d >> sh) & 0xFF;
                    return ((sc * a + dc * (255 - a) + 127) / 255) << sh;
                };
                d = mix(16) | mix(8) | mix(0);
            }
        int differing = 0;
        for (size_t k = 0; k < direct.size(); ++k) differing += direct[k] != composed[k];
        EXPECT_EQ(differing, 0) << c.text << " flags " << c.flags;
    }
}

// ---------------------------------------------------------------- hostile text

TEST_F(LayoutTest, HostileTagTextEndsInErrorsNotCrashes) {
    const char alphabet[] = "[]=#,$%/-0x19aZcolorshadowedgebiu \t\n\r\"";
    std::mt19937 rng(1234);
    PlatformFont* vera = nullptr;
    ASSERT_EQ(Open(kDefaultSansName, 12, &vera, 4), ERR_NONE);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int len = int(rng() % 64);
        for (int k = 0; k < len; ++k) text += alphabet[rng() % (sizeof alphabet - 1)];
        if (round % 5 == 0) text = "[color=1]" + text + "[edge=2,8][shadow=3,64,7]" + text;
        TextFrame f = Frame(text, int32_t(rng() % 3) * 40, round % 3 == 0 ? kAlignCenter : kAlignLeft);
        if (round % 2) {
            f.style.font = vera;
            f.style.flags |= STYLE_ANTIALIAS;
        }
        LayoutResult r;
        const ErrorCode err = LayoutText(&f, round % 4 == 0 ? LAYOUT_TEXTOUT : LAYOUT_TEXTOBJECT, {}, &r);
        if (!err) {
            EXPECT_GE(r.image.width, 1);
            EXPECT_EQ(r.image.coverage.size(), size_t(r.image.width) * size_t(r.image.height));
        }
    }
}

TEST_F(LayoutTest, GlyphsTallerThanTheLineStayInsideTheirPlanes) {
    // Characters beyond Latin-1 may reach far above and below the line the
    // font was sized for; emboldened, italic, edged and shadowed in both
    // plane kinds they are clipped to the line's scratch planes.
    PlatformFont* vera = nullptr;
    ASSERT_EQ(Open(kDefaultSansName, 9, &vera, 4), ERR_NONE);
    const std::string tall = "\xE2\x88\xAB\xE2\x88\x91\xE2\x88\x9A\xC3\x85g";  // integral, sum, root, A ring, g
    for (uint32_t flags : {uint32_t(STYLE_NORMAL), uint32_t(STYLE_ANTIALIAS)}) {
        TextFrame f = Frame("[b][i][u][edge=$FF00,8][shadow=0,64,0]" + tall + "[/edge] " + tall);
        f.style.font = vera;
        f.style.flags = flags;
        f.encoding = ENCODING_UTF8;
        LayoutResult r = Render(f);
        ASSERT_GE(r.image.width, 1) << flags;
        EXPECT_EQ(r.image.pixels.size(), size_t(r.image.width) * size_t(r.image.height));
        EXPECT_NE(std::count_if(r.image.coverage.begin(), r.image.coverage.end(), [](uint8_t c) { return c; }), 0);
    }
}

}  // namespace
}  // namespace tb::text::test
