// Loading and saving GIF, BMP and ILBM pictures of 1024 x 768 (files in the
// page cache). GIF is measured against giflib on the same data: reading the
// same file into the same 32-bit pixels (DGifSlurp and a palette lookup),
// and writing the same indices with the same 256-entry table. BMP and ILBM
// reading is measured against a plain read of the file plus memcpy of the
// output size, the floor for any reader; their writing against writing a
// file of the same size.
#include <benchmark/benchmark.h>

#include <gif_lib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files/stream.h"
#include "scene/codecs/bmp.h"
#include "scene/codecs/gif.h"
#include "scene/codecs/ilbm.h"

namespace {

using namespace tb;

// Picture makes the one test image, and GifFile, BmpFile and IlbmFile each encode it to a
// temporary file the first time they are asked. The reading rows fetch that path before their
// loop, so making the file is not timed, and the rows of one format read the same bytes. BMP and
// ILBM share the loops Decode and WritePicture, with ReadAndCopy and WriteFloor as their floors. A
// codec that fails aborts the program, so no row reports the speed of a failed call. SetPixels
// gives every row the same unit, pixels per second.
constexpr int32_t kW = 1024, kH = 768;

// A smooth picture with noise: long LZW strings and short ones, runs for
// ByteRun1 and changes between them.
std::vector<uint32_t> Picture() {
    std::vector<uint32_t> p(size_t(kW) * kH);
    // A fixed seed makes every call return the same picture, so the GIF file and the indices of
    // the writing rows agree.
    uint32_t seed = 7;
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // Bits 29 and 30 of the generator, a value from 0 to 3; the low bits of such a
            // generator repeat with a short period.
            const uint32_t noise = (seed >> 29) & 3;
            // For x = 80, y = 60 and noise 2: red 80/8 + 2 = 12, green 60/6 = 10, blue 140/16 = 8,
            // giving 0x0C0A08. The top byte stays 0.
            p[size_t(y) * kW + x] = uint32_t((x / 8 + noise) & 255) << 16 | uint32_t((y / 6) & 255) << 8 |
                                    uint32_t(((x + y) / 16) & 255);
        }
    return p;
}

// The files are removed when the benchmark ends.
struct TempFiles {
    std::vector<std::string> names;
    ~TempFiles() {
        for (const auto& n : names) unlink(n.c_str());
    }
};

std::string TempName(const char* ext) {
    // Static, so its destructor unlinks the files at normal program exit. The process id keeps two
    // runs apart, but within a run each caller needs an ending of its own, or two rows would write
    // the same file.
    static TempFiles files;
    files.names.push_back("/tmp/tb_bench_raster_" + std::to_string(getpid()) + ext);
    return files.names.back();
}

// The picture as 256-colour indices (the red/green bits that vary most).
const std::string& GifFile() {
    static std::string path = [] {
        std::string name = TempName(".gif");
        const auto pic = Picture();
        std::vector<uint8_t> idx(pic.size());
        std::vector<uint32_t> palette(256);
        // The high half of the index becomes the top of red and the low half the top of green;
        // blue is only a varying filler. Index 0x5A gives 0x500000 | 0x00A000 | (270 & 255 = 0x0E)
        // = 0x50A00E.
        for (uint32_t i = 0; i < 256; i++) palette[i] = (i & 0xF0) << 16 | (i & 0x0F) << 12 | (i * 3 & 0xFF);
        // The inverse for red and green: the top four bits of each. Pixel 0x5A3C08 gives 0x50 |
        // 0x03 = index 0x53.
        for (size_t i = 0; i < pic.size(); i++) idx[i] = uint8_t(((pic[i] >> 16) & 0xF0) | ((pic[i] >> 12) & 0x0F));
        image::GIFWriter* w = nullptr;
        if (image::BeginGIFWrite(name.c_str(), kW, kH, &w) ||
            image::WriteGIFFrame(w, idx.data(), kW, kH, 0, palette.data(), 256, -1, false, false))
            std::abort();
        // The path is handed out only after the writer has been ended, so no reader meets a
        // half-written file.
        if (image::EndGIFWrite(w)) std::abort();
        return name;
    }();
    return path;
}

