// Interpreter micro-benchmarks, each run without a hook and with a line hook
// that does nothing, next to the same algorithm in plain C++ and in CPython
// (python3 from the system, timed by itself in CPU time; reported as manual
// time). ratios.py compares CPU times: the machine is shared, and wall time
// then mostly measures the other work.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vm/api.h"
#include "vm/debug.h"
#include "vm/proto_builder.h"
#include "vm/state.h"

namespace {

using namespace tb::vm;

// Hand-assembled bytecode programs are built with ProtoBuilder, wrapped in a closure and called
// repeatedly by RunScript, whose timed loop covers only the copy, the call and dropping the
// result. The builder function is a template argument of RunScript, so one driver serves the six
// programs, and an enum value picks the hook. The C++ versions time their loops directly, while
// RunPython starts an interpreter on a temporary file and reports the seconds it prints. These
// constants set loop sizes and item counts; the Python sources spell the same sizes as literals,
// so both have to change together.
constexpr double kLoopN = 1e8;
constexpr double kArrayN = 1e7;
constexpr double kFieldN = 1e7;
constexpr double kConcatN = 1e6;
constexpr double kCallN = 1e7;
constexpr double kFibN = 30;

// Numeric loop head: R(a) index, R(a+1) limit, R(a+2) step; returns the pc
// of the loop body's first instruction after emitting the entry jump.
void LoopHead(ProtoBuilder& b, uint32_t a, double limit) {
    // The index starts one step below its first value, because the loops are entered by a jump to
    // OP_FORLOOP, which adds the step before it tests the limit: 0 becomes 1 on the first pass,
    // and the last pass sees the limit itself.
    b.ABx(OP_LOADK, a, b.K(0));
    b.ABx(OP_LOADK, a + 1, b.K(limit));
    b.ABx(OP_LOADK, a + 2, b.K(1));
}

// R0 to R2 hold the loop state and R3 the sum. Jump offsets count from the instruction after the
// jump, so adding an instruction to a loop body means changing both the entry jump and the
// OP_FORLOOP offset.
FunctionProto* NumericLoop(ScriptState* L) {
    ProtoBuilder b(L);
    b.MaxStack(4);
    b.Line(1);
    LoopHead(b, 0, kLoopN);
    b.ABx(OP_LOADK, 3, b.K(0));
    // Skips the one body instruction and lands on OP_FORLOOP, so the limit is tested before the
    // first pass.
    b.Jump(1);
    b.Line(2).ABC(OP_ADD, 3, 3, 0);
    // This is pc 6; from the following pc, 7 - 2 = 5, which is the OP_ADD.
    b.Line(3).AsBx(OP_FORLOOP, 0, -2);
    // A B operand of 2 returns B - 1 = 1 value, starting at R3.
    b.Line(4).ABC(OP_RETURN, 3, 2, 0);
    return b.Build();
}

// Defines the recursive function as a global, then returns a separate main prototype that calls it
// with kFibN. For 30 that makes 2692537 calls of fib, so call overhead and global lookups
// dominate.
FunctionProto* Fib(ScriptState* L) {
    ProtoBuilder f(L);
    f.Params(1).MaxStack(4).LineDefined(1);
    // With A = 1 the jump that follows is taken when n < 2 and skipped otherwise. Taken from pc 1,
    // it goes to 2 + 8 = 10, the final OP_RETURN of n itself.
    f.Line(2).ABC(OP_LT, 1, 0, f.RK(2));
    f.Jump(8);
    f.Line(3).ABx(OP_GETGLOBAL, 1, f.K("fib"));
    f.ABC(OP_SUB, 2, 0, f.RK(1));
    f.ABC(OP_CALL, 1, 2, 2);
    // The second call is set up in R2 and R3, since R1 already holds the result of fib(n - 1).
    f.ABx(OP_GETGLOBAL, 2, f.K("fib"));
    f.ABC(OP_SUB, 3, 0, f.RK(2));
    f.ABC(OP_CALL, 2, 2, 2);
    f.ABC(OP_ADD, 1, 1, 2);
    f.ABC(OP_RETURN, 1, 2, 0);
    f.Line(4).ABC(OP_RETURN, 0, 2, 0);
    FunctionProto* fib = f.Build();
    // The global has to exist before the main prototype runs, because both prototypes look up
    // "fib" by name at run time.
    PushString(L, "fib");
    PushScriptFunction(L, fib);
    SetTable(L, GLOBALS_INDEX);
    ProtoBuilder b(L);
    b.MaxStack(2);
    b.ABx(OP_GETGLOBAL, 0, b.K("fib"));
    b.ABx(OP_LOADK, 1, b.K(kFibN));
    b.ABC(OP_CALL, 0, 2, 2);
    b.ABC(OP_RETURN, 0, 2, 0);
    return b.Build();
}

// R0 is the table, R1 to R3 the loop state, R4 the sum and R5 the loaded element. The first loop
// stores t[i] = i, the second adds the elements up; one reported item is therefore a store plus a
// load.
FunctionProto* ArrayStoreLoad(ScriptState* L) {
    ProtoBuilder b(L);
    b.MaxStack(6);
    // Both size operands are zero, so growing the table is part of the measured store loop.
    b.Line(1).ABC(OP_NEWTABLE, 0, 0, 0);
    LoopHead(b, 1, kArrayN);
    b.Jump(1);
    b.Line(2).ABC(OP_SETTABLE, 0, 1, 1);
    b.Line(3).AsBx(OP_FORLOOP, 1, -2);
    b.Line(4);
    // Reloads the same three registers, as the first loop has left the index at its end.
    LoopHead(b, 1, kArrayN);
    b.ABx(OP_LOADK, 4, b.K(0));
    b.Jump(2);
    b.Line(5).ABC(OP_GETTABLE, 5, 0, 1);
    b.ABC(OP_ADD, 4, 4, 5);
    // The body has two instructions here, so the way back is one longer: this is pc 14, and 15 - 3
    // = 12 is the OP_GETTABLE.
    b.Line(6).AsBx(OP_FORLOOP, 1, -3);
    b.Line(7).ABC(OP_RETURN, 4, 2, 0);
    return b.Build();
}

// The table gets its single field once, before the loop; the body then only reads it with a
// constant key and adds, so the sum ends at kFieldN.
FunctionProto* FieldReads(ScriptState* L) {
    ProtoBuilder b(L);
    b.MaxStack(6);
    b.Line(1).ABC(OP_NEWTABLE, 0, 0, 1);
    b.ABC(OP_SETTABLE, 0, b.RK("x"), b.RK(1));
    LoopHead(b, 1, kFieldN);
    b.ABx(OP_LOADK, 4, b.K(0));
    b.Jump(2);
    b.Line(2).ABC(OP_GETTABLE, 5, 0, b.RK("x"));
    b.ABC(OP_ADD, 4, 4, 5);
    b.Line(3).AsBx(OP_FORLOOP, 1, -3);
    b.Line(4).ABC(OP_RETURN, 4, 2, 0);
    return b.Build();
}

// Each pass builds a new string from "abc" and the index, so number formatting is measured too. R4
// keeps the latest result, "abc1000000" at the end.
FunctionProto* Concats(ScriptState* L) {
    ProtoBuilder b(L);
    b.MaxStack(7);
    b.Line(1);
    LoopHead(b, 1, kConcatN);
    b.Jump(3);
    b.Line(2).ABx(OP_LOADK, 5, b.K("abc"));
    // OP_CONCAT joins a run of consecutive registers, so the index is copied next to the constant
    // instead of being used from R1.
    b.ABC(OP_MOVE, 6, 1, 0);
    b.ABC(OP_CONCAT, 4, 5, 6);
    b.Line(3).AsBx(OP_FORLOOP, 1, -4);
    b.Line(4).ABC(OP_RETURN, 4, 2, 0);
    return b.Build();
}

// The empty command: checks that it got two numbers.
uint32_t EmptyCommand(ScriptState* L) {
    // A nonzero return value reports a failure, and here it also catches a mistake in the argument
    // setup of the script below.
    if (GetStackTop(L) != 2 || GetValueType(L, 1) != TYPE_NUMBER || GetValueType(L, 2) != TYPE_NUMBER)
        return 1138;
    benchmark::DoNotOptimize(GetNumberAt(L, 1) + GetNumberAt(L, 2));
    return 0;
}

// R5 receives the function and R6 and R7 its arguments, fetched again on each pass because the
// call uses up these registers.
FunctionProto* Calls(ScriptState* L) {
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
    // B = 3 passes two arguments and C = 1 keeps no results.
    b.ABC(OP_CALL, 5, 3, 1);
    b.Line(3).AsBx(OP_FORLOOP, 1, -5);
    b.Line(4).ABC(OP_RETURN, 0, 1, 0);
    return b.Build();
}

// The hooks must write the error output; zero lets the script go on.
void NoopHook(ScriptState*, ScriptDebugInfo*, int32_t* error) { *error = 0; }
void NoopService(ScriptState*, int32_t* error) { *error = 0; }

// kLineHook: a debug-interface line hook that does nothing (every new line
// calls it); kPlayerHook: a service hook that does nothing, installed the
// way the player installs its event pump.
enum HookKind { kNoHook, kLineHook, kPlayerHook };

// Opens a state for each run of the benchmark, so programs share no globals or heap. The prototype
// is built and the hook installed before timing starts; items is the amount of work in one call of
// the program.
template <FunctionProto* (*Make)(ScriptState*)>
void RunScript(benchmark::State& state, HookKind hooked, double items) {
    ScriptState* L = OpenState();
    FunctionProto* p = Make(L);
    if (hooked == kLineHook) {
        L->hook = NoopHook;
        L->hookMask = HOOK_LINE;
    }
    if (hooked == kPlayerHook) SetServiceHook(L, NoopService, 256);
    // The closure stays on the stack so that the collector keeps the
    // prototype; each iteration calls a copy.
    PushScriptFunction(L, p);
    // An absolute index, which stays correct while copies are pushed above it.
    const int fn = GetStackTop(L);
    for (auto _ : state) {
        PushCopy(L, fn);
        // No arguments and one result: a program that returns nothing, like Calls, still leaves
        // one value (nil), so the cleanup below fits all programs.
        uint32_t status = ProtectedCall(L, 0, 1, 0);
        if (status) {
            // A failed call leaves nothing on the stack.
            std::string text = "script failed with error " + std::to_string(status);
            state.SkipWithError(text.c_str());
            break;
        }
        // Drops the single result, leaving the closure on top for the next copy.
        SetStackTop(L, -2);
    }
    state.SetItemsProcessed(int64_t(double(state.iterations()) * items));
    CloseState(L);
}

// The system's Python (Debian's /usr/bin/python3) when there is one, else
// the first python3 on PATH; the benchmarks name it in their label.
std::string PythonCommand() {
    static const std::string cmd = [] {
        // Opening the file only tests that it is there and readable.
        FILE* f = std::fopen("/usr/bin/python3", "r");
        if (f) {
            std::fclose(f);
            return std::string("/usr/bin/python3");
        }
        return std::string("python3");
    }();
    return cmd;
}

// Asked once and cached, as it starts a process. If that fails, the label is just the command and
// a space.
std::string PythonVersion() {
    static const std::string version = [] {
        std::string out;
        FILE* p = popen((PythonCommand() + " -c \"import sys; print(sys.version.split()[0])\"").c_str(), "r");
        if (p) {
            char buf[64] = {};
            if (std::fgets(buf, sizeof buf, p)) out = buf;
            pclose(p);
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return PythonCommand() + " " + out;
    }();
    return version;
}

// Runs a Python program that prints the seconds its timed part took.
double PythonSeconds(const std::string& setup, const std::string& body) {
    // The setup text must define run(). Only that call lies between the two clock readings, so
    // interpreter startup and compiling are not counted.
    std::string code = "import time, math\n" + setup +
                       "t0 = time.process_time()\nrun()\nprint(time.process_time() - t0)\n";
    // A writable array, because mkstemp replaces the X characters in place.
    char path[] = "/tmp/tbbenchXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return -1;
    FILE* f = fdopen(fd, "w");
    std::fputs(code.c_str(), f);
    std::fclose(f);
    (void)body;
    std::string cmd = PythonCommand() + " " + path;
    FILE* p = popen(cmd.c_str(), "r");
    double seconds = -1;
    if (p) {
        // Output that is not a number, for instance none because the command could not start,
        // becomes -1, which RunPython treats as failure.
        if (std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
        // Waits for the interpreter to end, so the script is not removed while it is still needed.
        pclose(p);
    }
    std::remove(path);
    return seconds;
}

void RunPython(benchmark::State& state, const std::string& program, double items) {
    for (auto _ : state) {
        double s = PythonSeconds(program, "");
        if (s < 0) {
            state.SkipWithError("python3 not available");
            break;
        }
        // Supplies the time of this iteration, which is why these benchmarks must be registered
        // with UseManualTime.
        state.SetIterationTime(s);
    }
    state.SetLabel(PythonVersion());
    state.SetItemsProcessed(int64_t(double(state.iterations()) * items));
}

// ---------------------------------------------------------------- numeric loop
void BM_Loop_VM(benchmark::State& s) { RunScript<NumericLoop>(s, kNoHook, kLoopN); }
void BM_Loop_VM_LineHook(benchmark::State& s) { RunScript<NumericLoop>(s, kLineHook, kLoopN); }
void BM_Loop_VM_PlayerHook(benchmark::State& s) { RunScript<NumericLoop>(s, kPlayerHook, kLoopN); }
void BM_Loop_Cpp(benchmark::State& s) {
    for (auto _ : s) {
        double acc = 0;
        for (double i = 1; i <= kLoopN; i += 1) {
            acc += i;
            // Forces each partial sum to be produced, so the loop cannot be folded or vectorized.
            // The final sum, 5000000050000000, is below 2^53 and therefore exact in a double.
            benchmark::DoNotOptimize(acc);
        }
    }
    s.SetItemsProcessed(int64_t(double(s.iterations()) * kLoopN));
}
void BM_Loop_Python(benchmark::State& s) {
    // The end of a Python range is excluded, hence the limit plus one.
    RunPython(s, "def run():\n    acc = 0\n    for i in range(1, 100000001):\n        acc += i\n", kLoopN);
}

// ---------------------------------------------------------------- fib(30)
void BM_Fib_VM(benchmark::State& s) { RunScript<Fib>(s, kNoHook, 1); }
void BM_Fib_VM_LineHook(benchmark::State& s) { RunScript<Fib>(s, kLineHook, 1); }
void BM_Fib_VM_PlayerHook(benchmark::State& s) { RunScript<Fib>(s, kPlayerHook, 1); }
double CppFib(double n) { return n < 2 ? n : CppFib(n - 1) + CppFib(n - 2); }
void BM_Fib_Cpp(benchmark::State& s) {
    double n = kFibN;
    for (auto _ : s) {
        // Hides the value of n from the optimizer, which could otherwise compute the result ahead
        // of time.
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(CppFib(n));
    }
    s.SetItemsProcessed(s.iterations());
}
void BM_Fib_Python(benchmark::State& s) {
    RunPython(s, "def fib(n):\n    return n if n < 2 else fib(n - 1) + fib(n - 2)\ndef run():\n    fib(30)\n", 1);
}

// ---------------------------------------------------------------- array stores and loads
void BM_Array_VM(benchmark::State& s) { RunScript<ArrayStoreLoad>(s, kNoHook, kArrayN); }
void BM_Array_VM_LineHook(benchmark::State& s) { RunScript<ArrayStoreLoad>(s, kLineHook, kArrayN); }
void BM_Array_VM_PlayerHook(benchmark::State& s) { RunScript<ArrayStoreLoad>(s, kPlayerHook, kArrayN); }
void BM_Array_Cpp(benchmark::State& s) {
    for (auto _ : s) {
        // Created inside the iteration without a reserve, so growth is timed as it is for the
        // script's table.
        std::vector<double> t;
        for (double i = 1; i <= kArrayN; i += 1) t.push_back(i);
        double acc = 0;
        for (size_t i = 0; i < t.size(); ++i) {
            acc += t[i];
            benchmark::DoNotOptimize(acc);
        }
    }
    s.SetItemsProcessed(int64_t(double(s.iterations()) * kArrayN));
}
void BM_Array_Python(benchmark::State& s) {
    RunPython(s,
              "def run():\n    t = []\n    for i in range(10000000):\n        t.append(i)\n"
              "    acc = 0\n    for i in range(10000000):\n        acc += t[i]\n",
              kArrayN);
}

// ---------------------------------------------------------------- string-keyed fields
void BM_Field_VM(benchmark::State& s) { RunScript<FieldReads>(s, kNoHook, kFieldN); }
void BM_Field_VM_LineHook(benchmark::State& s) { RunScript<FieldReads>(s, kLineHook, kFieldN); }
void BM_Field_VM_PlayerHook(benchmark::State& s) { RunScript<FieldReads>(s, kPlayerHook, kFieldN); }
void BM_Field_Cpp(benchmark::State& s) {
    struct {
        double x = 1;
    } t;
    for (auto _ : s) {
        double acc = 0;
        for (double i = 1; i <= kFieldN; i += 1) {
            // Makes the compiler assume that t may have changed, so the field is read from memory
            // on each pass.
            benchmark::DoNotOptimize(t);
            acc += t.x;
        }
        benchmark::DoNotOptimize(acc);
    }
    s.SetItemsProcessed(int64_t(double(s.iterations()) * kFieldN));
}
void BM_Field_Python(benchmark::State& s) {
    RunPython(s, "def run():\n    t = {'x': 1}\n    acc = 0\n    for i in range(10000000):\n        acc += t['x']\n",
              kFieldN);
}

// ---------------------------------------------------------------- concatenations
void BM_Concat_VM(benchmark::State& s) { RunScript<Concats>(s, kNoHook, kConcatN); }
void BM_Concat_VM_LineHook(benchmark::State& s) { RunScript<Concats>(s, kLineHook, kConcatN); }
void BM_Concat_VM_PlayerHook(benchmark::State& s) { RunScript<Concats>(s, kPlayerHook, kConcatN); }
void BM_Concat_Cpp(benchmark::State& s) {
    for (auto _ : s) {
        std::string r;
        char buf[32];
        for (double i = 1; i <= kConcatN; i += 1) {
            std::snprintf(buf, sizeof buf, "%.14g", i);
            r = std::string("abc") + buf;
            benchmark::DoNotOptimize(r);
        }
    }
    s.SetItemsProcessed(int64_t(double(s.iterations()) * kConcatN));
}
void BM_Concat_Python(benchmark::State& s) {
    RunPython(s, "def run():\n    for i in range(1, 1000001):\n        r = 'abc' + str(i)\n", kConcatN);
}

// ---------------------------------------------------------------- command calls
void BM_Call_VM(benchmark::State& s) { RunScript<Calls>(s, kNoHook, kCallN); }
void BM_Call_VM_LineHook(benchmark::State& s) { RunScript<Calls>(s, kLineHook, kCallN); }
void BM_Call_VM_PlayerHook(benchmark::State& s) { RunScript<Calls>(s, kPlayerHook, kCallN); }
// The same check done by a C++ function called through a pointer.
bool CppCommand(double a, double b, int n) {
    if (n != 2) return false;
    benchmark::DoNotOptimize(a + b);
    return true;
}
void BM_Call_Cpp(benchmark::State& s) {
    // The volatile pointer is reloaded for each call, which keeps the compiler from inlining
    // CppCommand.
    bool (*volatile fn)(double, double, int) = CppCommand;
    for (auto _ : s) {
        for (double i = 1; i <= kCallN; i += 1) benchmark::DoNotOptimize(fn(i, 2, 2));
    }
    s.SetItemsProcessed(int64_t(double(s.iterations()) * kCallN));
}
void BM_Call_Python(benchmark::State& s) {
    // copysign stands in for the command: a built-in taking two numbers. It relies on the math
    // import that PythonSeconds puts first.
    RunPython(s, "def run():\n    f = math.copysign\n    for i in range(1, 10000001):\n        f(i, 2)\n", kCallN);
}

#define VM_BENCH(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->MinTime(1.0)
// One iteration is one interpreter process; without the fixed count the library would choose the
// number of iterations itself.
#define PY_BENCH(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)

VM_BENCH(BM_Loop_VM);
VM_BENCH(BM_Loop_VM_LineHook);
VM_BENCH(BM_Loop_VM_PlayerHook);
VM_BENCH(BM_Loop_Cpp);
PY_BENCH(BM_Loop_Python);
VM_BENCH(BM_Fib_VM);
VM_BENCH(BM_Fib_VM_LineHook);
VM_BENCH(BM_Fib_VM_PlayerHook);
VM_BENCH(BM_Fib_Cpp);
PY_BENCH(BM_Fib_Python);
VM_BENCH(BM_Array_VM);
VM_BENCH(BM_Array_VM_LineHook);
VM_BENCH(BM_Array_VM_PlayerHook);
VM_BENCH(BM_Array_Cpp);
PY_BENCH(BM_Array_Python);
VM_BENCH(BM_Field_VM);
VM_BENCH(BM_Field_VM_LineHook);
VM_BENCH(BM_Field_VM_PlayerHook);
VM_BENCH(BM_Field_Cpp);
PY_BENCH(BM_Field_Python);
VM_BENCH(BM_Concat_VM);
VM_BENCH(BM_Concat_VM_LineHook);
VM_BENCH(BM_Concat_VM_PlayerHook);
VM_BENCH(BM_Concat_Cpp);
PY_BENCH(BM_Concat_Python);
VM_BENCH(BM_Call_VM);
VM_BENCH(BM_Call_VM_LineHook);
VM_BENCH(BM_Call_VM_PlayerHook);
VM_BENCH(BM_Call_Cpp);
PY_BENCH(BM_Call_Python);

}  // namespace
