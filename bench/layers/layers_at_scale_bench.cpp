// Layers at 10^3, 10^4 and 10^5 on one picture of a display in layers mode,
// through the paths the script commands take:
//   Add     DisplayBrush of a small brush: a new layer on top (drawn at once);
//   Move    SetLayerStyle x/y of one layer by a few pixels: its old and new
//           areas refreshed;
//   Remove  RemoveLayer of the layer in the middle of the list.
// Move and Remove time a fixed number of operations on a scene of n layers;
// Add times all n and the first refresh after them, which takes the areas
// of the new layers into the index (work the adds leave for it). The scene
// looks the same on screen at every n: 1000 layers in the middle of the
// list lie on the picture, the others beyond its edges (a world larger than
// the window), so that every operation meets as many layers as at 10^3 and
// only the count of layers grows.
// ns_per_op must stay flat as n grows: a refresh visits only the layers
// that meet the changed rectangle, and positions are found without walking
// the list.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <climits>
#include <random>
#include <vector>

#include "scene/drawing/async_draw.h"
#include "scene/records/display.h"
#include "scene/records/display_index.h"
#include "gfx/blit.h"
#include "scene/pictures/bgpic.h"
#include "scene/layering/bgpic_free.h"
#include "scene/pictures/brush.h"
#include "kernel/runtime_state.h"
#include "kernel/script_errors.h"
#include "scene/layers/display_tags.h"
#include "scene/layers/layer_index.h"
#include "scene/compositor/compositor.h"
#include "scene/compositor/dirty_rects.h"
#include "scene/layering/layer_engine.h"
#include "scene/layering/layer_style.h"
#include "scene/put/display_image.h"
#include "scene/present/display_library.h"
#include "support/must.h"
#include "vm/state.h"
#include "scene/layers/shown_objects.h"
#include "scene/present/window_ops.h"

namespace {

using namespace tb;

constexpr int32_t kW = 1024, kH = 768, kBrush = 8, kOps = 1000, kOnPicture = 1000;

struct LayerScene {
    vm::ScriptState* L = nullptr;
    display::DisplayRecord* d = nullptr;
    image::BGPicNode* bg = nullptr;
    gfx::BitmapHandle* window = nullptr;
    std::mt19937 rng{11};

