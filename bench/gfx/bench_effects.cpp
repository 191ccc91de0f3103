// Gaussian blur and colour reduction of a 1920x1080 ARGB picture, against
// memcpy of the same bytes (the physical floor) and ImageMagick's in-process
// equivalents (single-threaded) when Magick++ is installed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "gfx/filters.h"
#include "gfx/quantize.h"

#ifdef TB_HAVE_MAGICKPP
#include <Magick++.h>
#endif

using namespace tb::gfx;

namespace {

constexpr int kW = 1920, kH = 1080;
// The size_t operand makes the product size_t, so the byte counts derived from it below aren't
// computed in int.
constexpr size_t kPixels = size_t{kW} * kH;

// A photo-like picture: smooth colour fields with noise.
const std::vector<uint32_t>& Photo() {
    // Built once, on the first call, and shared by all the benchmarks. The seed is fixed, so each
    // run of the program works on the same pixels; a benchmark that changes them has to take a
    // copy.
    static const std::vector<uint32_t> px = [] {
        std::vector<uint32_t> v(kPixels);
        std::mt19937 rng(3);
        for (int y = 0; y < kH; y++)
            for (int x = 0; x < kW; x++) {
                // Red rises from left to right, with noise of 0 to 15 on top. The mask keeps the
                // sum inside its byte: at x = 1919 the field is 254, and with noise 15 the sum 269
                // wraps to 13 instead of spilling into alpha.
                const uint32_t r = static_cast<uint32_t>((x * 255 / kW + rng() % 16) & 0xFF);
                const uint32_t g = static_cast<uint32_t>((y * 255 / kH + rng() % 16) & 0xFF);
                const uint32_t b = static_cast<uint32_t>(((x + y) * 255 / (kW + kH) + rng() % 16) & 0xFF);
                v[static_cast<size_t>(y) * kW + x] = 0xFF000000u | r << 16 | g << 8 | b;
            }
        return v;
    }();
    return px;
}

void Effects_Memcpy(benchmark::State& state) {
    std::vector<uint32_t> a = Photo(), b(kPixels);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), kPixels * 4);
        benchmark::ClobberMemory();
    }
    // Counts the picture once per iteration, 8,294,400 bytes, not reads plus writes. The other
    // benchmarks here count the same way, so their rates compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPixels * 4));
}
BENCHMARK(Effects_Memcpy);

void Blur_ConvolvePixels(benchmark::State& state) {
    std::vector<uint32_t> px = Photo();
    for (auto _ : state) {
        state.PauseTiming();
        // The block below names only this one buffer, so the blur works in place. Without a fresh
        // copy each iteration would blur the result of the last; the copy is made off the clock.
        px = Photo();
        state.ResumeTiming();
        // The width of a row is given in pixels, not bytes. The 2.0 is the same value that the
        // ImageMagick blurs receive as sigma.
        ConvolutionBlock b{reinterpret_cast<uint8_t*>(px.data()), kW, kH, kW, 10, 4, nullptr, 0, 0, 2.0, kEffectGaussianBlur};
        ConvolvePixels(&b);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPixels * 4));
}
BENCHMARK(Blur_ConvolvePixels)->Unit(benchmark::kMillisecond);

void Quantize_256Dithered(benchmark::State& state) {
    // The job reads the picture through a const pointer and writes to separate buffers, so a
    // reference is enough and nothing has to be restored between iterations.
    const std::vector<uint32_t>& px = Photo();
    std::vector<uint8_t> indices(kPixels);
    std::vector<uint32_t> palette(256);
    for (auto _ : state) {
        // Passed by pointer, so it is set to 256 again for each job; a count changed by one call
        // can't carry over into the next.
        int32_t count = 256;
        QuantizeJob job;
        job.pixels = reinterpret_cast<const uint8_t*>(px.data());
        job.width = kW;
        job.height = kH;
        job.modulo = kW;
        job.indices = indices.data();
        job.palette = palette.data();
        job.count = &count;
        job.dither = 1;
        QuantizePixels(&job);
        benchmark::DoNotOptimize(job.ok);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPixels * 4));
}
BENCHMARK(Quantize_256Dithered)->Unit(benchmark::kMillisecond);

#ifdef TB_HAVE_MAGICKPP

// Returns a new image on each call, because the operations measured below change theirs in place.
// The static initialiser sets up the library once and limits it to one thread before the first
// image is made.
Magick::Image MagickPhoto() {
    static bool init = [] {
        Magick::InitializeMagick(nullptr);
        MagickCore::SetMagickResourceLimit(MagickCore::ThreadResource, 1);
        return true;
    }();
    (void)init;
    // On a little-endian machine the pixel 0xFF102030 lies in memory as 30 20 10 FF, which is
    // blue, green, red, alpha; hence the BGRA map.
    return Magick::Image(kW, kH, "BGRA", Magick::CharPixel, Photo().data());
}

void Blur_ImageMagickGaussian(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Magick::Image img = MagickPhoto();
        state.ResumeTiming();
        // Radius 0 lets ImageMagick choose the kernel size from sigma.
        img.gaussianBlur(0, 2.0);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPixels * 4));
}
BENCHMARK(Blur_ImageMagickGaussian)->Unit(benchmark::kMillisecond);

// ImageMagick's separable blur (two 1-D passes), the closer match to ours.
void Blur_ImageMagickSeparable(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Magick::Image img = MagickPhoto();
        state.ResumeTiming();
        img.blur(0, 2.0);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPixels * 4));
}
BENCHMARK(Blur_ImageMagickSeparable)->Unit(benchmark::kMillisecond);

void Quantize_ImageMagick256Dithered(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Magick::Image img = MagickPhoto();
        state.ResumeTiming();
        // The colour count and dithering are only settings; quantize() does the work with them, so
        // they must come first. The image is new each time, as a second pass would start from one
        // already reduced to 256 colours.
        img.quantizeColors(256);
        img.quantizeDither(true);
        img.quantize();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPixels * 4));
}
BENCHMARK(Quantize_ImageMagick256Dithered)->Unit(benchmark::kMillisecond);

#endif  // TB_HAVE_MAGICKPP

}  // namespace
