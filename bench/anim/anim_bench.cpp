// Anim reading speed, side by side with ffmpeg decoding the same files to
// nothing in the same run (one thread):
//   - a 320x256 8-plane IFF ANIM of operation-5 deltas, per frame, ours and
//     ffmpeg in turn within each round (interleaved). ffmpeg's time is its
//     own -benchmark figure, which starts once the input is open: its
//     process start, library loading and probing are taken out. Two pairs
//     with the same work on both sides: our ARGB frames (delta, planar to
//     chunky, palette) against ffmpeg converting its frames to BGRA, and
//     our palette-index frames against ffmpeg's own PAL8 frames. Counters:
//     per-frame microseconds min and median of both, and the ratios
//     ffmpeg / ours (above 1: ours is faster);
//   - a 640x480 Motion JPEG AVI made by ffmpeg, whole file per iteration
//     with ffmpeg's process start in its time (items_per_second is frames
//     per second of wall time).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../../tests/anim/anim_fixtures.h"
#include "anim/formats/avi_reader.h"
#include "anim/formats/iff_anim.h"

namespace {

using namespace tb;

constexpr int kAnimFrames = 600;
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

// ffmpeg's decode of `path` to nothing in seconds of its own -benchmark
// clock (real time), or a negative number when it failed. With `pixFmt`
// its frames are converted to that format, as our ARGB frames are.
double FfmpegDecodeSeconds(const std::string& path, const char* pixFmt) {
    std::string cmd = "ffmpeg -nostdin -hide_banner -benchmark -threads 1 -i " + path + " -fps_mode passthrough";
    if (pixFmt) cmd += std::string(" -pix_fmt ") + pixFmt;
    cmd += " -f null - 2>&1";
    FILE* out = popen(cmd.c_str(), "r");
    if (!out) return -1;
    double seconds = -1;
    char line[512];
    while (std::fgets(line, sizeof line, out)) {
        // "bench: utime=0.052s stime=0.008s rtime=0.067s"
        double user, system, real;
        if (std::sscanf(line, "bench: utime=%lfs stime=%lfs rtime=%lfs", &user, &system, &real) == 3) seconds = real;
    }
    return pclose(out) == 0 ? seconds : -1;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

using Clock = std::chrono::steady_clock;

// Ours (one pass over every frame of the file, through `pass`) and ffmpeg
// in turn, per frame.
template <typename Pass>
void IffAgainstFfmpeg(benchmark::State& state, const char* pixFmt, Pass pass) {
    int32_t w, h, frames;
    anim::IFFAnimReader* r = anim::OpenIFFAnim(platform::FileOpen(AnimFile().c_str(), platform::kFileRead, nullptr),
                                               anim::DEINTERLACE_DEFAULT, false, &w, &h, &frames);
    if (!r) {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!pass(r, frames)) state.SkipWithError("decode failed");
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        const double f = FfmpegDecodeSeconds(AnimFile(), pixFmt);
        if (f <= 0) state.SkipWithError("ffmpeg failed");
        ours.push_back(s / frames * 1e6);
        theirs.push_back(f / frames * 1e6);
        state.SetIterationTime(s);
    }
    anim::CloseIFFAnim(r);
    if (ours.empty()) return;
    const double oursMin = *std::min_element(ours.begin(), ours.end());
    const double theirsMin = *std::min_element(theirs.begin(), theirs.end());
    state.counters["ours_us_min"] = oursMin;
    state.counters["ours_us_med"] = Median(ours);
    state.counters["ffmpeg_us_min"] = theirsMin;
    state.counters["ffmpeg_us_med"] = Median(theirs);
    state.counters["ratio_min"] = theirsMin / oursMin;
    state.counters["ratio_med"] = Median(theirs) / Median(ours);
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
}

void BM_IffAnimOp5Argb_vs_FfmpegBgra(benchmark::State& state) {
    IffAgainstFfmpeg(state, "bgra", [](anim::IFFAnimReader* r, int32_t frames) {
        for (int32_t n = 0; n < frames; n++) {
            uint32_t* px = anim::GetIFFAnimFrame(r, n, nullptr);
            if (!px) return false;
            benchmark::DoNotOptimize(px);
            std::free(px);
        }
        return true;
    });
}
BENCHMARK(BM_IffAnimOp5Argb_vs_FfmpegBgra)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(11);

void BM_IffAnimOp5Indices_vs_FfmpegPal8(benchmark::State& state) {
    IffAgainstFfmpeg(state, nullptr, [](anim::IFFAnimReader* r, int32_t frames) {
        auto sink = [](void*, const uint8_t* indices, const uint32_t*, int32_t, int32_t) {
            benchmark::DoNotOptimize(indices);
        };
        for (int32_t n = 0; n < frames; n++)
            if (anim::GetIFFAnimFrameIndices(r, n, sink, nullptr) != 0) return false;
        return true;
    });
}
BENCHMARK(BM_IffAnimOp5Indices_vs_FfmpegPal8)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(11);

void BM_AviMjpeg_640x480(benchmark::State& state) {
    int32_t w, h, frames;
    anim::AVIReader* r =
        AviFile().empty() ? nullptr
                          : anim::OpenAVIReader(platform::FileOpen(AviFile().c_str(), platform::kFileRead, nullptr), &w,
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
