// The module player rendering ten minutes of a dense four-channel module at
// 48 kHz into memory, side by side with openmpt123 rendering the same file
// to a WAVE file in the same run. Both report the multiple of real time in
// the counter "x_realtime" (the peer's time includes its start-up and file
// writing, ours only the rendering).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sound/mod_writer.h"
#include "sound/module_player.h"

extern char** environ;

namespace {

using namespace tb::sound;

constexpr double kSeconds = 600;

double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double ChildrenCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// 79 positions of 64 rows at speed 6 (7.68 s each: a little over ten
// minutes), eight patterns with a note on every channel of every row and
// arpeggio, vibrato, portamento, tremolo and volume slides among them.
std::string DenseModule() {
    tb::test::ModWriter w;
    w.name = "dense";
    for (int s = 0; s < 4; ++s) {
        w.samples[s].data.resize(size_t(2000 + 700 * s));
        uint32_t x = uint32_t(s + 1);
        for (size_t i = 0; i < w.samples[s].data.size(); ++i) {
            x = x * 1103515245 + 12345;
            w.samples[s].data[i] = int8_t(int((i * (s + 3)) % 64) * 3 - 96 + int((x >> 28) & 7));
        }
        w.samples[s].volume = uint8_t(40 + 8 * s);
        w.samples[s].repeatStart = 400;
        w.samples[s].repeatLength = uint32_t(w.samples[s].data.size() - 400);
    }
    const uint8_t effects[8][2] = {{0x0, 0x37}, {0x4, 0x46}, {0xA, 0x02}, {0x1, 0x03},
                                   {0x7, 0x35}, {0x6, 0x01}, {0x2, 0x02}, {0x3, 0x08}};
    for (int p = 0; p < 8; ++p)
        for (int r = 0; r < 64; ++r)
            for (int c = 0; c < 4; ++c) {
                const auto& e = effects[(p + r + c) % 8];
                w.Put(p, r, c, kModulePeriods[0][(p * 5 + r * 3 + c * 7) % 36], uint8_t(c + 1), e[0], e[1]);
            }
    w.songLength = 79;
    for (int i = 0; i < 79; ++i) w.order[size_t(i)] = uint8_t(i % 8);
    return w.Bytes();
}

const std::string& ModulePath() {
    static const std::string path = [] {
        const std::string p = "/tmp/tb_bench_dense_" + std::to_string(getpid()) + ".mod";
        const std::string bytes = DenseModule();
        if (FILE* f = std::fopen(p.c_str(), "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return p;
    }();
    return path;
}

void BM_ModuleRender10Minutes(benchmark::State& state) {
    const std::string bytes = DenseModule();
    std::vector<int16_t> block(2 * 4800);
    const uint64_t total = uint64_t(kSeconds * kModuleRate);
    const double cpu0 = ProcessCpuSeconds();
    for (auto _ : state) {
        ModulePlayerPtr p;
        if (ModulePlayer::Create(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), kModuleRate, &p)) {
            state.SkipWithError("module refused");
            return;
        }
        for (uint64_t done = 0; done < total; done += 4800) p->Render(block.data(), 4800);
        benchmark::DoNotOptimize(block.data());
    }
    state.counters["x_realtime"] =
        benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["cpu_x_realtime"] = kSeconds * double(state.iterations()) / (ProcessCpuSeconds() - cpu0);
}
BENCHMARK(BM_ModuleRender10Minutes)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: openmpt123 renders the same ten minutes to 16-bit stereo WAVE.
void BM_Openmpt123Render10Minutes(benchmark::State& state) {
    const char* tool = "/usr/bin/openmpt123";
    if (access(tool, X_OK) != 0) {
        state.SkipWithError("openmpt123 is not installed");
        return;
    }
    const std::string mod = ModulePath();
    const double cpu0 = ChildrenCpuSeconds();
    for (auto _ : state) {
        std::vector<std::string> args = {tool,  "--quiet",       "--render", "--force", "--no-float",
                                         "--samplerate", "48000", "--repeat", "-1", "--end-time",
                                         "600", mod};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const auto t0 = std::chrono::steady_clock::now();
        pid_t pid = 0;
        if (posix_spawn(&pid, tool, nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("openmpt123 did not start");
            return;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        const auto t1 = std::chrono::steady_clock::now();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("openmpt123 failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    std::remove((mod + ".wav").c_str());
    std::remove(mod.c_str());
    state.counters["x_realtime"] =
        benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["cpu_x_realtime"] = kSeconds * double(state.iterations()) / (ChildrenCpuSeconds() - cpu0);
}
BENCHMARK(BM_Openmpt123Render10Minutes)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

}  // namespace
