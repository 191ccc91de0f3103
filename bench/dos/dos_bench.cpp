// CRC-32 and MD5 over 256 MiB in memory against zlib and OpenSSL, ReadLine
// over a 100 MiB file of 80-character lines against a C getline loop, and
// CopyFile of a 1 GiB file against cp. Sizes can be lowered with
// TB_BENCH_SCALE (a divisor) on small machines. Files live in a private
// temporary folder that is removed at exit.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/files/stream.h"
#include "stdlib/dos/checksums.h"
#include "stdlib/dos/file_objects.h"
#include "stdlib/dos/tree_ops.h"

// Times checksums, line reading and file copying, each next to a well-known peer working on the
// same input. Inputs are built on first use and kept: Data() is the block in memory, which
// BigFile() also writes out repeatedly, and both files go into the folder owned by Dir(). Each
// benchmark fetches its input before its timed loop, so building it is not measured. Bytes() turns
// the size of one pass into throughput for both sides.
extern char** environ;

namespace {

// A divisor of 4 turns 256 MiB into 64 MiB. Unset, 1, negative or non-numeric values (atol gives
// 0) leave the size as it is.
size_t Scaled(size_t bytes) {
    const char* s = std::getenv("TB_BENCH_SCALE");
    const long d = s ? std::atol(s) : 1;
    return d > 1 ? bytes / size_t(d) : bytes;
}

const std::vector<uint8_t>& Data() {
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> v(Scaled(256u << 20));
        std::mt19937_64 rng(1);
        // Each draw fills eight bytes, lowest first. A size that is no multiple of 8 keeps zeros
        // at its end: a divisor of 3 gives 89478485 bytes, of which the last 5 stay zero.
        for (size_t i = 0; i + 8 <= v.size(); i += 8) {
            const uint64_t r = rng();
            for (int k = 0; k < 8; ++k) v[i + k] = uint8_t(r >> (8 * k));
        }
        return v;
    }();
    return data;
}

