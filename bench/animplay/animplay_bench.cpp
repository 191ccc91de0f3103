// Anim playback cost above decoding: a 640x480 anim of 50 frames played
// from disk at full speed with PlayAnim's own routine (layers off, into a
// display of the anim's size, frames drawn and presented one after
// another), side by side with decoding the same frames alone. No window is
// attached, so the presentation on screen is left out: it is the same
// whatever the frames come from. items_per_second is frames per second; the
// playing overhead is the ratio of the two.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../../tests/anim/anim_fixtures.h"
#include "scene/records/display_index.h"
#include "anim/anim_build.h"
#include "scene/pictures/anim_records.h"
#include "anim/anim_play.h"
#include "anim/anim_source.h"
#include "scene/records/display.h"
#include "scene/present/display_library.h"
#include "gfx/bitmap.h"
#include "gfx/pixel_format.h"
#include "scene/pictures/bgpic.h"
#include "scene/layering/bgpic_free.h"
#include "kernel/runtime_state.h"
#include "kernel/script_errors.h"
#include "scene/layers/display_tags.h"
#include "vm/state.h"
#include "support/must.h"
#include "scene/layers/shown_objects.h"
#include "scene/present/window_ops.h"

namespace {

using namespace tb;

constexpr int kFrames = 50;
constexpr int32_t kWidth = 640, kHeight = 480;

const std::string& AnimFile() {
    static std::string path = [] {
        std::string p = "/tmp/tb_bench_animplay_" + std::to_string(getpid()) + ".anim";
        test::anim::AnimRecipe s;
        s.op = 5;
        s.planes = 8;
        s.palette = test::anim::RandomPalette(256, 3);
        s.palette[0] = 0x000000;  // the transparent colour of the keyed case
        s.frames = test::anim::MovingFrames(kWidth, kHeight, kFrames, 256, 5);
        std::ofstream(p, std::ios::binary) << test::anim::BuildAnim(s);
        std::atexit([] { std::remove(AnimFile().c_str()); });
        return p;
    }();
    return path;
}

void BM_DecodeFramesAlone(benchmark::State& state) {
    anim::AnimHandle* h = nullptr;
    if (anim::OpenAnimHandle(AnimFile().c_str(), {}, &h, nullptr)) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        for (int32_t i = 0; i < kFrames; i++) {
            uint32_t* px = anim::LoadAnimHandleFrame(h, i, false, nullptr);
            benchmark::DoNotOptimize(px);
            anim::FreeAnimHandleFrame(h, px);
        }
    }
    anim::CloseAnimHandle(h);
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}
BENCHMARK(BM_DecodeFramesAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// A display of the anim's size showing a grey picture, with no window.
struct Scene {
    vm::ScriptState* L = nullptr;
    display::DisplayRecord* d = nullptr;

    Scene() {
        (void)kernel::InitRuntimeState();  // cannot fail
        L = vm::OpenState();
        kernel::InstallKernelHooks(L);
        gfx::SetDefaultPixelFormat(gfx::ARGB32);
        layers::ResetDisplayTagTemplates();
        kernel::ObjectID id{1, nullptr};
        tb::bench::Must(display::AddDisplayRecord(&id, &d), "AddDisplayRecord");
        kernel::ObjectID pic{0, reinterpret_cast<void*>(1)};
        (void)image::CreateBlankBGPic(&pic, kWidth, kHeight, 0x404040);
        image::BGPicNode* bg = nullptr;
        (void)image::FindBGPic(&pic, &bg, kernel::LOOKUP_HIDDEN);
        display::SetDisplayPicture(d, bg);
        d->ownsBGPic = 1;
        (void)display::SelectDisplayCore(d, 1);  // nothing is selected yet: cannot fail
        display::Displays().outputBGPic = bg;
        d->screenBitmap = gfx::AllocColorBitmap(kWidth, kHeight, 0, nullptr);
    }
    ~Scene() {
        anim::FreeAllAnims();
        display::Displays().currentDisplay = nullptr;
        display::Displays().outputBGPic = nullptr;
        display::CloseDisplayLibrary();
        image::CloseBGPicLibrary();
        vm::CloseState(L);
        kernel::CloseRuntimeState();
    }
};

// Argument 0: frames copied as they are; 1: with a transparent colour,
// composed over the background the anim covers.
void BM_PlayAnim(benchmark::State& state) {
    Scene scene;
    anim::LoadAnimOptions o;
    o.fromDisk = true;
    if (state.range(0)) o.keyColour = 0x000000;
    kernel::ObjectID id{1, nullptr};
    anim::AnimObject* a = nullptr;
    if (anim::LoadAnimFile(AnimFile().c_str(), o, &id, &a)) {
        state.SkipWithError("load failed");
        return;
    }
    anim::PlayRequest r;
    r.id = id;
    r.delay = anim::PlaySpeedToDelay(-2);  // FASTSPEED
    r.times = 1;
    for (auto _ : state) {
        if (anim::PlayAnimObject(anim::PlayHost{}, r, nullptr)) {
            state.SkipWithError("play failed");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}
BENCHMARK(BM_PlayAnim)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same two passes alternated within each iteration, so that both meet
// the same load of a shared machine; `overhead` is the median of the
// per-iteration ratios of playing to decoding (argument as above).
void BM_PlayOverheadPaired(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    Scene scene;
    anim::AnimHandle* h = nullptr;
    anim::LoadAnimOptions o;
    o.fromDisk = true;
    if (state.range(0)) o.keyColour = 0x000000;
    kernel::ObjectID id{1, nullptr};
    anim::AnimObject* a = nullptr;
    if (anim::OpenAnimHandle(AnimFile().c_str(), {}, &h, nullptr) || anim::LoadAnimFile(AnimFile().c_str(), o, &id, &a)) {
        state.SkipWithError("load failed");
        anim::CloseAnimHandle(h);
        return;
    }
    anim::PlayRequest r;
    r.id = id;
    r.delay = anim::PlaySpeedToDelay(-2);  // FASTSPEED
    r.times = 1;
    std::vector<double> ratios;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int32_t i = 0; i < kFrames; i++) {
            uint32_t* px = anim::LoadAnimHandleFrame(h, i, false, nullptr);
            benchmark::DoNotOptimize(px);
            anim::FreeAnimHandleFrame(h, px);
        }
        const auto t1 = Clock::now();
        if (anim::PlayAnimObject(anim::PlayHost{}, r, nullptr)) {
            state.SkipWithError("play failed");
            break;
        }
        const auto t2 = Clock::now();
        ratios.push_back(std::chrono::duration<double>(t2 - t1).count() / std::chrono::duration<double>(t1 - t0).count());
    }
    anim::CloseAnimHandle(h);
    if (ratios.empty()) return;
    std::sort(ratios.begin(), ratios.end());
    state.counters["overhead"] = ratios[ratios.size() / 2];
}
BENCHMARK(BM_PlayOverheadPaired)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