const std::string& BmpFile() {
    static std::string path = [] {
        std::string name = TempName(".bmp");
        const auto pic = Picture();
        if (image::WriteBMP(name.c_str(), pic.data(), kW, kH)) std::abort();
        return name;
    }();
    return path;
}

const std::string& IlbmFile() {
    static std::string path = [] {
        std::string name = TempName(".iff");
        const auto pic = Picture();
        if (image::WriteILBM(name.c_str(), pic.data(), kW, kH)) std::abort();
        return name;
    }();
    return path;
}

// Call after the loop, when the iteration count is final. One pass is 1024 * 768 = 786432 pixels;
// kIsRate divides by the measured time, so a pass of 10 ms shows as about 78.6 Mpix/s.
void SetPixels(benchmark::State& state) {
    state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
    state.counters["Mpix/s"] = benchmark::Counter(double(state.iterations()) * kW * kH / 1e6,
                                                  benchmark::Counter::kIsRate);
}

// Times the whole path of a load: opening the file, opening the decoder, decoding frame 0 and
// closing.
void BM_GifOurs(benchmark::State& state) {
    const std::string& path = GifFile();
    for (auto _ : state) {
        platform::FileHandle* fh = platform::FileOpen(path.c_str(), platform::kFileRead, nullptr);
        int32_t w, h, n;
        image::GIFDecoder* d = image::OpenGIFDecoder(fh, &w, &h, &n, false, true, false);
        uint32_t* px = image::DecodeGIFFrame(d, 0, nullptr);
        if (!px) std::abort();
        benchmark::DoNotOptimize(px[0]);
        // The pixels belong to the caller and are released with free, apart from the decoder.
        std::free(px);
        image::CloseGIFDecoder(d);
    }
    SetPixels(state);
}
BENCHMARK(BM_GifOurs)->Unit(benchmark::kMillisecond);

// Decoding alone on an open decoder: once the screen after the last frame
// has been asked for, each request of frame 0 decodes it again from its
// offset (before that, frame 0 is a copy of what the scan at opening
// composed).
void BM_GifOursDecodeOnly(benchmark::State& state) {
    const std::string& path = GifFile();
    platform::FileHandle* fh = platform::FileOpen(path.c_str(), platform::kFileRead, nullptr);
    int32_t w, h, n;
    image::GIFDecoder* d = image::OpenGIFDecoder(fh, &w, &h, &n, false, true, false);
    // The file has one frame, number 0, so 1 asks for the screen after the last. The answer is not
    // needed, and free accepts a null one.
    std::free(image::DecodeGIFFrame(d, 1, nullptr));
    for (auto _ : state) {
        uint32_t* px = image::DecodeGIFFrame(d, 0, nullptr);
        if (!px) std::abort();
        benchmark::DoNotOptimize(px[0]);
        std::free(px);
    }
    image::CloseGIFDecoder(d);
    SetPixels(state);
}
BENCHMARK(BM_GifOursDecodeOnly)->Unit(benchmark::kMillisecond);

void BM_GifGiflib(benchmark::State& state) {
    const std::string& path = GifFile();
    for (auto _ : state) {
        int err = 0;
        GifFileType* gif = DGifOpenFileName(path.c_str(), &err);
        if (!gif || DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) std::abort();
        const SavedImage& im = gif->SavedImages[0];
        // A table of the frame's own takes precedence over the one of the whole screen, as GIF
        // prescribes.
        const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : gif->SColorMap;
        // Zeroed, so an index beyond the table's ColorCount reads 0 and not an undefined value.
        uint32_t lut[256] = {};
        for (int i = 0; i < map->ColorCount; i++)
            lut[i] = 0xFF000000u | uint32_t(map->Colors[i].Red) << 16 | uint32_t(map->Colors[i].Green) << 8 |
                     map->Colors[i].Blue;
        // Counts the pixels of the screen but reads those of the first frame, so the frame must
        // cover the screen. GifFile writes both as kW x kH.
        const size_t n = size_t(gif->SWidth) * size_t(gif->SHeight);
        uint32_t* px = static_cast<uint32_t*>(std::malloc(n * 4));
        for (size_t i = 0; i < n; i++) px[i] = lut[im.RasterBits[i]];
        benchmark::DoNotOptimize(px[0]);
        std::free(px);
        DGifCloseFile(gif, &err);
    }
    SetPixels(state);
}
BENCHMARK(BM_GifGiflib)->Unit(benchmark::kMillisecond);

