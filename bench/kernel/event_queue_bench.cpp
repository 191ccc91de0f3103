// Events posted per second by one thread while another thread takes them (as
// the main thread's dispatcher does: peek the first event, then flush it),
// against a plain std::mutex + std::deque doing the same work.
#include <benchmark/benchmark.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "kernel/event_queue.h"
#include "kernel/runtime_state.h"

namespace {

using namespace tb::kernel;

// Measures the kernel event queue, first with one thread posting while another takes, then posting
// and taking alone; a locked deque gives the baseline for the two-thread case. In both two-thread
// benchmarks the posting loop is timed and the taker spins until a flag is set. The taker is
// joined before its counter is read and before the runtime is closed. Items processed are events
// posted, whereas the taken counter shows how many were removed, which can be fewer because the
// taker stops without draining the queue. The kernel benchmarks close and reopen the runtime so
// that each starts with a fresh queue.
void BM_KernelEventQueue(benchmark::State& state) {
    CloseRuntimeState(nullptr);
    InitRuntimeState();
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> taken{0};
    std::thread taker([&] {
        EventOut out;
        while (!stop.load(std::memory_order_relaxed)) {
            if (PeekEvent(nullptr, 0, &out, 1)) {
                FlushEvents(nullptr, 0, 1);
                taken.fetch_add(1, std::memory_order_relaxed);
            }
        }
    });
    uint32_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(PostEvent(nullptr, 1, ++i, 2, 3, nullptr));
    stop = true;
    taker.join();
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["taken"] = double(taken.load());
    CloseRuntimeState(nullptr);
}

// Carries the same values that the kernel benchmark passes to PostEvent, so both queues move
// comparable records.
struct PlainEvent {
    uint32_t type, a, b, c;
    void* display;
    void* payload;
};

void BM_MutexDeque(benchmark::State& state) {
    std::mutex mutex;
    std::deque<PlainEvent> queue;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> taken{0};
    std::thread taker([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            PlainEvent e;
            bool got = false;
            {
                // The lock covers only the copy and the pop. Consuming the event and counting it
                // happen after release, so the poster waits no longer than needed.
                std::lock_guard lock(mutex);
                if (!queue.empty()) {
                    e = queue.front();
                    queue.pop_front();
                    got = true;
                }
            }
            if (got) {
                benchmark::DoNotOptimize(e);
                // Relaxed order is enough for a plain count, since the join below makes the final
                // value visible to the reader.
                taken.fetch_add(1, std::memory_order_relaxed);
            }
        }
    });
    uint32_t i = 0;
    for (auto _ : state) {
        // Scoped to the loop body, so the lock is released between posts and the taker gets a
        // chance to run.
        std::lock_guard lock(mutex);
        queue.push_back(PlainEvent{1, ++i, 2, 3, nullptr, nullptr});
    }
    stop = true;
    taker.join();
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["taken"] = double(taken.load());
}

// Wall time is used because the two threads contend, and the poster's CPU time would leave out
// time spent blocked.
BENCHMARK(BM_KernelEventQueue)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_MutexDeque)->UseRealTime()->MinTime(1.0);

}  // namespace
namespace {
void BM_PostOnly(benchmark::State& state) {
    CloseRuntimeState(nullptr);
    InitRuntimeState();
    uint32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(PostEvent(nullptr, 1, ++i, 2, 3, nullptr));
        // Empties the queue after every 1024 posts, when the low ten bits of i are 0, so its
        // length stays bounded. The flush is timed too, but its cost is spread over those posts.
        if ((i & 1023) == 0) FlushEvents(nullptr, kFlushAll, 1);
    }
    CloseRuntimeState(nullptr);
}
BENCHMARK(BM_PostOnly);
void BM_TakeOnly(benchmark::State& state) {
    CloseRuntimeState(nullptr);
    InitRuntimeState();
    EventOut out;
    for (auto _ : state) {
        // Filling the queue is kept off the clock. Pausing has a cost of its own, so 1000 events
        // are taken per iteration to make it small; divide the reported time by 1000 for one
        // event.
        state.PauseTiming();
        for (int k = 0; k < 1000; ++k) PostEvent(nullptr, 1, 1, 2, 3, nullptr);
        state.ResumeTiming();
        for (int k = 0; k < 1000; ++k) { PeekEvent(nullptr, 0, &out, 1); FlushEvents(nullptr, 0, 1); }
    }
    CloseRuntimeState(nullptr);
}
BENCHMARK(BM_TakeOnly);
}
