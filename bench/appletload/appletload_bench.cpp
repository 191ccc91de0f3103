// Loading a whole applet from a file, as the player does at start-up:
// LoadApplet reads the container, then CompileAppletChunk turns the script
// chunk into a closure (a large one is read from the file as it is
// compiled). Timed against read() of the whole file into memory of the
// same size: the least a load of those bytes costs.
//
// Two applets of about 23 MB, written once to a temporary folder (so they
// are read from the page cache):
//   code: many functions of instructions, line info, number and short
//         string constants and locals (a large program);
//   data: a few functions whose constants are mostly big strings (an applet
//         that carries its data as text).
// Two conditions:
//   fresh: every load starts on memory the process has not touched (a new
//          script state, the C library's free memory handed back to the
//          system), as the one load of a real start-up does; read() goes
//          into a newly mapped block, so both sides pay for their page
//          faults;
//   warm:  the same state and the same destination buffer again and again.
// Ours and read() run in turn within each round; the counters give min and
// median of both, the ratios read/ours (1 would be read() speed) and the
// median page faults of each side (faults_*). read_med_ms is the part spent
// in LoadApplet, before the script is compiled.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/applet_info.h"
#include "kernel/runtime_state.h"
#include "player/applet_loader.h"
#include "support/code_chunk.h"
#include "vm/api.h"
#include "vm/chunk.h"
#include "vm/gc.h"
#include "vm/opcodes.h"
#include "vm/proto_builder.h"
#include "vm/state.h"

namespace {

using namespace tb;
using namespace tb::vm;
using Clock = std::chrono::steady_clock;

constexpr size_t kAppletBytes = 23u << 20;

// Data of about `bytes` bytes: functions holding 16 distinct string
// constants of 1 to 128 KiB each and a little code that reads them.
FunctionProto* BuildDataProto(ScriptState* L, size_t bytes) {
    std::vector<FunctionProto*> nested;
    size_t approx = 0;
    uint32_t seed = 12345;
    for (int f = 0; approx < bytes; ++f) {
        ProtoBuilder b(L);
        b.MaxStack(4).LineDefined(f + 1);
        for (int i = 0; i < 16; ++i) {
            const size_t n = size_t(1024) << (i % 8);
            std::string s(n, ' ');
            for (char& c : s) {
                seed = seed * 1103515245u + 12345u;
                c = char(' ' + (seed >> 16) % 95);
            }
            b.K(s);
            approx += n + 5;
        }
        for (int i = 0; i < 16; ++i) {
            b.Line(i + 1);
            b.ABx(OP_LOADK, 0, uint32_t(i));
        }
        b.ABC(OP_RETURN, 0, 1, 0);
        nested.push_back(b.Build());
    }
    ProtoBuilder main(L);
    for (FunctionProto* p : nested) main.Nested(p);
    main.ABC(OP_RETURN, 0, 1, 0);
    return main.Build();
}

void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

// The container as the applet writer makes it: magic, the (empty) names
// section, version 6.0, then the script chunk.
std::vector<uint8_t> WrapApplet(const std::vector<uint8_t>& chunk) {
    std::vector<uint8_t> b = {'T', 'B', 'A', 0};
    b.push_back(0);
    Put32(b, 0);
    b.push_back(10);
    b.push_back(6);
    b.push_back(0);
    b.push_back(1);
    Put32(b, uint32_t(chunk.size()));
    b.insert(b.end(), chunk.begin(), chunk.end());
    return b;
}

struct AppletFile {
    std::string path;
    size_t bytes = 0;
    size_t chunkBytes = 0;
};

struct Files {
    std::string dir;
    AppletFile code, data;
    std::string cwd;

