// Anim reading speed, side by side with ffmpeg decoding the same files to
// nothing in the same run (one thread, the whole file per iteration; its
// process start is part of its time, so the files have many frames):
//   - a 320x256 8-plane IFF ANIM of operation-5 deltas, frames delivered as
//     ARGB (delta, planar to chunky, palette);
//   - a 640x480 Motion JPEG AVI made by ffmpeg.
// items_per_second is frames per second of wall time.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "../../tests/anim/anim_fixtures.h"
#include "anim/formats/avi_reader.h"
#include "anim/formats/iff_anim.h"

namespace {

using namespace tb;

constexpr int kAnimFrames = 200;
constexpr int kAviFrames = 200;

std::string TempPath(const char* name) { return "/tmp/tb_bench_anim_" + std::to_string(getpid()) + "_" + name; }

const std::string& AnimFile() {
    static std::string path = [] {
        std::string p = TempPath("op5.anim");
        test::anim::AnimRecipe s;
        s.op = 5;
        s.planes = 8;
        s.palette = test::anim::RandomPalette(256, 3);
        s.frames = test::anim::MovingFrames(320, 256, kAnimFrames, 256, 5);
        std::ofstream(p, std::ios::binary) << test::anim::BuildAnim(s);
        return p;
    }();
    return path;
}

const std::string& AviFile() {
    static std::string path = [] {
        std::string p = TempPath("mjpeg.avi");
        const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=640x480:rate=25 -frames:v " +
                                std::to_string(kAviFrames) + " -c:v mjpeg -q:v 3 " + p;
        if (std::system(cmd.c_str()) != 0) p.clear();
        return p;
    }();
    return path;
}

void Ffmpeg(benchmark::State& state, const std::string& path, int frames) {
    if (path.empty()) {
        state.SkipWithError("no fixture");
        return;
    }
    const std::string cmd = "ffmpeg -v error -threads 1 -i " + path + " -f null - >/dev/null 2>&1";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
}

void BM_IffAnimOp5_320x256x8(benchmark::State& state) {
    int32_t w, h, frames;
    anim::IFFAnimReader* r = anim::OpenIFFAnim(kernel::FileOpen(AnimFile().c_str(), kernel::kFileRead, nullptr),
                                               anim::DEINTERLACE_DEFAULT, false, &w, &h, &frames);
    if (!r) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state)
        for (int32_t n = 0; n < frames; n++) std::free(anim::GetIFFAnimFrame(r, n, nullptr));
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
    anim::CloseIFFAnim(r);
}
BENCHMARK(BM_IffAnimOp5_320x256x8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegIffAnimOp5_320x256x8(benchmark::State& state) { Ffmpeg(state, AnimFile(), kAnimFrames); }
BENCHMARK(BM_FfmpegIffAnimOp5_320x256x8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AviMjpeg_640x480(benchmark::State& state) {
    int32_t w, h, frames;
    anim::AVIReader* r =
        AviFile().empty() ? nullptr
                          : anim::OpenAVIReader(kernel::FileOpen(AviFile().c_str(), kernel::kFileRead, nullptr), &w,
                                                &h, &frames);
    if (!r) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state)
        for (int32_t n = 0; n < frames; n++) std::free(anim::GetAVIFrame(r, n));
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
    anim::CloseAVIReader(r);
}
BENCHMARK(BM_AviMjpeg_640x480)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegAviMjpeg_640x480(benchmark::State& state) { Ffmpeg(state, AviFile(), kAviFrames); }
BENCHMARK(BM_FfmpegAviMjpeg_640x480)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Cleanup {
    ~Cleanup() {
        std::remove(TempPath("op5.anim").c_str());
        std::remove(TempPath("mjpeg.avi").c_str());
    }
} cleanup;

}  // namespace
