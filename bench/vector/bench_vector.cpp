// DrawPath of the built-in vector engine against cairo on the same geometry
// in the same run, coverage into an 8-bit plane of N x N pixels (N = 256
// and 1024), anti-aliased:
//   Circles   8 circles, filled and stroked (width 4)
//   Polyline  a closed 500-segment zigzag, filled (winding) and stroked
//   Text      one line of text, filled (cairo: its own glyph outlines of
//             the same face, from cairo's FreeType font backend)
// Compare items_per_second (paths drawn) within a group; pairs.py beside
// this file runs chosen pairs over many short rounds and gives min and
// median of both sides and their ratios.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "draw/vector/builtin_engine.h"
#include "draw/vector/path_stream.h"
#include "text/builtin_faces.h"

#ifdef TB_HAVE_CAIRO
#include <cairo-ft.h>
#include <cairo.h>
#endif

namespace dv = tb::draw::vector;
using dv::PathOperand;

namespace {

// glibc gives the top of its heap back to the system whenever more than its
// trim threshold lies free there, and that threshold stays at 128 KiB until
// the first large block is freed. cairo allocates and frees its work space
// on every drawing, so its times swung tenfold with whatever had run before
// it in the process; both sides run after one large block has been freed,
// as they would in any long-running program.
const bool kAllocatorSettled = [] {
    void* block = std::malloc(size_t(8) << 20);
    benchmark::DoNotOptimize(block);
    std::free(block);
    return true;
}();

enum Geometry { CIRCLES, POLYLINE, TEXT };
const char* const kText = "Sphinx of black quartz, judge my vow";

struct Zig {
    std::vector<std::pair<double, double>> pts;
};

std::vector<std::pair<double, double>> ZigZag(int n) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> jitter(0.0, 0.25);
    std::vector<std::pair<double, double>> v;
    for (int i = 0; i < 500; ++i) {
        const double x = n * (0.05 + 0.9 * i / 499.0);
        const double y = n * ((i % 2 ? 0.15 : 0.85) + (i % 2 ? jitter(rng) : -jitter(rng)));
        v.push_back({x, y});
    }
    return v;
}

FT_Face Face() {
    static FT_Face face = static_cast<FT_Face>(
        dv::BuiltinVectorEngine()->OpenFont(tb::text::kVeraSansData, sizeof tb::text::kVeraSansData));
    return face;
}

int TextSize(int n) { return n / 20; }

void BuildStream(Geometry g, int n, dv::PathStream* s) {
    auto point = [&](int op, double x, double y) {
        const PathOperand ops[] = {PathOperand::Int(0), PathOperand::Double(x), PathOperand::Double(y)};
        (void)s->Append(op, ops, 3);
    };
    if (g == CIRCLES) {
        for (int i = 0; i < 8; ++i) {
            const double cx = n * (0.15 + 0.1 * i), cy = n * 0.5, r = n * 0.08;
            const PathOperand ops[] = {PathOperand::Double(cx), PathOperand::Double(cy), PathOperand::Double(r),
                                       PathOperand::Double(r), PathOperand::Double(0), PathOperand::Double(360),
                                       PathOperand::Int(1)};
            (void)s->Append(dv::PATH_ARC, ops, 7);
            (void)s->Append(dv::PATH_CLOSEPATH, nullptr, 0);
        }
    } else if (g == POLYLINE) {
        const auto pts = ZigZag(n);
        point(dv::PATH_MOVETO, pts[0].first, pts[0].second);
        for (size_t i = 1; i < pts.size(); ++i) point(dv::PATH_LINETO, pts[i].first, pts[i].second);
        (void)s->Append(dv::PATH_CLOSEPATH, nullptr, 0);
    } else {
        point(dv::PATH_MOVETO, n * 0.02, n * 0.5);
        const PathOperand ops[] = {PathOperand::Pointer(Face()), PathOperand::Int(TextSize(n)),
                                   PathOperand::String(kText)};
        (void)s->Append(dv::PATH_TEXT, ops, 3);
    }
}

