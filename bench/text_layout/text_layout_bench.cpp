// Text in Bitstream Vera Sans 16, anti-aliased, laid out and drawn into
// images: our layout engine against Pango laying out the same text and
// rendering it with cairo into ARGB surfaces, in the same run.
//   LayoutText    100,000 characters of wrapped text with bold, italic and
//                 colour tags (Pango: the same text as markup)
//   Labels        200 short labels, each laid out and drawn into an image
//                 of its own, as a text object is (Pango: one layout given
//                 each text in turn, a surface of its size for each)
// bench/vector/pairs.py runs them in pairs over many rounds with min and
// median ratios (BM_Labels=BM_LabelsPango BM_LayoutText=BM_PangoCairo).
#include <benchmark/benchmark.h>

#include <pango/pangocairo.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "text/fonts.h"
#include "text/text_layout.h"

namespace {

// glibc gives the top of its heap back to the system whenever more than its
// trim threshold lies free there, and that threshold stays at 128 KiB until
// the first large block is freed: both sides run after one large block has
// been freed, as they would in any long-running program, whichever runs
// first.
const bool kAllocatorSettled = [] {
    void* block = std::malloc(size_t(8) << 20);
    benchmark::DoNotOptimize(block);
    std::free(block);
    return true;
}();

constexpr int kBlocks = 10;           // 10 blocks of 10,000 characters
constexpr int kCharsPerBlock = 10000;
constexpr int kWrapWidth = 600;

const char* const kWords[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit",
                              "sed", "do", "eiusmod", "tempor", "incididunt", "ut", "labore", "et", "dolore",
                              "magna", "aliqua", "Quick", "brown", "fox", "jumps", "over", "the", "lazy", "dog"};

// The same text as our tags and as Pango markup; every seventh word bold,
// every eleventh italic, every thirteenth red.
struct Texts {
    std::string tagged, markup;
    size_t visible = 0;
};

Texts MakeBlock() {
    Texts t;
    size_t i = 0;
    while (t.visible < kCharsPerBlock) {
        const std::string w = kWords[i % (sizeof kWords / sizeof kWords[0])];
        std::string tagOpen, tagClose, mOpen, mClose;
        if (i % 7 == 3) tagOpen += "[b]", tagClose = "[/b]" + tagClose, mOpen += "<b>", mClose = "</b>" + mClose;
        if (i % 11 == 5) tagOpen += "[i]", tagClose = "[/i]" + tagClose, mOpen += "<i>", mClose = "</i>" + mClose;
        if (i % 13 == 8)
            tagOpen += "[color=$FF0000]", tagClose = "[/color]" + tagClose,
                mOpen += "<span foreground=\"#FF0000\">", mClose = "</span>" + mClose;
        t.tagged += tagOpen + w + tagClose + " ";
        t.markup += mOpen + w + mClose + " ";
        t.visible += w.size() + 1;
        ++i;
    }
    return t;
}

const Texts& Block() {
    static Texts t = MakeBlock();
    return t;
}

tb::text::PlatformFont* Vera() {
    static bool up = tb::text::InitTextLibrary() == tb::ERR_NONE;
    (void)up;
    static tb::text::PlatformFont* f = []() -> tb::text::PlatformFont* {
        tb::text::PlatformFont* font = nullptr;
        if (tb::text::LoadFontByName(":::default_sans", 16, 4, 1, false, &font) != tb::ERR_NONE) return nullptr;
        return font;
    }();
    return f;
}

void BM_LayoutText(benchmark::State& state) {
    tb::text::PlatformFont* font = Vera();
    if (!font) {
        state.SkipWithError("no Vera Sans");
        return;
    }
    for (auto _ : state) {
        for (int b = 0; b < kBlocks; ++b) {
            tb::text::TextFrame f;
            f.style = *tb::text::GetTextStyle();
            f.style.font = font;
            f.style.flags = tb::text::STYLE_ANTIALIAS;
            f.text = Block().tagged;
            f.wrapWidth = kWrapWidth;
            tb::text::LayoutResult r;
            if (tb::text::LayoutText(&f, tb::text::LAYOUT_TEXTOBJECT, {}, &r) != tb::ERR_NONE) {
                state.SkipWithError("layout failed");
                return;
            }
            benchmark::DoNotOptimize(r.image.pixels.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kBlocks * int64_t(Block().visible));
}
BENCHMARK(BM_LayoutText)->Unit(benchmark::kMillisecond);

void BM_PangoCairo(benchmark::State& state) {
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoContext* ctx = pango_font_map_create_context(map);
    cairo_font_options_t* opts = cairo_font_options_create();
    cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(ctx, opts);
    PangoFontDescription* desc = pango_font_description_from_string("Bitstream Vera Sans");
    pango_font_description_set_absolute_size(desc, 16 * PANGO_SCALE);
    for (auto _ : state) {
        for (int b = 0; b < kBlocks; ++b) {
            PangoLayout* layout = pango_layout_new(ctx);
            pango_layout_set_font_description(layout, desc);
            pango_layout_set_width(layout, kWrapWidth * PANGO_SCALE);
            pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
            pango_layout_set_markup(layout, Block().markup.c_str(), -1);
            int w = 0, h = 0;
            pango_layout_get_pixel_size(layout, &w, &h);
            cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWrapWidth, h);
            cairo_t* cr = cairo_create(surface);
            cairo_set_source_rgb(cr, 1, 1, 1);
            pango_cairo_show_layout(cr, layout);
            cairo_surface_flush(surface);
            benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
            cairo_destroy(cr);
            cairo_surface_destroy(surface);
            g_object_unref(layout);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBlocks * int64_t(Block().visible));
    pango_font_description_free(desc);
    cairo_font_options_destroy(opts);
    g_object_unref(ctx);
}
BENCHMARK(BM_PangoCairo)->Unit(benchmark::kMillisecond);

const std::vector<std::string>& Labels() {
    static const std::vector<std::string> labels = [] {
        const char* const heads[] = {"Score", "Lives", "Level", "Time", "Player", "Bonus", "Round", "Hi-Score"};
        std::vector<std::string> v;
        for (int i = 0; i < 200; ++i) v.push_back(std::string(heads[i % 8]) + " " + std::to_string(i * 37 % 10000));
        return v;
    }();
    return labels;
}

void BM_Labels(benchmark::State& state) {
    tb::text::PlatformFont* font = Vera();
    if (!font) {
        state.SkipWithError("no Vera Sans");
        return;
    }
    for (auto _ : state) {
        for (const std::string& label : Labels()) {
            tb::text::TextFrame f;
            f.style = *tb::text::GetTextStyle();
            f.style.font = font;
            f.style.flags = tb::text::STYLE_ANTIALIAS;
            f.text = label;
            tb::text::LayoutResult r;
            if (tb::text::LayoutText(&f, tb::text::LAYOUT_TEXTOBJECT, {}, &r) != tb::ERR_NONE) {
                state.SkipWithError("layout failed");
                return;
            }
            benchmark::DoNotOptimize(r.image.pixels.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(Labels().size()));
}
BENCHMARK(BM_Labels)->Unit(benchmark::kMicrosecond);

void BM_LabelsPango(benchmark::State& state) {
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoContext* ctx = pango_font_map_create_context(map);
    cairo_font_options_t* opts = cairo_font_options_create();
    cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(ctx, opts);
    PangoFontDescription* desc = pango_font_description_from_string("Bitstream Vera Sans");
    pango_font_description_set_absolute_size(desc, 16 * PANGO_SCALE);
    PangoLayout* layout = pango_layout_new(ctx);
    pango_layout_set_font_description(layout, desc);
    for (auto _ : state) {
        for (const std::string& label : Labels()) {
            pango_layout_set_text(layout, label.c_str(), int(label.size()));
            int w = 0, h = 0;
            pango_layout_get_pixel_size(layout, &w, &h);
            cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
            cairo_t* cr = cairo_create(surface);
            cairo_set_source_rgb(cr, 1, 1, 1);
            pango_cairo_show_layout(cr, layout);
            cairo_surface_flush(surface);
            benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
            cairo_destroy(cr);
            cairo_surface_destroy(surface);
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(Labels().size()));
    g_object_unref(layout);
    pango_font_description_free(desc);
    cairo_font_options_destroy(opts);
    g_object_unref(ctx);
}
BENCHMARK(BM_LabelsPango)->Unit(benchmark::kMicrosecond);

}  // namespace
