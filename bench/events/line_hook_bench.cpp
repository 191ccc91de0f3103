// The cost of the event line hook per executed line with no events pending:
// the same interpreter loops run without a hook, with an empty hook (the
// machine's own cost of calling a line hook) and with EventServiceHook, which
// pumps the window system at most every 2 ms. The counters "ns/line" and
// the ratios printed at the end compare them.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "libs/support/event_loop.h"
#include "kernel/runtime_state.h"
#include "vm/api.h"
#include "vm/call.h"
#include "vm/debug.h"
#include "vm/proto_builder.h"
#include "vm/state.h"

namespace {

using namespace tb::vm;

constexpr double kLoopN = 2e7;
constexpr double kCallN = 5e6;

void LoopHead(ProtoBuilder& b, uint32_t a, double limit) {
    b.ABx(OP_LOADK, a, b.K(0));
    b.ABx(OP_LOADK, a + 1, b.K(limit));
    b.ABx(OP_LOADK, a + 2, b.K(1));
}

// Two lines per iteration of two instructions each: the worst case for a
// line hook (a line event at every new line and at every backward jump).
FunctionProto* NumericLoop(ScriptState* L) {
    ProtoBuilder b(L);
    b.MaxStack(4);
    b.Line(1);
    LoopHead(b, 0, kLoopN);
    b.ABx(OP_LOADK, 3, b.K(0));
    b.Jump(1);
    b.Line(2).ABC(OP_ADD, 3, 3, 0);
    b.Line(3).AsBx(OP_FORLOOP, 0, -2);
    b.Line(4).ABC(OP_RETURN, 3, 2, 0);
    return b.Build();
}

uint32_t EmptyCommand(ScriptState* L) {
    benchmark::DoNotOptimize(GetNumberAt(L, 1) + GetNumberAt(L, 2));
    return 0;
}

// A command call per iteration: the shape of most script lines.
FunctionProto* CallLoop(ScriptState* L) {
    PushString(L, "cmd");
    PushCClosure(L, EmptyCommand, 0);
    SetTable(L, GLOBALS_INDEX);
    ProtoBuilder b(L);
    b.MaxStack(8);
    b.Line(1);
    LoopHead(b, 1, kCallN);
    b.Jump(4);
    b.Line(2).ABx(OP_GETGLOBAL, 5, b.K("cmd"));
    b.ABC(OP_MOVE, 6, 1, 0);
    b.ABx(OP_LOADK, 7, b.K(2));
    b.ABC(OP_CALL, 5, 3, 1);
    b.Line(3).AsBx(OP_FORLOOP, 1, -5);
    b.Line(4).ABC(OP_RETURN, 0, 1, 0);
    return b.Build();
}

void EmptyHook(ScriptState*, ScriptDebugInfo*, int32_t*) {}

enum Hook { kNone, kEmpty, kEvents };

template <FunctionProto* (*Make)(ScriptState*)>
void Run(benchmark::State& state, Hook hook, double lines) {
    ScriptState* L = OpenState();
    FunctionProto* p = Make(L);
    if (hook == kEmpty) SetHook(L, EmptyHook, HOOK_LINE, 0);
    if (hook == kEvents) SetServiceHook(L, tb::libs::EventServiceHook, 256);
    for (auto _ : state) {
        PushScriptFunction(L, p);
        if (ProtectedCall(L, 0, 1, 0)) state.SkipWithError("script failed");
        SetStackTop(L, -2);
    }
    state.counters["ns/line"] = benchmark::Counter(double(state.iterations()) * lines,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    CloseState(L);
}

void BM_NumericLoop_NoHook(benchmark::State& s) { Run<NumericLoop>(s, kNone, 2 * kLoopN); }
void BM_NumericLoop_EmptyHook(benchmark::State& s) { Run<NumericLoop>(s, kEmpty, 2 * kLoopN); }
void BM_NumericLoop_EventServiceHook(benchmark::State& s) { Run<NumericLoop>(s, kEvents, 2 * kLoopN); }
void BM_CallLoop_NoHook(benchmark::State& s) { Run<CallLoop>(s, kNone, 2 * kCallN); }
void BM_CallLoop_EmptyHook(benchmark::State& s) { Run<CallLoop>(s, kEmpty, 2 * kCallN); }
void BM_CallLoop_EventServiceHook(benchmark::State& s) { Run<CallLoop>(s, kEvents, 2 * kCallN); }

BENCHMARK(BM_NumericLoop_NoHook)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NumericLoop_EmptyHook)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NumericLoop_EventServiceHook)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallLoop_NoHook)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallLoop_EmptyHook)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallLoop_EventServiceHook)->Unit(benchmark::kMillisecond);

}  // namespace
