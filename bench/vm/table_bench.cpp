// Table insert and lookup against std::unordered_map on the same keys.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "vm/state.h"
#include "vm/strings.h"
#include "vm/table.h"

namespace {

using namespace tb::vm;

// Each table benchmark is followed by a std::unordered_map one that does the same operations on
// the same number of keys, so their items per second compare directly. Insert benchmarks build and
// destroy the whole container inside the timed loop, including the script state for the table.
// Lookup benchmarks fill the container once beforehand and time only the reads, summing the values
// so that the work cannot be dropped. The random and string keys are generated on first use and
// shared, and the benchmarks fetch them before their timed loops.
constexpr int kKeys = 1000000;

const std::vector<double>& RandomKeys() {
    static std::vector<double> keys = [] {
        // The fixed seed gives the same keys on each run, so results stay comparable.
        std::mt19937 rng(7);
        std::vector<double> k(kKeys);
        // Values lie below 2000000000, so they are whole numbers that a double holds exactly.
        // Repeats are possible; a repeated key writes its slot again, and in both containers
        // alike.
        for (double& d : k) d = double(rng() % 2000000000u);
        return k;
    }();
    return keys;
}

const std::vector<std::string>& StringKeys() {
    static std::vector<std::string> keys = [] {
        std::vector<std::string> k(kKeys);
        // The factor spreads the numbers while keeping the strings distinct: "key0", "key7919",
        // "key15838". The largest, 999999 * 7919 = 7918992081, does not fit in 32 bits, hence the
        // widening before the multiplication.
        for (int i = 0; i < kKeys; ++i) k[size_t(i)] = "key" + std::to_string(uint64_t(i) * 7919u);
        return k;
    }();
    return keys;
}

// --- sequential integer keys (the array part)

void BM_Table_SeqIntInsert(benchmark::State& state) {
    for (auto _ : state) {
        ScriptState* L = OpenState();
        // Starts with no room reserved, so the cost of growing is part of the insert time.
        ScriptTable* t = NewTableObject(L, 0, 0);
        // TableSetInt yields the slot for the key and SetNumber fills it. Keys start at 1, not 0.
        for (int i = 1; i <= kKeys; ++i) SetNumber(TableSetInt(L, t, i), i);
        benchmark::DoNotOptimize(t);
        // Inside the timed loop on purpose of symmetry: the map in the counterpart is also
        // destroyed at the end of each iteration.
        CloseState(L);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_Unordered_SeqIntInsert(benchmark::State& state) {
    for (auto _ : state) {
        std::unordered_map<double, double> m;
        for (int i = 1; i <= kKeys; ++i) m[double(i)] = i;
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_Table_SeqIntLookup(benchmark::State& state) {
    ScriptState* L = OpenState();
    ScriptTable* t = NewTableObject(L, 0, 0);
    for (int i = 1; i <= kKeys; ++i) SetNumber(TableSetInt(L, t, i), i);
    for (auto _ : state) {
        double sum = 0;
        for (int i = 1; i <= kKeys; ++i) {
            ScriptValue key;
            SetNumber(&key, i);
            // Goes through the general lookup with a key value, not an integer shortcut. The
            // number is read without a type check, which holds because each key was stored above;
            // the sum comes to 500000500000.
            sum += TableGet(t, &key)->v.n;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
    // The table belongs to the state, so closing has to wait until the last lookup is done.
    CloseState(L);
}

void BM_Unordered_SeqIntLookup(benchmark::State& state) {
    std::unordered_map<double, double> m;
    for (int i = 1; i <= kKeys; ++i) m[double(i)] = i;
    for (auto _ : state) {
        double sum = 0;
        // The iterator is used unchecked, so the keys looked up must be exactly those inserted.
        for (int i = 1; i <= kKeys; ++i) sum += m.find(double(i))->second;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

// --- random integer keys (the hash part)

void BM_Table_RandomIntInsert(benchmark::State& state) {
    const auto& keys = RandomKeys();
    for (auto _ : state) {
        ScriptState* L = OpenState();
        ScriptTable* t = NewTableObject(L, 0, 0);
        for (double k : keys) {
            ScriptValue key;
            SetNumber(&key, k);
            // The key doubles as the value, so writing a repeated key again changes nothing.
            SetNumber(TableSet(L, t, &key), k);
        }
        benchmark::DoNotOptimize(t);
        CloseState(L);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_Unordered_RandomIntInsert(benchmark::State& state) {
    const auto& keys = RandomKeys();
    for (auto _ : state) {
        std::unordered_map<double, double> m;
        for (double k : keys) m[k] = k;
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_Table_RandomIntLookup(benchmark::State& state) {
    const auto& keys = RandomKeys();
    ScriptState* L = OpenState();
    ScriptTable* t = NewTableObject(L, 0, 0);
    for (double k : keys) {
        ScriptValue key;
        SetNumber(&key, k);
        SetNumber(TableSet(L, t, &key), k);
    }
    for (auto _ : state) {
        double sum = 0;
        // Reads in insertion order; a repeated key is counted twice here and in the map version.
        for (double k : keys) {
            ScriptValue key;
            SetNumber(&key, k);
            sum += TableGet(t, &key)->v.n;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
    CloseState(L);
}

void BM_Unordered_RandomIntLookup(benchmark::State& state) {
    const auto& keys = RandomKeys();
    std::unordered_map<double, double> m;
    for (double k : keys) m[k] = k;
    for (auto _ : state) {
        double sum = 0;
        for (double k : keys) sum += m.find(k)->second;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

// --- short string keys

void BM_Table_StringInsert(benchmark::State& state) {
    const auto& keys = StringKeys();
    for (auto _ : state) {
        ScriptState* L = OpenState();
        ScriptTable* t = NewTableObject(L, 0, 0);
        double v = 0;
        // Interning is timed along with the insert. Since the state is new in each iteration, the
        // key strings have to be created again each time.
        for (const std::string& k : keys)
            SetNumber(TableSetString(L, t, InternString(L, k.data(), k.size())), v++);
        benchmark::DoNotOptimize(t);
        CloseState(L);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_Unordered_StringInsert(benchmark::State& state) {
    const auto& keys = StringKeys();
    for (auto _ : state) {
        std::unordered_map<std::string, double> m;
        double v = 0;
        // A new entry copies the key's text into the map, the counterpart of creating the interned
        // string.
        for (const std::string& k : keys) m[k] = v++;
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_Table_StringLookup(benchmark::State& state) {
    const auto& keys = StringKeys();
    ScriptState* L = OpenState();
    ScriptTable* t = NewTableObject(L, 0, 0);
    // Keeps the interned strings so that the timed loop does no interning. The pointers are used
    // only while the state is open.
    std::vector<ScriptString*> interned;
    double v = 0;
    for (const std::string& k : keys) {
        interned.push_back(InternString(L, k.data(), k.size()));
        SetNumber(TableSetString(L, t, interned.back()), v++);
    }
    for (auto _ : state) {
        double sum = 0;
        // Looks up by string object, whereas the map version has to hash and compare the text on
        // each find. Both sum the values 0 to 999999, giving 499999500000.
        for (ScriptString* s : interned) sum += TableGetString(t, s)->v.n;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
    CloseState(L);
}

void BM_Unordered_StringLookup(benchmark::State& state) {
    const auto& keys = StringKeys();
    std::unordered_map<std::string, double> m;
    double v = 0;
    for (const std::string& k : keys) m[k] = v++;
    for (auto _ : state) {
        double sum = 0;
        for (const std::string& k : keys) sum += m.find(k)->second;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

// Registered in pairs, table first and map second, so that the report shows the two results next
// to each other.
BENCHMARK(BM_Table_SeqIntInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unordered_SeqIntInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Table_SeqIntLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unordered_SeqIntLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Table_RandomIntInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unordered_RandomIntInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Table_RandomIntLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unordered_RandomIntLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Table_StringInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unordered_StringInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Table_StringLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unordered_StringLookup)->Unit(benchmark::kMillisecond);

}  // namespace
