// A layer-mode transition on a 1920 x 1080 display with 50 layers beneath:
// steps per second of HSTRIPES showing a full-size opaque top layer, with
// the pieces going straight from the canvas to the screen (nothing covers
// the layer) against composing every piece (a layer above that shows
// nothing covers it), and a memcpy of one frame in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "scene/records/display.h"
#include "scene/records/display_index.h"
#include "scene/present/display_library.h"
#include "fx/fx_context.h"
#include "fx/fx_driver.h"
#include "gfx/blit.h"
#include "scene/pictures/bgpic.h"
#include "scene/layering/bgpic_free.h"
#include "scene/pictures/brush.h"
#include "kernel/runtime_state.h"
#include "kernel/script_errors.h"
#include "scene/compositor/compositor.h"
#include "scene/layering/layer_engine.h"
#include "scene/compositor/layer_image.h"
#include "scene/drawing/async_draw.h"
#include "vm/state.h"
#include "support/must.h"
#include "scene/layers/shown_objects.h"
#include "scene/present/window_ops.h"

namespace {

using namespace tb;

// kBelow also fixes which layer the effect runs on: the full-size top layer is added straight
// after the 50 lower ones, and PresentSteps asks for number kBelow + 1 = 51.
constexpr int32_t kW = 1920, kH = 1080, kBelow = 50;

// Makes a one-colour brush and returns its ID. The ID goes in as number 0 with a non-null pointer,
// and AddBrush receives its address, so callers must use the returned value and not build the ID
// themselves.
kernel::ObjectID AddPlainBrush(int32_t w, int32_t h, uint32_t colour, bool clearMask) {
    kernel::ObjectID brush{0, reinterpret_cast<void*>(1)};
    gfx::BitmapHandle* bm = gfx::AllocColorBitmap(w, h, 0, nullptr);
    gfx::FillBitmapRect(bm, 0, 0, w, h, colour);
    // Without a mask the brush is opaque; with the cleared one the layer shows nothing but still
    // lies over what is beneath it.
    gfx::BitmapHandle* mask = clearMask ? gfx::AllocMask(nullptr, w, h, true, nullptr, 0) : nullptr;
    tb::bench::Must(image::AddBrush(&brush, {.width = w, .height = h, .rowLength = w, .bitmap = bm, .mask = mask}, nullptr), "AddBrush");
    return brush;
}

// Adds a brush layer whose frame repeats the layer's position and size. The id passed on points at
// this function's own copy of the brush ID, which ends with the call.
layers::tbLayer* AddBrushLayer(kernel::ObjectID brush, int32_t x, int32_t y, int32_t w,
                               int32_t h) {
    layers::LayerFrame* f = layers::NewLayerFrame();
    f->x = x, f->y = y, f->srcWidth = w, f->srcHeight = h;
    layers::tbLayer* layer = nullptr;
    tb::bench::Must(layers::AddLayer({.type = layers::LAYER_BRUSH, .id = &brush, .x = x, .y = y, .w = w, .h = h, .frame = f}, &layer), "AddLayer");
    return layer;
}

// Holds the script state, one display and its layers for one benchmark run. The constructor builds
// them and the destructor takes them down, so no async draw may be stepped after the Scene is
// gone.
struct Scene {
    vm::ScriptState* L = nullptr;
    display::DisplayRecord* d = nullptr;
    image::BGPicNode* bg = nullptr;
    gfx::BitmapHandle* window = nullptr;

