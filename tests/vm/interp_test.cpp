#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "chunk_asm/chunk_asm.h"
#include "common/error_codes.h"
#include "vm/api.h"
#include "vm/call.h"
#include "vm/interp.h"
#include "vm/proto_builder.h"
#include "vm/state.h"
#include "vm/strings.h"
#include "vm/table.h"
#include "vm_test_util.h"

namespace tb::vm {
namespace {

struct Nil {};
using Val = std::variant<Nil, double, std::string>;

class Interp : public ::testing::Test {
protected:
    test::Machine M;
    ScriptState* L = M;
    int anchors_ = 0;

    // Calls the prototype with no arguments, keeping every result.
    // The function stays referenced from the registry, so that the
    // prototype survives collections between runs.
    uint32_t Run(FunctionProto* p, int nresults = -1) {
        PushScriptFunction(L, p);
        PushCopy(L, -1);
        RawSetIndex(L, REGISTRY_INDEX, 1000 + anchors_++);
        return ProtectedCall(L, 0, nresults, 0);
    }
    void Register(const char* name, NativeFunction fn) {
        PushString(L, name);
        PushCClosure(L, fn, 0);
        SetTable(L, GLOBALS_INDEX);
    }
    // The global function newidx, a __newindex that keeps the value it is
    // given in the global "seen" instead of storing it.
    void RegisterSeenNewindex() {
        Register("newidx", [](ScriptState* L) -> uint32_t {
            PushString(L, "seen");
            PushCopy(L, 3);
            RawSetKey(L, GLOBALS_INDEX);
            return 0;
        });
    }
    // Loads a test operand into register r.
    static void Load(ProtoBuilder& b, uint32_t r, const Val& v) {
        if (std::holds_alternative<Nil>(v)) b.ABC(OP_LOADNIL, r, r, 0);
        else if (auto* d = std::get_if<double>(&v)) b.ABx(OP_LOADK, r, b.K(*d));
        else b.ABx(OP_LOADK, r, b.K(std::get<std::string>(v)));
    }
    // A function returning R1 op R2, with the operands a and b loaded.
    FunctionProto* BinaryOp(OpCode op, const Val& a, const Val& b) {
        ProtoBuilder pb(L);
        pb.MaxStack(3);
        Load(pb, 1, a);
        Load(pb, 2, b);
        pb.ABC(op, 0, 1, 2);
        pb.ABC(OP_RETURN, 0, 2, 0);
        return pb.Build();
    }
    // The loop the loop-body cases run: registers 0-2 the loop from
    // start to limit by step, 3 loaded with r3, 4 the global t, 5 nil and 6
    // a fixed number; then the body (`length` instructions) and the FORLOOP,
    // returning registers 0-6.
    using LoopBody = void (*)(ProtoBuilder&);
    struct LoopShape {
        const char* name;
        LoopBody body;
        int length;  // instructions
    };
    FunctionProto* BuildTestLoop(double start, double limit, double step, const Val& r3, LoopBody body, int length) {
        ProtoBuilder b(L);
        b.MaxStack(8);
        b.ABx(OP_LOADK, 0, b.K(start - step));
        b.ABx(OP_LOADK, 1, b.K(limit));
        b.ABx(OP_LOADK, 2, b.K(step));
        Load(b, 3, r3);
        b.ABx(OP_GETGLOBAL, 4, b.K("t"));
        b.ABC(OP_LOADNIL, 5, 5, 0);
        b.ABx(OP_LOADK, 6, b.K(1.0001));
        b.Jump(length);
        body(b);
        b.AsBx(OP_FORLOOP, 0, -(length + 1));
        b.ABC(OP_RETURN, 0, 7, 0);
        return b.Build();
    }
    // Keeps every instruction on the plain path: a count hook that never
    // fires sends each one through the hook dispatch.
    void ForcePlainPath() {
        L->hook = [](ScriptState*, ScriptDebugInfo*, int32_t* error) { *error = 0; };
        L->baseHookCount = L->hookCount = 1 << 30;
        L->hookMask = HOOK_COUNT;
    }
    void EndHooks() {
        L->hookMask = 0;
        L->hook = nullptr;
    }
    // The type and bits of `count` stack values from index `from` (a
    // string's text hashed).
    std::vector<std::pair<int, uint64_t>> StackCells(int from, int count) {
        std::vector<std::pair<int, uint64_t>> out;
        for (int at = from; at < from + count; ++at) {
            const int type = GetValueType(L, at);
            uint64_t bits = 0;
            if (type == TYPE_STRING) {
                bits = std::hash<std::string>()(GetStringAt(L, at));
            } else if (type == TYPE_NUMBER) {
                const double d = GetNumberAt(L, at);
                std::memcpy(&bits, &d, 8);
            }
            out.emplace_back(type, bits);
        }
        return out;
    }
    void ExpectTop(const Val& want, const std::string& what) {
        ASSERT_GE(GetStackTop(L), 1) << what;
        if (std::holds_alternative<Nil>(want)) {
            EXPECT_EQ(GetValueType(L, -1), TYPE_NIL) << what;
        } else if (auto* d = std::get_if<double>(&want)) {
            ASSERT_EQ(GetValueType(L, -1), TYPE_NUMBER) << what;
            double got = GetNumberAt(L, -1);
            if (std::isnan(*d)) EXPECT_TRUE(std::isnan(got)) << what;
            else EXPECT_EQ(got, *d) << what;
            if (*d == 0) {
                EXPECT_EQ(std::signbit(got), std::signbit(*d)) << what;
            }
        } else {
            ASSERT_EQ(GetValueType(L, -1), TYPE_STRING) << what;
            EXPECT_EQ(std::string(GetStringAt(L, -1)), std::get<std::string>(want)) << what;
        }
    }
};

struct BinCase {
    OpCode op;
    Val a, b;
    uint32_t error;
    Val result;
};

std::string Show(const Val& v) {
    if (std::holds_alternative<Nil>(v)) return "nil";
    if (auto* d = std::get_if<double>(&v)) return std::to_string(*d);
    return '"' + std::get<std::string>(v) + '"';
}

TEST_F(Interp, ArithmeticAndBitwiseCases) {
    const double kMin = -2147483648.0;
    const BinCase cases[] = {
        {OP_ADD, Nil{}, 1.0, 0, 1.0},
        {OP_MUL, std::string("3"), 2.0, 0, 6.0},
        {OP_ADD, std::string("a"), 1.0, ERR_WRONGOP, {}},
        {OP_ADD, std::string("0x10"), std::string("$1"), 0, 17.0},
        {OP_SUB, 1.0, Nil{}, 0, 1.0},
        {OP_DIV, 1.0, 4.0, 0, 0.25},
        {OP_DIV, 1.0, 0.0, ERR_ZERODIVISION, {}},
        {OP_DIV, 1.0, Nil{}, ERR_ZERODIVISION, {}},
        {OP_DIVINT, 7.0, -2.0, 0, -3.0},
        {OP_MOD, 7.0, -2.0, 0, 1.0},
        {OP_MOD, -7.0, 2.0, 0, -1.0},
        {OP_MOD, 5.0, 0.5, ERR_ZERODIVISION, {}},
        {OP_DIVINT, kMin, -1.0, 0, 2147483648.0},
        {OP_MOD, kMin, -1.0, 0, 0.0},
        {OP_DIVINT, 1e300, 1.0, 0, 2147483647.0},
        {OP_DIVINT, -1e300, 1.0, 0, kMin},
        {OP_DIVINT, NAN, 1.0, 0, 0.0},
        {OP_AND, -1.0, 255.0, 0, 255.0},
        {OP_OR, -1.0, 0.0, 0, 4294967295.0},
        {OP_OR, 5e9, 0.0, 0, 4294967295.0},
        {OP_XOR, 6.0, 3.0, 0, 5.0},
        {OP_LSH, 1.0, 32.0, 0, 0.0},
        {OP_LSH, 1.0, 256.0, 0, 1.0},
        {OP_LSH, 1.0, 31.0, 0, 2147483648.0},
        {OP_LSH, 1.0, -1.0, 0, 0.0},
        {OP_RSH, -8.0, 1.0, 0, 2147483644.0},
        {OP_RSH, 1.0, 1e12, 0, 0.0},
        {OP_POW, 2.0, 10.0, 0, 1024.0},
        {OP_POW, std::string("a"), 1.0, ERR_WRONGOP, {}},
    };
    for (const BinCase& c : cases) {
        std::string what = std::to_string(c.op) + " " + Show(c.a) + " " + Show(c.b);
        int top = GetStackTop(L);
        uint32_t status = Run(BinaryOp(c.op, c.a, c.b), 1);
        EXPECT_EQ(status, c.error) << what;
        if (!c.error) ExpectTop(c.result, what);
        SetStackTop(L, top);
    }
}

// Integer division and remainder of numbers against the same operands as
// strings, which take the general (64-bit) way: both agree over a grid of
// signs, range ends and the divisors 0 and -1, and a few results are pinned.
TEST_F(Interp, IntegerDivisionOfNumbersMatchesTheGeneralPath) {
    const double kMin = -2147483648.0, kMax = 2147483647.0;
    const double dividends[] = {0, 1, -1, 7, -7, 6, -6, 100, kMax, kMin, kMax + 0.9, kMin - 0.9, 5.5, -5.5, 1e10, -1e10};
    const double divisors[] = {1, -1, 2, -2, 3, -3, 7, -7, kMax, kMin, 0.5, -0.9, 0, 1e10, -2.5};
    auto run = [&](OpCode op, const Val& a, const Val& c, uint32_t* status) {
        const int top = GetStackTop(L);
        *status = Run(BinaryOp(op, a, c), 1);
        const double got = *status == 0 ? GetNumberAt(L, -1) : 0.0;
        SetStackTop(L, top);
        return got;
    };
    auto text = [](double d) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", d);
        return std::string(buf);
    };
    for (OpCode op : {OP_DIVINT, OP_MOD}) {
        for (double x : dividends) {
            for (double y : divisors) {
                const std::string what = std::to_string(op) + " " + text(x) + " " + text(y);
                uint32_t fastStatus, generalStatus;
                const double fast = run(op, x, y, &fastStatus);
                const double general = run(op, text(x), text(y), &generalStatus);
                EXPECT_EQ(fastStatus, generalStatus) << what;
                EXPECT_EQ(fast, general) << what;
                EXPECT_EQ(std::signbit(fast), std::signbit(general)) << what;
            }
        }
    }
    const BinCase pinned[] = {
        {OP_DIVINT, -7.0, 2.0, 0, -3.0},     // truncated toward zero
        {OP_MOD, -7.0, -2.0, 0, -1.0},       // the dividend's sign
        {OP_MOD, 7.0, -2.0, 0, 1.0},
        {OP_DIVINT, 7.0, -1.0, 0, -7.0},
        {OP_DIVINT, kMin, 1.0, 0, kMin},
        {OP_MOD, kMin, kMax, 0, -1.0},
        {OP_DIVINT, kMin, 2.0, 0, -1073741824.0},
        {OP_MOD, -6.0, 3.0, 0, 0.0},         // +0, never -0
        {OP_DIVINT, -1.0, 2.0, 0, 0.0},
        {OP_DIVINT, 1.0, -0.9, ERR_ZERODIVISION, {}},
    };
    for (const BinCase& c : pinned) {
        uint32_t status;
        const double got = run(c.op, c.a, c.b, &status);
        const std::string what = std::to_string(c.op) + " " + Show(c.a) + " " + Show(c.b);
        EXPECT_EQ(status, c.error) << what;
        if (!c.error) {
            EXPECT_EQ(got, std::get<double>(c.result)) << what;
            if (got == 0) {
                EXPECT_FALSE(std::signbit(got)) << what << " (no negative zero)";
            }
        }
    }
}

TEST_F(Interp, UnaryCases) {
    struct Case {
        OpCode op;
        Val a;
        uint32_t error;
        Val result;
    } cases[] = {
        {OP_UNM, Nil{}, 0, -0.0},
        {OP_UNM, std::string("3"), 0, -3.0},
        {OP_UNM, std::string("x"), ERR_WRONGOP, {}},
        {OP_BNOT, 0.0, 0, 4294967295.0},
        {OP_BNOT, Nil{}, 0, 4294967295.0},
        {OP_NOT, std::string(""), 0, 1.0},
        {OP_NOT, std::string("0"), 0, 0.0},
        {OP_NOT, 0.0, 0, 1.0},
        {OP_NOT, Nil{}, 0, 1.0},
        {OP_NOT, 5.0, 0, 0.0},
    };
    for (const Case& c : cases) {
        std::string what = std::to_string(c.op) + " " + Show(c.a);
        ProtoBuilder b(L);
        b.MaxStack(2);
        Load(b, 1, c.a);
        b.ABC(c.op, 0, 1, 0);
        b.ABC(OP_RETURN, 0, 2, 0);
        int top = GetStackTop(L);
        EXPECT_EQ(Run(b.Build(), 1), c.error) << what;
        if (!c.error) ExpectTop(c.result, what);
        SetStackTop(L, top);
    }
}

// EQ/LT/LE A=1 followed by the usual two LOADBOOLs: the result is 1 or 0.
TEST_F(Interp, ComparisonCases) {
    const BinCase cases[] = {
        {OP_EQ, Nil{}, 0.0, 0, 1.0},
        {OP_EQ, Nil{}, std::string(""), 0, 1.0},
        {OP_EQ, Nil{}, std::string("x"), 0, 0.0},
        {OP_EQ, Nil{}, Nil{}, 0, 1.0},
        {OP_EQ, 0.0, std::string(""), ERR_NUMSTRCMP, {}},
        {OP_EQ, std::string("a"), std::string("a"), 0, 1.0},
        {OP_EQ, 2.0, 2.0, 0, 1.0},
        {OP_LT, Nil{}, 1.0, 0, 1.0},
        {OP_LT, Nil{}, -1.0, 0, 0.0},
        {OP_LT, 1.0, Nil{}, 0, 0.0},
        {OP_LT, Nil{}, Nil{}, 0, 0.0},
        {OP_LE, Nil{}, Nil{}, 0, 1.0},
        {OP_LE, Nil{}, std::string("s"), 0, 0.0},
        {OP_LE, std::string("s"), Nil{}, 0, 0.0},
        {OP_LT, std::string("a"), std::string("b"), 0, 1.0},
        {OP_LT, std::string("B"), std::string("a"), 0, 1.0},
        {OP_LE, std::string("b"), std::string("b"), 0, 1.0},
        {OP_LT, 1.0, std::string("2"), ERR_NUMSTRCMP, {}},
        {OP_LE, -1.0, Nil{}, 0, 1.0},
    };
    for (const BinCase& c : cases) {
        std::string what = std::to_string(c.op) + " " + Show(c.a) + " " + Show(c.b);
        ProtoBuilder b(L);
        b.MaxStack(3);
        Load(b, 1, c.a);
        Load(b, 2, c.b);
        b.ABC(c.op, 1, 1, 2);
        b.Jump(1);
        b.ABC(OP_LOADBOOL, 0, 0, 1);
        b.ABC(OP_LOADBOOL, 0, 1, 0);
        b.ABC(OP_RETURN, 0, 2, 0);
        int top = GetStackTop(L);
        EXPECT_EQ(Run(b.Build(), 1), c.error) << what;
        if (!c.error) ExpectTop(c.result, what);
        SetStackTop(L, top);
    }
}

TEST_F(Interp, TableComparedWithNumberIsWrongOp) {
    ProtoBuilder b(L);
    b.MaxStack(3);
    b.ABC(OP_NEWTABLE, 1, 0, 0);
    b.ABC(OP_EQ, 1, 1, b.RK(1));
    b.Jump(0);
    b.ABC(OP_RETURN, 0, 1, 0);
    EXPECT_EQ(Run(b.Build()), ERR_WRONGOP);
}

TEST_F(Interp, ConcatenationCases) {
    struct Case {
        std::vector<Val> parts;
        uint32_t error;
        Val result;
    } cases[] = {
        {{Nil{}, std::string("x")}, 0, std::string("x")},
        {{1.0, 2.0}, 0, std::string("12")},
        {{0.1, std::string("")}, 0, std::string("0.1")},
        {{std::string("a"), 1e20, std::string("b"), Nil{}}, 0, std::string("a1e+20b")},
        {{1.0 / 3, std::string("")}, 0, std::string("0.33333333333333")},
        // Numbers are formatted straight into the result.
        {{std::string("abc"), -0.0}, 0, std::string("abc-0")},
        {{std::string("abc"), -123.0}, 0, std::string("abc-123")},
        {{std::string("abc"), 99999999999999.0}, 0, std::string("abc99999999999999")},
        {{std::string("abc"), 1e14}, 0, std::string("abc1e+14")},
        {{std::string("abc"), -1e14}, 0, std::string("abc-1e+14")},
        {{std::string("abc"), 2.5}, 0, std::string("abc2.5")},
        {{std::string("abc"), HUGE_VAL}, 0, std::string("abcinf")},
        {{std::string(""), 7.0, std::string("")}, 0, std::string("7")},
        {{5.0, std::string("x")}, 0, std::string("5x")},
        {{std::string(""), 3.0}, 0, std::string("3")},
        {{std::string("ab"), std::string("cd")}, 0, std::string("abcd")},
        {{std::string("ab"), Nil{}}, 0, std::string("ab")},
        {{Nil{}, 4.0}, 0, std::string("4")},
    };
    for (const Case& c : cases) {
        ProtoBuilder b(L);
        uint32_t n = uint32_t(c.parts.size());
        b.MaxStack(int(n + 1));
        for (uint32_t j = 0; j < n; ++j) Load(b, j + 1, c.parts[j]);
        b.ABC(OP_CONCAT, 0, 1, n);
        b.ABC(OP_RETURN, 0, 2, 0);
        int top = GetStackTop(L);
        EXPECT_EQ(Run(b.Build(), 1), c.error);
        ExpectTop(c.result, "concat");
        SetStackTop(L, top);
    }
    ProtoBuilder b(L);
    b.MaxStack(3);
    b.ABx(OP_LOADK, 1, b.K("x"));
    b.ABC(OP_NEWTABLE, 2, 0, 0);
    b.ABC(OP_CONCAT, 0, 1, 2);
    b.ABC(OP_RETURN, 0, 1, 0);
    EXPECT_EQ(Run(b.Build()), ERR_CONCAT);
}

TEST_F(Interp, ConstructorCountsFromZero) {
    ProtoBuilder b(L);
    b.MaxStack(4);
    b.ABC(OP_NEWTABLE, 0, 3, 0);
    for (uint32_t j = 1; j <= 3; ++j) b.ABx(OP_LOADK, j, b.K(double(j * 10)));
    b.ABx(OP_SETLIST, 0, 2);
    b.ABC(OP_RETURN, 0, 2, 0);
    ASSERT_EQ(Run(b.Build(), 1), 0u);
    RawGetIndex(L, -1, 0);
    EXPECT_EQ(GetNumberAt(L, -1), 10);
    RawGetIndex(L, -2, 2);
    EXPECT_EQ(GetNumberAt(L, -1), 30);
    RawGetIndex(L, -3, 3);
    EXPECT_EQ(GetValueType(L, -1), TYPE_NIL);

    // A list register that holds no table is an error, not a silent stop.
    ProtoBuilder bad(L);
    bad.MaxStack(2);
    bad.ABx(OP_LOADK, 0, bad.K(1));
    bad.ABx(OP_SETLIST, 0, 0);
    bad.ABC(OP_RETURN, 0, 1, 0);
    EXPECT_EQ(Run(bad.Build()), ERR_TABLEDECLA);
}

// A record made by NEWTABLE with a hash size hint and filled by SETTABLE
// with constant names is traversed in the order of a table whose fields the
// general insert and rehash placed: for every ordered pair of 12 names
// (their hashes collide in 2 and 4 nodes in every way) and hints of 1, 2
// and 4 nodes.
TEST_F(Interp, ConstructedRecordsTraverseAsGeneralTables) {
    auto order = [&](ScriptTable* t) {
        std::vector<std::string> keys;
        ScriptValue it[2];
        SetNil(&it[0]);
        while (TableNext(L, t, it)) keys.push_back(AsString(&it[0])->Data());
        return keys;
    };
    std::vector<std::string> names;
    for (int k = 0; k < 12; ++k) names.push_back("field" + std::to_string(k));
    for (uint32_t hint = 0; hint <= 2; ++hint) {
        for (const std::string& a : names) {
            for (const std::string& b : names) {
                ProtoBuilder pb(L);
                pb.MaxStack(2);
                pb.ABC(OP_NEWTABLE, 0, 0, hint);
                pb.ABC(OP_SETTABLE, 0, pb.RK(a), pb.RK(1.0));
                pb.ABC(OP_SETTABLE, 0, pb.RK(b), pb.RK(2.0));
                pb.ABC(OP_RETURN, 0, 2, 0);
                const int top = GetStackTop(L);
                ASSERT_EQ(Run(pb.Build(), 1), 0u);
                ScriptTable* record = AsTable(L->top - 1);
                ScriptTable* general = NewTableObject(L, 0, 0);
                SetTableRef(L->top, general);
                L->top++;
                SetHashPart(L, general, int(hint));
                for (const std::string* name : {&a, &b}) {
                    ScriptValue key;
                    SetStringRef(&key, InternString(L, name->c_str()));
                    *TableSet(L, general, &key) = *TableGet(record, &key);
                }
                EXPECT_EQ(order(record), order(general)) << "hint " << hint << ": " << a << ", " << b;
                EXPECT_EQ(NodeCount(record), NodeCount(general));
                SetStackTop(L, top);
            }
        }
    }
}

// Counts the iterations of a numeric loop from start with the limit and step.
TEST_F(Interp, ForLoopSteps) {
    struct Case {
        double start;
        Val limit;
        double step;
        uint32_t error;
        double count;
    } cases[] = {
        {1, 3.0, 1, 0, 3},    {3, 1.0, -1, 0, 3},         {-2, Nil{}, 1, 0, 3},
        {0, 1.0, 0, 0, 0},    {1, std::string("4"), 1, 0, 4}, {1, std::string("x"), 1, ERR_VALUEEXPECTED, 0},
        {1, 0.5, 0.25, 0, 0}, {0, 1.0, 0.25, 0, 5},
    };
    for (const Case& c : cases) {
        ProtoBuilder b(L);
        b.MaxStack(4);
        b.ABx(OP_LOADK, 0, b.K(c.start - c.step));
        Load(b, 1, c.limit);
        b.ABx(OP_LOADK, 2, b.K(c.step));
        b.ABx(OP_LOADK, 3, b.K(0));
        b.Jump(1);
        b.ABC(OP_ADD, 3, 3, b.RK(1));
        b.AsBx(OP_FORLOOP, 0, -2);
        b.ABC(OP_RETURN, 3, 2, 0);
        int top = GetStackTop(L);
        EXPECT_EQ(Run(b.Build(), 1), c.error) << c.start << " step " << c.step;
        if (!c.error) ExpectTop(c.count, "loop count");
        SetStackTop(L, top);
    }
}

// What the running frame's registers 0 (loop index), 3 and 5 hold, as type
// and bits, each time the service hook runs.
std::vector<std::pair<int, uint64_t>> serviceSeen;

std::pair<int, uint64_t> CellBits(const ScriptValue& v) {
    uint64_t bits = 0;
    if (v.tt == TYPE_NUMBER) std::memcpy(&bits, &v.v.n, 8);
    return {v.tt, bits};
}

TEST_F(Interp, NumericLoopBodiesGiveTheSameCellsAsThePlainPath) {
    // Short loop bodies of arithmetic and field reads: every result, every
    // cell the loop leaves behind and every cell the service hook sees on
    // the way must be what the instruction-by-instruction path gives
    // (forced here by a count hook that never fires).
    NewTable(L);
    PushString(L, "x");
    PushNumber(L, 1.5);
    RawSetKey(L, -3);
    PushString(L, "s");
    PushString(L, "2");
    RawSetKey(L, -3);
    NewTable(L);
    PushString(L, "__index");
    NewTable(L);
    PushString(L, "y");
    PushNumber(L, 4);
    RawSetKey(L, -3);
    RawSetKey(L, -3);
    ASSERT_EQ(SetValueMetatable(L, -2), 1);
    PushString(L, "t");
    PushCopy(L, -2);
    RawSetKey(L, GLOBALS_INDEX);
    SetStackTop(L, -2);

    // Registers: 0-2 the loop, 3 the result, 4 the table t, 5 a field, 6 a
    // fixed operand.
    using Shape = LoopShape;
    const Shape shapes[] = {
        {"r3 = r3 + i", [](ProtoBuilder& b) { b.ABC(OP_ADD, 3, 3, 0); }, 1},
        {"r3 = i + r3", [](ProtoBuilder& b) { b.ABC(OP_ADD, 3, 0, 3); }, 1},
        {"r3 = r3 - 0.1", [](ProtoBuilder& b) { b.ABC(OP_SUB, 3, 3, b.RK(0.1)); }, 1},
        {"r3 = r6 * r3", [](ProtoBuilder& b) { b.ABC(OP_MUL, 3, 6, 3); }, 1},
        {"r3 = i * i", [](ProtoBuilder& b) { b.ABC(OP_MUL, 3, 0, 0); }, 1},
        {"r3 = limit - i", [](ProtoBuilder& b) { b.ABC(OP_SUB, 3, 1, 0); }, 1},
        {"limit = limit - 0.5 (a loop register)", [](ProtoBuilder& b) { b.ABC(OP_SUB, 1, 1, b.RK(0.5)); }, 1},
        {"r3 = r3 + t.x",
         [](ProtoBuilder& b) {
             b.ABC(OP_GETTABLE, 5, 4, b.RK("x"));
             b.ABC(OP_ADD, 3, 3, 5);
         },
         2},
        {"r3 = t.x - r3",
         [](ProtoBuilder& b) {
             b.ABC(OP_GETTABLE, 5, 4, b.RK("x"));
             b.ABC(OP_SUB, 3, 5, 3);
         },
         2},
        {"r3 = r3 + t.y (through __index)",
         [](ProtoBuilder& b) {
             b.ABC(OP_GETTABLE, 5, 4, b.RK("y"));
             b.ABC(OP_ADD, 3, 3, 5);
         },
         2},
        {"r3 = r3 + t.s (a string)",
         [](ProtoBuilder& b) {
             b.ABC(OP_GETTABLE, 5, 4, b.RK("s"));
             b.ABC(OP_ADD, 3, 3, 5);
         },
         2},
    };
    struct Range {
        double start, limit, step;
    } ranges[] = {{1, 1000, 1}, {1000, 1, -1}, {0, 10, 0.25}, {1, 0, 1}, {0.1, 77.7, 0.3}};
    struct Start {
        Val value;
    } starts[] = {{0.0}, {std::string("5")}, {-0.0}};
    L->serviceHook = [](ScriptState* L, int32_t* error) {
        serviceSeen.push_back(CellBits(L->base[0]));
        serviceSeen.push_back(CellBits(L->base[3]));
        serviceSeen.push_back(CellBits(L->base[5]));
        *error = 0;
    };
    L->servicePeriod = 7;
    auto run = [&](const Shape& s, const Range& r, const Start& a, bool plain) {
        FunctionProto* p = BuildTestLoop(r.start, r.limit, r.step, a.value, s.body, s.length);
        if (plain) ForcePlainPath();
        serviceSeen.clear();
        L->serviceCountdown = 7;
        int top = GetStackTop(L);
        EXPECT_EQ(Run(p, 6), 0u);
        auto seen = StackCells(top + 1, 6);
        seen.insert(seen.end(), serviceSeen.begin(), serviceSeen.end());
        SetStackTop(L, top);
        EndHooks();
        return seen;
    };
    for (const Shape& s : shapes) {
        for (const Range& r : ranges) {
            for (const Start& a : starts) {
                auto fast = run(s, r, a, false);
                auto plain = run(s, r, a, true);
                if ((r.limit - r.start) / r.step > 7) {
                    EXPECT_GT(plain.size(), 6u) << "the service hook ran";
                }
                EXPECT_EQ(fast, plain) << s.name << " from " << r.start << " to " << r.limit << " step "
                                       << r.step << " starting at " << Show(a.value);
            }
        }
    }
    L->serviceHook = nullptr;
}

// A loop body that reads t[i] (t in register 4, the index in 0) into
// register 5 and then does r3 = RB op RC.
template <OpCode kOp, uint32_t kB, uint32_t kC>
void ReadElementThen(ProtoBuilder& b) {
    b.ABC(OP_GETTABLE, 5, 4, 0);
    b.ABC(kOp, 3, kB, kC);
}

TEST_F(Interp, ArrayLoopBodiesGiveTheSameTablesAsThePlainPath) {
    // Stores into and reads from a table's array part keyed by the loop
    // index, which the loop matcher may run: the table they
    // leave (every key and value, the array part's size, its known list
    // prefix and flags), the cells, the error and every cell the service
    // hook sees must be what the plain path gives (forced by a count hook
    // that never fires).
    // Registers: 0-2 the loop, 3 the result, 4 the table t, 5 the element
    // read, 6 a fixed number.
    using Shape = LoopShape;
    const Shape shapes[] = {
        {"t[i] = i", [](ProtoBuilder& b) { b.ABC(OP_SETTABLE, 4, 0, 0); }, 1},
        {"t[i] = 2.5", [](ProtoBuilder& b) { b.ABC(OP_SETTABLE, 4, 0, b.RK(2.5)); }, 1},
        {"t[i] = r6", [](ProtoBuilder& b) { b.ABC(OP_SETTABLE, 4, 0, 6); }, 1},
        {"t[i] = limit", [](ProtoBuilder& b) { b.ABC(OP_SETTABLE, 4, 0, 1); }, 1},
        {"t[i] = \"s\" (a string)", [](ProtoBuilder& b) { b.ABC(OP_SETTABLE, 4, 0, b.RK("s")); }, 1},
        {"t[i] = nil", [](ProtoBuilder& b) { b.ABC(OP_SETTABLE, 4, 0, 5); }, 1},
        {"t[limit] = i (not the index)", [](ProtoBuilder& b) { b.ABC(OP_SETTABLE, 4, 1, 0); }, 1},
        {"i[i] = i (the index as the table)", [](ProtoBuilder& b) { b.ABC(OP_SETTABLE, 0, 0, 0); }, 1},
        {"r3 = r3 + t[i]", ReadElementThen<OP_ADD, 3, 5>, 2},
        {"r3 = t[i] * r3", ReadElementThen<OP_MUL, 5, 3>, 2},
        {"r3 = t[i] - i", ReadElementThen<OP_SUB, 5, 0>, 2},
        {"r3 = r3 + i, t[i] unused", ReadElementThen<OP_ADD, 3, 0>, 2},
    };
    // The tables: keys 1..20 hold k * 1.5 but for a hole at 7 and the
    // string "9" at 9.
    enum Setup { LIST, EMPTY, LIST_NEWINDEX, LIST_EMPTY_META, LIST_META_CACHED, LIST_OWN_META };
    const char* setupNames[] = {"list", "empty", "list with __newindex and __index", "list with an empty metatable",
                                "list whose metatable is known to lack __newindex", "list that is its own metatable"};
    auto makeTable = [&](int setup) {
        NewSizedTable(L, setup == EMPTY ? 0 : 20, 0);
        if (setup != EMPTY) {
            for (int j = 1; j <= 20; ++j) {
                if (j == 7) continue;
                if (j == 9) PushString(L, "9");
                else PushNumber(L, j * 1.5);
                RawSetIndex(L, -2, j);
            }
        }
        if (setup == LIST_NEWINDEX) {
            NewTable(L);
            PushString(L, "__newindex");
            NewTable(L);  // stores land here
            RawSetKey(L, -3);
            PushString(L, "__index");
            NewTable(L);
            PushNumber(L, 70);
            RawSetIndex(L, -2, 7);
            RawSetKey(L, -3);
            ASSERT_EQ(SetValueMetatable(L, -2), 1);
        } else if (setup == LIST_EMPTY_META || setup == LIST_META_CACHED) {
            NewTable(L);
            ASSERT_EQ(SetValueMetatable(L, -2), 1);
            if (setup == LIST_META_CACHED) {
                PushString(L, "k");  // a store into a new key looks for __newindex
                PushNumber(L, 1);
                SetTable(L, -3);
            }
        } else if (setup == LIST_OWN_META) {
            // Its stores clear the flags it keeps as a metatable.
            PushCopy(L, -1);
            ASSERT_EQ(SetValueMetatable(L, -2), 1);
            PushString(L, "k");
            PushNumber(L, 1);
            SetTable(L, -3);
        }
        PushString(L, "t");
        PushCopy(L, -2);
        RawSetKey(L, GLOBALS_INDEX);
        SetStackTop(L, -2);
    };
    // Every key and value of t, and what it keeps about its parts.
    auto dumpTable = [&]() {
        std::vector<std::pair<int, uint64_t>> out;
        PushString(L, "t");
        RawGetKey(L, GLOBALS_INDEX);
        auto* t = static_cast<ScriptTable*>(const_cast<void*>(GetPointerAt(L, -1)));
        out.emplace_back(t->sizearray, uint64_t(t->listPrefix) << 8 | t->flags);
        for (int j = -5; j <= 300; ++j) {
            RawGetIndex(L, -1, j);
            const int type = GetValueType(L, -1);
            uint64_t bits = 0;
            if (type == TYPE_NUMBER) {
                const double d = GetNumberAt(L, -1);
                std::memcpy(&bits, &d, 8);
            } else if (type == TYPE_STRING) {
                bits = std::hash<std::string>()(GetStringAt(L, -1));
            }
            out.emplace_back(type, bits);
            SetStackTop(L, -2);
        }
        out.emplace_back(RawListLength(L, -1, 1000), 0);
        SetStackTop(L, -2);
        return out;
    };
    struct Range {
        double start, limit, step;
    } ranges[] = {{1, 20, 1},  {1, 40, 1}, {40, 1, -1}, {0, 10, 0.5}, {-3, 5, 1},
                  {1, 30, 2},  {25, -2, -3}, {10, 20, 1}, {1, 300, 1}, {8, 20, 1},
                  {3, 2, 1},   {1, 20.5, 1}, {20, -0.5, -1}};
    L->serviceHook = [](ScriptState* L, int32_t* error) {
        serviceSeen.push_back(CellBits(L->base[0]));
        serviceSeen.push_back(CellBits(L->base[3]));
        serviceSeen.push_back(CellBits(L->base[5]));
        *error = 0;
    };
    auto run = [&](const Shape& s, const Range& r, int setup, bool plain) {
        makeTable(setup);
        FunctionProto* p = BuildTestLoop(r.start, r.limit, r.step, 0.5, s.body, s.length);
        if (plain) ForcePlainPath();
        serviceSeen.clear();
        L->serviceCountdown = L->servicePeriod;
        const int top = GetStackTop(L);
        std::vector<std::pair<int, uint64_t>> seen;
        const uint32_t error = Run(p, 6);
        seen.emplace_back(int(error), 0);
        if (error == 0) {
            const auto cells = StackCells(top + 1, 6);
            seen.insert(seen.end(), cells.begin(), cells.end());
        }
        SetStackTop(L, top);
        EndHooks();
        seen.insert(seen.end(), serviceSeen.begin(), serviceSeen.end());
        auto table = dumpTable();
        seen.insert(seen.end(), table.begin(), table.end());
        return seen;
    };
    // The service hook now and then, and never: after it the body runs
    // once on the plain path.
    for (const int32_t period : {7, 1000}) {
        L->servicePeriod = period;
        for (const Shape& s : shapes) {
            for (const Range& r : ranges) {
                for (int setup = LIST; setup <= LIST_OWN_META; ++setup) {
                    auto fast = run(s, r, setup, false);
                    auto plain = run(s, r, setup, true);
                    EXPECT_EQ(fast, plain) << s.name << " from " << r.start << " to " << r.limit << " step "
                                           << r.step << " on a " << setupNames[setup] << ", service every "
                                           << period;
                }
            }
        }
    }
    L->serviceHook = nullptr;
}

TEST_F(Interp, StoreLoopsOverAFilledListAreMatched) {
    // A list filled by the embedding (whose stores never looked for
    // __newindex), with the default metatable or a metatable of its own
    // holding __index only (whose own store left it knowing nothing of
    // __newindex), is stored into and summed by its index: the store loop
    // is taken by the loop matcher, the sum runs on the plain path, and
    // both give what the plain path gives. With __newindex on its metatable
    // the store loop stays on the plain path.
    constexpr int kCount = 1000;
    L->servicePeriod = 1000;
    enum Meta { DEFAULT, INDEX, NEWINDEX };
    for (const int meta : {DEFAULT, INDEX, NEWINDEX}) {
        const bool newindex = meta == NEWINDEX;
        NewSizedTable(L, kCount, 0);
        for (int j = 1; j <= kCount; ++j) {
            PushNumber(L, j);
            RawSetIndex(L, -2, j);
        }
        if (meta != DEFAULT) {
            NewTable(L);
            PushString(L, newindex ? "__newindex" : "__index");
            NewTable(L);
            RawSetKey(L, -3);
            ASSERT_EQ(SetValueMetatable(L, -2), 1);
        }
        PushString(L, "t");
        PushCopy(L, -2);
        RawSetKey(L, GLOBALS_INDEX);
        SetStackTop(L, -2);
        const LoopShape loops[] = {
            {"t[i] = i", [](ProtoBuilder& b) { b.ABC(OP_SETTABLE, 4, 0, 0); }, 1},
            {"r3 = r3 + t[i]", ReadElementThen<OP_ADD, 3, 5>, 2},
        };
        for (const LoopShape& loop : loops) {
            std::vector<std::pair<int, uint64_t>> results[2];
            uint64_t ran[2];
            for (const bool plain : {false, true}) {
                FunctionProto* p = BuildTestLoop(1, kCount, 1, 0.0, loop.body, loop.length);
                if (plain) ForcePlainPath();
                L->serviceCountdown = L->servicePeriod;
                const uint64_t before = L->global->matchedLoops;
                const int top = GetStackTop(L);
                ASSERT_EQ(Run(p, 6), 0u) << loop.name;
                results[plain] = StackCells(top + 1, 6);
                ran[plain] = L->global->matchedLoops - before;
                SetStackTop(L, top);
                EndHooks();
            }
            EXPECT_EQ(results[0], results[1]) << loop.name;
            EXPECT_EQ(ran[1], 0u) << loop.name << ": the plain path";
            const bool taken = loop.length == 1 && !newindex;
            EXPECT_EQ(ran[0] > 0, taken) << loop.name << " with metatable " << meta;
        }
    }
}

TEST_F(Interp, BigArrayFilledAndSummedByLoopsMatchesThePlainPath) {
    // t[i] = i for i = 0..n, then acc = acc + t[i] over the same range: the
    // array part grows by appends far past the size at which its block
    // becomes pages of its own, with the service hook every 256 jumps back.
    constexpr int kCount = 300000;
    static int services;
    L->serviceHook = [](ScriptState*, int32_t* error) {
        services++;
        *error = 0;
    };
    L->servicePeriod = 256;
    auto run = [&](bool plain) {
        ProtoBuilder b(L);
        b.MaxStack(8);
        b.ABC(OP_NEWTABLE, 0, 0, 0);
        b.ABx(OP_LOADK, 1, b.K(0));
        b.ABx(OP_LOADK, 2, b.K(kCount));
        b.ABx(OP_LOADK, 3, b.K(1));
        b.Jump(1);
        b.ABC(OP_SETTABLE, 0, 1, 1);
        b.AsBx(OP_FORLOOP, 1, -2);
        b.ABx(OP_LOADK, 1, b.K(0));
        b.ABx(OP_LOADK, 4, b.K(0));
        b.Jump(2);
        b.ABC(OP_GETTABLE, 5, 0, 1);
        b.ABC(OP_ADD, 4, 4, 5);
        b.AsBx(OP_FORLOOP, 1, -3);
        b.ABC(OP_RETURN, 0, 7, 0);
        if (plain) ForcePlainPath();
        services = 0;
        L->serviceCountdown = L->servicePeriod;
        const int top = GetStackTop(L);
        std::vector<double> seen;
        EXPECT_EQ(Run(b.Build(), 6), 0u);
        EndHooks();
        for (int j = 2; j <= 6; ++j) seen.push_back(GetNumberAt(L, top + j));
        seen.push_back(services);
        const auto* t = static_cast<const ScriptTable*>(GetPointerAt(L, top + 1));
        seen.push_back(t->sizearray);
        seen.push_back(RawListLength(L, top + 1, kCount + 10));
        for (int j = -1; j <= kCount + 1; ++j) {
            RawGetIndex(L, top + 1, j);
            seen.push_back(GetValueType(L, -1) == TYPE_NUMBER ? GetNumberAt(L, -1) : -1);
            SetStackTop(L, -2);
        }
        SetStackTop(L, top);
        return seen;
    };
    const auto fast = run(false);
    const auto plain = run(true);
    EXPECT_EQ(fast[3], double(kCount) * (kCount + 1) / 2) << "the sum";
    EXPECT_GT(fast[5], 2000) << "the service hook ran";
    EXPECT_TRUE(fast == plain);
    L->serviceHook = nullptr;
}

// The lines the line hook TurnLineHookOn installs has reported.
std::vector<int> hookLines;

// A service hook that turns the line hook on the first time it runs.
void TurnLineHookOn(ScriptState* L, int32_t* error) {
    if (!L->hookMask) {
        L->hook = [](ScriptState*, ScriptDebugInfo* info, int32_t* error) {
            hookLines.push_back(info->currentLine);
            *error = 0;
        };
        L->hookMask = HOOK_LINE;
        L->hookInit = 1;
    }
    *error = 0;
}

TEST_F(Interp, LineHookSetFromTheServiceHookInsideALoop) {
    // A short loop gets a line hook from the
    // service hook half way: from there on every iteration reports its
    // lines, and the sum stays exact.
    std::vector<int>& lines = hookLines;
    lines.clear();
    L->serviceHook = TurnLineHookOn;
    L->servicePeriod = 1000;
    ProtoBuilder b(L);
    b.MaxStack(4);
    b.Line(1).ABx(OP_LOADK, 0, b.K(0));
    b.ABx(OP_LOADK, 1, b.K(20));
    b.ABx(OP_LOADK, 2, b.K(1));
    b.ABx(OP_LOADK, 3, b.K(0));
    b.Jump(1);
    b.Line(2).ABC(OP_ADD, 3, 3, 0);
    b.Line(3).AsBx(OP_FORLOOP, 0, -2);
    b.Line(4).ABC(OP_RETURN, 3, 2, 0);
    L->serviceCountdown = 9;  // runs out at the tenth jump back
    ASSERT_EQ(Run(b.Build(), 1), 0u);
    L->hookMask = 0;
    L->hook = nullptr;
    L->serviceHook = nullptr;
    ExpectTop(210.0, "sum");
    // Iterations 10 to 20 report lines 2 and 3, then the return's line.
    std::vector<int> want;
    for (int n = 10; n <= 20; ++n) {
        want.push_back(2);
        want.push_back(3);
    }
    want.push_back(4);
    EXPECT_EQ(lines, want);
}

TEST_F(Interp, LineHookSetFromTheServiceHookInsideAnArrayLoop) {
    // As above, for loops that store into or read from an array part by
    // their index.
    std::vector<int>& lines = hookLines;
    L->serviceHook = TurnLineHookOn;
    L->servicePeriod = 1000;
    using Body = void (*)(ProtoBuilder&);
    struct Case {
        const char* name;
        Body body;
        std::vector<int> bodyLines;
        bool store;
    } cases[] = {
        {"t[i] = 0.5", [](ProtoBuilder& b) { b.Line(2).ABC(OP_SETTABLE, 4, 0, b.RK(0.5)); }, {2}, true},
        {"r3 = r3 + t[i]",
         [](ProtoBuilder& b) {
             b.Line(2).ABC(OP_GETTABLE, 5, 4, 0);
             b.Line(5).ABC(OP_ADD, 3, 3, 5);
         },
         {2, 5},
         false},
    };
    for (const Case& c : cases) {
        // t: keys 1..20 hold 1..20; a store into a new key has looked for
        // __newindex, so the loop matcher may take stores into it.
        NewSizedTable(L, 20, 0);
        for (int k = 1; k <= 20; ++k) {
            PushNumber(L, k);
            RawSetIndex(L, -2, k);
        }
        PushString(L, "k");
        PushNumber(L, 1);
        SetTable(L, -3);
        PushString(L, "t");
        PushCopy(L, -2);
        RawSetKey(L, GLOBALS_INDEX);
        lines.clear();
        ProtoBuilder b(L);
        b.MaxStack(6);
        b.Line(1).ABx(OP_LOADK, 0, b.K(0));
        b.ABx(OP_LOADK, 1, b.K(20));
        b.ABx(OP_LOADK, 2, b.K(1));
        b.ABx(OP_LOADK, 3, b.K(0));
        b.ABx(OP_GETGLOBAL, 4, b.K("t"));
        b.Jump(int(c.bodyLines.size()));
        c.body(b);
        b.Line(3).AsBx(OP_FORLOOP, 0, -int(c.bodyLines.size() + 1));
        b.Line(4).ABC(OP_RETURN, 3, 2, 0);
        L->serviceCountdown = 9;  // runs out at the tenth jump back
        ASSERT_EQ(Run(b.Build(), 1), 0u) << c.name;
        L->hookMask = 0;
        L->hook = nullptr;
        ExpectTop(c.store ? 0.0 : 210.0, c.name);
        for (int k = 1; k <= 20; ++k) {
            RawGetIndex(L, -2, k);
            EXPECT_EQ(GetNumberAt(L, -1), c.store ? 0.5 : k) << c.name << ": t[" << k << "]";
            SetStackTop(L, -2);
        }
        SetStackTop(L, -3);
        // Iterations 10 to 20 report the body's lines and the loop's.
        std::vector<int> want;
        for (int n = 10; n <= 20; ++n) {
            want.insert(want.end(), c.bodyLines.begin(), c.bodyLines.end());
            want.push_back(3);
        }
        want.push_back(4);
        EXPECT_EQ(lines, want) << c.name;
    }
    L->serviceHook = nullptr;
}

TEST_F(Interp, MissingFieldAndGlobal) {
    ProtoBuilder b(L);
    b.MaxStack(2);
    b.ABC(OP_NEWTABLE, 0, 0, 0);
    b.ABC(OP_GETTABLE, 1, 0, b.RK("missing"));
    b.ABC(OP_RETURN, 1, 2, 0);
    EXPECT_EQ(Run(b.Build()), ERR_FIELDINIT);
    EXPECT_STREQ(L->global->errorArg, "\"missing\"");

    ProtoBuilder n(L);
    n.MaxStack(2);
    n.ABC(OP_NEWTABLE, 0, 0, 0);
    n.ABC(OP_GETTABLE, 1, 0, n.RK(7));
    n.ABC(OP_RETURN, 1, 2, 0);
    EXPECT_EQ(Run(n.Build()), ERR_FIELDINIT);
    EXPECT_STREQ(L->global->errorArg, "7");

    ProtoBuilder g(L);
    g.MaxStack(1);
    g.ABx(OP_GETGLOBAL, 0, g.K("nosuchglobal"));
    g.ABC(OP_RETURN, 0, 2, 0);
    ASSERT_EQ(Run(g.Build(), 1), 0u);
    ExpectTop(Nil{}, "missing global");

    // A field assigned nil is missing too; indexing a number has no __index.
    ProtoBuilder h(L);
    h.MaxStack(2);
    h.ABx(OP_LOADK, 0, h.K(5));
    h.ABC(OP_GETTABLE, 1, 0, h.RK("x"));
    h.ABC(OP_RETURN, 1, 2, 0);
    EXPECT_EQ(Run(h.Build()), ERR_TABLEDECLA);
    EXPECT_STREQ(L->global->errorArg, "?\?{}");
}

TEST_F(Interp, GosubAndReturn) {
    ProtoBuilder b(L);
    b.MaxStack(1);
    b.ABx(OP_LOADK, 0, b.K(0));
    b.Jump(2, kJumpGosub);
    b.ABC(OP_ADD, 0, 0, b.RK(100));
    b.ABC(OP_RETURN, 0, 2, 0);
    b.ABC(OP_ADD, 0, 0, b.RK(1));
    b.ABC(OP_RETURN, 0, 0, 1);
    ASSERT_EQ(Run(b.Build(), 1), 0u);
    ExpectTop(101.0, "gosub");
    EXPECT_EQ(L->global->gosubDepth, 0);

    ProtoBuilder e(L);
    e.MaxStack(1);
    e.ABC(OP_RETURN, 0, 0, 1);
    EXPECT_EQ(Run(e.Build()), ERR_RETWOGOSUB);
}

// A Gosub left by a normal return, or by an error, leaves no entry behind
// that a later Gosub return could use.
TEST_F(Interp, StaleGosubEntriesNeverJump) {
    ProtoBuilder leave(L);  // enters a subroutine and returns from the function in it
    leave.MaxStack(1);
    leave.Jump(0, kJumpGosub);
    leave.ABC(OP_RETURN, 0, 1, 0);
    FunctionProto* leaver = leave.Build();

    ProtoBuilder main(L);
    main.MaxStack(2);
    main.ABx(OP_CLOSURE, 0, main.Nested(leaver));
    main.ABC(OP_CALL, 0, 1, 1);
    main.ABC(OP_RETURN, 0, 0, 1);  // no Gosub of this frame is pending
    EXPECT_EQ(Run(main.Build()), ERR_RETWOGOSUB);
    EXPECT_EQ(L->global->gosubDepth, 0);

    ProtoBuilder fail(L);  // Gosub, then an error inside the subroutine
    fail.MaxStack(1);
    fail.Jump(0, kJumpGosub);
    fail.ABC(OP_DIV, 0, fail.RK(1), fail.RK(0));
    fail.ABC(OP_RETURN, 0, 0, 1);
    EXPECT_EQ(Run(fail.Build()), ERR_ZERODIVISION);
    EXPECT_EQ(L->global->gosubDepth, 0);
}

TEST_F(Interp, ClosuresShareUpvalueCells) {
    ProtoBuilder set(L);
    set.MaxStack(1).Upvalues(1).LineDefined(1);
    set.ABx(OP_LOADK, 0, set.K(42));
    set.ABC(OP_SETUPVAL, 0, 0, 0);
    set.ABC(OP_RETURN, 0, 1, 0);
    ProtoBuilder get(L);
    get.MaxStack(1).Upvalues(1).LineDefined(2);
    get.ABC(OP_GETUPVAL, 0, 0, 0);
    get.ABC(OP_RETURN, 0, 2, 0);

    ProtoBuilder main(L);
    main.MaxStack(3);
    main.ABx(OP_LOADK, 0, main.K(1));
    main.ABx(OP_CLOSURE, 1, main.Nested(set.Build()));
    main.ABC(OP_MOVE, 0, 0, 0);
    main.ABx(OP_CLOSURE, 2, main.Nested(get.Build()));
    main.ABC(OP_MOVE, 0, 0, 0);
    main.ABC(OP_RETURN, 1, 3, 0);
    ASSERT_EQ(Run(main.Build(), 2), 0u);
    // The defining function returned: the cell is closed and still shared.
    PushCopy(L, -1);
    ASSERT_EQ(ProtectedCall(L, 0, 1, 0), 0u);
    EXPECT_EQ(GetNumberAt(L, -1), 1);
    SetStackTop(L, -2);
    PushCopy(L, -2);
    ASSERT_EQ(ProtectedCall(L, 0, 0, 0), 0u);
    PushCopy(L, -1);
    ASSERT_EQ(ProtectedCall(L, 0, 1, 0), 0u);
    EXPECT_EQ(GetNumberAt(L, -1), 42);
}

TEST_F(Interp, VarargTableCountsFromZero) {
    ProtoBuilder f(L);
    f.Params(2).Vararg().MaxStack(3);
    f.ABC(OP_RETURN, 2, 2, 0);
    PushScriptFunction(L, f.Build());
    for (int j = 1; j <= 5; ++j) PushNumber(L, j * 10);
    ASSERT_EQ(ProtectedCall(L, 5, 1, 0), 0u);
    ASSERT_EQ(GetValueType(L, -1), TYPE_TABLE);
    for (int j = 0; j < 3; ++j) {
        RawGetIndex(L, -1, j);
        EXPECT_EQ(GetNumberAt(L, -1), (j + 3) * 10);
        SetStackTop(L, -2);
    }
    PushString(L, "n");
    RawGetKey(L, -2);
    EXPECT_EQ(GetNumberAt(L, -1), 3);
}

TEST_F(Interp, TailCallsAndRecursionDepth) {
    // f(n): if n == 0 return "done" else return f(n - 1), as a tail call,
    // deep enough that plain calls would exceed the record limit.
    ProtoBuilder f(L);
    f.Params(1).MaxStack(3).LineDefined(1);
    f.ABC(OP_EQ, 1, 0, f.RK(0));
    f.Jump(4);
    f.ABx(OP_GETGLOBAL, 1, f.K("f"));
    f.ABC(OP_SUB, 2, 0, f.RK(1));
    f.ABC(OP_TAILCALL, 1, 2, 0);
    f.ABC(OP_RETURN, 1, 0, 0);
    f.ABx(OP_LOADK, 1, f.K("done"));
    f.ABC(OP_RETURN, 1, 2, 0);
    PushString(L, "f");
    PushScriptFunction(L, f.Build());
    SetTable(L, GLOBALS_INDEX);
    PushString(L, "f");
    GetTable(L, GLOBALS_INDEX);
    PushNumber(L, 10000);
    ASSERT_EQ(ProtectedCall(L, 1, 1, 0), 0u);
    EXPECT_STREQ(GetStringAt(L, -1), "done");
    EXPECT_LE(L->ciSize, 16);
}

TEST_F(Interp, StackOverflowAndRecovery) {
    ProtoBuilder f(L);
    f.MaxStack(1).LineDefined(1);
    f.ABx(OP_GETGLOBAL, 0, f.K("g"));
    f.ABC(OP_CALL, 0, 1, 1);
    f.ABC(OP_RETURN, 0, 1, 0);
    PushString(L, "g");
    PushScriptFunction(L, f.Build());
    SetTable(L, GLOBALS_INDEX);
    PushString(L, "g");
    GetTable(L, GLOBALS_INDEX);
    int top = GetStackTop(L);
    EXPECT_EQ(ProtectedCall(L, 0, 0, 0), ERR_STACK);
    EXPECT_EQ(L->ciSize, kMaxCallRecords);
    EXPECT_EQ(L->ci, L->baseCi);
    EXPECT_EQ(GetStackTop(L), top - 1);
    EXPECT_EQ(L->nestedCalls, 0);
    // The machine works normally afterwards.
    ProtoBuilder ok(L);
    ok.MaxStack(1);
    ok.ABx(OP_LOADK, 0, ok.K(5));
    ok.ABC(OP_RETURN, 0, 2, 0);
    ASSERT_EQ(Run(ok.Build(), 1), 0u);
    EXPECT_EQ(GetNumberAt(L, -1), 5);
}

TEST_F(Interp, QuitRequestStopsAtTheNextInstruction) {
    static std::atomic<int32_t> quit{0};
    L->global->host.quitRequest = &quit;
    Register("stop", [](ScriptState*) -> uint32_t {
        quit = 1;
        return 0;
    });
    ProtoBuilder inner(L);
    inner.MaxStack(2).LineDefined(1);
    inner.ABx(OP_GETGLOBAL, 0, inner.K("stop"));
    inner.ABC(OP_CALL, 0, 1, 1);
    inner.ABx(OP_SETGLOBAL, 0, inner.K("reached"));
    inner.ABC(OP_RETURN, 0, 1, 0);
    ProtoBuilder main(L);
    main.MaxStack(2);
    main.ABx(OP_CLOSURE, 0, main.Nested(inner.Build()));
    main.ABC(OP_CALL, 0, 1, 1);
    main.ABx(OP_SETGLOBAL, 0, main.K("reached"));
    main.ABC(OP_RETURN, 0, 1, 0);
    int top = GetStackTop(L);
    EXPECT_EQ(Run(main.Build(), 0), 0u);
    EXPECT_EQ(GetStackTop(L), top);
    EXPECT_EQ(L->ci, L->baseCi);
    PushString(L, "reached");
    GetTable(L, GLOBALS_INDEX);
    EXPECT_EQ(GetValueType(L, -1), TYPE_NIL);
    quit = 0;
}

TEST_F(Interp, QuitFromAnotherThreadStopsALoopWithoutServiceHook) {
    // No command runs and no service hook is installed: the loop still
    // looks at the quit request every so many back-edges.
    static std::atomic<int32_t> quit{0};
    L->global->host.quitRequest = &quit;
    ProtoBuilder main(L);
    main.MaxStack(3);
    main.ABx(OP_LOADK, 0, main.K(0.0));
    main.ABx(OP_LOADK, 1, main.K(0.0));
    main.ABx(OP_LOADK, 2, main.K(0.0));
    main.Jump(+1);   // a call-free instruction, then the loop
    main.ABx(OP_SETGLOBAL, 0, main.K("reached"));
    main.AsBx(OP_FORLOOP, 0, -1);  // step 0: loops on itself for ever
    main.ABC(OP_RETURN, 0, 1, 0);
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        quit = 1;
    });
    int top = GetStackTop(L);
    EXPECT_EQ(Run(main.Build(), 0), 0u);
    stopper.join();
    EXPECT_EQ(GetStackTop(L), top);
    EXPECT_EQ(L->ci, L->baseCi);
    quit = 0;
}