// Runs one reader per pass on a newly opened file. The reader answers 0 on success and leaves
// pixels in px that are released with free; the file handle stays with this loop, which closes it.
template <typename Read>
void Decode(benchmark::State& state, const std::string& path, Read read) {
    for (auto _ : state) {
        platform::FileHandle* fh = platform::FileOpen(path.c_str(), platform::kFileRead, nullptr);
        int32_t w, h;
        uint32_t* px = nullptr;
        if (read(fh, &w, &h, &px) || !px) std::abort();
        benchmark::DoNotOptimize(px[0]);
        std::free(px);
        platform::FileClose(fh);
    }
    SetPixels(state);
}

void BM_BmpOurs(benchmark::State& state) {
    Decode(state, BmpFile(), [](platform::FileHandle* fh, int32_t* w, int32_t* h, uint32_t** px) {
        return image::ReadBMP(fh, false, w, h, px);
    });
}
BENCHMARK(BM_BmpOurs)->Unit(benchmark::kMillisecond);

void BM_IlbmOurs(benchmark::State& state) {
    Decode(state, IlbmFile(), [](platform::FileHandle* fh, int32_t* w, int32_t* h, uint32_t** px) {
        int32_t key;
        return image::ReadILBM(fh, false, nullptr, -1, false, false, &key, w, h, px, nullptr);
    });
}
BENCHMARK(BM_IlbmOurs)->Unit(benchmark::kMillisecond);

// The floor: reading the file and writing the output once.
void ReadAndCopy(benchmark::State& state, const std::string& path) {
    // Filled once before the loop, so the timed copy reads pages that are already in memory.
    std::vector<uint32_t> src(size_t(kW) * kH, 1);
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "rb");
        std::vector<char> data(1 << 20);
        size_t total = 0, got;
        while ((got = std::fread(data.data(), 1, data.size(), f)) > 0) total += got;
        std::fclose(f);
        // Allocated in every pass, as a reader has to allocate its output, so the floor includes
        // the cost of fresh pages too.
        uint32_t* px = static_cast<uint32_t*>(std::malloc(src.size() * 4));
        std::memcpy(px, src.data(), src.size() * 4);
        benchmark::DoNotOptimize(px[0]);
        benchmark::DoNotOptimize(total);
        std::free(px);
    }
    SetPixels(state);
}

void BM_BmpFloor(benchmark::State& state) { ReadAndCopy(state, BmpFile()); }
BENCHMARK(BM_BmpFloor)->Unit(benchmark::kMillisecond);

void BM_IlbmFloor(benchmark::State& state) { ReadAndCopy(state, IlbmFile()); }
BENCHMARK(BM_IlbmFloor)->Unit(benchmark::kMillisecond);

// Repeats the palette and index rule of GifFile, so both GIF writers encode the same indices that
// the reading rows decode.
std::vector<uint8_t> GifIndices(std::vector<uint32_t>* palette) {
    const auto pic = Picture();
    std::vector<uint8_t> idx(pic.size());
    palette->assign(256, 0);
    for (uint32_t i = 0; i < 256; i++) (*palette)[i] = (i & 0xF0) << 16 | (i & 0x0F) << 12 | (i * 3 & 0xFF);
    for (size_t i = 0; i < pic.size(); i++) idx[i] = uint8_t(((pic[i] >> 16) & 0xF0) | ((pic[i] >> 12) & 0x0F));
    return idx;
}

void BM_GifWriteOurs(benchmark::State& state) {
    std::vector<uint32_t> palette;
    const std::vector<uint8_t> idx = GifIndices(&palette);
    const std::string path = TempName("-w.gif");
    for (auto _ : state) {
        // WriteGIFFrame takes a writable pointer, so each pass gets a fresh copy and the input
        // stays the same whatever the writer does to it. The copy of 786432 bytes is part of the
        // time.
        std::vector<uint8_t> data = idx;
        image::GIFWriter* w = nullptr;
        if (image::BeginGIFWrite(path.c_str(), kW, kH, &w) ||
            image::WriteGIFFrame(w, data.data(), kW, kH, 0, palette.data(), 256, -1, false, false) ||
            image::EndGIFWrite(w))
            std::abort();
    }
    SetPixels(state);
}
BENCHMARK(BM_GifWriteOurs)->Unit(benchmark::kMillisecond);

