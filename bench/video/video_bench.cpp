// CDXL decoding and presentation, side by side with ffmpeg decoding the same
// files to nothing in the same run (one thread, the whole file per
// iteration; its process start is part of its time, so the files have many
// frames):
//   - a 320x256 8-plane palette CDXL and a 640x480 HAM8 CDXL: every frame
//     read, decoded to A, R, G, B bytes and handed over as the display
//     hand-off does (swapped to 0xAARRGGBB and written into a bitmap);
//   - the same with ffmpeg's CDXL demuxer and decoder;
//   - the conversion of a 1920x1080 frame (bytes to a display bitmap)
//     against a memcpy of the frame.
// items_per_second is frames per second of wall time.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../../tests/anim/cdxl_fixtures.h"
#include "anim/video/video_engine.h"
#include "gfx/bitmap.h"
#include "gfx/blit.h"

namespace {

using namespace tb;

constexpr int kFrames = 300;

std::string TempPath(const std::string& name) {
    return "/tmp/tb_bench_video_" + std::to_string(getpid()) + "_" + name;
}

const std::string& CdxlFile(int32_t width, int32_t height, bool ham) {
    static std::string paths[2];
    std::string& p = paths[ham ? 1 : 0];
    if (p.empty()) {
        test::anim::CdxlSpec s;
        s.width = width;
        s.height = height;
        s.planes = 8;
        s.ham = ham;
        s.palette = test::anim::CdxlPalette(ham ? 64 : 256);
        s.soundBytes = 0;
        s.chunkSize = 0;
        s.frames = kFrames;
        p = TempPath(ham ? "ham8.cdxl" : "pal8.cdxl");
        std::ofstream(p, std::ios::binary) << test::anim::BuildCdxl(s);
    }
    return p;
}

// What the display hand-off does with a frame of the refresh thread.
void Present(const uint8_t* argb, size_t stride, int32_t w, int32_t h, std::vector<uint32_t>* px,
             gfx::BitmapHandle* bitmap) {
    for (int32_t r = 0; r < h; r++) {
        const uint8_t* s = argb + size_t(r) * stride;
        uint32_t* d = px->data() + size_t(r) * size_t(w);
        for (int32_t c = 0; c < w; c++, s += 4) d[c] = 0xFF000000u | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 8 | s[3];
    }
    gfx::WriteARGBToBitmap(px->data(), 0, 0, uint32_t(w) * 4, bitmap, 0, 0, w, h);
}

void Ours(benchmark::State& state, const std::string& path) {
    std::unique_ptr<anim::VideoEngine> engine;
    if (anim::VideoEngine::Open(path.c_str(), "inbuilt", nullptr, &engine) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    const int32_t w = engine->info().width, h = engine->info().height;
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    gfx::BitmapHandle* bitmap = gfx::AllocColorBitmap(w, h, 0, nullptr);
    int64_t frames = 0;
    for (auto _ : state) {
        anim::VideoEngine::DumpHooks hooks;
        hooks.onFrame = [&](const uint8_t* argb, size_t stride) {
            Present(argb, stride, w, h, &px, bitmap);
            frames++;
            return ERR_NONE;
        };
        if (engine->Dump(hooks)) state.SkipWithError("dump failed");
    }
    state.SetItemsProcessed(frames);
    gfx::FreeColorBitmap(bitmap);
}

void Ffmpeg(benchmark::State& state, const std::string& path) {
    const std::string cmd = "ffmpeg -v error -threads 1 -f cdxl -i " + path + " -f null - >/dev/null 2>&1";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

void BM_Ours_Cdxl320x256Palette8(benchmark::State& state) { Ours(state, CdxlFile(320, 256, false)); }
void BM_Ffmpeg_Cdxl320x256Palette8(benchmark::State& state) { Ffmpeg(state, CdxlFile(320, 256, false)); }
void BM_Ours_Cdxl640x480Ham8(benchmark::State& state) { Ours(state, CdxlFile(640, 480, true)); }
void BM_Ffmpeg_Cdxl640x480Ham8(benchmark::State& state) { Ffmpeg(state, CdxlFile(640, 480, true)); }
BENCHMARK(BM_Ours_Cdxl320x256Palette8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ffmpeg_Cdxl320x256Palette8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ours_Cdxl640x480Ham8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ffmpeg_Cdxl640x480Ham8)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 1920x1080 frame: the hand-off's conversion against copying its bytes.
constexpr int32_t kW = 1920, kH = 1080;

void BM_Present1920x1080(benchmark::State& state) {
    std::vector<uint8_t> argb(size_t(kW) * kH * 4);
    for (size_t i = 0; i < argb.size(); i++) argb[i] = uint8_t(i * 13);
    std::vector<uint32_t> px(size_t(kW) * kH);
    gfx::BitmapHandle* bitmap = gfx::AllocColorBitmap(kW, kH, 0, nullptr);
    for (auto _ : state) {
        Present(argb.data(), size_t(kW) * 4, kW, kH, &px, bitmap);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    gfx::FreeColorBitmap(bitmap);
}
BENCHMARK(BM_Present1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Memcpy1920x1080(benchmark::State& state) {
    std::vector<uint8_t> a(size_t(kW) * kH * 4, 7), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_Memcpy1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