    explicit Scene(bool covered) {
        (void)kernel::InitRuntimeState();  // cannot fail
        L = vm::OpenState();
        kernel::InstallKernelHooks(L);
        tb::bench::Must(display::RegisterAsyncDrawList(), "RegisterAsyncDrawList");
        kernel::ObjectID id{1, nullptr};
        tb::bench::Must(display::AddDisplayRecord(&id, &d), "AddDisplayRecord");
        kernel::ObjectID pic{0, reinterpret_cast<void*>(1)};
        (void)image::CreateBlankBGPic(&pic, kW, kH, 0x336699);
        (void)image::FindBGPic(&pic, &bg, kernel::LOOKUP_HIDDEN);
        display::SetDisplayPicture(d, bg);
        d->ownsBGPic = 1;
        (void)display::SelectDisplayCore(d, 1);  // nothing is selected yet: cannot fail
        d->output.layersOn = 1;
        d->output.outputType = display::kOutputDisplay;
        d->screenBitmap = gfx::AllocColorBitmap(kW, kH, 0, nullptr);
        // Starts the screen as the bare background picture, so the first step doesn't draw over
        // unset pixels.
        gfx::BlitBitmap(bg->shown.bitmap, 0, 0, d->screenBitmap, 0, 0, kW, kH);
        d->composeBitmap = gfx::AllocColorBitmap(kW, kH, 0, nullptr);
        // An off-screen bitmap stands for the window. The Scene keeps its own pointer because the
        // destructor frees it separately from the display.
        window = gfx::AllocColorBitmap(kW, kH, 0, nullptr);
        d->output.outputBitmap = window;
        // The fixed seed gives the covered and uncovered runs of one build the same lower layers,
        // so they differ only in the cover.
        std::mt19937 rng(7);
        for (int32_t i = 0; i < kBelow; ++i) {
            // Widths run from 160 to 319 and heights from 120 to 239, so kW - w and kH - h stay
            // positive and each layer fits on the display. For w = 160, x is at most 1759.
            const int32_t w = 160 + int32_t(rng() % 160), h = 120 + int32_t(rng() % 120);
            const kernel::ObjectID brush = AddPlainBrush(w, h, rng() & 0xFFFFFF, false);
            AddBrushLayer(brush, int32_t(rng() % uint32_t(kW - w)), int32_t(rng() % uint32_t(kH - h)), w, h);
        }
        layers::tbLayer* top = AddBrushLayer(AddPlainBrush(kW, kH, 0xFF8000, false), 0, 0, kW, kH);
        // The top layer starts hidden so that the transition has something to bring in.
        top->hidden = 1;
        // Added last, so it lies above the layer in transition.
        if (covered) AddBrushLayer(AddPlainBrush(kW, kH, 0, true), 0, 0, kW, kH);
    }
    // Pending draws go first, then the layers, then the libraries, and the runtime state last,
    // since it was set up before everything else.
    ~Scene() {
        display::FreeAsyncDraws();
        layers::FreeAllLayers(bg, 0, 0);
        // Detached before it is freed, so that CloseDisplayLibrary doesn't find a dangling pointer
        // in the record.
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
};

void PresentSteps(benchmark::State& state, bool covered) {
    Scene s(covered);
    // Starts one run and returns its node, or null if RunTransitionFX reports an error. The
    // context is a local that ends here, so the run goes on only through the node. Taking the
    // first async draw relies on no other being pending, which is why the loop finishes the old
    // run before calling this again.
    auto start = [&]() -> display::AsyncDraw* {
        fx::FXContext ctx;
        ctx.kind = fx::FXK_LAYER;
        ctx.effect = fx::FX_HSTRIPES;
        ctx.speed = fx::kNormalSpeed;
        ctx.id = {kBelow + 1, nullptr};
        ctx.async = true;
        void* handle = nullptr;
        if (fx::RunTransitionFX(&ctx, &handle)) return nullptr;
        return display::FirstAsyncDraw();
    };
    display::AsyncDraw* node = start();
    if (!node) {
        state.SkipWithError("no run");
        return;
    }
    int64_t steps = 0;
    for (auto _ : state) {
        // A run has fewer steps than the benchmark may want, so a finished one is closed and
        // replaced with the clock paused; only the stepping is measured.
        if (node->done) {
            state.PauseTiming();
            // Finishing cannot fail.
            (void)display::StepAsyncDraw(node, 1);
            node = start();
            state.ResumeTiming();
            if (!node) break;
        }
        if (display::StepAsyncDraw(node, 0) != ERR_NONE) {
            state.SkipWithError("step failed");
            break;
        }
        steps++;
    }
    // Counts steps, not loop iterations, so a pass that ends in a break adds nothing.
    state.SetItemsProcessed(steps);
}

// Copies 1920 x 1080 x 4 = 8,294,400 bytes per iteration and reports each frame as one item, which
// sets frames per second beside steps per second.
void MemcpyFrame(benchmark::State& state) {
    std::vector<uint32_t> a(size_t(kW) * kH, 0x123456), b(size_t(kW) * kH);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size() * 4);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(MemcpyFrame)->Name("present/memcpy_frame_1920x1080")->Unit(benchmark::kMicrosecond);
// Name() replaces the name made from the function and the capture label; the last argument is the
// value of covered.
BENCHMARK_CAPTURE(PresentSteps, uncovered_straight, false)
    ->Name("present/hstripes_layer_uncovered")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PresentSteps, covered_composed, true)
    ->Name("present/hstripes_layer_covered")
    ->Unit(benchmark::kMicrosecond);

}  // namespace
