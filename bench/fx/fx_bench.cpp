// Transition step routines at 1920 x 1080: frames per second of the step
// routine alone (drawing into a target bitmap or a layer canvas, nothing
// presented), side by side with a memcpy of one frame, the physical limit
// of a step that touches the whole area once.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fx/fx_draw.h"
#include "fx/fx_effects.h"
#include "gfx/bitmap.h"
#include "gfx/blit.h"
#include "gfx/pixel_format.h"
#include "support/must.h"

namespace {

using namespace tb;

// Times single steps of each built transition effect, once drawing into a plain bitmap and once in
// layer mode, next to a full-frame memory copy. Registration happens during static initialisation
// by looping over the effect numbers, and each registered case runs the same stepping routine.
// That routine fills a context, runs the opening phase untimed, then steps and restarts whenever
// the effect reports its end. The source pictures are shared between cases.
constexpr int32_t kW = 1920, kH = 1080;

void MemcpyFrame(benchmark::State& state) {
    std::vector<uint32_t> a(size_t(kW) * kH, 0x123456), b(size_t(kW) * kH);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size() * 4);
        benchmark::DoNotOptimize(b.data());
        // Makes the compiler treat memory as observed, so the copied frame has to be written in
        // each iteration.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.size()) * 4);
}

// The target starts in the same colour as the old image, the state from which a transition sets
// out.
struct Pictures {
    gfx::BitmapHandle* newImage = nullptr;
    gfx::BitmapHandle* oldImage = nullptr;
    gfx::BitmapHandle* target = nullptr;
    Pictures() {
        gfx::SetDefaultPixelFormat(gfx::ARGB32);
        newImage = gfx::AllocColorBitmap(kW, kH, 0, nullptr);
        oldImage = gfx::AllocColorBitmap(kW, kH, 0, nullptr);
        target = gfx::AllocColorBitmap(kW, kH, 0, nullptr);
        gfx::FillBitmapRect(newImage, 0, 0, kW, kH, 0xFF8000);
        gfx::FillBitmapRect(oldImage, 0, 0, kW, kH, 0x0080FF);
        gfx::FillBitmapRect(target, 0, 0, kW, kH, 0x0080FF);
    }
};

Pictures& Shared() {
    static Pictures p;
    return p;
}

// One step per iteration; a finished run starts again (phase 0 included).
void StepEffect(benchmark::State& state, int32_t effect, bool layerMode) {
    Pictures& pics = Shared();
    fx::FXContext ctx;
    ctx.effect = effect;
    ctx.parameter = 8;
    ctx.width = ctx.outWidth = kW;
    ctx.height = ctx.outHeight = kH;
    ctx.newImage = pics.newImage;
    ctx.oldImage = pics.oldImage;
    ctx.kind = fx::FXK_BGPIC;
    const fx::FXEffectEntry e = fx::LookupFXEffect(effect);
    ctx.stepFn = e.step;
    ctx.cleanupFn = e.cleanup;
    if (layerMode) {
        ctx.layerMode = true;
        if (fx::PrepareLayerFX(&ctx)) {
            state.SkipWithError("no canvas");
            return;
        }
    } else {
        ctx.target = pics.target;
    }
    // Starts a run from the beginning: private data of the previous run is released first, then
    // phase 0 is called with no done flag, and phase 1 is set for the steps that follow.
    auto start = [&] {
        fx::FreeFXPriv(&ctx, 1);
        ctx.speed = fx::kNormalSpeed;
        ctx.phase = 0;
        ctx.current = 0;
        tb::bench::Must(ctx.stepFn(&ctx, nullptr), "stepFn");
        ctx.phase = 1;
    };
    start();
    int64_t steps = 0;
    for (auto _ : state) {
        int32_t done = 0;
        tb::bench::Must(ctx.stepFn(&ctx, &done), "stepFn");
        steps++;
        // A restart falls inside the timed loop, so its cost is spread over the steps, but it does
        // not add to the step count.
        if (done) start();
    }
    state.SetItemsProcessed(steps);
    // Read before the clean-up below, while the context still describes the last run.
    state.counters["steps_per_run"] = ctx.total;
    fx::FreeFXPriv(&ctx, 1);
    fx::RestoreFXLayer(&ctx);
}

int Register() {
    benchmark::RegisterBenchmark("memcpy_frame_1920x1080", MemcpyFrame)->Unit(benchmark::kMicrosecond);
    for (int32_t e = 0; e < fx::kFXCount; e++) {
        if (!fx::IsBuiltFXEffect(e)) continue;
        for (bool layer : {false, true}) {
            const std::string name = "fx_step/" + std::to_string(e) + (layer ? "/canvas" : "/direct");
            // Captures by value, because the lambda runs long after these loop variables are gone.
            benchmark::RegisterBenchmark(name.c_str(), [e, layer](benchmark::State& s) { StepEffect(s, e, layer); })
                ->Unit(benchmark::kMicrosecond);
        }
    }
    return 0;
}

// The initialiser exists to run Register() before main, so that the cases are known when the
// benchmarks start.
const int kRegistered = Register();

}  // namespace
