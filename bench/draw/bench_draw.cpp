// The draw engine against cairo on the same geometry in the same run:
//   Polygon/A8     filled anti-aliased 12-point polygons into an 8-bit mask
//   Circle/A8      anti-aliased filled circles (r = 40) into an 8-bit mask
//   Polygon/ARGB   the same polygons, red, onto a 1920x1080 ARGB picture
//   Circle/ARGB    the same circles onto the picture
//   Line1, Line5   10,000 anti-aliased lines of width 1 and 5 on the picture
//   FastBox        a 1920x1080 box fill against memset of the same bytes
// Items are shapes (or lines); compare items_per_second within a group.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "draw/composite.h"
#include "draw/lines.h"
#include "draw/outline.h"
#include "draw/raster.h"
#include "draw/renderer.h"
#include "gfx/bitmap.h"
#include "gfx/blit.h"
#include "support/must.h"

#ifdef TB_HAVE_CAIRO
#include <cairo.h>
#endif

using namespace tb;
using namespace tb::draw;

namespace {

// Builds fixed sets of polygons and lines from seeded generators and feeds the same coordinates to
// both engines, so paired results differ by engine and not by input. The mask benchmarks write
// coverage only. The picture benchmarks on the draw engine side render a shape into its own small
// image and then blend it onto a long-lived picture, while the cairo side fills straight into its
// surface. Input is prepared before the timed loop where possible, and the per-shape allocation
// and release stay inside it. Half-pixel offsets on the cairo side line its geometry up with the
// integer pixel coordinates used on the other side.
constexpr int kW = 1920, kH = 1080;
constexpr int kShapes = 64;

struct Poly {
    std::vector<RasterPoint> pts;  // absolute, inside the picture
    int x0, y0, w, h;              // its box
};

// Built once on first use and shared by reference, so each caller walks the same shapes in the
// same order. The fixed seed makes the set repeat from run to run; adding or reordering a draw
// from rng changes every shape after it.
const std::vector<Poly>& Polygons() {
    static const std::vector<Poly> polys = [] {
        std::mt19937 rng(3);
        // A centre stays 120 pixels from each edge and a vertex lies at most 110 from its centre,
        // so x stays within 10 to 1910 and y within 10 to 1070. Raising the radius above 120 would
        // let points leave the picture.
        std::uniform_int_distribution<int> cx(120, kW - 120), cy(120, kH - 120);
        std::uniform_real_distribution<double> r(40, 110);
        std::vector<Poly> v;
        for (int k = 0; k < kShapes; ++k) {
            Poly p;
            const int x = cx(rng), y = cy(rng);
            for (int i = 0; i < 12; ++i) {
                // Angles advance in steps of 30 degrees while the radius varies from 40 to 110, so
                // the outline goes once round its centre as an irregular star.
                const double a = i * 2 * M_PI / 12, rr = r(rng);
                p.pts.push_back({x + int(std::lrint(rr * std::cos(a))), y + int(std::lrint(rr * std::sin(a)))});
            }
            int x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
            for (auto q : p.pts) x0 = std::min(x0, q.x), y0 = std::min(y0, q.y), x1 = std::max(x1, q.x), y1 = std::max(y1, q.y);
            // Both extremes belong to the box, hence the + 1: points from x = 100 to x = 180 give
            // a width of 81.
            p.x0 = x0, p.y0 = y0, p.w = x1 - x0 + 1, p.h = y1 - y0 + 1;
            v.push_back(std::move(p));
        }
        return v;
    }();
    return polys;
}

// Returns a fresh copy on each call, so callers fetch it once before their timed loop. The fixed
// seed gives both engines the same list.
std::vector<std::array<int, 4>> Lines() {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> x(0, kW - 1), y(0, kH - 1), d(-60, 60);
    std::vector<std::array<int, 4>> v;
    for (int k = 0; k < 10000; ++k) {
        const int a = x(rng), b = y(rng);
        // Each entry is x0, y0, x1, y1. The end lies at most 60 pixels from the start on each axis
        // and is clamped into the picture: a start of 1900 with an offset of 50 gives 1950, stored
        // as 1919. Braced initialisers are evaluated left to right, so the two draws from rng keep
        // their order.
        v.push_back({a, b, std::clamp(a + d(rng), 0, kW - 1), std::clamp(b + d(rng), 0, kH - 1)});
    }
    return v;
}

// ---------------------------------------------------------------- ours

void Ours_PolygonA8(benchmark::State& st) {
    // Each polygon into a mask of its box plus the anti-aliasing margin,
    // as the shape renderer makes it.
    for (auto _ : st)
        for (const Poly& p : Polygons()) {
            uint8_t* px;
            int32_t stride;
            // Creating and freeing the mask is part of the measured work, as is copying the
            // points. The cairo counterpart likewise creates and destroys a surface for each
            // polygon.
            CoverageMask* m = CreateCoverageMask(p.w + 5, p.h + 5, &px, &stride);
            std::vector<RasterPoint> local(p.pts.size());
            // Moves the box corner to (2, 2). With a width of 81 the mask is 86 wide and the
            // points cover columns 2 to 82, which leaves two free columns on the left and three on
            // the right.
            for (size_t i = 0; i < local.size(); ++i) local[i] = {p.pts[i].x - p.x0 + 2, p.pts[i].y - p.y0 + 2};
            RasterizePolygon(m, local.data(), int32_t(local.size()), 1, 0);
            benchmark::DoNotOptimize(px[0]);
            FreeCoverageMask(m);
        }
    st.SetItemsProcessed(st.iterations() * kShapes);
}

void Ours_CircleA8(benchmark::State& st) {
    OutlineRequest r;
    r.shape.type = SHAPE_CIRCLE;
    // A radius of 40 on both sides of a centre pixel gives 2 * 40 + 1 = 81.
    r.shape.width = r.shape.height = 81;
    std::vector<uint8_t> plane(81 * 81);
    for (auto _ : st)
        for (int k = 0; k < kShapes; ++k) {
            RenderOutline(r, plane.data(), 81, 81, 81);
            // Index 40 * 81 + 40 is the centre pixel; passing it on keeps the result of the render
            // in use.
            benchmark::DoNotOptimize(plane[40 * 81 + 40]);
        }
    st.SetItemsProcessed(st.iterations() * kShapes);
}

// Owns the bitmap for the length of one benchmark. The handle is allocated by its member
// initialiser, which runs before the constructor body fills it. Use it in place, as a copy would
// hold the same handle.
struct Picture {
    gfx::BitmapHandle* bm = gfx::AllocColorBitmap(kW, kH, 0, nullptr);
    // Grey 0x20 is 32, which matches the cairo background: 0.125 * 255 = 31.875, or 32 when
    // rounded.
    Picture() { gfx::FillBitmapRect(bm, 0, 0, kW, kH, 0x202020); }
    ~Picture() { gfx::FreeColorBitmap(bm); }
};

// A rendered image comes with either an alpha plane or a mask, and a non-null alpha selects the
// blending blit. The caller keeps ownership of the image and frees it afterwards.
void DrawImage(gfx::BitmapHandle* dst, const ShapeImage& img, int x, int y) {
    if (img.alpha)
        gfx::BlitBitmapAlpha(img.bitmap, 0, 0, dst, x, y, img.layout.width, img.layout.height, img.alpha);
    else
        gfx::BlitBitmapMasked(img.bitmap, 0, 0, dst, x, y, img.layout.width, img.layout.height, img.mask);
}

void Ours_PolygonARGB(benchmark::State& st) {
    Picture pic;
    // Point lists relative to each polygon's box, prepared outside the timed loop. The jobs below
    // point into these vectors, so they must stay unchanged while the loop runs.
    std::vector<std::vector<DPoint>> local;
    for (const Poly& p : Polygons()) {
        std::vector<DPoint> v;
        for (auto q : p.pts) v.push_back({double(q.x - p.x0), double(q.y - p.y0)});
        // Repeats the first vertex to close the outline, so 12 vertices become 13 points and
        // pointCount is 13.
        v.push_back(v.front());
        local.push_back(v);
    }
    for (auto _ : st)
        for (size_t k = 0; k < Polygons().size(); ++k) {
            const Poly& p = Polygons()[k];
            ShapeJob j;
            j.desc.type = SHAPE_POLYGON;
            j.desc.width = p.w;
            j.desc.height = p.h;
            j.desc.points = local[k].data();
            j.desc.pointCount = int32_t(local[k].size());
            j.lineBased = 1;
            j.colour = 0xFF0000;
            j.style.fillStyle = FILLCOLOR;
            j.style.formFlags = FORM_ANTIALIAS;
            ShapeImage img;
            tb::bench::Must(RenderShapeImage(j, nullptr, &img), "RenderShapeImage");
            // The image need not begin at the corner of the shape's box, so the layout offset is
            // added to the box position.
            DrawImage(pic.bm, img, p.x0 + img.layout.offsetX, p.y0 + img.layout.offsetY);
            img.Free();
        }
    st.SetItemsProcessed(st.iterations() * kShapes);
}

// Takes only positions from the polygon set: each circle goes to the corner of a polygon's box. A
// box starts at least 40 pixels before its polygon's centre, so x0 is at most 1760 and the
// 81-pixel circle ends inside the picture.
void Ours_CircleARGB(benchmark::State& st) {
    Picture pic;
    for (auto _ : st)
        for (const Poly& p : Polygons()) {
            ShapeJob j;
            j.desc.type = SHAPE_CIRCLE;
            j.desc.width = j.desc.height = 81;
            j.desc.radiusX = j.desc.radiusY = 40;
            j.colour = 0xFF0000;
            j.style.fillStyle = FILLCOLOR;
            j.style.formFlags = FORM_ANTIALIAS;
            ShapeImage img;
            tb::bench::Must(RenderShapeImage(j, nullptr, &img), "RenderShapeImage");
            DrawImage(pic.bm, img, p.x0, p.y0);
            img.Free();
        }
    st.SetItemsProcessed(st.iterations() * kShapes);
}

void Ours_Lines(benchmark::State& st) {
    // The line width comes from the Arg values at registration, 1 or 5, and picks the path taken
    // below.
    const int width = int(st.range(0));
    Picture pic;
    const auto lines = Lines();
    for (auto _ : st) {
        for (const auto& l : lines) {
            if (width == 1) {
                // The thin-line path: straight into the picture.
                SpanArgs s;
                s.bitmap = pic.bm;
                s.colour = 0xFFFFFF;
                // Points at the four ints inside the list entry, which outlives the call.
                s.line = l.data();
                s.lineWidth = 1;
                s.antiAlias = true;
                FillPolygonSpans(s);
            } else {
                LineJob j{l[0], l[1], l[2], l[3], 0xFFFFFF, width, true};
                LineImage img;
                tb::bench::Must(RenderLineImage(j, &img), "RenderLineImage");
                // The wide line was rendered into a small bitmap of its own; left and top say
                // where that bitmap belongs in the picture.
                gfx::BlitBitmapAlpha(img.bitmap, 0, 0, pic.bm, img.left, img.top, img.width, img.height, img.alpha);
                img.Free();
            }
        }
    }
    st.SetItemsProcessed(st.iterations() * int64_t(lines.size()));
}

void Ours_FastBox(benchmark::State& st) {
    Picture pic;
    for (auto _ : st) gfx::FillBitmapRect(pic.bm, 0, 0, kW, kH, 0xFF0000);
    // One fill covers 1920 * 1080 * 4 = 8,294,400 bytes, the same amount as the memset baseline
    // reports. The 64-bit cast comes early so that the product is not computed in int.
    st.SetBytesProcessed(st.iterations() * int64_t(kW) * kH * 4);
}

void Memset_FastBox(benchmark::State& st) {
    std::vector<uint32_t> buf(size_t(kW) * kH);
    for (auto _ : st) {
        std::memset(buf.data(), 0x7F, buf.size() * 4);
        // Reading one element makes the buffer count as used, so the memset cannot be dropped.
        benchmark::DoNotOptimize(buf[12345]);
    }
    st.SetBytesProcessed(st.iterations() * int64_t(kW) * kH * 4);
}

// ---------------------------------------------------------------- cairo

#ifdef TB_HAVE_CAIRO
void PolyPath(cairo_t* cr, const Poly& p, double dx, double dy) {
    cairo_new_path(cr);
    cairo_move_to(cr, p.pts[0].x + dx, p.pts[0].y + dy);
    for (size_t i = 1; i < p.pts.size(); ++i) cairo_line_to(cr, p.pts[i].x + dx, p.pts[i].y + dy);
    cairo_close_path(cr);
}

void Cairo_PolygonA8(benchmark::State& st) {
    for (auto _ : st)
        for (const Poly& p : Polygons()) {
            cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, p.w + 5, p.h + 5);
            cairo_t* cr = cairo_create(s);
            // Combines the 2-pixel margin of the other mask benchmark with half a pixel: a vertex
            // at x0 lands on 2.5, the centre of column 2.
            PolyPath(cr, p, -p.x0 + 2.5, -p.y0 + 2.5);
            cairo_fill(cr);
            // Cairo requires a flush before the pixels are read directly, since drawing may still
            // be pending.
            cairo_surface_flush(s);
            benchmark::DoNotOptimize(cairo_image_surface_get_data(s)[0]);
            cairo_destroy(cr);
            cairo_surface_destroy(s);
        }
    st.SetItemsProcessed(st.iterations() * kShapes);
}

