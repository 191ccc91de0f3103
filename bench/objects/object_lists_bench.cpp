// Creating, finding and freeing many numbered brushes and background
// pictures: the time per object must stay flat as the count grows (each
// create first looks for an object of the same number, each free unlinks).
// Compare the ns_per_object counter across the counts.
#include <benchmark/benchmark.h>

#include "gfx/bitmap.h"
#include "image/bgpic.h"
#include "image/brush.h"
#include "kernel/object_registry.h"
#include "kernel/runtime_state.h"
#include "kernel/script_errors.h"
#include "vm/state.h"

namespace {

using namespace tb;

struct Runtime {
    vm::ScriptState* L = nullptr;
    Runtime() {
        kernel::InitRuntimeState();
        L = vm::OpenState();
        kernel::InstallKernelHooks(L);
    }
    ~Runtime() {
        image::CloseBGPicLibrary(L);
        image::CloseBrushLibrary(L);
        vm::CloseState(L);
        kernel::CloseRuntimeState(nullptr);
    }
};

void Brushes(benchmark::State& state) {
    Runtime rt;
    const int32_t n = int32_t(state.range(0));
    for (auto _ : state) {
        for (int32_t i = 1; i <= n; ++i) {
            kernel::ObjectID id{i, nullptr};
            image::BrushNode* found = nullptr;
            // As CreateBrush does: an existing brush of that number goes first.
            if (image::FindBrush(rt.L, &id, &found, image::BRUSH_HARDWAREOK) == 0)
                (void)image::RemoveBrushNode(rt.L, &id);
            (void)image::AddBrush(&id, 0, 1, 1, 1, 0, nullptr, gfx::AllocColorBitmap(1, 1, 0, nullptr),
                                  image::kNoKeyColor, nullptr, nullptr, nullptr, nullptr);
        }
        for (int32_t i = 1; i <= n; ++i) {
            kernel::ObjectID id{i, nullptr};
            image::BrushNode* found = nullptr;
            benchmark::DoNotOptimize(image::FindBrush(rt.L, &id, &found, 0));
        }
        for (int32_t i = n; i >= 1; i -= 2) {  // every other one, from the end: unlinks mid-list
            kernel::ObjectID id{i, nullptr};
            (void)image::RemoveBrushNode(rt.L, &id);
        }
        for (int32_t i = n - 1; i >= 1; i -= 2) {
            kernel::ObjectID id{i, nullptr};
            (void)image::RemoveBrushNode(rt.L, &id);
        }
    }
    // (objects / 1e9) per second, inverted: nanoseconds per object.
    state.counters["ns_per_object"] = benchmark::Counter(
        double(n) * double(state.iterations()) / 1e9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(Brushes)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BackgroundPictures(benchmark::State& state) {
    Runtime rt;
    const int32_t n = int32_t(state.range(0));
    for (auto _ : state) {
        for (int32_t i = 1; i <= n; ++i) {
            kernel::ObjectID id{i, nullptr};
            image::BGPicNode* found = nullptr;
            if (image::FindBGPic(rt.L, &id, &found, 0) == 0) (void)image::RemoveBGPicNode(rt.L, &id);
            (void)image::AddBGPic(&id, 0, 1, 1, 1, nullptr, gfx::AllocColorBitmap(1, 1, 0, nullptr), nullptr,
                                  image::kNoKeyColor, nullptr, nullptr, nullptr, nullptr);
        }
        for (int32_t i = 1; i <= n; ++i) {
            kernel::ObjectID id{i, nullptr};
            image::BGPicNode* found = nullptr;
            benchmark::DoNotOptimize(image::FindBGPic(rt.L, &id, &found, 0));
        }
        for (int32_t i = n; i >= 1; --i) {
            kernel::ObjectID id{i, nullptr};
            (void)image::RemoveBGPicNode(rt.L, &id);
        }
    }
    // (objects / 1e9) per second, inverted: nanoseconds per object.
    state.counters["ns_per_object"] = benchmark::Counter(
        double(n) * double(state.iterations()) / 1e9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BackgroundPictures)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
