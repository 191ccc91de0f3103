// Packed files against a plain zlib loop, and the big-endian word reader of
// the stream layer against fread into a buffer. The files live in a private
// temporary folder that is removed at exit.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/files/packed.h"
#include "platform/files/stream.h"

namespace {

// Measures packing, unpacking and word-by-word reading against plain zlib and stdio loops that
// process the same files. Inputs are generated on first use and kept for the whole process, so a
// benchmark asks for its input once before its timed loop to keep generation out of the figure.
// The packed input is derived from the pack source, so asking for it creates both. Throughput is
// counted in unpacked bytes in both directions, which makes the packing and unpacking rates
// comparable.
constexpr size_t kPackSize = 200u << 20;
constexpr size_t kReadSize = 100u << 20;
constexpr size_t kBlock = 16384;

// Hands out paths in one temporary folder and removes them on destruction. rmdir only removes an
// empty folder, so every file put there must get its path from File().
class Scratch {
public:
    Scratch() {
        char tmpl[] = "/tmp/tbbench-XXXXXX";
        if (mkdtemp(tmpl)) dir_ = tmpl;
    }
    ~Scratch() {
        for (const std::string& f : files_) std::remove(f.c_str());
        if (!dir_.empty()) rmdir(dir_.c_str());
    }
    std::string File(const std::string& name) {
        std::string path = dir_ + "/" + name;
        // Recorded before the file exists. A path that was never written only makes the later
        // remove fail, and that result is ignored.
        files_.push_back(path);
        return path;
    }

private:
    std::string dir_;
    std::vector<std::string> files_;
};

// A function-local static is created on first call and destroyed at normal exit, which is when the
// files are removed.
Scratch& TheScratch() {
    static Scratch scratch;
    return scratch;
}

// Text-like data with noise, so deflate does real work in both directions.
void WriteSample(const std::string& path, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::vector<char> block(1 << 20);
    uint32_t x = 1;
    static const char words[] = "the quick brown fox jumps over a lazy dog while packets fly ";
    // Writes blocks of 1 MiB and cuts the last one to the remaining size. The same block buffer is
    // refilled each time, while x runs on, so the noise differs between blocks.
    for (size_t done = 0; done < size; done += block.size()) {
        for (size_t i = 0; i < block.size(); ++i) {
            // A linear congruential step that relies on 32-bit wraparound. Starting from 1 gives
            // the same file contents in each run.
            x = x * 1664525u + 1013904223u;
            // When the top three bits are zero, about one byte in eight, a raw byte is written;
            // otherwise a letter is taken from the text at an index shifted by 2 to 15. For the
            // first byte x is 1015568748, x >> 28 is 3, and words[3] is a space. The - 1 leaves
            // out the terminating zero.
            block[i] = (x >> 29) == 0 ? char(x >> 16) : words[(i + (x >> 28)) % (sizeof words - 1)];
        }
        std::fwrite(block.data(), 1, std::min(block.size(), size - done), f);
    }
    std::fclose(f);
}

const std::string& PackSource() {
    static const std::string path = [] {
        std::string p = TheScratch().File("pack-source.bin");
        WriteSample(p, kPackSize);
        return p;
    }();
    return path;
}

const std::string& PackedFile() {
    static const std::string path = [] {
        // Packed once and then read by both unpacking benchmarks, so they decode identical input.
        std::string p = TheScratch().File("packed.tbpk");
        if (tb::platform::PackFile(tb::platform::kPackedScriptMagic, PackSource().c_str(), p.c_str(), nullptr) != tb::ERR_NONE)
            std::abort();  // no packed file to read: the benchmark cannot run
        return p;
    }();
    return path;
}

// The reference: the usual 16 KiB zlib loop on stdio.
void ZlibDeflateLoop(const char* src, const char* dst) {
    FILE* in = std::fopen(src, "rb");
    FILE* out = std::fopen(dst, "wb");
    static const char header[8] = {'T', 'B', 'P', 'K', 0, 0, 0, 0};
    std::fwrite(header, 1, 8, out);
    std::vector<unsigned char> ib(kBlock), ob(kBlock);
    // Zeroed because deflateInit reads the allocator fields, where null selects zlib's default
    // allocator.
    z_stream zs = {};
    deflateInit(&zs, Z_DEFAULT_COMPRESSION);
    int flush;
    do {
        zs.avail_in = uInt(std::fread(ib.data(), 1, kBlock, in));
        // End of file shows only after a read comes up short. The 200 MiB source is exactly 12,800
        // blocks, so a further read returns 0 bytes and the stream is then finished with no new
        // input.
        flush = std::feof(in) ? Z_FINISH : Z_NO_FLUSH;
        zs.next_in = ib.data();
        do {
            zs.avail_out = kBlock;
            zs.next_out = ob.data();
            deflate(&zs, flush);
            // avail_out is what remains free, so the difference is what deflate produced. A
            // completely filled buffer may mean more output is waiting, and the loop calls again
            // before reading on.
            std::fwrite(ob.data(), 1, kBlock - zs.avail_out, out);
        } while (zs.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&zs);
    std::fclose(in);
    std::fclose(out);
}

void ZlibInflateLoop(const char* src, const char* dst) {
    FILE* in = std::fopen(src, "rb");
    FILE* out = std::fopen(dst, "wb");
    // Skips the 8 header bytes, since inflate must start at the first byte of the zlib stream.
    std::fseek(in, 8, SEEK_SET);
    std::vector<unsigned char> ib(kBlock), ob(kBlock);
    z_stream zs = {};
    inflateInit(&zs);
    int r = Z_OK;
    while (r != Z_STREAM_END) {
        zs.avail_in = uInt(std::fread(ib.data(), 1, kBlock, in));
        // Input that ends before the stream does would otherwise keep the outer loop going for
        // good.
        if (zs.avail_in == 0) break;
        zs.next_in = ib.data();
        do {
            zs.avail_out = kBlock;
            zs.next_out = ob.data();
            r = inflate(&zs, Z_NO_FLUSH);
            std::fwrite(ob.data(), 1, kBlock - zs.avail_out, out);
        } while (zs.avail_out == 0 && r != Z_STREAM_END);
    }
    inflateEnd(&zs);
    std::fclose(in);
    std::fclose(out);
}

void BM_PackFile(benchmark::State& state) {
    // Called for its side effect: the source file is written here, before timing starts.
    PackSource();
    std::string dst = TheScratch().File("pack-out.tbpk");
    for (auto _ : state)
        if (tb::platform::PackFile(tb::platform::kPackedScriptMagic, PackSource().c_str(), dst.c_str(), nullptr))
            state.SkipWithError("PackFile failed");
    state.SetBytesProcessed(int64_t(state.iterations() * kPackSize));
}

void BM_ZlibDeflateLoop(benchmark::State& state) {
    PackSource();
    std::string dst = TheScratch().File("zlib-out.tbpk");
    for (auto _ : state) ZlibDeflateLoop(PackSource().c_str(), dst.c_str());
    state.SetBytesProcessed(int64_t(state.iterations() * kPackSize));
}

void BM_UnpackFile(benchmark::State& state) {
    PackedFile();
    std::string dst = TheScratch().File("unpack-out.bin");
    for (auto _ : state)
        if (tb::platform::UnpackFile(tb::platform::kPackedScriptMagic, PackedFile().c_str(), dst.c_str(), 0,
                                   nullptr, nullptr, nullptr, 0))
            state.SkipWithError("UnpackFile failed");
    state.SetBytesProcessed(int64_t(state.iterations() * kPackSize));
}

void BM_ZlibInflateLoop(benchmark::State& state) {
    PackedFile();
    std::string dst = TheScratch().File("zlib-unpack-out.bin");
    for (auto _ : state) ZlibInflateLoop(PackedFile().c_str(), dst.c_str());
    state.SetBytesProcessed(int64_t(state.iterations() * kPackSize));
}

const std::string& ReadSource() {
    static const std::string path = [] {
        std::string p = TheScratch().File("read-source.bin");
        WriteSample(p, kReadSize);
        return p;
    }();
    return path;
}

void BM_FileReadLongBE(benchmark::State& state) {
    uint32_t sum = 0;
    ReadSource();
    for (auto _ : state) {
        tb::platform::FileHandle* fh = tb::platform::FileOpen(ReadSource().c_str(), tb::platform::kFileRead, nullptr);
        // One call per 4-byte word, 26,214,400 calls per iteration, so the cost of a single call
        // dominates. Opening and closing the file are timed too, as in the fread baseline.
        for (size_t i = 0; i < kReadSize / 4; ++i) sum += tb::platform::FileReadLongBE(fh);
        tb::platform::FileClose(fh);
    }
    // Uses the sum so that the reads count as needed. It may wrap, which is well defined for
    // unsigned values.
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(int64_t(state.iterations() * kReadSize));
}

void BM_FreadIntoBuffer(benchmark::State& state) {
    std::vector<char> buffer(1 << 20);
    size_t total = 0;
    ReadSource();
    for (auto _ : state) {
        FILE* f = std::fopen(ReadSource().c_str(), "rb");
        size_t n;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) total += n;
        std::fclose(f);
        benchmark::DoNotOptimize(buffer.data());
    }
    benchmark::DoNotOptimize(total);
    state.SetBytesProcessed(int64_t(state.iterations() * kReadSize));
}

}  // namespace

// Iteration counts are fixed because one iteration already handles 100 or 200 MiB; the library
// would otherwise search for a count by running repeatedly.
BENCHMARK(BM_PackFile)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ZlibDeflateLoop)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_UnpackFile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ZlibInflateLoop)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FileReadLongBE)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FreadIntoBuffer)->Unit(benchmark::kMillisecond)->Iterations(5);
