// Chunk loading and full collections, against memcpy of the same bytes (the
// physical bound of any pass over them).
//
// LoadChunk: a generated chunk of about 20 MB (nested functions with code,
// line info, number and string constants and locals), read from memory,
// verified and wrapped in a closure (bench/appletload times the whole load
// of an applet from a file).
// VerifyOnly: the loader's one-pass check alone over the same prototypes;
// VerifySymbolic: the symbolic pass (error texts use it) over them, which the
// loader ran before the one-pass check existed.
// FullCollection: one collection with about 64 MB of live tables and
// strings; compare its bytes/s with Memcpy/live.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/code_chunk.h"
#include "vm/api.h"
#include "vm/chunk.h"
#include "vm/gc.h"
#include "vm/opcodes.h"
#include "vm/proto_builder.h"
#include "vm/state.h"
#include "vm/verify.h"

namespace {

using namespace tb::vm;

struct ChunkFixture {
    ScriptState* L = OpenState();
    std::vector<uint8_t> bytes;
    ChunkFixture() {
        SetGCThreshold(L, 4194304);  // building must not collect the parts
        FunctionProto* p = tb::bench::BuildCodeProto(L, 20u << 20);
        bytes = DumpChunkToBytes(L, p);
        PushScriptFunction(L, p);
        SetGCThreshold(L, 0);
    }
    ~ChunkFixture() { CloseState(L); }
};

ChunkFixture& Chunk() {
    static ChunkFixture f;
    return f;
}

void BM_LoadChunk(benchmark::State& state) {
    ChunkFixture& f = Chunk();
    for (auto _ : state) {
        if (LoadChunkFromMemory(f.L, f.bytes.data(), f.bytes.size(), "bench") != 0) state.SkipWithError("load");
        SetStackTop(f.L, -2);
        state.PauseTiming();
        RunGarbageCollector(f.L);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes.size()));
    state.counters["chunkMB"] = double(f.bytes.size()) / (1 << 20);
}
BENCHMARK(BM_LoadChunk)->Unit(benchmark::kMillisecond);

void BM_VerifyOnly(benchmark::State& state) {
    ChunkFixture& f = Chunk();
    auto* main = static_cast<ScriptClosure*>(AsClosure(f.L->top - 1))->proto;
    for (auto _ : state) {
        int ok = CheckCode(main);
        for (int32_t i = 0; i < main->sizep; ++i) ok &= CheckCode(main->p[i]);
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes.size()));
}
BENCHMARK(BM_VerifyOnly)->Unit(benchmark::kMillisecond);

void BM_VerifySymbolic(benchmark::State& state) {
    ChunkFixture& f = Chunk();
    auto* main = static_cast<ScriptClosure*>(AsClosure(f.L->top - 1))->proto;
    auto check = [](const FunctionProto* p) { return VerifyBytecode(p, p->sizecode, kNoRegister) != 0; };
    for (auto _ : state) {
        bool ok = check(main);
        for (int32_t i = 0; i < main->sizep; ++i) ok &= check(main->p[i]);
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes.size()));
}
BENCHMARK(BM_VerifySymbolic)->Unit(benchmark::kMillisecond);

void BM_MemcpyChunk(benchmark::State& state) {
    ChunkFixture& f = Chunk();
    std::vector<uint8_t> out(f.bytes.size());
    for (auto _ : state) {
        std::memcpy(out.data(), f.bytes.data(), f.bytes.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes.size()));
}
BENCHMARK(BM_MemcpyChunk)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- collection

struct HeapFixture {
    ScriptState* L = OpenState();
    size_t live = 0;
    HeapFixture() {
        SetGCThreshold(L, 4194304);
        NewTable(L);  // the root: an array of records
        for (int i = 0; L->global->bytesInUse < (64u << 20); ++i) {
            NewTable(L);
            for (int j = 0; j < 8; ++j) {
                PushString(L, ("field" + std::to_string(j)).c_str());
                PushString(L, ("value " + std::to_string(i) + "/" + std::to_string(j)).c_str());
                RawSetKey(L, -3);
            }
            for (int j = 1; j <= 8; ++j) {
                PushNumber(L, i * 8 + j);
                RawSetIndex(L, -2, j);
            }
            RawSetIndex(L, 1, i + 1);
        }
        RunGarbageCollector(L);
        live = L->global->bytesInUse;
        SetGCThreshold(L, 4194304);
    }
    ~HeapFixture() { CloseState(L); }
};

HeapFixture& Heap() {
    static HeapFixture h;
    return h;
}

void BM_FullCollection(benchmark::State& state) {
    HeapFixture& h = Heap();
    for (auto _ : state) {
        RunGarbageCollector(h.L);
        SetGCThreshold(h.L, 4194304);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(h.live));
    state.counters["liveMB"] = double(h.live) / (1 << 20);
    state.counters["msPerMB"] = benchmark::Counter(double(h.live) / (1 << 20) * double(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FullCollection)->Unit(benchmark::kMillisecond);

void BM_MemcpyLive(benchmark::State& state) {
    HeapFixture& h = Heap();
    std::vector<uint8_t> a(h.live, 1), b(h.live);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(h.live));
}
BENCHMARK(BM_MemcpyLive)->Unit(benchmark::kMillisecond);

}  // namespace