void BM_GifWriteGiflib(benchmark::State& state) {
    std::vector<uint32_t> palette;
    std::vector<uint8_t> idx = GifIndices(&palette);
    const std::string path = TempName("-g.gif");
    // giflib wants the table as separate bytes: 0x50A00E becomes 0x50, 0xA0, 0x0E. The conversion
    // is done once, before the loop.
    GifColorType colours[256];
    for (int i = 0; i < 256; i++)
        colours[i] = {uint8_t(palette[size_t(i)] >> 16), uint8_t(palette[size_t(i)] >> 8), uint8_t(palette[size_t(i)])};
    for (auto _ : state) {
        int err = 0;
        // False means no test for an existing file, so each pass can overwrite the one before.
        GifFileType* gif = EGifOpenFileName(path.c_str(), false, &err);
        ColorMapObject* map = GifMakeMapObject(256, colours);
        // The screen gets no table; the map goes with the image as its local one.
        if (!gif || !map || EGifPutScreenDesc(gif, kW, kH, 8, 0, nullptr) != GIF_OK ||
            EGifPutImageDesc(gif, 0, 0, kW, kH, false, map) != GIF_OK)
            std::abort();
        for (int32_t y = 0; y < kH; y++)
            if (EGifPutLine(gif, idx.data() + size_t(y) * kW, kW) != GIF_OK) std::abort();
        // giflib keeps its own copy of the map, so this one is freed in every pass.
        GifFreeMapObject(map);
        EGifCloseFile(gif, &err);
    }
    SetPixels(state);
}
BENCHMARK(BM_GifWriteGiflib)->Unit(benchmark::kMillisecond);

// The picture and the name are made once, so a pass is the writer alone, replacing the same file
// each time. The ending must differ from those of the other rows.
template <typename Write>
void WritePicture(benchmark::State& state, const char* ext, Write write) {
    const auto pic = Picture();
    const std::string path = TempName(ext);
    for (auto _ : state)
        if (write(path.c_str(), pic.data())) std::abort();
    SetPixels(state);
}

void BM_BmpWriteOurs(benchmark::State& state) {
    WritePicture(state, "-w.bmp", [](const char* p, const uint32_t* px) { return image::WriteBMP(p, px, kW, kH); });
}
BENCHMARK(BM_BmpWriteOurs)->Unit(benchmark::kMillisecond);

void BM_IlbmWriteOurs(benchmark::State& state) {
    WritePicture(state, "-w.iff", [](const char* p, const uint32_t* px) { return image::WriteILBM(p, px, kW, kH); });
}
BENCHMARK(BM_IlbmWriteOurs)->Unit(benchmark::kMillisecond);

// The floor: writing a file of the same size in one piece.
void WriteFloor(benchmark::State& state, const std::string& like) {
    FILE* f = std::fopen(like.c_str(), "rb");
    std::fseek(f, 0, SEEK_END);
    // The position after seeking to the end is the file's size. Only the size matters, so the
    // content is filler.
    std::vector<char> data(size_t(std::ftell(f)), 'x');
    std::fclose(f);
    const std::string path = TempName("-floor");
    for (auto _ : state) {
        FILE* out = std::fopen(path.c_str(), "wb");
        std::fwrite(data.data(), 1, data.size(), out);
        // fclose hands the buffered rest to the system but does not wait for the disk, so the
        // floor is a write into the page cache.
        std::fclose(out);
    }
    SetPixels(state);
}

void BM_BmpWriteFloor(benchmark::State& state) { WriteFloor(state, BmpFile()); }
BENCHMARK(BM_BmpWriteFloor)->Unit(benchmark::kMillisecond);

// IlbmFile was made from the same picture by the same writer as in BM_IlbmWriteOurs, so both rows
// write the same number of bytes.
void BM_IlbmWriteFloor(benchmark::State& state) { WriteFloor(state, IlbmFile()); }
BENCHMARK(BM_IlbmWriteFloor)->Unit(benchmark::kMillisecond);

}  // namespace
