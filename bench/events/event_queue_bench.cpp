// Events per second posted by one thread while another thread takes them, as
// the main thread's dispatcher does (look at the first event, then remove
// it). Each iteration posts a batch and ends when the taker has taken all of
// it, so the figure is the sustained rate and the queue cannot grow without
// bound. The baseline is a plain std::mutex + std::deque doing the same work.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "events/event_queue.h"
#include "kernel/runtime_state.h"

namespace {

using namespace tb::kernel;
using namespace tb::display;
constexpr uint32_t kBatch = 1 << 16;

struct PlainEvent {
    uint32_t type, a, b, c;
    void* display;
    void* payload;
};

// Runs post(i) for a batch on this thread while take() runs on another one
// until it returned true kBatch times.
template <typename Post, typename Take>
void RunBatches(benchmark::State& state, Post post, Take take) {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> taken{0};
    std::thread taker([&] {
        while (!stop.load(std::memory_order_relaxed))
            if (take()) taken.fetch_add(1, std::memory_order_release);
    });
    uint64_t target = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t i = 0; i < kBatch; ++i) post(i);
        target += kBatch;
        while (taken.load(std::memory_order_acquire) < target) std::this_thread::yield();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    stop = true;
    taker.join();
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
}

void BM_KernelEventQueue(benchmark::State& state) {
    CloseRuntimeState();
    (void)InitRuntimeState();  // cannot fail
    RunBatches(
        state, [](uint32_t i) { PostEvent(nullptr, 1, i, 2, 3, nullptr); },
        [] {
            EventOut out;
            if (!PeekEvent(0, &out, 1)) return false;
            benchmark::DoNotOptimize(out);
            FlushEvents(0, 1);
            return true;
        });
    CloseRuntimeState();
}

// peekThenPop: the taker looks at the first event under the lock and removes
// it under the lock again, the protocol of PeekEvent + FlushEvents; otherwise
// it copies and pops in one locked step.
void MutexDeque(benchmark::State& state, bool peekThenPop) {
    std::mutex mutex;
    std::deque<PlainEvent> queue;
    RunBatches(
        state,
        [&](uint32_t i) {
            std::lock_guard lock(mutex);
            queue.push_back(PlainEvent{1, i, 2, 3, nullptr, nullptr});
        },
        [&] {
            PlainEvent e;
            if (peekThenPop) {
                {
                    std::lock_guard lock(mutex);
                    if (queue.empty()) return false;
                    e = queue.front();
                }
                std::lock_guard lock(mutex);
                queue.pop_front();
            } else {
                std::lock_guard lock(mutex);
                if (queue.empty()) return false;
                e = queue.front();
                queue.pop_front();
            }
            benchmark::DoNotOptimize(e);
            return true;
        });
}

void BM_MutexDeque(benchmark::State& state) {
    MutexDeque(state, false);
}
void BM_MutexDequePeekThenPop(benchmark::State& state) {
    MutexDeque(state, true);
}

BENCHMARK(BM_KernelEventQueue)->UseManualTime()->MinTime(1.0);
BENCHMARK(BM_MutexDeque)->UseManualTime()->MinTime(1.0);
BENCHMARK(BM_MutexDequePeekThenPop)->UseManualTime()->MinTime(1.0);

}  // namespace
