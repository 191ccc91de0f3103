// Anim playback cost above decoding: a 640x480 anim of 50 frames played
// from disk at full speed, frame by frame as the playback step does it
// (decode, bitmap and mask from the pixels, composed into a picture of the
// display's size), side by side with decoding the same frames alone. The
// window presentation is left out: it is the same for every frame source.
// items_per_second is frames per second; the playing overhead is the ratio
// of the two.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "../../tests/anim/anim_fixtures.h"
#include "anim/anim_build.h"
#include "anim/anim_object.h"
#include "anim/anim_play.h"
#include "anim/anim_source.h"
#include "gfx/bitmap.h"
#include "gfx/blit.h"
#include "gfx/pixel_format.h"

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
        s.frames = test::anim::MovingFrames(kWidth, kHeight, kFrames, 256, 5);
        std::ofstream(p, std::ios::binary) << test::anim::BuildAnim(s);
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

// Argument 1: frames with a transparent colour composed over the saved
// background as the playback step does it (the decoded pixels straight over
// the background); 2: the same through a bitmap and a mask per frame, the
// general path (frames with alpha, 16-bit screens); 0: frames blitted
// straight.
void BM_PlayFromDisk(benchmark::State& state) {
    gfx::SetDefaultPixelFormat(gfx::ARGB32);
    anim::LoadAnimOptions o;
    o.fromDisk = true;
    if (state.range(0)) o.keyColour = 0x000000;
    kernel::ObjectID id{1, nullptr};
    anim::AnimObject* a = nullptr;
    if (anim::LoadAnimFile(AnimFile().c_str(), o, &id, &a)) {
        state.SkipWithError("load failed");
        return;
    }
    gfx::BitmapHandle* background = gfx::AllocColorBitmap(kWidth, kHeight, 0, nullptr);
    gfx::BitmapHandle* work = gfx::AllocColorBitmap(kWidth, kHeight, 0, nullptr);
    gfx::BitmapHandle* display = gfx::AllocColorBitmap(kWidth, kHeight, 0, nullptr);
    gfx::FillBitmapRect(background, 0, 0, kWidth, kHeight, 0x404040);
    for (auto _ : state) {
        for (int32_t i = 0; i < kFrames; i++) {
            if (state.range(0) == 1) {
                uint32_t* px = anim::LoadAnimHandleFrame(a->animHandle, i, false, nullptr);
                if (!px || !anim::ComposeKeyedFrame(px, kWidth, 0, 0, a->keyColour, background, work, kWidth,
                                                    kHeight)) {
                    state.SkipWithError("compose failed");
                    break;
                }
                anim::FreeAnimHandleFrame(a->animHandle, px);
                gfx::BlitBitmap(work, 0, 0, display, 0, 0, kWidth, kHeight);
                continue;
            }
            anim::FramePlanes p;
            if (anim::GetAnimFrameBitmaps(a, i, false, false, &p)) {
                state.SkipWithError("frame failed");
                break;
            }
            if (p.mask) {
                gfx::BlitBitmap(background, 0, 0, work, 0, 0, kWidth, kHeight);
                gfx::BlitBitmapMasked(p.bitmap, 0, 0, work, 0, 0, kWidth, kHeight, p.mask);
                gfx::BlitBitmap(work, 0, 0, display, 0, 0, kWidth, kHeight);
            } else {
                gfx::BlitBitmap(p.bitmap, 0, 0, display, 0, 0, kWidth, kHeight);
            }
            anim::FreeFramePlanes(&p);
        }
    }
    gfx::FreeColorBitmap(background);
    gfx::FreeColorBitmap(work);
    gfx::FreeColorBitmap(display);
    anim::FreeAllAnims(nullptr);
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}
BENCHMARK(BM_PlayFromDisk)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
