// Chunk loading and full collections, against memcpy of the same bytes (the
// physical bound of any pass over them).
//
// LoadChunk: a generated chunk of about 20 MB (nested functions with code,
// line info, number and string constants and locals), read from memory,
// verified and wrapped in a closure; the goal is at least a tenth of memcpy.
// VerifyOnly: the loader's one-pass check alone over the same prototypes;
// VerifySymbolic: the symbolic pass (error texts use it) over them, which the
// loader ran before the one-pass check existed.
// FullCollection: one collection with about 64 MB of live tables and
// strings; compare its bytes/s with Memcpy/live.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "vm/api.h"
#include "vm/chunk.h"
#include "vm/gc.h"
#include "vm/opcodes.h"
#include "vm/proto_builder.h"
#include "vm/state.h"
#include "vm/verify.h"

namespace {

using namespace tb::vm;

// A prototype tree of about `bytes` bytes of chunk.
FunctionProto* BuildLargeProto(ScriptState* L, size_t bytes) {
    const int kCodePerFunction = 2000;
    std::vector<FunctionProto*> nested;
    size_t approx = 0;
    for (int f = 0; approx < bytes; ++f) {
        ProtoBuilder b(L);
        b.MaxStack(8).LineDefined(f + 1);
        for (int i = 0; i < 40; ++i) b.K(double(i) * 1.5 + f);
        for (int i = 0; i < 10; ++i) b.K("name" + std::to_string(i) + "_" + std::to_string(f % 50));
        b.Local("counter", 0, kCodePerFunction);
        for (int pc = 0; pc + 1 < kCodePerFunction; pc += 5) {
            b.Line(pc / 5 + 1);
            b.ABC(OP_ADD, 0, RKConst(pc % 40), RKConst((pc + 1) % 40));
            b.ABC(OP_MOVE, 1, 0, 0);
            b.ABx(OP_GETGLOBAL, 2, 40 + (pc % 10));
            b.ABC(OP_GETTABLE, 3, 2, RKConst(40 + (pc + 3) % 10));
            b.ABC(OP_EQ, 0, 1, 3);
            b.Jump(0);
        }
        b.ABC(OP_RETURN, 0, 1, 0);
        nested.push_back(b.Build());
        approx += size_t(kCodePerFunction) * 8 + 40 * 9 + 10 * 20;
    }
    ProtoBuilder main(L);
    for (FunctionProto* p : nested) main.Nested(p);
    main.ABC(OP_RETURN, 0, 1, 0);
    return main.Build();
}

struct ChunkFixture {
    ScriptState* L = OpenState();
    std::vector<uint8_t> bytes;
    ChunkFixture() {
        SetGCThreshold(L, 4194304);  // building must not collect the parts
        FunctionProto* p = BuildLargeProto(L, 20u << 20);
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