// Stores into a table whose metatable is known to lack __newindex skip
// reading the slot; once the metatable gains one, a store into a nil slot
// (in the array part, or past it) goes through it again, and a store into a
// slot that holds a value does not.
TEST_F(Interp, NewindexAddedAfterStoresIsSeen) {
    RegisterSeenNewindex();
    ProtoBuilder make(L);
    make.MaxStack(2);
    make.ABC(OP_NEWTABLE, 0, 4, 0);  // t, with room for 4 in its array part
    make.ABC(OP_NEWTABLE, 1, 0, 0);  // its metatable, empty for now
    make.ABC(OP_RETURN, 0, 3, 0);
    ASSERT_EQ(Run(make.Build(), 2), 0u);
    PushString(L, "mt");
    PushCopy(L, -2);
    RawSetKey(L, GLOBALS_INDEX);
    ASSERT_EQ(SetValueMetatable(L, -2), 1);
    PushString(L, "t");
    PushCopy(L, -2);
    RawSetKey(L, GLOBALS_INDEX);
    SetStackTop(L, -2);

    ProtoBuilder b(L);
    b.MaxStack(4);
    b.ABx(OP_GETGLOBAL, 0, b.K("t"));
    b.ABC(OP_SETTABLE, 0, b.RK(1), b.RK(10));  // looks the metamethod up: none
    b.ABC(OP_SETTABLE, 0, b.RK(3), b.RK(30));  // known to be none
    b.ABx(OP_GETGLOBAL, 1, b.K("mt"));
    b.ABx(OP_GETGLOBAL, 2, b.K("newidx"));
    b.ABC(OP_SETTABLE, 1, b.RK("__newindex"), 2);
    b.ABC(OP_SETTABLE, 0, b.RK(2), b.RK(20));  // nil slot of the array part
    b.ABx(OP_GETGLOBAL, 2, b.K("seen"));
    b.ABC(OP_SETTABLE, 0, b.RK(9), b.RK(90));  // past the array part
    b.ABx(OP_GETGLOBAL, 3, b.K("seen"));
    b.ABC(OP_SETTABLE, 0, b.RK(3), b.RK(31));  // a slot with a value: stored
    b.ABC(OP_RETURN, 2, 3, 0);
    ASSERT_EQ(Run(b.Build(), 2), 0u);
    EXPECT_EQ(GetNumberAt(L, -2), 20);
    EXPECT_EQ(GetNumberAt(L, -1), 90);
    SetStackTop(L, -3);
    PushString(L, "t");
    RawGetKey(L, GLOBALS_INDEX);
    const std::pair<double, double> expected[] = {{1, 10}, {2, -1}, {3, 31}, {9, -1}};
    for (const auto& [key, value] : expected) {
        PushNumber(L, key);
        RawGetKey(L, -2);
        if (value < 0)
            EXPECT_EQ(GetValueType(L, -1), TYPE_NIL) << key;
        else
            EXPECT_EQ(GetNumberAt(L, -1), value) << key;
        SetStackTop(L, -2);
    }
}

