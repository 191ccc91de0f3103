// Recomposing a 1920 x 1080 display with 50 opaque image layers after one of
// them moved (its old and new rectangles), against a full recomposition and
// against copying the frame with memcpy (the memory-bandwidth floor).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "scene/records/display.h"
#include "scene/records/display_index.h"
#include "scene/present/display_library.h"
#include "gfx/blit.h"
#include "scene/pictures/bgpic.h"
#include "scene/layering/bgpic_free.h"
#include "scene/pictures/brush.h"
#include "kernel/runtime_state.h"
#include "kernel/script_errors.h"
#include "scene/compositor/compositor.h"
#include "scene/layering/layer_engine.h"
#include "scene/compositor/layer_image.h"
#include "vm/state.h"
#include "support/must.h"
#include "scene/layers/shown_objects.h"
#include "scene/present/window_ops.h"

namespace {

using namespace tb;

// Times three ways of producing a frame of one size. The two compositing loops each build their
// own Scene before timing starts, then redraw into the display's compose bitmap, one by the
// rectangles left from a small move, the other by the whole frame. The moved layer keeps its
// position between iterations, so each move starts where the last one ended. The copy loop needs
// just two pixel vectors.
constexpr int32_t kW = 1920, kH = 1080, kLayers = 50;

struct Scene {
    vm::ScriptState* L = nullptr;
    display::DisplayRecord* d = nullptr;
    image::BGPicNode* bg = nullptr;
    layers::tbLayer* moving = nullptr;

    Scene() {
        (void)kernel::InitRuntimeState();  // cannot fail
        L = vm::OpenState();
        kernel::InstallKernelHooks(L);
        kernel::ObjectID id{1, nullptr};
        tb::bench::Must(display::AddDisplayRecord(&id, &d), "AddDisplayRecord");
        kernel::ObjectID pic{0, reinterpret_cast<void*>(1)};
        (void)image::CreateBlankBGPic(&pic, kW, kH, 0x336699);
        (void)image::FindBGPic(&pic, &bg, kernel::LOOKUP_HIDDEN);
        display::SetDisplayPicture(d, bg);
        d->ownsBGPic = 1;
        (void)display::SelectDisplayCore(d, 1);  // nothing is selected yet: cannot fail
        d->output.layersOn = 1;
        d->screenBitmap = gfx::AllocColorBitmap(kW, kH, 0, nullptr);
        gfx::BlitBitmap(bg->shown.bitmap, 0, 0, d->screenBitmap, 0, 0, kW, kH);
        d->composeBitmap = gfx::AllocColorBitmap(kW, kH, 0, nullptr);
        // The fixed seed gives both compositing benchmarks the same sizes, colours and positions,
        // so their times compare the same scene.
        std::mt19937 rng(7);
        for (int32_t i = 0; i < kLayers; ++i) {
            const int32_t w = 160 + int32_t(rng() % 160), h = 120 + int32_t(rng() % 120);
            kernel::ObjectID brush{0, reinterpret_cast<void*>(1)};
            gfx::BitmapHandle* bm = gfx::AllocColorBitmap(w, h, 0, nullptr);
            gfx::FillBitmapRect(bm, 0, 0, w, h, rng() & 0xFFFFFF);
            tb::bench::Must(image::AddBrush(&brush, {.width = w, .height = h, .rowLength = w, .bitmap = bm}, nullptr), "AddBrush");
            // The size is taken off the range first, so a layer lies wholly inside the picture: w
            // = 319 leaves x from 0 to 1600, and x + w is at most 1919.
            const int32_t x = int32_t(rng() % uint32_t(kW - w)), y = int32_t(rng() % uint32_t(kH - h));
            layers::LayerFrame* f = layers::NewLayerFrame();
            f->x = x, f->y = y, f->srcWidth = w, f->srcHeight = h;
            layers::tbLayer* layer = nullptr;
            tb::bench::Must(layers::AddLayer({.type = layers::LAYER_BRUSH, .id = &brush, .x = x, .y = y, .w = w, .h = h, .frame = f},
                                         &layer), "AddLayer");
            if (i == kLayers / 2) moving = layer;
        }
    }
    ~Scene() {
        // The layers go while their picture still exists; the script and runtime states close
        // last, in the reverse order of their creation.
        layers::FreeAllLayers(bg, 0, 0);
        display::Displays().currentDisplay = nullptr;
        display::Displays().outputBGPic = nullptr;
        display::CloseDisplayLibrary();
        image::CloseBGPicLibrary();
        image::CloseBrushLibrary();
        vm::CloseState(L);
        kernel::CloseRuntimeState();
    }
};

void BM_RecomposeAfterMove(benchmark::State& state) {
    Scene s;
    layers::LayerFrame* f = s.moving->shown;
    int32_t step = 8;
    for (auto _ : state) {
        // The old corner must be read before PlaceLayerFrame moves the frame, since the area left
        // and the area entered both need redrawing.
        const int32_t ox = f->left, oy = f->top;
        // Turns round before the layer would cross an edge: with left = 1716, width = 200 and step
        // = 8 the sum is 1924, above 1920, so the step becomes -8.
        if (f->left + step < 0 || f->left + f->width + step > kW) step = -step;
        layers::PlaceLayerFrame(s.moving, f, f->x + step, f->y);
        layers::RefreshList list{};
        layers::DirtyRect rects[3];
        list.rects = rects;
        list.capacity = 3;
        layers::AddRefreshRect(&list, ox, oy, f->width, f->height, 0);
        layers::AddRefreshRect(&list, f->left, f->top, f->width, f->height, 0);
        layers::MergeDirtyRects(&list);
        for (int32_t i = 0; i < list.count; ++i) {
            const layers::DirtyRect& r = rects[i];
            // A merged rectangle keeps its slot in the array and is only marked in x1, so the
            // count still includes it.
            if (r.x1 == layers::kMergedAway) continue;
            // x2 and y2 are inclusive, hence the + 1: x1 = 100 and x2 = 299 make a width of 200.
            layers::RedrawRect(s.d, s.bg, s.d->composeBitmap, r.x1, r.y1, r.x2 - r.x1 + 1, r.y2 - r.y1 + 1, 1);
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RecomposeAfterMove)->Unit(benchmark::kMicrosecond);

void BM_FullRecomposition(benchmark::State& state) {
    Scene s;
    for (auto _ : state) {
        layers::RedrawRect(s.d, s.bg, s.d->composeBitmap, 0, 0, kW, kH, 1);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FullRecomposition)->Unit(benchmark::kMicrosecond);

void BM_MemcpyFrame(benchmark::State& state) {
    // Both vectors are filled here, so their pages are already written before the timed copies of
    // 1920 * 1080 * 4 = 8294400 bytes.
    std::vector<uint32_t> a(size_t(kW) * kH, 0x336699), b(size_t(kW) * kH);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size() * sizeof(uint32_t));
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