void Cairo_CircleA8(benchmark::State& st) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 81, 81);
    cairo_t* cr = cairo_create(s);
    for (auto _ : st)
        for (int k = 0; k < kShapes; ++k) {
            // The surface is reused, so old coverage has to be wiped first. SOURCE replaces pixels
            // with the transparent colour; under OVER a transparent paint would change nothing.
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            cairo_set_source_rgba(cr, 0, 0, 0, 0);
            cairo_paint(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
            cairo_set_source_rgba(cr, 0, 0, 0, 1);
            cairo_new_path(cr);
            // The centre 40.5 is the middle of pixel 40, so the circle spans 0.5 to 80.5 in the
            // 81-pixel surface.
            cairo_arc(cr, 40.5, 40.5, 40, 0, 2 * M_PI);
            cairo_fill(cr);
            cairo_surface_flush(s);
            // Cairo pads an A8 row to a multiple of 4 bytes, so 81 pixels take 84 and the centre
            // is at 40 * 84 + 40.
            benchmark::DoNotOptimize(cairo_image_surface_get_data(s)[40 * 84 + 40]);
        }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    st.SetItemsProcessed(st.iterations() * kShapes);
}

// The surface must stay declared before the context, because members are initialised in
// declaration order and cr is created from s.
struct CairoPicture {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
    cairo_t* cr = cairo_create(s);
    CairoPicture() {
        cairo_set_source_rgb(cr, 0.125, 0.125, 0.125);
        cairo_paint(cr);
    }
    ~CairoPicture() {
        cairo_destroy(cr);
        cairo_surface_destroy(s);
    }
};