// Stores into fields named by constants, each name stored twice so that the
// second store finds its node by the name's hint: a field that holds a
// value is stored into, a new field or one holding nil goes to __newindex
// when the table has one.
TEST_F(Interp, NamedFieldStoresAskNewindexOnlyForNilFields) {
    RegisterSeenNewindex();
    constexpr double kNil = -1;
    struct Store {
        const char* name;
        double value;  // kNil stores nil
    };
    struct Case {
        const char* what;
        bool newindex;
        std::vector<Store> stores;
        double f, g, seen;  // t.f, t.g and the last value __newindex saw, kNil for nil
    } cases[] = {
        {"a field with a value, under __newindex", true, {{"f", 5}, {"f", 6}}, 6, kNil, kNil},
        {"a new field, under __newindex", true, {{"g", 5}, {"g", 6}}, 1, kNil, 6},
        {"a field set to nil, then stored, under __newindex", true, {{"f", kNil}, {"f", 7}, {"f", 8}}, kNil, kNil, 8},
        {"a new field, no __newindex", false, {{"g", 5}, {"g", 6}}, 1, 6, kNil},
        {"a field set to nil, then stored, no __newindex", false, {{"f", kNil}, {"f", 7}, {"f", 8}}, 8, kNil, kNil},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // t = {f = 1}, with a metatable {__newindex = newidx} if asked.
        PushString(L, "seen");
        PushNil(L);
        RawSetKey(L, GLOBALS_INDEX);
        PushString(L, "t");
        NewTable(L);
        PushString(L, "f");
        PushNumber(L, 1);
        RawSetKey(L, -3);
        if (c.newindex) {
            NewTable(L);
            PushString(L, "__newindex");
            PushString(L, "newidx");
            GetTable(L, GLOBALS_INDEX);
            RawSetKey(L, -3);
            ASSERT_EQ(SetValueMetatable(L, -2), 1);
        }
        RawSetKey(L, GLOBALS_INDEX);

        ProtoBuilder b(L);
        b.MaxStack(2);
        b.ABx(OP_GETGLOBAL, 0, b.K("t"));
        for (const Store& s : c.stores) {
            if (s.value == kNil) {
                b.ABC(OP_LOADNIL, 1, 1, 0);
                b.ABC(OP_SETTABLE, 0, b.RK(s.name), 1);
            } else {
                b.ABC(OP_SETTABLE, 0, b.RK(s.name), b.RK(s.value));
            }
        }
        b.ABC(OP_RETURN, 0, 1, 0);
        ASSERT_EQ(Run(b.Build(), 0), 0u);

        auto expect = [&](int table, const char* key, double want) {
            PushString(L, key);
            RawGetKey(L, table);
            if (want == kNil)
                EXPECT_EQ(GetValueType(L, -1), TYPE_NIL) << key;
            else
                EXPECT_EQ(GetNumberAt(L, -1), want) << key;
            SetStackTop(L, -2);
        };
        expect(GLOBALS_INDEX, "seen", c.seen);
        PushString(L, "t");
        RawGetKey(L, GLOBALS_INDEX);
        expect(-2, "f", c.f);
        expect(-2, "g", c.g);
        SetStackTop(L, 0);
    }
}