    LayerScene() {
        (void)kernel::InitRuntimeState();  // cannot fail
        L = vm::OpenState();
        kernel::InstallKernelHooks(L);
        layers::ResetDisplayTagTemplates();
        kernel::ObjectID id{1, nullptr};
        tb::bench::Must(display::AddDisplayRecord(&id, &d), "AddDisplayRecord");
        kernel::ObjectID pic{0, reinterpret_cast<void*>(1)};
        (void)image::CreateBlankBGPic(&pic, kW, kH, 0x336699);
        (void)image::FindBGPic(&pic, &bg, kernel::LOOKUP_HIDDEN);
        display::SetDisplayPicture(d, bg);
        d->ownsBGPic = 1;
        (void)display::SelectDisplayCore(d, 1);  // nothing is selected yet: cannot fail
        display::Displays().outputBGPic = bg;
        d->output.layersOn = 1;
        d->output.outputType = display::kOutputDisplay;
        d->screenBitmap = gfx::AllocColorBitmap(kW, kH, 0, nullptr);
        gfx::BlitBitmap(bg->shown.bitmap, 0, 0, d->screenBitmap, 0, 0, kW, kH);
        d->composeBitmap = gfx::AllocColorBitmap(kW, kH, 0, nullptr);
        window = gfx::AllocColorBitmap(kW, kH, 0, nullptr);
        d->output.outputBitmap = window;
        // Touched once here: no page is first written inside the timing.
        gfx::FillBitmapRect(d->composeBitmap, 0, 0, kW, kH, 0);
        gfx::FillBitmapRect(window, 0, 0, kW, kH, 0);
        kernel::ObjectID b{7, nullptr};
        gfx::BitmapHandle* bm = gfx::AllocColorBitmap(kBrush, kBrush, 0, nullptr);
        gfx::FillBitmapRect(bm, 0, 0, kBrush, kBrush, 0xFF8000);
        tb::bench::Must(image::AddBrush(&b, {.width = kBrush, .height = kBrush, .rowLength = kBrush, .bitmap = bm},
                                        nullptr),
                        "AddBrush");
    }
    ~LayerScene() {
        layers::FreeAllLayers(bg, 0, 0);
        d->output.outputBitmap = nullptr;
        gfx::FreeColorBitmap(window);
        display::Displays().currentDisplay = nullptr;
        display::Displays().outputBGPic = nullptr;
        display::CloseDisplayLibrary();
        image::CloseBGPicLibrary();
        image::CloseBrushLibrary();
        vm::CloseState(L);
        kernel::CloseRuntimeState();
    }
    // The i-th of n layers: on the picture in the middle of the list, else
    // beyond the picture's right edge.
    void Add(int32_t i, int32_t n) {
        display::DisplayImageArgs args;
        args.type = layers::LAYER_BRUSH;
        args.id = kernel::ObjectID{7, nullptr};
        const int32_t band = std::max(0, n / 2 - kOnPicture / 2);
        if (i >= band && i < band + kOnPicture) {
            args.x = int32_t(rng() % uint32_t(kW - kBrush));
            args.y = int32_t(rng() % uint32_t(kH - kBrush));
        } else {
            args.x = kW + 100 + (i % 1024) * 12;
            args.y = (i / 1024) * 12;
        }
        tb::bench::Must(display::DisplayImageObject(args), "DisplayImageObject");
    }
    void Move(layers::tbLayer* layer) {
        layers::LayerStyleEdit edit;
        tb::bench::Must(layers::BeginLayerStyleEdit(layer, layer->type, &edit), "BeginLayerStyleEdit");
        // A step of an animation: a few pixels from where it is.
        edit.x = std::clamp(layer->original->x + int32_t(rng() % 17) - 8, 0, kW - kBrush);
        edit.y = std::clamp(layer->original->y + int32_t(rng() % 17) - 8, 0, kH - kBrush);
        edit.changes |= layers::STYLECHANGE_POSITION;
        layers::ResetSharedRefreshList();
        layers::RefreshList* list = layers::SharedRefreshList();
        tb::bench::Must(layers::CommitLayerStyleEdit(&layer, &edit, list), "CommitLayerStyleEdit");
        layers::EndLayerStyleEdit(&edit);
        layers::MergeDirtyRects(list);
        layers::FlushDirtyRects(list);
        list->count = 0;
    }
    // The first refresh after adding: the index of areas takes the new layers in.
    void FirstRefresh() { layers::RefreshDisplayRect(0, 0, kBrush, kBrush); }
    void RemoveMiddle() {
        layers::tbLayer* layer = layers::GetLayerByIndex(bg, layers::CountLayers(bg) / 2 + 1);
        layers::ResetSharedRefreshList();
        layers::RefreshList* list = layers::SharedRefreshList();
        layers::RemoveLayerNode(layer, 0, nullptr, nullptr, nullptr, nullptr, list, 1);
        layers::FlushDirtyRects(list);
        list->count = 0;
    }
};

void PerOp(benchmark::State& state, int64_t ops) {
    state.counters["ns_per_op"] = benchmark::Counter(double(ops) * double(state.iterations()) / 1e9,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void LayersAdded(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        {
            LayerScene s;
            state.ResumeTiming();
            for (int32_t i = 0; i < n; ++i) s.Add(i, n);
            s.FirstRefresh();
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    PerOp(state, n);
}
BENCHMARK(LayersAdded)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

void LayersMoved(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        {
            LayerScene s;
            for (int32_t i = 0; i < n; ++i) s.Add(i, n);
            s.FirstRefresh();
            // Layers on the picture, moved within it.
            std::vector<layers::tbLayer*> chosen;
            const int32_t band = std::max(0, n / 2 - kOnPicture / 2);
            for (int32_t i = 0; i < kOps; ++i)
                chosen.push_back(
                    layers::GetLayerByIndex(s.bg, 1 + band + int32_t(s.rng() % uint32_t(std::min(n, kOnPicture)))));
            state.ResumeTiming();
            for (layers::tbLayer* layer : chosen) s.Move(layer);
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    PerOp(state, kOps);
}
BENCHMARK(LayersMoved)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

void LayersRemovedInTheMiddle(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        {
            LayerScene s;
            for (int32_t i = 0; i < n + kOps; ++i) s.Add(i, n + kOps);
            s.FirstRefresh();
            state.ResumeTiming();
            for (int32_t i = 0; i < kOps; ++i) s.RemoveMiddle();
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    PerOp(state, kOps);
}
BENCHMARK(LayersRemovedInTheMiddle)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

// What a fast refresh and a style change ask per operation: is a layer on
// the picture uncovered, and does a transition run on the picture. The
// second argument 1 makes the first question walk the layers above instead
// of asking the index (as before the index answered it).
void LayersUncoveredAsked(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    const bool walk = state.range(1) != 0;
    int64_t uncovered = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            LayerScene s;
            for (int32_t i = 0; i < n; ++i) s.Add(i, n);
            s.FirstRefresh();
            std::vector<layers::tbLayer*> chosen;
            const int32_t band = std::max(0, n / 2 - kOnPicture / 2);
            for (int32_t i = 0; i < kOps; ++i)
                chosen.push_back(
                    layers::GetLayerByIndex(s.bg, 1 + band + int32_t(s.rng() % uint32_t(std::min(n, kOnPicture)))));
            if (walk) layers::SetAreaIndexThreshold(INT32_MAX);
            state.ResumeTiming();
            for (layers::tbLayer* layer : chosen)
                uncovered += layers::IsLayerUncovered(s.bg, layer) + (layers::TransitionRunning(s.bg) ? 1 : 0);
            state.PauseTiming();
            layers::SetAreaIndexThreshold(32);
        }
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(uncovered);
    PerOp(state, kOps);
}
BENCHMARK(LayersUncoveredAsked)
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
