// Sound benchmarks. The volume scaling of the sample thread and MixSample
// run on 96,000-frame blocks side by side with memcpy of the same bytes (the
// physical limit); the idle benchmark plays one looping sample through the
// audio engine's file back-end (PCMs paced by the clock) and reports the process's CPU share.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "sound/alsa_output.h"
#include "sound/audio_backend.h"
#include "sound/audio_engine.h"
#include "sound/sample_edit.h"

namespace {

using namespace tb::sound;

constexpr uint32_t kFrames = 96000;

std::vector<uint8_t> Noise(size_t bytes) {
    std::vector<uint8_t> v(bytes);
    uint32_t x = 12345;
    for (uint8_t& b : v) {
        x = x * 1103515245 + 12345;
        b = uint8_t(x >> 16);
    }
    return v;
}

void BM_Memcpy(benchmark::State& state) {
    const size_t bytes = size_t(kFrames) * size_t(state.range(0));
    std::vector<uint8_t> in = Noise(bytes), out(bytes);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), bytes);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_Memcpy)->Arg(1)->Arg(2)->Arg(4);

// Volume 32 of a format: arg 0 the format code, arg 1 big-endian.
void BM_ScaleFrames(benchmark::State& state) {
    const int32_t code = int32_t(state.range(0));
    const uint32_t flags = state.range(1) ? uint32_t(kPcmBigEndian) : 0u;
    const size_t bytes = size_t(kFrames) * BytesPerFrame(code);
    std::vector<uint8_t> in = Noise(bytes), out(bytes);
    for (auto _ : state) {
        ScaleFrames(in.data(), kFrames, 32, code, flags, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_ScaleFrames)->Args({kPcmU8Mono, 0})->Args({kPcm16Mono, 0})->Args({kPcm16Stereo, 0})->Args({kPcm16Stereo, 1});

// Two 16-bit mono sources mixed into STEREO16; bytes are the output's.
void BM_MixSamples(benchmark::State& state) {
    SampleBufferPtr a, b;
    (void)MakeSampleBuffer(Noise(size_t(kFrames) * 2), kFrames, 48000, kPcm16Mono, &a, nullptr);
    (void)MakeSampleBuffer(Noise(size_t(kFrames) * 2), kFrames, 48000, kPcm16Mono, &b, nullptr);
    std::vector<MixSource> sources(2);
    sources[0].sample = a.get();
    sources[0].pitch = 48000;
    sources[1].sample = b.get();
    sources[1].pitch = 24000;
    std::vector<uint8_t> out;
    for (auto _ : state) {
        (void)MixSamples(sources, kFrames, 48000, 3, &out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrames) * 4);
}
BENCHMARK(BM_MixSamples);

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// One 44.1 kHz stereo sample looping for two seconds: the counter is the
// share of one core the process used (the main thread only sleeps).
void BM_IdleOnePlayingSample(benchmark::State& state) {
    SelectAudioBackend("file");
    SetAudioFileDirectory("");
    if (OpenAudioDevice(EngineSettings{}) != 0) {
        state.SkipWithError("the file back-end did not open");
        return;
    }
    SampleBufferPtr s;
    (void)MakeSampleBuffer(Noise(44100 * 4), 44100, 44100, kPcm16Stereo, &s, nullptr);
    double share = 0;
    for (auto _ : state) {
        (void)PlaySampleChannel(s.get(), {}, 44100, 48, 128, -1, 0);
        StartReservedChannels();
        const double cpu0 = CpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        share = (CpuSeconds() - cpu0) / wall * 100.0;
        StopSampleChannels(s.get());
    }
    state.counters["cpu_percent"] = share;
    FreeAudioEngine();
}
BENCHMARK(BM_IdleOnePlayingSample)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