class Scratch {
public:
    Scratch() {
        // mkdtemp writes the final name over the X characters, so this must be a writable array.
        char tmpl[] = "/tmp/tbbench-dos-XXXXXX";
        if (mkdtemp(tmpl)) dir_ = tmpl;
    }
    ~Scratch() {
        // An empty name means no folder was made, so there is nothing to remove.
        if (dir_.empty()) return;
        const std::string rm = "rm -rf '" + dir_ + "'";
        if (std::system(rm.c_str()) != 0) std::perror("rm");
    }
    std::string File(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};
Scratch& Dir() {
    // Made on the first call and destroyed at normal exit, which removes the folder with the files
    // in it.
    static Scratch s;
    return s;
}

const std::string& LinesFile() {
    static const std::string path = [] {
        const std::string p = Dir().File("lines.txt");
        FILE* f = std::fopen(p.c_str(), "wb");
        // 79 characters and the newline make 80 bytes, so 100 MiB is 1310720 lines.
        std::string line(79, 'x');
        line.push_back('\n');
        for (size_t n = 0; n < Scaled(100u << 20); n += line.size()) std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
        return p;
    }();
    return path;
}

const std::string& BigFile() {
    static const std::string path = [] {
        const std::string p = Dir().File("big.bin");
        FILE* f = std::fopen(p.c_str(), "wb");
        const std::vector<uint8_t>& d = Data();
        // At full size, four copies of the 256 MiB block make the 1 GiB.
        for (size_t n = 0; n < Scaled(1u << 30); n += d.size()) std::fwrite(d.data(), 1, d.size(), f);
        std::fclose(f);
        return p;
    }();
    return path;
}

void Bytes(benchmark::State& state, size_t perIteration) {
    // The library wants the total over all iterations, hence the product, in 64 bits.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(perIteration));
}

void BM_Crc32_Ours(benchmark::State& state) {
    const auto& d = Data();
    for (auto _ : state) benchmark::DoNotOptimize(tb::stdlib::dos::Crc32(d.data(), d.size()));
    Bytes(state, d.size());
}
void BM_Crc32_Zlib(benchmark::State& state) {
    const auto& d = Data();
    // crc32_z takes its length as size_t, where crc32 takes an unsigned int; 0 is the starting
    // value.
    for (auto _ : state) benchmark::DoNotOptimize(crc32_z(0, d.data(), d.size()));
    Bytes(state, d.size());
}

void BM_MD5_Ours(benchmark::State& state) {
    const auto& d = Data();
    for (auto _ : state) {
        // The state is set up anew for each digest; the whole buffer goes in as one append.
        tb::stdlib::dos::MD5State s;
        tb::stdlib::dos::MD5Init(&s);
        tb::stdlib::dos::MD5Append(&s, d.data(), d.size());
        uint8_t digest[16];
        tb::stdlib::dos::MD5Finish(&s, digest);
        benchmark::DoNotOptimize(digest);
    }
    Bytes(state, d.size());
}
void BM_MD5_OpenSSL(benchmark::State& state) {
    const auto& d = Data();
    for (auto _ : state) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_Digest(d.data(), d.size(), digest, &n, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    Bytes(state, d.size());
}

void BM_ReadLine_Ours(benchmark::State& state) {
    const std::string& path = LinesFile();
    size_t total = 0;
    for (auto _ : state) {
        tb::platform::FileHandle* fh = tb::platform::FileOpen(path.c_str(), tb::platform::kFileRead, nullptr);
        std::string line;
        // Reset in each iteration, so that it ends as the bytes of one pass, which Bytes()
        // multiplies by the iterations.
        total = 0;
        while (!tb::stdlib::dos::AtEnd(fh)) {  // a script's Eof/ReadLine loop
            // Leaving on an error keeps a failing read that never reaches the end from looping
            // forever.
            if (tb::stdlib::dos::ReadLine(fh, &line) != 0) break;
            // The added 1 counts the newline: 79 characters count as 80 bytes.
            total += line.size() + 1;
        }
        tb::platform::FileClose(fh);
    }
    Bytes(state, total);
}
void BM_ReadLine_Getline(benchmark::State& state) {
    const std::string& path = LinesFile();
    size_t total = 0;
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "rb");
        // getline allocates and grows this buffer and reuses it for later lines, so one free after
        // the loop is enough. Its count includes the newline, so nothing is added to it.
        char* line = nullptr;
        size_t cap = 0;
        ssize_t n;
        total = 0;
        while ((n = getline(&line, &cap, f)) > 0) total += size_t(n);
        std::free(line);
        std::fclose(f);
    }
    Bytes(state, total);
}

void BM_CopyFile_Ours(benchmark::State& state) {
    const std::string& src = BigFile();
    const std::string dest = Dir().File("copy-ours");
    for (auto _ : state) {
        if (tb::stdlib::dos::CopyFiles(src.c_str(), dest.c_str(), "", {}) != 0) state.SkipWithError("copy failed");
    }
    Bytes(state, Scaled(1u << 30));
}
void BM_CopyFile_Cp(benchmark::State& state) {
    const std::string& src = BigFile();
    const std::string dest = Dir().File("copy-cp");
    // The trailing slash in cp's target needs an existing directory, so it is made before the
    // clock starts.
    std::system(("mkdir -p '" + dest + "'").c_str());
    for (auto _ : state) {
        std::vector<std::string> args = {"cp", "--preserve=mode,timestamps", src, dest + "/"};
        std::vector<char*> argv;
        // argv points into the strings of args, which must stay alive and unchanged until the
        // spawn; the list ends with a null pointer.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid;
        if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv.data(), environ) != 0) state.SkipWithError("no cp");
        int status = 0;
        // Waiting puts the whole copy inside the iteration; otherwise only starting the process
        // would be timed.
        waitpid(pid, &status, 0);
    }
    Bytes(state, Scaled(1u << 30));
}

}  // namespace

BENCHMARK(BM_Crc32_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32_Zlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MD5_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MD5_OpenSSL)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLine_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLine_Getline)->Unit(benchmark::kMillisecond);
// Wall time for both copies: cp works in a child process, whose CPU time the library's default
// clock does not count.
BENCHMARK(BM_CopyFile_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyFile_Cp)->Unit(benchmark::kMillisecond)->UseRealTime();