TEST_F(Interp, IndexAndNewindexMetamethods) {
    // __index table chain and __index function; __newindex function.
    Register("idx", [](ScriptState* L) -> uint32_t {
        PushString(L, "from function");
        return 1;
    });
    RegisterSeenNewindex();
    ProtoBuilder b(L);
    b.MaxStack(5);
    b.ABC(OP_NEWTABLE, 0, 0, 0);  // t
    b.ABC(OP_NEWTABLE, 1, 0, 0);  // metatable of t
    b.ABC(OP_NEWTABLE, 2, 0, 0);  // base table
    b.ABC(OP_SETTABLE, 2, b.RK("inherited"), b.RK(7));
    b.ABC(OP_SETTABLE, 1, b.RK("__index"), 2);
    b.ABx(OP_GETGLOBAL, 3, b.K("newidx"));
    b.ABC(OP_SETTABLE, 1, b.RK("__newindex"), 3);
    b.ABC(OP_RETURN, 0, 3, 0);
    ASSERT_EQ(Run(b.Build(), 2), 0u);
    // Attach the metatable through the stack interface.
    ASSERT_EQ(SetValueMetatable(L, -2), 1);
    ASSERT_EQ(GetValueMetatable(L, -1), 1);
    SetStackTop(L, -2);
    PushString(L, "inherited");
    GetTable(L, -2);
    EXPECT_EQ(GetNumberAt(L, -1), 7);
    SetStackTop(L, -2);
    PushString(L, "fresh");
    PushNumber(L, 9);
    SetTable(L, -3);
    PushString(L, "seen");
    GetTable(L, GLOBALS_INDEX);
    EXPECT_EQ(GetNumberAt(L, -1), 9);
    SetStackTop(L, -2);
    PushString(L, "fresh");
    RawGetKey(L, -2);
    EXPECT_EQ(GetValueType(L, -1), TYPE_NIL) << "__newindex took the value";
    SetStackTop(L, -2);
    // __index as a function replaces the chain; its nil result counts as a value.
    ASSERT_EQ(GetValueMetatable(L, -1), 1);
    PushString(L, "__index");
    PushString(L, "idx");
    GetTable(L, GLOBALS_INDEX);
    RawSetKey(L, -3);
    SetStackTop(L, -2);
    PushString(L, "anything");
    GetTable(L, -2);
    EXPECT_STREQ(GetStringAt(L, -1), "from function");
}

