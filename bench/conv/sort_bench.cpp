// The list sort against std::sort on the same data: numbers and strings
// without a comparison function, and numbers with a native comparison
// function (the cost per call through the machine).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "libs/system/system_bindings.h"
#include "vm/api.h"
#include "vm/call.h"
#include "vm/state.h"
#include "common/latin1.h"

namespace {

using namespace tb;

// Times the sorting of one million pseudo-random items. The machine benchmarks hand SortInMachine
// a filler: with the clock stopped it builds a new table from the data, then it calls the list
// sort on that table with the clock running. The std::sort benchmarks copy their vector with the
// clock stopped and sort the copy. The generators have fixed seeds, so both sides start from equal
// items in equal order, in every run.
constexpr int kItems = 1000000;

std::vector<double> RandomNumbers() {
    std::mt19937 rng(1);
    std::vector<double> v(kItems);
    for (double& d : v) d = double(rng());
    return v;
}

// Lengths run from 8 to 15: a draw of 29 gives 29 % 8 = 5, so 13 characters. No string holds a
// zero byte, so the c_str() comparison in BM_StdSortStringsNoCase sees each one whole.
std::vector<std::string> RandomStrings() {
    std::mt19937 rng(2);
    std::vector<std::string> v(kItems);
    for (std::string& s : v) {
        s.resize(8 + rng() % 8);
        for (char& c : s) c = char('a' + rng() % 26);
    }
    return v;
}

// The answer is the number pushed, 1 or 0; the returned 1 is the count of results.
uint32_t NumberLess(vm::ScriptState* L) {
    vm::PushNumber(L, vm::GetNumberAt(L, 1) < vm::GetNumberAt(L, 2) ? 1 : 0);
    return 1;
}

// Fills a table at stack index 1 with the items and sorts it.
template <typename Fill>
void SortInMachine(benchmark::State& state, Fill fill, bool withFunction) {
    vm::ScriptState* L = vm::OpenState();
    for (auto _ : state) {
        state.PauseTiming();
        // Clears what is left on the stack, so that the new table lands at index 1, where the
        // fillers write.
        vm::SetStackTop(L, 0);
        vm::NewTable(L);
        fill(L);
        if (withFunction) vm::PushCClosure(L, NumberLess, 0);
        state.ResumeTiming();
        vm::PushCClosure(L, libs::CmdSort, 0);
        // A call expects the function below its arguments: table, NumberLess, sort becomes sort,
        // table, NumberLess.
        vm::InsertSlot(L, 1);
        vm::Call(L, withFunction ? 2 : 1, 0);
    }
    vm::CloseState(L);
    state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_SortNumbers(benchmark::State& state) {
    // Static, so the captureless filler below can use it; it is built before the timed loop.
    static const std::vector<double> data = RandomNumbers();
    SortInMachine(
        state,
        [](vm::ScriptState* L) {
            for (int i = 0; i < kItems; ++i) {
                vm::PushNumber(L, data[size_t(i)]);
                // Keys run from 0 to 999999, not from 1.
                vm::RawSetIndex(L, 1, i);
            }
        },
        false);
}

void BM_SortNumbersWithFunction(benchmark::State& state) {
    static const std::vector<double> data = RandomNumbers();
    SortInMachine(
        state,
        [](vm::ScriptState* L) {
            for (int i = 0; i < kItems; ++i) {
                vm::PushNumber(L, data[size_t(i)]);
                vm::RawSetIndex(L, 1, i);
            }
        },
        true);
}

void BM_SortStrings(benchmark::State& state) {
    static const std::vector<std::string> data = RandomStrings();
    SortInMachine(
        state,
        [](vm::ScriptState* L) {
            for (int i = 0; i < kItems; ++i) {
                vm::PushBytes(L, data[size_t(i)].data(), data[size_t(i)].size());
                vm::RawSetIndex(L, 1, i);
            }
        },
        false);
}

void BM_StdSortNumbers(benchmark::State& state) {
    static const std::vector<double> data = RandomNumbers();
    for (auto _ : state) {
        state.PauseTiming();
        // std::sort works in place: without a new copy, the second iteration would time input that
        // is already sorted.
        std::vector<double> v = data;
        state.ResumeTiming();
        std::sort(v.begin(), v.end());
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_StdSortStringsNoCase(benchmark::State& state) {
    static const std::vector<std::string> data = RandomStrings();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::string> v = data;
        state.ResumeTiming();
        std::sort(v.begin(), v.end(),
                  [](const std::string& a, const std::string& b) { return tb::StrICmp(a.c_str(), b.c_str()) < 0; });
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

BENCHMARK(BM_SortNumbers)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortNumbersWithFunction)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortStrings)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StdSortNumbers)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StdSortStringsNoCase)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

