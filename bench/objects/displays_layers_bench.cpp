// Displays and named layers: finding a display by its number and a layer by
// its name or position must not walk the lists. Compare ns_per_object across
// the counts: it must stay flat as the count grows.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "scene/records/display.h"
#include "scene/present/display_library.h"
#include "gfx/bitmap.h"
#include "scene/layers/shown_objects.h"
#include "scene/pictures/bgpic.h"
#include "scene/layering/bgpic_free.h"
#include "scene/pictures/brush.h"
#include "kernel/files/lists.h"
#include "kernel/runtime_state.h"
#include "kernel/script_errors.h"
#include "scene/layers/layer.h"
#include "scene/layers/layer_index.h"
#include "platform/memory.h"
#include "vm/state.h"

namespace {

using namespace tb;

struct Runtime {
    vm::ScriptState* L = nullptr;
    Runtime() {
        (void)kernel::InitRuntimeState();  // cannot fail
        L = vm::OpenState();
        kernel::InstallKernelHooks(L);
        // Every change of the display list takes its lock, as in the player.
        if (!display::Displays().displayListMutex) display::Displays().displayListMutex = platform::CreateMutex();
    }
    ~Runtime() {
        display::CloseDisplayLibrary();
        image::CloseBGPicLibrary();
        vm::CloseState(L);
        kernel::CloseRuntimeState();
    }
};

void PerObject(benchmark::State& state, int64_t n) {
    state.counters["ns_per_object"] = benchmark::Counter(
        double(n) * double(state.iterations()) / 1e9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Numbered displays: created (an existing one of the number goes first),
// each found, then freed every other one from the end.
void Displays(benchmark::State& state) {
    Runtime rt;
    const int32_t n = int32_t(state.range(0));
    for (auto _ : state) {
        for (int32_t i = 1; i <= n; ++i) {
            kernel::ObjectID id{i, nullptr};
            (void)display::RemoveDisplay(&id, 0);
            display::DisplayRecord* d = nullptr;
            (void)display::AddDisplayRecord(&id, &d);
        }
        for (int32_t i = 1; i <= n; ++i) {
            kernel::ObjectID id{i, nullptr};
            display::DisplayRecord* d = nullptr;
            benchmark::DoNotOptimize(display::FindDisplay(&id, &d));
        }
        for (int32_t i = n; i >= 1; i -= 2) {
            kernel::ObjectID id{i, nullptr};
            (void)display::RemoveDisplay(&id, 1);
        }
        for (int32_t i = n - 1; i >= 1; i -= 2) {
            kernel::ObjectID id{i, nullptr};
            (void)display::RemoveDisplay(&id, 1);
        }
    }
    PerObject(state, n);
}
BENCHMARK(Displays)->Arg(100)->Arg(300)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Named layers in one picture, linked on top as the layer engine links them:
// each name is checked for uniqueness and assigned, then every layer is found
// by its name and by its position, then they go from the top down.
void NamedLayers(benchmark::State& state) {
    Runtime rt;
    const int32_t n = int32_t(state.range(0));
    kernel::ObjectID picId{1, nullptr};
    (void)image::AddBGPic(&picId, {.width = 1, .height = 1, .rowLength = 1,
                                   .bitmap = gfx::AllocColorBitmap(1, 1, 0, nullptr)});
    image::BGPicNode* bg = nullptr;
    (void)image::FindBGPic(&picId, &bg, 0);
    display::Displays().outputBGPic = bg;
    std::vector<std::string> names;
    for (int32_t i = 0; i < n; ++i) names.push_back("layer " + std::to_string(i));
    for (auto _ : state) {
        for (int32_t i = 0; i < n; ++i) {
            layers::tbLayer* layer = layers::NewLayer(layers::LAYER_BOX, kernel::ObjectID{});
            (void)layers::AssignLayerName(layer, names[size_t(i)].c_str());
            kernel::ListAddTail(&bg->layers, &layer->node);
            layers::NoteLayerLinked(bg, layer, true);
        }
        for (int32_t i = 0; i < n; ++i) {
            benchmark::DoNotOptimize(layers::FindLayerByName(bg, names[size_t(i)].c_str()));
            benchmark::DoNotOptimize(layers::GetLayerByIndex(bg, i + 1));
        }
        benchmark::DoNotOptimize(layers::CountLayers(bg));
        while (layers::tbLayer* top = layers::GetLayerByIndex(bg, layers::CountLayers(bg))) {
            layers::NoteLayerUnlinked(top);
            kernel::ListRemove(&top->node);
            layers::DestroyLayer(top);
        }
    }
    display::Displays().outputBGPic = nullptr;
    PerObject(state, n);
}
BENCHMARK(NamedLayers)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