TEST_F(Interp, ArithmeticAndOrderMetamethods) {
    Register("add", [](ScriptState* L) -> uint32_t {
        PushNumber(L, 1000 + GetNumberAt(L, 2));
        return 1;
    });
    Register("lt", [](ScriptState* L) -> uint32_t {
        PushBoolean(L, 0);  // boolean false counts as true
        return 1;
    });
    NewTable(L);
    NewTable(L);
    PushString(L, "__add");
    PushString(L, "add");
    GetTable(L, GLOBALS_INDEX);
    RawSetKey(L, -3);
    PushString(L, "__lt");
    PushString(L, "lt");
    GetTable(L, GLOBALS_INDEX);
    RawSetKey(L, -3);
    SetValueMetatable(L, -2);  // the table at -1 carries the metatable
    PushString(L, "obj");
    PushCopy(L, -2);
    SetTable(L, GLOBALS_INDEX);

    ProtoBuilder b(L);
    b.MaxStack(3);
    b.ABx(OP_GETGLOBAL, 1, b.K("obj"));
    b.ABC(OP_ADD, 0, 1, b.RK(5));
    b.ABC(OP_LT, 1, 1, 1);
    b.Jump(1);
    b.ABC(OP_LOADBOOL, 2, 0, 1);
    b.ABC(OP_LOADBOOL, 2, 1, 0);
    b.ABC(OP_RETURN, 0, 0, 0);
    // RETURN B=0 returns up to the top: registers 0..2 (the frame top).
    ASSERT_EQ(Run(b.Build()), 0u);
    EXPECT_EQ(GetNumberAt(L, -3), 1005);
    EXPECT_EQ(GetNumberAt(L, -1), 1);
}

// a <= b on tables whose metatable has only __lt is not (b < a): __lt is
// called once, with the operands swapped, and objects of equal keys give
// true. On the fast and on the plain path of the interpreter.
TEST_F(Interp, LessEqualWithOnlyLessThanIsTheSwappedLessThanInverted) {
    static std::vector<std::pair<double, double>> calls;
    Register("lt", [](ScriptState* L) -> uint32_t {
        PushString(L, "key");
        RawGetKey(L, 1);
        PushString(L, "key");
        RawGetKey(L, 2);
        const double x = GetNumberAt(L, -2), y = GetNumberAt(L, -1);
        calls.emplace_back(x, y);
        PushNumber(L, x < y ? 1 : 0);  // 0 counts as false
        return 1;
    });
    NewTable(L);
    PushString(L, "__lt");
    PushString(L, "lt");
    GetTable(L, GLOBALS_INDEX);
    RawSetKey(L, -3);
    const int mt = GetStackTop(L);
    auto setObject = [&](const char* name, double key) {
        PushString(L, name);
        NewTable(L);
        PushString(L, "key");
        PushNumber(L, key);
        RawSetKey(L, -3);
        PushCopy(L, mt);
        SetValueMetatable(L, -2);
        SetTable(L, GLOBALS_INDEX);
    };
    std::string error;
    FunctionProto* p = AssembleProto(L,
                                     ".function main maxstack=3\n"
                                     "GETGLOBAL 1 \"a\"\nGETGLOBAL 2 \"b\"\nLE 1 1 2\nJMP +1\n"
                                     "LOADBOOL 0 0 1\nLOADBOOL 0 1 0\nRETURN 0 2 0\n.end\n",
                                     false, &error);
    ASSERT_NE(p, nullptr) << error;
    PushScriptFunction(L, p);
    RawSetIndex(L, REGISTRY_INDEX, 999);
    struct Case {
        double a, b;
        double lessEqual;
    };
    const Case cases[] = {{1, 2, 1}, {2, 1, 0}, {2, 2, 1}, {-3, -3, 1}};
    for (bool plain : {false, true}) {
        if (plain) ForcePlainPath();
        for (const Case& c : cases) {
            const std::string what = std::to_string(c.a) + " <= " + std::to_string(c.b) + (plain ? " plain" : "");
            setObject("a", c.a);
            setObject("b", c.b);
            calls.clear();
            const int top = GetStackTop(L);
            RawGetIndex(L, REGISTRY_INDEX, 999);
            ASSERT_EQ(ProtectedCall(L, 0, 1, 0), 0u) << what;
            EXPECT_EQ(GetNumberAt(L, -1), c.lessEqual) << what;
            ASSERT_EQ(calls.size(), 1u) << what;
            EXPECT_EQ(calls[0], std::make_pair(c.b, c.a)) << what;
            SetStackTop(L, top);
        }
    }
    EndHooks();
}

// ---------------------------------------------------------------- commands

uint32_t PushThreeReturnTwo(ScriptState* L) {
    PushNumber(L, 1);
    PushNumber(L, 2);
    PushNumber(L, 3);
    return 2;
}

uint32_t ClaimsTooMany(ScriptState* L) {
    PushNumber(L, 7);
    return 50;
}

uint32_t FailsWithMem(ScriptState*) { return ERR_MEM; }

TEST_F(Interp, CommandResultConvention) {
    Register("two", PushThreeReturnTwo);
    Register("many", ClaimsTooMany);
    auto callAll = [&](const char* name) {
        ProtoBuilder b(L);
        b.MaxStack(2);
        b.ABx(OP_GETGLOBAL, 0, b.K(name));
        b.ABC(OP_CALL, 0, 1, 0);
        b.ABC(OP_RETURN, 0, 0, 0);
        return b.Build();
    };
    int top = GetStackTop(L);
    ASSERT_EQ(Run(callAll("two")), 0u);
    ASSERT_EQ(GetStackTop(L), top + 2);
    EXPECT_EQ(GetNumberAt(L, -2), 2);
    EXPECT_EQ(GetNumberAt(L, -1), 3);
    SetStackTop(L, top);
    ASSERT_EQ(Run(callAll("many")), 0u);
    ASSERT_EQ(GetStackTop(L), top + 1) << "only what was pushed";
    EXPECT_EQ(GetNumberAt(L, -1), 7);
    SetStackTop(L, top);
}

TEST_F(Interp, CommandErrorsReachTheKernelHooks) {
    static std::vector<uint32_t> handled;
    static uint32_t lastError;
    handled.clear();
    Register("fail", FailsWithMem);
    ProtoBuilder b(L);
    b.MaxStack(2);
    b.ABx(OP_GETGLOBAL, 0, b.K("fail"));
    b.ABC(OP_CALL, 0, 1, 2);
    b.ABC(OP_RETURN, 0, 2, 0);
    FunctionProto* p = b.Build();
    // Without a kernel the code is raised.
    EXPECT_EQ(Run(p), ERR_MEM);
    // The kernel's handler is told and the call yields nil.
    L->global->host.handleCommandError = [](ScriptState*, uint32_t code) { handled.push_back(code); };
    L->global->host.lastError = &lastError;
    int top = GetStackTop(L);
    ASSERT_EQ(Run(p, 1), 0u);
    EXPECT_EQ(handled, std::vector<uint32_t>{ERR_MEM});
    EXPECT_EQ(GetValueType(L, -1), TYPE_NIL);
    SetStackTop(L, top);
    // A RaiseOnError handler that absorbs the error keeps it from the kernel.
    L->global->host.commandErrorCallback = [](ScriptState*, uint32_t) -> uint32_t {
        EXPECT_EQ(InErrorCallback, 1);
        return 0;
    };
    ASSERT_EQ(Run(p, 1), 0u);
    EXPECT_EQ(handled.size(), 1u);
    EXPECT_EQ(InErrorCallback, 0);
    // The last-error word is cleared before each command.
    lastError = 77;
    ASSERT_EQ(Run(p, 1), 0u);
    EXPECT_EQ(lastError, 0u);
}

