// Decoding and encoding through the player's codec glue, against the
// libraries' own fastest paths on the same data: libjpeg-turbo decoding
// straight into 32-bit BGRX rows, and libpng's simplified API decoding to
// BGRA. The ratio shows what our source managers, callbacks and row
// conversions cost on top of the codec itself.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "platform/files/stream.h"
#include "scene/codecs/image_save.h"
#include "scene/codecs/jpeg.h"
#include "scene/codecs/png.h"
#include "support/must.h"

namespace {

using namespace tb::image;

// Measures JPEG and PNG decoding and encoding through the player's functions, with direct libjpeg
// and libpng decoders as a baseline. All inputs come from Picture, a deterministic image; JpegData
// and PngFile encode it once on first use and cache the result for the decoders. Setup stays
// outside the timed loops, while buffers that a codec call allocates are freed inside them. Every
// benchmark reports pixels per second for a 1024 x 768 image, so the figures can be compared
// directly.
constexpr int32_t kW = 1024, kH = 768;

std::vector<uint32_t> Picture() {
    std::vector<uint32_t> p(size_t(kW) * kH);
    uint32_t seed = 7;
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
            // Unsigned wraparound and a constant seed make the picture identical on each call. The
            // noise is 0 to 7 and goes to red and green, while blue stays a plain diagonal ramp.
            // Alpha is always 255.
            seed = seed * 1664525u + 1013904223u;
            const uint32_t noise = (seed >> 28) & 7;
            p[size_t(y) * kW + x] = 0xFF000000u | uint32_t((x / 4 + noise) & 255) << 16 |
                                    uint32_t((y / 3 + noise) & 255) << 8 | uint32_t(((x + y) / 7) & 255);
        }
    return p;
}

const std::vector<uint8_t>& JpegData() {
    static std::vector<uint8_t> data = [] {
        const auto pic = Picture();
        JPEGEncodeJob job;
        job.pixels = pic.data();
        job.rowBytes = size_t(kW) * 4;
        job.width = kW;
        job.height = kH;
        job.quality = 90;
        EncodeJPEG(&job);
        // The bytes are copied into the vector first because job.data is not to be used once the
        // job's buffer is freed.
        std::vector<uint8_t> out(job.data, job.data + job.size);
        FreeJPEGBuffer(job.buffer);
        return out;
    }();
    return data;
}

const std::string& PngFile() {
    static std::string path = [] {
        std::string p = "/tmp/tb_bench_codecs_" + std::to_string(getpid()) + ".png";
        const auto pic = Picture();
        tb::bench::Must(WritePNGImage(p.c_str(), pic.data(), kW, kH, 1), "WritePNGImage");
        return p;
    }();
    return path;
}

// Returns an empty vector when the file cannot be opened. Otherwise it appends blocks of up to 64
// KiB until fread returns 0.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::vector<uint8_t> d;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return d;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) d.insert(d.end(), buf, buf + n);
    std::fclose(f);
    return d;
}

void BM_DecodeJPEG_Ours(benchmark::State& state) {
    const auto& data = JpegData();
    for (auto _ : state) {
        int32_t w, h;
        // Starts as null so that the free below is harmless if a failed decode leaves it
        // untouched. After a successful decode the caller owns the pixels and releases them with
        // free.
        uint32_t* px = nullptr;
        if (DecodeJPEG(data.data(), data.size(), 0, &w, &h, &px)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(px);
        std::free(px);
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_DecodeJPEG_Ours)->Unit(benchmark::kMillisecond);

void BM_DecodeJPEG_LibjpegBGRX(benchmark::State& state) {
    const auto& data = JpegData();
    // One buffer is reused across iterations, so this baseline does not pay for an allocation per
    // picture, unlike the benchmark above, which frees its pixels each time.
    std::vector<uint32_t> out(size_t(kW) * kH);
    for (auto _ : state) {
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, data.data(), data.size());
        jpeg_read_header(&cinfo, TRUE);
        // Set after the header is read, which would otherwise reset it to the default, and before
        // decompression starts, when it takes effect. It lets the codec write 32-bit pixels
        // straight into the destination rows.
        cinfo.out_color_space = JCS_EXT_BGRX;
        jpeg_start_decompress(&cinfo);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW rows[8];
            for (int i = 0; i < 8; ++i)
                rows[i] = reinterpret_cast<JSAMPROW>(out.data() + size_t(cinfo.output_scanline + i) * kW);
            // The count is capped at the rows still missing. The call may return fewer rows than
            // requested, and output_scanline advances by the number delivered, so the loop
            // continues from the right row.
            jpeg_read_scanlines(&cinfo, rows, std::min<JDIMENSION>(8, cinfo.output_height - cinfo.output_scanline));
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_DecodeJPEG_LibjpegBGRX)->Unit(benchmark::kMillisecond);

void BM_EncodeJPEG_Ours(benchmark::State& state) {
    const auto pic = Picture();
    for (auto _ : state) {
        JPEGEncodeJob job;
        job.pixels = pic.data();
        job.rowBytes = size_t(kW) * 4;
        job.width = kW;
        job.height = kH;
        job.quality = 90;
        EncodeJPEG(&job);
        benchmark::DoNotOptimize(job.data);
        // Each encode hands back a buffer, so it is released within the iteration and its cost
        // belongs to the measurement.
        FreeJPEGBuffer(job.buffer);
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_EncodeJPEG_Ours)->Unit(benchmark::kMillisecond);

void BM_DecodePNG_Ours(benchmark::State& state) {
    const std::string& path = PngFile();
    for (auto _ : state) {
        // Opening and closing the file is part of the timed work here, whereas the simplified API
        // below reads from memory filled before its loop. Keep this in mind when comparing the
        // two.
        tb::platform::FileHandle* fh = tb::platform::FileOpen(path.c_str(), tb::platform::kFileRead, nullptr);
        int32_t w, h, a;
        uint32_t* px = nullptr;
        // Preset to an error, so the iteration counts as failed unless DecodePNG stores success.
        tb::ErrorCode result = tb::ERR_MEM;
        DecodePNG(fh, 0, &w, &h, &px, &a, &result);
        tb::platform::FileClose(fh);
        if (result) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(px);
        std::free(px);
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_DecodePNG_Ours)->Unit(benchmark::kMillisecond);

void BM_DecodePNG_SimplifiedAPI(benchmark::State& state) {
    const std::vector<uint8_t> data = ReadAll(PngFile());
    std::vector<uint32_t> out(size_t(kW) * kH);
    for (auto _ : state) {
        // The structure has to be zeroed and given its version before the first call. libpng keeps
        // its reading state behind it and releases that in the finishing call, so a new one is
        // used for each iteration.
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, data.data(), data.size());
        // Set after the header is read, because that call fills in the file's own format. Changing
        // it here asks the finishing call to convert to BGRA.
        image.format = PNG_FORMAT_BGRA;
        // A row stride of 0 means tightly packed rows, which matches the size of the output
        // vector.
        png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_DecodePNG_SimplifiedAPI)->Unit(benchmark::kMillisecond);

void BM_EncodePNG_Ours(benchmark::State& state) {
    const auto pic = Picture();
    const std::string path = "/tmp/tb_bench_codecs_out_" + std::to_string(getpid()) + ".png";
    for (auto _ : state) {
        // Each iteration overwrites the same file, so the time includes writing it to the file
        // system. The file is removed once, after the loop.
        if (WritePNGImage(path.c_str(), pic.data(), kW, kH, 1)) state.SkipWithError("encode failed");
    }
    unlink(path.c_str());
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_EncodePNG_Ours)->Unit(benchmark::kMillisecond);

}  // namespace