void Cairo_PolygonARGB(benchmark::State& st) {
    CairoPicture pic;
    // The source colour stays set across fills, so it is set once outside the timed loop.
    cairo_set_source_rgb(pic.cr, 1, 0, 0);
    for (auto _ : st) {
        for (const Poly& p : Polygons()) {
            PolyPath(pic.cr, p, 0.5, 0.5);
            cairo_fill(pic.cr);
        }
        // One flush per pass over the shapes finishes pending drawing within the measured time.
        cairo_surface_flush(pic.s);
    }
    st.SetItemsProcessed(st.iterations() * kShapes);
}

void Cairo_CircleARGB(benchmark::State& st) {
    CairoPicture pic;
    cairo_set_source_rgb(pic.cr, 1, 0, 0);
    for (auto _ : st) {
        for (const Poly& p : Polygons()) {
            cairo_new_path(pic.cr);
            // Centres the circle in the same 81-pixel box at (x0, y0) that the other engine draws
            // into.
            cairo_arc(pic.cr, p.x0 + 40.5, p.y0 + 40.5, 40, 0, 2 * M_PI);
            cairo_fill(pic.cr);
        }
        cairo_surface_flush(pic.s);
    }
    st.SetItemsProcessed(st.iterations() * kShapes);
}

void Cairo_Lines(benchmark::State& st) {
    const int width = int(st.range(0));
    CairoPicture pic;
    const auto lines = Lines();
    cairo_set_source_rgb(pic.cr, 1, 1, 1);
    cairo_set_line_width(pic.cr, width);
    cairo_set_line_cap(pic.cr, CAIRO_LINE_CAP_ROUND);
    for (auto _ : st) {
        for (const auto& l : lines) {
            cairo_new_path(pic.cr);
            // Half a pixel puts the endpoints on pixel centres. Without it a horizontal line of
            // width 1 would straddle two rows and cover each by half.
            cairo_move_to(pic.cr, l[0] + 0.5, l[1] + 0.5);
            cairo_line_to(pic.cr, l[2] + 0.5, l[3] + 0.5);
            cairo_stroke(pic.cr);
        }
        cairo_surface_flush(pic.s);
    }
    st.SetItemsProcessed(st.iterations() * int64_t(lines.size()));
}
#endif

}  // namespace

// The part of the name before the slash is the group to compare, and the part after it is the
// engine, so a name filter can select either.
BENCHMARK(Ours_PolygonA8)->Name("PolygonA8/ours");
BENCHMARK(Ours_CircleA8)->Name("CircleA8/ours");
BENCHMARK(Ours_PolygonARGB)->Name("PolygonARGB/ours");
BENCHMARK(Ours_CircleARGB)->Name("CircleARGB/ours");
BENCHMARK(Ours_Lines)->Name("Lines/ours")->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_FastBox)->Name("FastBox/ours");
BENCHMARK(Memset_FastBox)->Name("FastBox/memset");
#ifdef TB_HAVE_CAIRO
BENCHMARK(Cairo_PolygonA8)->Name("PolygonA8/cairo");
BENCHMARK(Cairo_CircleA8)->Name("CircleA8/cairo");
BENCHMARK(Cairo_PolygonARGB)->Name("PolygonARGB/cairo");
BENCHMARK(Cairo_CircleARGB)->Name("CircleARGB/cairo");
BENCHMARK(Cairo_Lines)->Name("Lines/cairo")->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);
#endif