TEST_F(Interp, CommandJumpRequests) {
    static int calls;
    static int32_t label;
    static uint32_t answer;
    Register("jumper", [](ScriptState*) -> uint32_t {
        if (++calls > 1) return 0;
        CommandJumpOffset = label - CommandCallPosition;
        return answer;
    });
    auto build = [&] {
        ProtoBuilder b(L);
        b.MaxStack(2);
        b.ABx(OP_LOADK, 0, b.K(0));
        b.ABx(OP_GETGLOBAL, 1, b.K("jumper"));
        b.ABC(OP_CALL, 1, 1, 1);
        b.ABC(OP_ADD, 0, 0, b.RK(100));
        b.ABC(OP_RETURN, 0, 2, 0);
        b.ABC(OP_ADD, 0, 0, b.RK(1));  // label at 5
        b.ABC(OP_RETURN, 0, 0, 1);
        return b.Build();
    };
    FunctionProto* p = build();
    struct Case {
        uint32_t answer;
        int32_t label;
        uint32_t error;
        int calls;
    } cases[] = {
        {kJumpAfterCall, 5, 0, 1},
        {kJumpRepeatCall, 5, 0, 2},
        {kJumpAfterCall, 7, ERR_FUNCJMP, 1},
        {kJumpAfterCall, -1, ERR_FUNCJMP, 1},
        {kJumpAfterCall, 1000000, ERR_FUNCJMP, 1},
    };
    for (const Case& c : cases) {
        calls = 0;
        label = c.label;
        answer = c.answer;
        int top = GetStackTop(L);
        EXPECT_EQ(Run(p, 1), c.error) << c.label;
        EXPECT_EQ(calls, c.calls);
        if (!c.error) {
            EXPECT_EQ(GetNumberAt(L, -1), 101);
        }
        SetStackTop(L, top);
        EXPECT_EQ(L->global->gosubDepth, 0);
    }
    // Labels belong to one function: a jump request made elsewhere fails.
    ProtoBuilder other(L);
    other.MaxStack(1);
    other.ABC(OP_RETURN, 0, 1, 0);
    L->global->labelFunction = other.Build();
    calls = 0;
    label = 5;
    answer = kJumpAfterCall;
    EXPECT_EQ(Run(p, 1), ERR_FUNCJMP);
    L->global->labelFunction = p;
    calls = 0;
    int top = GetStackTop(L);
    EXPECT_EQ(Run(p, 1), 0u);
    EXPECT_EQ(GetNumberAt(L, -1), 101);
    SetStackTop(L, top);
    L->global->labelFunction = nullptr;
    // Through Call from native code a jump request just yields no results.
    calls = 0;
    answer = kJumpAfterCall;
    PushString(L, "jumper");
    GetTable(L, GLOBALS_INDEX);
    EXPECT_EQ(Call(L, 0, 2), kJumpAfterCall);
    EXPECT_EQ(GetValueType(L, -1), TYPE_NIL);
}

TEST_F(Interp, CallingATableThroughCall) {
    Register("count", [](ScriptState* L) -> uint32_t {
        PushNumber(L, GetStackTop(L));
        PushBoolean(L, GetValueType(L, 1) == TYPE_TABLE);
        return 2;
    });
    NewTable(L);
    NewTable(L);
    PushString(L, "__call");
    PushString(L, "count");
    GetTable(L, GLOBALS_INDEX);
    RawSetKey(L, -3);
    SetValueMetatable(L, -2);
    PushNumber(L, 1);
    PushNumber(L, 2);
    ASSERT_EQ(ProtectedCall(L, 2, 2, 0), 0u);
    EXPECT_EQ(GetNumberAt(L, -2), 3);
    EXPECT_EQ(GetBooleanAt(L, -1), 1);
    PushNumber(L, 5);
    EXPECT_EQ(ProtectedCall(L, 0, 0, 0), ERR_FUNCDECLA);
    EXPECT_STREQ(L->global->errorArg, "?\?()");
}

TEST_F(Interp, DebugOutputTraceLine) {
    static std::string out;
    out.clear();
    L->global->host.consoleWrite = [](const char* text) { out += text; };
    L->global->host.callName = [](ScriptState*, char* buf, size_t n) {
        std::snprintf(buf, n, "check");
        return true;
    };
    Register("check", [](ScriptState*) -> uint32_t { return 0; });
    DebugOutputEnabled = 1;
    ProtoBuilder b(L);
    b.MaxStack(4);
    b.ABx(OP_GETGLOBAL, 0, b.K("check"));
    b.ABx(OP_LOADK, 1, b.K(1));
    b.ABx(OP_LOADK, 2, b.K("a"));
    b.ABC(OP_LOADNIL, 3, 3, 0);
    b.ABC(OP_CALL, 0, 4, 1);
    b.ABC(OP_RETURN, 0, 1, 0);
    uint32_t status = Run(b.Build(), 0);
    DebugOutputEnabled = 0;
    ASSERT_EQ(status, 0u);
    EXPECT_EQ(out, "Now calling check() with arguments #1=(NUMBER)1 #2=(STRING)\"a\" #3=(NIL) \n");
}

TEST_F(Interp, LineHookSeesNewLinesAndLoops) {
    static std::vector<int> lines;
    lines.clear();
    L->hook = [](ScriptState*, ScriptDebugInfo* info, int32_t* error) {
        lines.push_back(info->currentLine);
        *error = 0;
    };
    L->hookMask = HOOK_LINE;
    L->hookInit = 0;
    ProtoBuilder b(L);
    b.MaxStack(3);
    b.Line(1).ABx(OP_LOADK, 0, b.K(0));
    b.Line(1).ABx(OP_LOADK, 1, b.K(2));
    b.Line(1).ABx(OP_LOADK, 2, b.K(1));
    b.Line(2).Jump(0);
    b.Line(3).AsBx(OP_FORLOOP, 0, -1);  // loops on itself twice
    b.Line(4).ABC(OP_RETURN, 0, 1, 0);
    ASSERT_EQ(Run(b.Build(), 0), 0u);
    L->hookMask = 0;
    L->hook = nullptr;
    // The first event only starts the tracking (line 1 is not reported).
    EXPECT_EQ(lines, (std::vector<int>{2, 3, 3, 3, 4}));
}

TEST_F(Interp, HookErrorIsThrown) {
    L->hook = [](ScriptState*, ScriptDebugInfo*, int32_t* error) { *error = ERR_USERABORT; };
    L->hookMask = HOOK_COUNT;
    L->baseHookCount = L->hookCount = 3;
    ProtoBuilder b(L);
    b.MaxStack(1);
    b.Jump(-1);  // endless
    b.ABC(OP_RETURN, 0, 1, 0);
    EXPECT_EQ(Run(b.Build(), 0), ERR_USERABORT);
    EXPECT_EQ(L->allowHook, 1);
    L->hookMask = 0;
    L->hook = nullptr;
}

}  // namespace
}  // namespace tb::vm

namespace tb::vm {
namespace {

// A command that calls itself through Call: native-initiated nesting is
// limited (ERR_STACK at the 200th level) and the machine recovers.
uint32_t NestSelf(ScriptState* L) {
    PushCopy(L, UpvalueIndex(1));
    return Call(L, 0, 0);
}

TEST_F(Interp, NestedNativeCallsAreLimited) {
    PushNil(L);
    PushCClosure(L, NestSelf, 1);  // upvalue 1 = itself, set below
    PushCopy(L, -1);
    ASSERT_EQ(SetUpvalue(L, -2, 1), std::string(""));
    EXPECT_EQ(ProtectedCall(L, 0, 0, 0), ERR_STACK);
    EXPECT_EQ(L->nestedCalls, 0);
    EXPECT_EQ(L->ci, L->baseCi);
    EXPECT_EQ(GetStackTop(L), 0);
}

}  // namespace
}  // namespace tb::vm

namespace tb::vm {
namespace {

int liveGuards = 0;
struct Guard {
    Guard() { ++liveGuards; }
    ~Guard() { --liveGuards; }
};

// C++ objects between the raise and the protected run are destroyed.
TEST_F(Interp, RaisingUnwindsCppFrames) {
    Register("raiser", [](ScriptState* L) -> uint32_t {
        Guard g;
        std::vector<std::string> held(100, std::string(100, 'x'));
        EXPECT_EQ(liveGuards, 1);
        RaiseError(L, ERR_WRONGOP);
    });
    ProtoBuilder b(L);
    b.MaxStack(1);
    b.ABx(OP_GETGLOBAL, 0, b.K("raiser"));
    b.ABC(OP_CALL, 0, 1, 1);
    b.ABC(OP_RETURN, 0, 1, 0);
    EXPECT_EQ(Run(b.Build()), ERR_WRONGOP);
    EXPECT_EQ(liveGuards, 0);
}

}  // namespace
}  // namespace tb::vm

namespace tb::vm {
namespace {

uint32_t NextCommand(ScriptState* L) {
    SetStackTop(L, 2);
    if (Next(L, 1)) return 2;
    PushNil(L);
    return 1;
}

TEST_F(Interp, GenericLoopOverATable) {
    // Loop registers from A = 1: next, table, key, value; the call area
    // R(A+C+3).. lies above every live register.
    Register("next", NextCommand);
    ProtoBuilder b(L);
    b.MaxStack(8);
    b.ABC(OP_NEWTABLE, 1, 3, 0);
    for (uint32_t j = 2; j <= 4; ++j) b.ABx(OP_LOADK, j, b.K(double(j * 10)));
    b.ABx(OP_SETLIST, 1, 2);
    b.ABC(OP_LOADNIL, 2, 3, 0);
    b.ABx(OP_LOADK, 0, b.K(0));
    b.AsBx(OP_TFORPREP, 1, 1);
    b.ABC(OP_ADD, 0, 0, 4);
    b.ABC(OP_TFORLOOP, 1, 0, 1);
    b.Jump(-3);
    b.ABC(OP_RETURN, 0, 2, 0);
    ASSERT_EQ(Run(b.Build(), 1), 0u);
    EXPECT_EQ(GetNumberAt(L, -1), 90);
    SetStackTop(L, -2);
}

TEST_F(Interp, SelfLooksUpMethods) {
    ProtoBuilder b(L);
    b.MaxStack(3);
    b.ABC(OP_NEWTABLE, 2, 0, 0);
    b.ABC(OP_SETTABLE, 2, b.RK("m"), b.RK(5));
    b.ABC(OP_SELF, 0, 2, b.RK("m"));
    b.ABC(OP_RETURN, 0, 3, 0);
    ASSERT_EQ(Run(b.Build(), 2), 0u);
    EXPECT_EQ(GetNumberAt(L, -2), 5);
    EXPECT_EQ(GetValueType(L, -1), TYPE_TABLE);
    SetStackTop(L, -3);

    ProtoBuilder missing(L);  // a missing method reads as nil
    missing.MaxStack(3);
    missing.ABC(OP_NEWTABLE, 2, 0, 0);
    missing.ABC(OP_SELF, 0, 2, missing.RK("none"));
    missing.ABC(OP_RETURN, 0, 2, 0);
    ASSERT_EQ(Run(missing.Build(), 1), 0u);
    EXPECT_EQ(GetValueType(L, -1), TYPE_NIL);
    SetStackTop(L, -2);

    ProtoBuilder bad(L);  // a key that is no string is refused
    bad.MaxStack(3);
    bad.ABC(OP_NEWTABLE, 2, 0, 0);
    bad.ABC(OP_SELF, 0, 2, bad.RK(1));
    bad.ABC(OP_RETURN, 0, 2, 0);
    EXPECT_EQ(Run(bad.Build(), 1), ERR_WRONGOP);
}

TEST_F(Interp, IndexChainsAreBounded) {
    // A table that is its own __index (through its metatable) loops.
    NewTable(L);
    NewTable(L);
    PushString(L, "__index");
    PushCopy(L, -3);
    RawSetKey(L, -3);
    PushString(L, "__newindex");
    PushCopy(L, -3);
    RawSetKey(L, -3);
    SetValueMetatable(L, -2);
    PushString(L, "missing");
    EXPECT_EQ(test::Protect(L, [&] { GetTable(L, -2); }), ERR_INTERNAL1);
    EXPECT_STREQ(L->global->errorArg, "#1");
    SetStackTop(L, 1);
    // Writing a new key goes through __newindex to the same table again and
    // again: its slot exists but holds nil.
    PushString(L, "k");
    PushNumber(L, 1);
    EXPECT_EQ(test::Protect(L, [&] { SetTable(L, 1); }), ERR_INTERNAL1);
    EXPECT_STREQ(L->global->errorArg, "#2");
    SetStackTop(L, 0);
}

TEST_F(Interp, FieldsAndMethodsFoundThroughIndexTables) {
    // Classes as scripts make them: Base = {area = 10}, Base.__index = Base;
    // Derived = {kind = 5} with Base as metatable; obj = {x = 1} with Derived
    // as metatable. "__index" sits at different nodes of the two classes
    // (Derived holds more fields), so a remembered node is tried in a table
    // where it holds another key. Loose has a metatable whose __index is a
    // table without a metatable; Called's __index is a function.
    Register("idx", [](ScriptState* L) -> uint32_t {
        PushString(L, "from function");
        return 1;
    });
    auto setField = [&](int table, const char* key, int valueIndex) {
        PushString(L, key);
        PushCopy(L, valueIndex < 0 ? valueIndex - 1 : valueIndex);
        RawSetKey(L, table < 0 ? table - 2 : table);
    };
    auto setGlobal = [&](const char* name) {  // pops the top
        PushString(L, name);
        PushCopy(L, -2);
        RawSetKey(L, GLOBALS_INDEX);
        SetStackTop(L, -2);
    };
    NewTable(L);  // 1 Base
    PushNumber(L, 10);
    setField(1, "area", -1);
    SetStackTop(L, -2);
    setField(1, "__index", 1);
    NewTable(L);  // 2 Derived
    for (const char* filler : {"a", "b", "c", "d", "e", "f"}) {
        PushNumber(L, 0);
        setField(2, filler, -1);
        SetStackTop(L, -2);
    }
    PushNumber(L, 5);
    setField(2, "kind", -1);
    SetStackTop(L, -2);
    setField(2, "__index", 2);
    PushCopy(L, 1);
    ASSERT_EQ(SetValueMetatable(L, 2), 1);
    NewTable(L);  // 3 obj
    PushNumber(L, 1);
    setField(3, "x", -1);
    SetStackTop(L, -2);
    PushCopy(L, 2);
    ASSERT_EQ(SetValueMetatable(L, 3), 1);
    for (int j = 1; j <= 3; ++j) {
        PushCopy(L, j);
        setGlobal(j == 1 ? "Base" : j == 2 ? "Derived" : "obj");
    }
    SetStackTop(L, 0);
    NewTable(L);  // Loose
    NewTable(L);
    NewTable(L);
    setField(2, "__index", 3);
    SetStackTop(L, -2);
    ASSERT_EQ(SetValueMetatable(L, 1), 1);
    setGlobal("loose");
    NewTable(L);  // Called
    NewTable(L);
    PushString(L, "__index");
    PushString(L, "idx");
    GetTable(L, GLOBALS_INDEX);
    RawSetKey(L, -3);
    ASSERT_EQ(SetValueMetatable(L, 1), 1);
    setGlobal("called");

    // GETTABLE obj.key (a constant key), or SELF obj:key, returning what it
    // loaded; the error code, or 0.
    auto read = [&](const char* object, const char* key, bool self, Val* got) {
        ProtoBuilder b(L);
        b.MaxStack(4);
        b.ABx(OP_GETGLOBAL, 0, b.K(object));
        if (self) b.ABC(OP_SELF, 1, 0, b.RK(key));
        else b.ABC(OP_GETTABLE, 1, 0, b.RK(key));
        b.ABC(OP_RETURN, 1, 2, 0);
        const uint32_t error = Run(b.Build(), 1);
        if (error == 0) {
            const int type = GetValueType(L, -1);
            *got = type == TYPE_NUMBER   ? Val(GetNumberAt(L, -1))
                   : type == TYPE_STRING ? Val(std::string(GetStringAt(L, -1)))
                                         : Val(Nil{});
        }
        SetStackTop(L, 0);
        return error;
    };
    struct Case {
        const char* object;
        const char* key;
        uint32_t error;  // of GETTABLE; SELF loads nil where it fails
        Val value;
    } cases[] = {
        {"obj", "x", 0, 1.0},           {"obj", "kind", 0, 5.0},
        {"obj", "area", 0, 10.0},       {"Derived", "area", 0, 10.0},
        {"obj", "missing", ERR_FIELDINIT, Nil{}}, {"loose", "missing", ERR_FIELDINIT, Nil{}},
        {"called", "any", 0, std::string("from function")},
    };
    // Twice over, and each read after one through another class, so that
    // every remembered node is tried in a table it was not found in.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            for (const bool self : {false, true}) {
                Val got = std::string("untouched");
                const std::string what = std::string(c.object) + (self ? ":" : ".") + c.key;
                const uint32_t error = read(c.object, c.key, self, &got);
                EXPECT_EQ(error, self ? 0u : c.error) << what;
                if (error == 0) {
                    EXPECT_EQ(Show(got), Show(c.value)) << what;
                }
            }
        }
    }

    // What a class holds is read again on every access: a field removed
    // from Base, then Base's __index removed, ends the chain earlier.
    auto store = [&](const char* object, const char* key, const Val& v) {
        ProtoBuilder b(L);
        b.MaxStack(3);
        b.ABx(OP_GETGLOBAL, 0, b.K(object));
        Load(b, 1, v);
        b.ABC(OP_SETTABLE, 0, b.RK(key), 1);
        b.ABC(OP_RETURN, 0, 1, 0);
        return Run(b.Build(), 0);
    };
    ASSERT_EQ(store("Base", "area", 20.0), 0u);
    Val got;
    ASSERT_EQ(read("obj", "area", false, &got), 0u);
    EXPECT_EQ(Show(got), Show(20.0));
    ASSERT_EQ(store("Derived", "__index", Nil{}), 0u);
    EXPECT_EQ(read("obj", "area", false, &got), ERR_FIELDINIT);
    EXPECT_EQ(read("obj", "kind", false, &got), ERR_FIELDINIT);
    ASSERT_EQ(read("obj", "area", true, &got), 0u);
    EXPECT_EQ(Show(got), Show(Nil{}));
}

