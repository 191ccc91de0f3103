// Text drawing speed: TrueType glyphs with the glyph cache warm and off,
// against a plain FreeType loop that loads, renders and blends the same
// glyphs; and the built-in topaz.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "text/fonts.h"
#include "text/glyph_blit.h"
#include "text/truetype.h"

namespace {

using namespace tb::text;

// Size in pixels of the strip that each benchmark draws into; it holds one line of text, so
// successive lines land on top of each other.
constexpr int kWidth = 1024, kHeight = 64;

// 10,000 Latin-1 characters in lines of 64.
const std::string& Text() {
    // 7 and 95 share no factor, so the codes step through all 95 values from 32 to 126 before
    // repeating: i = 1 gives 39, i = 14 gives 32 + 98 % 95 = 35.
    static std::string text = [] {
        std::string s;
        for (int i = 0; i < 10000; ++i) s += char(32 + (i * 7) % 95);
        return s;
    }();
    return text;
}

struct Canvas {
    // Must stay declared before target, whose initializer takes the address of this buffer. A
    // copied Canvas would still draw into the original's pixels.
    std::vector<uint32_t> pixels = std::vector<uint32_t>(size_t(kWidth) * kHeight, 0x202020);
    GlyphTarget target{GlyphTarget::COLOUR, reinterpret_cast<uint8_t*>(pixels.data()), kWidth, kHeight,
                       kWidth * 4, 10};
};

void DrawLines(PlatformFont* font, Canvas& c, uint32_t style) {
    const std::string& t = Text();
    for (size_t pos = 0; pos < t.size(); pos += 64) {
        // 10,000 is 156 lines of 64 and a rest of 16, so the last line is shorter.
        size_t n = std::min<size_t>(64, t.size() - pos);
        DrawFontGlyphs(c.target, nullptr,
                       {.font = font, .y = 8, .text = reinterpret_cast<const uint8_t*>(t.data() + pos), .length = n,
                        .style = style, .encoding = ENCODING_ISO8859_1, .clip = {0, 0, kWidth, kHeight},
                        .colour = 0xFFEEDD});
    }
}

PlatformFont* OpenSans(int cache) {
    // The static initializer runs the library set-up once, on the first call and before any font
    // is loaded.
    static bool up = InitTextLibrary() == tb::ERR_NONE;
    (void)up;
    PlatformFont* f = nullptr;
    if (LoadFontByName(":::default_sans", 16, 0, cache, false, &f) != tb::ERR_NONE) return nullptr;
    return f;
}

void BM_VeraSans16_CacheWarm(benchmark::State& state) {
    PlatformFont* f = OpenSans(1);
    Canvas c;
    // An untimed pass fills the glyph cache, so that the loop measures drawing from it.
    DrawLines(f, c, STYLE_ANTIALIAS);
    for (auto _ : state) DrawLines(f, c, STYLE_ANTIALIAS);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(Text().size()));
}
BENCHMARK(BM_VeraSans16_CacheWarm)->Unit(benchmark::kMillisecond);

void BM_VeraSans16_CacheOff(benchmark::State& state) {
    PlatformFont* f = OpenSans(0);
    Canvas c;
    for (auto _ : state) DrawLines(f, c, STYLE_ANTIALIAS);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(Text().size()));
}
BENCHMARK(BM_VeraSans16_CacheOff)->Unit(benchmark::kMillisecond);

// The peer: FT_Load_Char + render + the same blend, on the same face and size.
void BM_PlainFreeTypeLoop(benchmark::State& state) {
    PlatformFont* f = OpenSans(0);
    FT_Face face = GetTrueTypeFace(f);
    Canvas c;
    const std::string& t = Text();
    for (auto _ : state) {
        int pen = 0;
        for (size_t i = 0; i < t.size(); ++i) {
            // Back to the left edge every 64 characters, the same line breaks as in DrawLines.
            if (i % 64 == 0) pen = 0;
            if (FT_Load_Char(face, uint8_t(t[i]), FT_LOAD_NO_AUTOHINT | FT_LOAD_RENDER)) continue;
            FT_GlyphSlot s = face->glyph;
            // bitmap_top counts upwards from the baseline, hence the subtraction: with a baseline
            // of 15 and a top of 12 the bitmap starts at row 8 + 15 - 12 = 11.
            CoverageToColour(s->bitmap.buffer, s->bitmap.pitch, int(s->bitmap.width), int(s->bitmap.rows),
                             c.target, pen + s->bitmap_left, 8 + f->baseline - s->bitmap_top,
                             ClipRect{0, 0, kWidth, kHeight}, 0xFFEEDD);
            // The advance is in 1/64 pixel: 640 moves the pen 10 pixels, and any fraction is
            // dropped.
            pen += int(s->advance.x >> 6);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}
BENCHMARK(BM_PlainFreeTypeLoop)->Unit(benchmark::kMillisecond);

void BM_VeraSans16_Bold(benchmark::State& state) {
    PlatformFont* f = OpenSans(1);
    Canvas c;
    for (auto _ : state) DrawLines(f, c, STYLE_ANTIALIAS | STYLE_BOLD);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(Text().size()));
}
BENCHMARK(BM_VeraSans16_Bold)->Unit(benchmark::kMillisecond);

void BM_Topaz(benchmark::State& state) {
    // Called for its library set-up, needed when this benchmark runs alone; the font itself is not
    // used.
    OpenSans(1);
    Canvas c;
    for (auto _ : state) DrawLines(nullptr, c, 0);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(Text().size()));
}
BENCHMARK(BM_Topaz)->Unit(benchmark::kMillisecond);

}  // namespace
