// A 1920 x 1080 JPEG file loaded as a brush (LoadBrush's path: the file
// through the stream layer, the decoder, the brush bitmap) against libjpeg
// decoding the same file as djpeg does it (the stdio source) into a fresh
// 32-bit buffer, the way its best users load a picture into memory.
//
// Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true
// for interleaved rounds; the min is reported beside the median.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "scene/pictures/brush.h"
#include "scene/pictures/brush_load.h"
#include "scene/codecs/jpeg.h"
#include "kernel/runtime_state.h"
#include "kernel/script_errors.h"
#include "support/must.h"
#include "vm/state.h"
#include "scene/layers/shown_objects.h"

namespace {

using namespace tb;

// Compares loading one generated JPEG file as a brush with a direct libjpeg decode of that file.
// JpegFile writes the picture on first use and hands the same path to both benchmarks. The brush
// side also needs Shared, which starts the kernel state and the script state once for the process.
// Both loops open, decode and release everything in each iteration, so allocation and file access
// are part of the measured time, and both report pixels decoded.
constexpr int32_t kW = 1920, kH = 1080;

const std::string& JpegFile() {
    static std::string path = [] {
        std::vector<uint32_t> p(size_t(kW) * kH);
        // The generator relies on unsigned wraparound and starts from a constant, so each run
        // encodes the same picture. Its top four bits add 0 to 15 to red and green, which gives
        // the encoder detail that smooth ramps lack.
        uint32_t seed = 11;
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const uint32_t noise = (seed >> 28) & 15;
                // The mask wraps each channel at 256: at x = 1275 the red ramp is 255, so a noise
                // value of 1 turns it into 0. The ramps therefore contain hard edges as well.
                p[size_t(y) * kW + x] = uint32_t((x / 5 + noise) & 255) << 16 | uint32_t((y / 3 + noise) & 255) << 8 |
                                        uint32_t(((x + y) / 9) & 255);
            }
        image::JPEGEncodeJob job;
        job.pixels = p.data();
        job.rowBytes = size_t(kW) * 4;
        job.width = kW;
        job.height = kH;
        job.quality = 90;
        image::EncodeJPEG(&job);
        if (job.error) tb::bench::Must(job.error, "EncodeJPEG");
        // The process id keeps benchmark processes running at the same time from overwriting each
        // other's file.
        std::string name = "/tmp/tb_bench_brush_" + std::to_string(getpid()) + ".jpg";
        FILE* f = std::fopen(name.c_str(), "wb");
        if (!f || std::fwrite(job.data, 1, job.size, f) != job.size) tb::bench::Must(ERR_WRITEFILE, "write jpeg");
        std::fclose(f);
        // The encoded bytes belong to the job's buffer, so it is released only after they are
        // written out.
        image::FreeJPEGBuffer(job.buffer);
        return name;
    }();
    return path;
}

// Holds the state that brush loading runs on. Kernel state comes up before the script state, and
// the hooks need both. Shutdown goes the other way: brushes first, then the script state, then the
// kernel.
struct Runtime {
    vm::ScriptState* L = nullptr;
    Runtime() {
        (void)kernel::InitRuntimeState();  // cannot fail
        L = vm::OpenState();
        kernel::InstallKernelHooks(L);
    }
    ~Runtime() {
        image::CloseBrushLibrary();
        vm::CloseState(L);
        kernel::CloseRuntimeState();
        std::remove(JpegFile().c_str());
    }
};

Runtime& Shared() {
    static Runtime r;
    return r;
}

void BM_LoadBrushJPEG_Ours(benchmark::State& state) {
    // Called for its side effect: the first call builds the runtime, outside the timed loop.
    Shared();
    const std::string& file = JpegFile();
    image::LoadBrushOptions o;
    for (auto _ : state) {
        kernel::ObjectID id{1, nullptr};
        tb::bench::Must(image::LoadBrushFile(file.c_str(), o, &id), "LoadBrushFile");
        // Freeing the brush in each iteration leaves id 1 unused for the next load and keeps
        // memory from growing with the iteration count.
        tb::bench::Must(image::FreeBrushObject(&id, 1), "FreeBrushObject");
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_LoadJPEG_LibjpegStdio(benchmark::State& state) {
    const std::string& file = JpegFile();
    for (auto _ : state) {
        FILE* f = std::fopen(file.c_str(), "rb");
        if (!f) tb::bench::Must(ERR_READFILE, "fopen");
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_stdio_src(&cinfo, f);
        jpeg_read_header(&cinfo, TRUE);
        // The output format must be chosen between these two calls: reading the header sets a
        // default that would replace an earlier choice, and starting the decoder fixes it. BGRX is
        // a libjpeg-turbo extension that writes four bytes per pixel, so no conversion pass is
        // needed.
        cinfo.out_color_space = JCS_EXT_BGRX;
        jpeg_start_decompress(&cinfo);
        const size_t w = cinfo.output_width;
        auto* out = static_cast<uint32_t*>(std::malloc(w * cinfo.output_height * 4));
        if (!out) tb::bench::Must(ERR_MEM, "malloc");
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW rows[16];
            // Asks for up to 16 rows but never more than remain. libjpeg may deliver fewer than
            // asked, so the row pointers are rebuilt from output_scanline on each pass.
            const JDIMENSION n = std::min<JDIMENSION>(16, cinfo.output_height - cinfo.output_scanline);
            for (JDIMENSION i = 0; i < n; ++i)
                rows[i] = reinterpret_cast<JSAMPROW>(out + (cinfo.output_scanline + i) * w);
            jpeg_read_scanlines(&cinfo, rows, n);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        std::fclose(f);
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

double MinOf(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

BENCHMARK(BM_LoadBrushJPEG_Ours)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", MinOf);
BENCHMARK(BM_LoadJPEG_LibjpegStdio)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", MinOf);