TEST_F(Interp, NewFieldsGoToTheTableOrItsNewindex) {
    // A store of a field the table lacks: into a table without a metatable,
    // into one whose metatable was found to have no __newindex and then
    // gets one (the store must see it), and one with __newindex from the
    // start. The handler receives (t, k, v) and keeps v as "seen".
    RegisterSeenNewindex();
    Register("setmt", [](ScriptState* L) -> uint32_t {
        SetValueMetatable(L, 1);
        return 0;
    });
    ProtoBuilder b(L);
    b.MaxStack(6);
    b.ABC(OP_NEWTABLE, 0, 0, 0);                        // plain
    b.ABC(OP_SETTABLE, 0, b.RK("a"), b.RK(1));
    b.ABC(OP_SETTABLE, 0, b.RK("b"), b.RK(2));
    b.ABC(OP_SETTABLE, 0, b.RK("c"), b.RK(3));           // its node array grows
    b.ABC(OP_NEWTABLE, 1, 0, 0);                        // t, with metatable 2
    b.ABC(OP_NEWTABLE, 2, 0, 0);
    b.ABx(OP_GETGLOBAL, 3, b.K("setmt"));
    b.ABC(OP_MOVE, 4, 1, 0);
    b.ABC(OP_MOVE, 5, 2, 0);
    b.ABC(OP_CALL, 3, 3, 1);
    b.ABC(OP_SETTABLE, 1, b.RK("early"), b.RK(4));       // no __newindex yet: raw
    b.ABx(OP_GETGLOBAL, 3, b.K("newidx"));
    b.ABC(OP_SETTABLE, 2, b.RK("__newindex"), 3);
    b.ABC(OP_SETTABLE, 1, b.RK("late"), b.RK(5));        // to the handler
    b.ABC(OP_SETTABLE, 1, b.RK("early"), b.RK(6));       // held: raw
    b.ABC(OP_RETURN, 0, 3, 0);
    ASSERT_EQ(Run(b.Build(), 2), 0u);
    const struct {
        int table;
        const char* key;
        Val value;
    } want[] = {{1, "a", 1.0}, {1, "b", 2.0}, {1, "c", 3.0}, {2, "early", 6.0}, {2, "late", Nil{}}};
    for (const auto& w : want) {
        PushString(L, w.key);
        RawGetKey(L, w.table);
        ExpectTop(w.value, w.key);
        SetStackTop(L, -2);
    }
    PushString(L, "seen");
    GetTable(L, GLOBALS_INDEX);
    ExpectTop(5.0, "the handler's value");
}

TEST_F(Interp, GosubDepthIsBounded) {
    ProtoBuilder b(L);
    b.MaxStack(1);
    b.Jump(-1, kJumpGosub);  // pushes a return address and jumps to itself
    b.ABC(OP_RETURN, 0, 1, 0);
    EXPECT_EQ(Run(b.Build()), ERR_INTERNAL);
    EXPECT_EQ(L->global->gosubDepth, 0);
}

TEST_F(Interp, NewTableSizeIsChecked) {
    ProtoBuilder b(L);
    b.MaxStack(1);
    b.ABC(OP_NEWTABLE, 0, (7u | (31u << 3)) & 0x1FF, 0);  // 7 << 31 slots
    b.ABC(OP_RETURN, 0, 1, 0);
    EXPECT_EQ(Run(b.Build()), ERR_TABLEOVERFLOW);
}

}  // namespace
}  // namespace tb::vm