void BM_Ours(benchmark::State& st, Geometry g, bool filled) {
    const int n = int(st.range(0));
    dv::PathStream s;
    BuildStream(g, n, &s);
    std::vector<uint8_t> plane(size_t(n) * n);
    dv::VectorStyle style;
    style.antiAlias = 1;
    style.join = dv::JOINROUND;
    dv::DrawPathRequest r;
    r.stream = s.Data();
    r.size = s.Used() + 4;
    r.style = &style;
    r.filled = filled;
    r.lineWidth = 4;
    r.plane = plane.data();
    r.bytesPerRow = n;
    r.width = r.height = n;
    for (auto _ : st) {
        std::fill(plane.begin(), plane.end(), 0);
        if (!dv::BuiltinVectorEngine()->DrawPath(r)) st.SkipWithError("DrawPath failed");
        benchmark::DoNotOptimize(plane.data());
    }
    st.SetItemsProcessed(st.iterations());
}

#ifdef TB_HAVE_CAIRO
void BM_Cairo(benchmark::State& st, Geometry g, bool filled) {
    const int n = int(st.range(0));
    cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_A8, n, n);
    cairo_t* cr = cairo_create(surf);
    cairo_font_face_t* font = nullptr;
    if (g == TEXT) {
        font = cairo_ft_font_face_create_for_ft_face(Face(), 0);
        cairo_set_font_face(cr, font);
        cairo_set_font_size(cr, TextSize(n));
    }
    const auto pts = ZigZag(n);
    cairo_set_line_width(cr, 4);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
    for (auto _ : st) {
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        cairo_new_path(cr);
        if (g == CIRCLES) {
            for (int i = 0; i < 8; ++i) {
                cairo_new_sub_path(cr);
                cairo_arc(cr, n * (0.15 + 0.1 * i), n * 0.5, n * 0.08, 0, 2 * M_PI);
                cairo_close_path(cr);
            }
        } else if (g == POLYLINE) {
            cairo_move_to(cr, pts[0].first, pts[0].second);
            for (size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr, pts[i].first, pts[i].second);
            cairo_close_path(cr);
        } else {
            cairo_move_to(cr, n * 0.02, n * 0.5);
            cairo_text_path(cr, kText);
        }
        if (filled)
            cairo_fill(cr);
        else
            cairo_stroke(cr);
        cairo_surface_flush(surf);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surf));
    }
    st.SetItemsProcessed(st.iterations());
    cairo_destroy(cr);
    if (font) cairo_font_face_destroy(font);
    cairo_surface_destroy(surf);
}
#endif

}  // namespace

// Each case of ours next to cairo's, so that the two of a pair run close
// together in time on a busy machine.
#ifdef TB_HAVE_CAIRO
#define TB_VECTOR_CASE(name, geometry, filled)                          \
    BENCHMARK_CAPTURE(BM_Ours, name, geometry, filled)->Arg(256);      \
    BENCHMARK_CAPTURE(BM_Cairo, name, geometry, filled)->Arg(256);     \
    BENCHMARK_CAPTURE(BM_Ours, name, geometry, filled)->Arg(1024);     \
    BENCHMARK_CAPTURE(BM_Cairo, name, geometry, filled)->Arg(1024)
#else
#define TB_VECTOR_CASE(name, geometry, filled) BENCHMARK_CAPTURE(BM_Ours, name, geometry, filled)->Arg(256)->Arg(1024)
#endif

TB_VECTOR_CASE(CirclesFill, CIRCLES, true);
TB_VECTOR_CASE(CirclesStroke, CIRCLES, false);
TB_VECTOR_CASE(PolylineFill, POLYLINE, true);
TB_VECTOR_CASE(PolylineStroke, POLYLINE, false);
TB_VECTOR_CASE(TextFill, TEXT, true);
