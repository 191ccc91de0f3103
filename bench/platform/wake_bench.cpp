// Cost of waking the main thread: one wake message posted and drained,
// against the same 16 bytes through a bare pipe (the physical floor: two
// system calls). Also the event layer's per-round timer walk.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "platform/timers.h"
#include "platform/wake_pipe.h"
#include "support/must.h"

namespace {

using namespace tb::platform;

void BM_WakeMessageRoundTrip(benchmark::State& state) {
    int readEnd = -1;
    CreateWakePipe(&readEnd, nullptr);
    WakeMessage msg;
    for (auto _ : state) {
        PostWakeMessage(kWakeOnly, 0);
        benchmark::DoNotOptimize(ReadWakeMessage(readEnd, msg));
    }
}
BENCHMARK(BM_WakeMessageRoundTrip);

void BM_BarePipeRoundTrip(benchmark::State& state) {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK) != 0) {
        state.SkipWithError("pipe");
        return;
    }
    uint64_t buf[2] = {0, 0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(write(fds[1], buf, sizeof buf));
        benchmark::DoNotOptimize(read(fds[0], buf, sizeof buf));
    }
    close(fds[0]);
    close(fds[1]);
}
BENCHMARK(BM_BarePipeRoundTrip);

// The event layer's collecting walk over the timer list (timers are marked
// by the shared timer's expiry, which a benchmark loop cannot pace; the walk
// over unfired timers is the part that grows with their number).
void BM_TimerCollectWalk(benchmark::State& state) {
    tb::bench::Must(InitTimerSignals(), "InitTimerSignals");
    const int n = static_cast<int>(state.range(0));
    for (int i = 0; i < n; ++i) {
        const uint32_t id[2] = {static_cast<uint32_t>(i), 1};
        tb::bench::Must(ControlTimer(kTimerAddInterval, id, 1000000), "ControlTimer");
    }
    for (auto _ : state) {
        PlatformTimer* cursor = nullptr;
        uint32_t kind, got[2];
        do {
            cursor = TakeFiredTimer(cursor, &kind, got);
        } while (cursor);
    }
    state.SetItemsProcessed(state.iterations() * n);
    FreeAllTimers();
}
BENCHMARK(BM_TimerCollectWalk)->Arg(1)->Arg(16)->Arg(128);

}  // namespace