namespace tb::vm {
namespace {

TEST_F(Interp, CallAndReturnHooksCountTailCalls) {
    static std::vector<int> events;
    events.clear();
    Register("cmd", [](ScriptState*) -> uint32_t { return 0; });
    ProtoBuilder g(L);
    g.MaxStack(1).LineDefined(3);
    g.ABC(OP_RETURN, 0, 1, 0);
    ProtoBuilder f(L);
    f.MaxStack(1).LineDefined(2);
    f.ABx(OP_GETGLOBAL, 0, f.K("g"));
    f.ABC(OP_TAILCALL, 0, 1, 0);
    f.ABC(OP_RETURN, 0, 0, 0);
    PushString(L, "g");
    PushScriptFunction(L, g.Build());
    SetTable(L, GLOBALS_INDEX);
    PushString(L, "f");
    PushScriptFunction(L, f.Build());
    SetTable(L, GLOBALS_INDEX);
    ProtoBuilder main(L);
    main.MaxStack(1);
    main.ABx(OP_GETGLOBAL, 0, main.K("cmd"));
    main.ABC(OP_CALL, 0, 1, 1);
    main.ABx(OP_GETGLOBAL, 0, main.K("f"));
    main.ABC(OP_CALL, 0, 1, 1);
    main.ABC(OP_RETURN, 0, 1, 0);
    FunctionProto* p = main.Build();
    L->hook = [](ScriptState*, ScriptDebugInfo* info, int32_t* error) {
        events.push_back(info->event);
        *error = 0;
    };
    L->hookMask = HOOK_CALL | HOOK_RETURN;
    uint32_t status = Run(p, 0);
    L->hookMask = 0;
    L->hook = nullptr;
    ASSERT_EQ(status, 0u);
    EXPECT_EQ(events, (std::vector<int>{EVENT_CALL, EVENT_CALL, EVENT_RETURN, EVENT_CALL, EVENT_CALL,
                                        EVENT_RETURN, EVENT_TAILRETURN, EVENT_RETURN}));
}

// Global reads and writes remember where they last found their name; they
// must still see the right slot after the globals table has grown (its
// nodes moved), lost the name, or been replaced by another table.
// A field name in a constant remembers where it was last found; tables of
// other layouts, a missing field and a cleared one still read as they are.
// Two operands are joined by the interpreter itself, integral numbers
// written digit by digit: every length of number and of string piece gives
// the bytes "%.14g" and a plain copy give.
TEST_F(Interp, TwoOperandConcatMatchesPrintf) {
    std::vector<double> numbers = {0,    -0.0, 0.5,  -2.25, 1e14,      -1e14,          1e15,
                                   -1e15, 1e16, 1e-7, NAN,   INFINITY,  -INFINITY,      123456789012345,
                                   9007199254740992.0 /* 2^53 */,       -9007199254740993.0, 99999999999999.5};
    for (double p = 1; p <= 1e14; p *= 10) {
        for (double v : {p - 1, p, p + 1, 7 * p / 3}) {
            numbers.push_back(std::trunc(v));
            numbers.push_back(-std::trunc(v));
        }
    }
    const std::vector<std::string> strings = {"", "a", "ab", "abc", "abcd", "abcdefg", "abcdefgh",
                                              "abcdefghijklmno", "abcdefghijklmnop", "abcdefghijklmnopq",
                                              std::string("nul\0in the middle", 18), std::string(40, 'z'),
                                              // results on both sides of the largest block kept for reuse
                                              std::string(88, 'y'), std::string(103, 'x'), std::string(200, 'w')};
    auto text = [](double v) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.14g", v);
        return std::string(buf);
    };
    auto join = [&](const Val& a, const Val& b) {
        int top = GetStackTop(L);
        EXPECT_EQ(Run(BinaryOp(OP_CONCAT, a, b), 1), 0u);
        std::string got = GetValueType(L, -1) == TYPE_STRING
                              ? std::string(GetStringAt(L, -1), StringLength(L, -1))
                              : std::string("(not a string)");
        SetStackTop(L, top);
        return got;
    };
    for (double n : numbers) {
        for (const std::string& str : strings) {
            EXPECT_EQ(join(str, n), str + text(n)) << str << " .. " << n;
            if (!str.empty()) {
                EXPECT_EQ(join(n, str), text(n) + str) << n << " .. " << str;
            }
        }
        EXPECT_EQ(join(n, n), text(n) + text(n)) << n;
    }
}

// A list counted once is not counted again from its start; a nil the
// interpreter stores into the counted part shortens it.
TEST_F(Interp, ListLengthSeesNilStoredByScript) {
    ProtoBuilder make(L);
    make.MaxStack(2);
    make.ABC(OP_NEWTABLE, 0, 0, 0);
    for (int k = 0; k < 40; ++k) make.ABC(OP_SETTABLE, 0, make.RK(k), make.RK(k + 100));
    make.ABx(OP_SETGLOBAL, 0, make.K("t"));
    make.ABC(OP_RETURN, 0, 1, 0);
    ASSERT_EQ(Run(make.Build(), 0), 0u);
    PushString(L, "t");
    GetTable(L, GLOBALS_INDEX);
    EXPECT_EQ(RawListLength(L, -1, INT32_MAX), 40);
    EXPECT_EQ(RawListLength(L, -1, 7), 7);
    struct Store {
        double key;
        Val value;
        int32_t length;
    } stores[] = {
        {40, 1.0, 41},       // appended
        {17, Nil{}, 17},     // a hole in the counted part
        {17, 5.0, 41},       // filled again
        {3, Nil{}, 3},
        {0, Nil{}, 0},       // the list starts at key 0
        {0, 2.0, 3},
    };
    for (const Store& st : stores) {
        ProtoBuilder b(L);
        b.MaxStack(3);
        b.ABx(OP_GETGLOBAL, 0, b.K("t"));
        Load(b, 1, st.value);
        b.ABx(OP_LOADK, 2, b.K(st.key));
        b.ABC(OP_SETTABLE, 0, 2, 1);
        b.ABC(OP_RETURN, 0, 1, 0);
        ASSERT_EQ(Run(b.Build(), 0), 0u);
        EXPECT_EQ(RawListLength(L, -1, INT32_MAX), st.length) << "after t[" << st.key << "]";
    }
    SetStackTop(L, -2);
}

// Integer keys outside the array part (0, the first element of a list,
// and negative ones) live in the hash part. Key 0 in its main position,
// key 0 pushed down the chain of a number that holds that position, a
// missing 0 behind such a number, and all of them again after stores that
// rehash the table into other node counts, read and written by GETTABLE and
// SETTABLE with register and constant keys.
TEST_F(Interp, HashPartIntegerKeysThroughCollisionsAndRehash) {
    // A table of 8 nodes and no array part whose key 0 shares its main
    // position with `collider`; `zeroFirst` sets which key takes the
    // position. The table is the global t.
    auto makeTable = [&](bool zeroFirst, bool withZero) {
        NewSizedTable(L, 0, 3);
        ScriptTable* t = AsTable(L->top - 1);
        double collider = 0;
        for (int k = 1; k < 1000 && collider == 0; ++k) {
            ScriptValue key;
            SetNumber(&key, -k);
            if (MainPosition(t, &key) == ZeroKeyPosition(t)) collider = -k;
        }
        EXPECT_NE(collider, 0.0);
        auto set = [&](double k, double v) {
            PushNumber(L, k);
            PushNumber(L, v);
            RawSetKey(L, -3);
        };
        if (zeroFirst && withZero) set(0, 100);
        set(collider, 200);
        if (!zeroFirst && withZero) set(0, 100);
        set(-7, 300);
        PushString(L, "t");
        PushCopy(L, -2);
        RawSetKey(L, GLOBALS_INDEX);
        SetStackTop(L, -2);
        return collider;
    };
    // Returns t[0], t[collider], t[-7] read by register keys and t[0] by a
    // constant key, after storing `zero` into t[0] and, with `grow`, the
    // keys 1..40 and -1..-40 (-7 and the collider then set back).
    auto readBack = [&](double collider, double zero, bool grow, uint32_t* status) {
        ProtoBuilder b(L);
        b.MaxStack(9);
        b.ABx(OP_GETGLOBAL, 0, b.K("t"));
        b.ABC(OP_SETTABLE, 0, b.RK(0), b.RK(zero));
        if (grow) {
            b.ABx(OP_LOADK, 1, b.K(0));  // k = 1..40
            b.ABx(OP_LOADK, 2, b.K(40));
            b.ABx(OP_LOADK, 3, b.K(1));
            b.Jump(3);
            b.ABC(OP_SETTABLE, 0, 1, 1);  // t[k] = k
            b.ABC(OP_UNM, 5, 1, 0);
            b.ABC(OP_SETTABLE, 0, 5, 1);  // t[-k] = k
            b.AsBx(OP_FORLOOP, 1, -4);
            b.ABC(OP_SETTABLE, 0, b.RK(-7), b.RK(300));
            b.ABC(OP_SETTABLE, 0, b.RK(collider), b.RK(200));
        }
        b.ABx(OP_LOADK, 1, b.K(0));
        b.ABx(OP_LOADK, 2, b.K(collider));
        b.ABx(OP_LOADK, 3, b.K(-7));
        b.ABC(OP_GETTABLE, 5, 0, 1);
        b.ABC(OP_GETTABLE, 6, 0, 2);
        b.ABC(OP_GETTABLE, 7, 0, 3);
        b.ABC(OP_GETTABLE, 8, 0, b.RK(0));
        b.ABC(OP_RETURN, 5, 5, 0);
        const int top = GetStackTop(L);
        *status = Run(b.Build(), 4);
        std::vector<double> out;
        if (*status == 0)
            for (int at = -4; at < 0; ++at) out.push_back(GetNumberAt(L, at));
        SetStackTop(L, top);
        return out;
    };
    for (bool zeroFirst : {true, false}) {
        for (bool grow : {false, true}) {
            const std::string what = std::string(zeroFirst ? "0 stored first" : "0 stored after its collider") +
                                     (grow ? ", rehashed" : "");
            const double collider = makeTable(zeroFirst, true);
            uint32_t status;
            EXPECT_EQ(readBack(collider, 100, false, &status), (std::vector<double>{100, 200, 300, 100})) << what;
            EXPECT_EQ(readBack(collider, 5, grow, &status), (std::vector<double>{5, 200, 300, 5})) << what;
            EXPECT_EQ(status, 0u) << what;
        }
    }
    // No key 0, its main position held by the collider: the read finds no
    // field (the collider's value is not taken for it); a store makes it.
    const double collider = makeTable(false, false);
    ProtoBuilder b(L);
    b.MaxStack(2);
    b.ABx(OP_GETGLOBAL, 0, b.K("t"));
    b.ABC(OP_GETTABLE, 1, 0, b.RK(0));
    b.ABC(OP_RETURN, 1, 2, 0);
    EXPECT_EQ(Run(b.Build(), 0), ERR_FIELDINIT);
    uint32_t status;
    EXPECT_EQ(readBack(collider, 9, false, &status), (std::vector<double>{9, 200, 300, 9}));
    EXPECT_EQ(status, 0u);
}

TEST_F(Interp, FieldAccessByConstantNamesAcrossTables) {
    // r = t.f; t.f = t.g; return r
    ProtoBuilder b(L);
    b.MaxStack(4);
    b.ABx(OP_GETGLOBAL, 0, b.K("t"));
    b.ABC(OP_GETTABLE, 1, 0, b.RK("f"));
    b.ABC(OP_GETTABLE, 2, 0, b.RK("g"));
    b.ABC(OP_SETTABLE, 0, b.RK("f"), 2);
    b.ABC(OP_RETURN, 1, 2, 0);
    FunctionProto* p = b.Build();
    PushScriptFunction(L, p);
    RawSetIndex(L, REGISTRY_INDEX, 998);
    auto makeTable = [&](int fillers, double f, double g) {
        PushString(L, "t");
        NewTable(L);
        for (int j = 0; j < fillers; ++j) {
            PushString(L, ("x" + std::to_string(j)).c_str());
            PushNumber(L, j);
            SetTable(L, -3);
        }
        PushString(L, "g");
        PushNumber(L, g);
        SetTable(L, -3);
        if (f == f) {
            PushString(L, "f");
            PushNumber(L, f);
            SetTable(L, -3);
        }
        PushCopy(L, -1);
        RawSetIndex(L, REGISTRY_INDEX, 990 + fillers);
        SetTable(L, GLOBALS_INDEX);
    };
    auto run = [&](const Val& want, const std::string& what) {
        SetStackTop(L, 0);
        PushScriptFunction(L, p);
        ASSERT_EQ(ProtectedCall(L, 0, 1, 0), 0u) << what;
        ExpectTop(want, what);
    };
    makeTable(0, 1, 2);
    run(1.0, "small table");
    run(2.0, "f written from g");
    makeTable(7, 3, 4);
    run(3.0, "another layout");
    run(4.0, "another layout, written");
    RawGetIndex(L, REGISTRY_INDEX, 990);  // the first table again
    PushString(L, "t");
    PushCopy(L, -2);
    SetTable(L, GLOBALS_INDEX);
    run(2.0, "first table again");
    makeTable(3, NAN, 5);  // no field f: reading it is an error
    SetStackTop(L, 0);
    PushScriptFunction(L, p);
    EXPECT_EQ(ProtectedCall(L, 0, 1, 0), ERR_FIELDINIT);
    makeTable(5, 6, 7);
    run(6.0, "f present");
    SetStackTop(L, 0);
    PushString(L, "t");
    GetTable(L, GLOBALS_INDEX);
    PushString(L, "f");
    PushNil(L);
    SetTable(L, -3);  // cleared: its node stays, holding nil
    PushScriptFunction(L, p);
    EXPECT_EQ(ProtectedCall(L, 0, 1, 0), ERR_FIELDINIT);
}

TEST_F(Interp, GlobalAccessFollowsTheTableAsItChanges) {
    // A loop reads g after a command that adds 40 globals and sets g = i.
    Register("grow", [](ScriptState* L) -> uint32_t {
        static int serial = 0;
        for (int j = 0; j < 40; ++j) {
            PushString(L, ("filler" + std::to_string(serial++)).c_str());
            PushNumber(L, j);
            SetTable(L, GLOBALS_INDEX);
        }
        PushString(L, "g");
        PushCopy(L, 1);
        SetTable(L, GLOBALS_INDEX);
        return 0;
    });
    ProtoBuilder loop(L);
    loop.MaxStack(8);
    loop.ABx(OP_LOADK, 0, loop.K(0));
    loop.ABx(OP_LOADK, 1, loop.K(200));
    loop.ABx(OP_LOADK, 2, loop.K(1));
    loop.ABx(OP_LOADK, 3, loop.K(0));
    loop.Jump(5);
    loop.ABx(OP_GETGLOBAL, 4, loop.K("grow"));
    loop.ABC(OP_MOVE, 5, 0, 0);
    loop.ABC(OP_CALL, 4, 2, 1);
    loop.ABx(OP_GETGLOBAL, 5, loop.K("g"));
    loop.ABC(OP_ADD, 3, 3, 5);
    loop.AsBx(OP_FORLOOP, 0, -6);
    loop.ABC(OP_RETURN, 3, 2, 0);
    ASSERT_EQ(Run(loop.Build(), 1), 0u);
    ExpectTop(20100.0, "sum of g over a growing globals table");
    SetStackTop(L, 0);

    // One prototype writing then reading g, run again after g was removed
    // and under closures with tables of their own.
    ProtoBuilder rw(L);
    rw.MaxStack(2);
    rw.ABx(OP_GETGLOBAL, 0, rw.K("g"));
    rw.ABx(OP_GETGLOBAL, 1, rw.K("h"));
    rw.ABx(OP_SETGLOBAL, 1, rw.K("g"));
    rw.ABC(OP_RETURN, 0, 2, 0);
    FunctionProto* p = rw.Build();
    // A closure in the registry keeps the prototype through collections.
    PushScriptFunction(L, p);
    RawSetIndex(L, REGISTRY_INDEX, 999);
    auto runIn = [&](int envIndex, const char* what) {
        PushScriptFunction(L, p);
        if (envIndex) {
            PushCopy(L, envIndex);
            ASSERT_EQ(SetFunctionEnv(L, -2), 1) << what;
        }
        ASSERT_EQ(ProtectedCall(L, 0, 1, 0), 0u) << what;
    };
    auto setIn = [&](int t, const char* name, double v) {
        PushString(L, name);
        PushNumber(L, v);
        SetTable(L, t);
    };
    setIn(GLOBALS_INDEX, "h", 5);
    runIn(0, "g set by the loop");
    ExpectTop(200.0, "g from the loop");
    runIn(0, "g written by the first run");
    ExpectTop(5.0, "g written through SETGLOBAL");
    SetStackTop(L, 0);
    PushString(L, "g");
    PushNil(L);
    SetTable(L, GLOBALS_INDEX);
    runIn(0, "g removed");
    ExpectTop(Nil{}, "removed global");
    SetStackTop(L, 0);

    NewTable(L);  // 1: small environment, g at another node
    setIn(1, "g", 10);
    setIn(1, "h", 11);
    NewTable(L);  // 2: another one, with a different layout
    for (int j = 0; j < 9; ++j) setIn(2, ("x" + std::to_string(j)).c_str(), j);
    setIn(2, "h", 21);
    setIn(2, "g", 20);
    runIn(1, "first environment");
    ExpectTop(10.0, "g of the first environment");
    runIn(2, "second environment");
    ExpectTop(20.0, "g of the second environment");
    runIn(1, "first environment again");
    ExpectTop(11.0, "g of the first environment, written from its h");
    runIn(2, "second environment again");
    ExpectTop(21.0, "g of the second environment, written from its h");
    runIn(0, "thread's globals");
    ExpectTop(5.0, "the thread's g, written back by the run that found it removed");
}

}  // namespace
}  // namespace tb::vm

namespace tb::vm {
namespace {

// Errors name the line of the instruction that failed, also when it follows
// straight-line code on other lines (the interpreter saves its position
// only where an instruction may raise, call or run a hook).
TEST(InterpLines, ErrorsNameTheLineOfTheFailingInstruction) {
    test::Machine M;
    ScriptState* L = M;
    static int32_t recorded;
    L->global->host.recordErrorPosition = [](ScriptState*, int32_t line) { recorded = line; };
    struct Case {
        const char* what;
        void (*fail)(ProtoBuilder&);  // emits the failing instruction (line 7)
        uint32_t error;
    };
    const Case cases[] = {
        {"ADD on a string", [](ProtoBuilder& b) { b.ABC(OP_ADD, 2, 0, b.RK(1)); }, ERR_WRONGOP},
        {"missing field",
         [](ProtoBuilder& b) {
             b.ABC(OP_NEWTABLE, 2, 0, 0);
             b.ABC(OP_GETTABLE, 3, 2, b.RK("absent"));
         },
         ERR_FIELDINIT},
        {"FORLOOP on a string", [](ProtoBuilder& b) { b.AsBx(OP_FORLOOP, 0, 0); }, ERR_VALUEEXPECTED},
        {"SETLIST on a number", [](ProtoBuilder& b) { b.ABx(OP_SETLIST, 1, 0); }, ERR_TABLEDECLA},
        {"NEWTABLE too big", [](ProtoBuilder& b) { b.ABC(OP_NEWTABLE, 2, (31 << 3) | 7, 0); }, ERR_TABLEOVERFLOW},
        {"gosub return without gosub", [](ProtoBuilder& b) { b.ABC(OP_RETURN, 0, 1, 1); }, ERR_RETWOGOSUB},
        {"SELF with a number key", [](ProtoBuilder& b) { b.ABC(OP_SELF, 2, 0, b.RK(3)); }, ERR_WRONGOP},
        {"calling nil", [](ProtoBuilder& b) { b.ABC(OP_CALL, 4, 1, 1); }, ERR_FUNCDECLA},
        {"MOD by a zero register",
         [](ProtoBuilder& b) {
             b.ABx(OP_LOADK, 3, b.K(0));
             b.ABC(OP_MOD, 2, 1, 3);
         },
         ERR_ZERODIVISION},
        {"DIVINT by a constant that converts to 0",
         [](ProtoBuilder& b) { b.ABC(OP_DIVINT, 2, 1, b.RK(0.5)); }, ERR_ZERODIVISION},
        {"MOD of a constant by nil", [](ProtoBuilder& b) { b.ABC(OP_MOD, 2, b.RK(3), 4); }, ERR_ZERODIVISION},
    };
    for (const Case& c : cases) {
        ProtoBuilder b(L);
        b.MaxStack(8);
        b.Line(1).ABx(OP_LOADK, 0, b.K("text"));
        b.Line(2).ABx(OP_LOADK, 1, b.K(5));
        b.Line(3).ABC(OP_MOVE, 5, 1, 0);
        b.Line(4).ABC(OP_LOADNIL, 4, 4, 0);
        b.Line(5).ABC(OP_LOADBOOL, 6, 1, 0);
        b.Line(6).ABx(OP_LOADK, 7, b.K(1));
        b.Line(7);
        c.fail(b);
        b.Line(8).ABC(OP_RETURN, 0, 1, 0);
        recorded = -2;
        PushScriptFunction(L, b.Build());
        EXPECT_EQ(ProtectedCall(L, 0, 0, 0), c.error) << c.what;
        EXPECT_EQ(recorded, 7) << c.what;
    }
}

}  // namespace
}  // namespace tb::vm