    Files() {
        char buf[4096];
        cwd = getcwd(buf, sizeof buf) ? buf : "/";
        char tmpl[] = "/tmp/tb_appletload_XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        dir = tmpl;
        if (kernel::InitRuntimeState() != 0) std::abort();
        kernel::SetRuntimeAttr(nullptr, kernel::RTA_QUIET, 1);
        ScriptState* L = OpenState();
        SetGCThreshold(L, 4194304);  // building must not collect the parts
        // The code builder's count runs about a fifth low (see code_chunk.h).
        code = Write(L, tb::bench::BuildCodeProto(L, kAppletBytes * 5 / 6), "code.tba");
        data = Write(L, BuildDataProto(L, kAppletBytes - (1u << 19)), "data.tba");
        CloseState(L);
    }
    ~Files() {
        std::remove(code.path.c_str());
        std::remove(data.path.c_str());
        rmdir(dir.c_str());
    }
    AppletFile Write(ScriptState* L, FunctionProto* p, const char* name) {
        const std::vector<uint8_t> chunk = DumpChunkToBytes(L, p);
        const std::vector<uint8_t> applet = WrapApplet(chunk);
        AppletFile f{dir + "/" + name, applet.size(), chunk.size()};
        FILE* out = std::fopen(f.path.c_str(), "wb");
        if (!out || std::fwrite(applet.data(), 1, applet.size(), out) != applet.size() || std::fclose(out) != 0)
            std::abort();
        return f;
    }
};

Files& TheFiles() {
    static Files f;
    return f;
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The player's load: the container, then the chunk into a closure. *read
// receives the time of the first part.
bool LoadOnce(ScriptState* L, const AppletFile& f, double* read) {
    const auto t0 = Clock::now();
    kernel::PlayerSettings settings;
    settings.quiet = 1;
    settings.appletPath = f.path;
    kernel::AppletInfo applet;
    kernel::ScreenOverride screen;
    kernel::AppletScriptFile script;
    if (kernel::LoadApplet(L, &settings, &applet, &screen, &script) != 0) return false;
    *read = Seconds(t0, Clock::now());
    const bool ok = kernel::CompileAppletChunk(L, &applet, &script) == 0;
    if (ok) SetStackTop(L, -2);
    return ok;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

long MinorFaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// One round's figures of a side.
struct Side {
    std::vector<double> seconds, faults;
    void Add(double s, long f) {
        seconds.push_back(s);
        faults.push_back(double(f));
    }
    double Min() const { return *std::min_element(seconds.begin(), seconds.end()); }
    double Med() const { return Median(seconds); }
};

void Report(benchmark::State& state, const AppletFile& f, const Side& ours, const Side& peer,
            const std::vector<double>& read) {
    state.counters["MB"] = double(f.bytes) / (1 << 20);
    state.counters["ours_min_ms"] = ours.Min() * 1e3;
    state.counters["ours_med_ms"] = ours.Med() * 1e3;
    state.counters["readfile_min_ms"] = peer.Min() * 1e3;
    state.counters["readfile_med_ms"] = peer.Med() * 1e3;
    state.counters["ratio_min"] = peer.Min() / ours.Min();
    state.counters["ratio_med"] = peer.Med() / ours.Med();
    state.counters["faults_ours"] = Median(ours.faults);
    state.counters["faults_readfile"] = Median(peer.faults);
    state.counters["read_med_ms"] = Median(read) * 1e3;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes));
}

// The peer: the whole file read() into `dst` (nullptr: a block mapped for
// this read alone, unmapped after the clock stops). Seconds; faults in *faults.
double ReadFile(const AppletFile& f, uint8_t* dst, long* faults) {
    const long f0 = MinorFaults();
    const auto t0 = Clock::now();
    const int fd = open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    void* block = dst;
    if (!block) {
        block = mmap(nullptr, f.bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) std::abort();
    }
    size_t got = 0;
    while (got < f.bytes) {
        const ssize_t n = read(fd, static_cast<uint8_t*>(block) + got, f.bytes - got);
        if (n <= 0) std::abort();
        got += size_t(n);
    }
    close(fd);
    benchmark::DoNotOptimize(block);
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    *faults = MinorFaults() - f0;
    if (!dst) munmap(block, f.bytes);
    return Seconds(t0, t1);
}

void Fresh(benchmark::State& state, const AppletFile& f) {
    Files& files = TheFiles();
    Side ours, peer;
    std::vector<double> read;
    for (auto _ : state) {
        ScriptState* L = OpenState();
        malloc_trim(0);
        const long f0 = MinorFaults();
        const auto t0 = Clock::now();
        double r = 0;
        const bool ok = LoadOnce(L, f, &r);
        const auto t1 = Clock::now();
        const long f1 = MinorFaults();
        if (!ok) state.SkipWithError("load");
        CloseState(L);
        malloc_trim(0);
        if (chdir(files.cwd.c_str()) != 0) state.SkipWithError("chdir");
        long faults = 0;
        const double p = ReadFile(f, nullptr, &faults);
        ours.Add(Seconds(t0, t1), f1 - f0);
        peer.Add(p, faults);
        read.push_back(r);
        state.SetIterationTime(Seconds(t0, t1));
    }
    Report(state, f, ours, peer, read);
}

void Warm(benchmark::State& state, const AppletFile& f) {
    Files& files = TheFiles();
    std::vector<uint8_t> dst(f.bytes, 1);
    ScriptState* L = OpenState();
    double first = 0;
    if (!LoadOnce(L, f, &first)) state.SkipWithError("load");
    RunGarbageCollector(L);
    Side ours, peer;
    std::vector<double> read;
    for (auto _ : state) {
        const long f0 = MinorFaults();
        const auto t0 = Clock::now();
        double r = 0;
        const bool ok = LoadOnce(L, f, &r);
        const auto t1 = Clock::now();
        const long f1 = MinorFaults();
        if (!ok) state.SkipWithError("load");
        RunGarbageCollector(L);
        long faults = 0;
        const double p = ReadFile(f, dst.data(), &faults);
        ours.Add(Seconds(t0, t1), f1 - f0);
        peer.Add(p, faults);
        read.push_back(r);
        state.SetIterationTime(Seconds(t0, t1));
    }
    CloseState(L);
    if (chdir(files.cwd.c_str()) != 0) state.SkipWithError("chdir");
    Report(state, f, ours, peer, read);
}

void BM_AppletLoadCodeFresh(benchmark::State& state) { Fresh(state, TheFiles().code); }
void BM_AppletLoadCodeWarm(benchmark::State& state) { Warm(state, TheFiles().code); }
void BM_AppletLoadDataFresh(benchmark::State& state) { Fresh(state, TheFiles().data); }
void BM_AppletLoadDataWarm(benchmark::State& state) { Warm(state, TheFiles().data); }

BENCHMARK(BM_AppletLoadCodeFresh)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);
BENCHMARK(BM_AppletLoadCodeWarm)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);
BENCHMARK(BM_AppletLoadDataFresh)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);
BENCHMARK(BM_AppletLoadDataWarm)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

}  // namespace
