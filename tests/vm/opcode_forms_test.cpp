// Specialised opcodes against the generic instructions they stand for: the
// same results (to the bit), errors, error lines, names, hooks and dumped
// bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "chunk_test_util.h"
#include "common/error_codes.h"
#include "vm/api.h"
#include "vm/call.h"
#include "vm/debug.h"
#include "vm/proto_builder.h"
#include "vm/opcode_forms.h"
#include "vm/state.h"
#include "vm_test_util.h"

namespace tb::vm {
namespace {

// What one run left: its status, the error argument and line, and the
// result value (type, number bits, string bytes).
struct Outcome {
    uint32_t status = 0;
    std::string errorArg;
    int32_t line = -2;
    int32_t type = TYPE_NONE;
    uint64_t bits = 0;
    std::string text;

    bool operator==(const Outcome&) const = default;
};

std::string Describe(const Outcome& o) {
    return "status " + std::to_string(o.status) + " arg '" + o.errorArg + "' line " + std::to_string(o.line) +
           " type " + std::to_string(o.type) + " bits " + std::to_string(o.bits) + " text '" + o.text + "'";
}

int32_t gErrorLine;

// An operand of the table: how to load it into a register, and what it is.
enum Kind { NUM, STR, NIL, OBJ };
struct Operand {
    Kind kind;
    double n = 0;
    const char* s = nullptr;
};

std::string Show(const Operand& o) {
    switch (o.kind) {
    case NUM: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g%s", o.n, std::signbit(o.n) && o.n == 0 ? " (-0)" : "");
        return buf;
    }
    case STR: return std::string("\"") + o.s + "\"";
    case NIL: return "nil";
    default: return "table with metamethods";
    }
}

class OpcodeForms : public ::testing::Test {
protected:
    test::Machine M;
    ScriptState* L = M;

    void SetUp() override {
        L->global->host.recordErrorPosition = [](ScriptState*, int32_t line) { gErrorLine = line; };
        // "obj": a table whose arithmetic and order metamethods answer with
        // marks of their own (1000 + the right operand; order: the right
        // operand is 1).
        Register("mm_arith", [](ScriptState* L) -> uint32_t {
            PushNumber(L, 1000 + (GetValueType(L, 2) == TYPE_NUMBER ? GetNumberAt(L, 2) : -1));
            return 1;
        });
        Register("mm_order", [](ScriptState* L) -> uint32_t {
            PushNumber(L, GetValueType(L, 2) == TYPE_NUMBER && GetNumberAt(L, 2) == 1 ? 1 : 0);
            return 1;
        });
        NewTable(L);
        NewTable(L);
        for (const char* ev : {"__add", "__sub", "__mul"}) SetMeta(ev, "mm_arith");
        for (const char* ev : {"__lt", "__le", "__eq"}) SetMeta(ev, "mm_order");
        SetValueMetatable(L, -2);
        PushString(L, "obj");
        PushCopy(L, -2);
        SetTable(L, GLOBALS_INDEX);
        SetStackTop(L, 0);
    }
    void Register(const char* name, NativeFunction fn) {
        PushString(L, name);
        PushCClosure(L, fn, 0);
        SetTable(L, GLOBALS_INDEX);
    }
    void SetMeta(const char* event, const char* fn) {
        PushString(L, event);
        PushString(L, fn);
        GetTable(L, GLOBALS_INDEX);
        RawSetKey(L, -3);
    }
    static void Load(ProtoBuilder& b, uint32_t r, const Operand& o) {
        switch (o.kind) {
        case NUM: b.ABx(OP_LOADK, r, b.K(o.n)); break;
        case STR: b.ABx(OP_LOADK, r, b.K(std::string(o.s))); break;
        case NIL: b.ABC(OP_LOADNIL, r, r, 0); break;
        case OBJ: b.ABx(OP_GETGLOBAL, r, b.K("obj")); break;
        }
    }
    Outcome RunTop(FunctionProto* p) {
        Outcome o;
        const int top = GetStackTop(L);
        gErrorLine = -2;
        L->global->errorArg[0] = '\0';
        PushScriptFunction(L, p);
        o.status = ProtectedCall(L, 0, 1, 0);
        o.errorArg = L->global->errorArg;
        o.line = gErrorLine;
        if (o.status == 0) {
            o.type = GetValueType(L, -1);
            if (o.type == TYPE_NUMBER) {
                const double d = GetNumberAt(L, -1);
                std::memcpy(&o.bits, &d, 8);
            } else if (o.type == TYPE_STRING) {
                o.text = GetStringAt(L, -1);
            }
        }
        SetStackTop(L, top);
        return o;
    }
};

// Every arithmetic and comparison opcode in each of its operand shapes
// (register-register, register-constant, constant-register), run as built
// (specialised) and kept generic, on a table of values: both runs end the
// same way, to the bit of the result and the text and line of an error.
TEST_F(OpcodeForms, EveryFormMatchesTheGenericInstruction) {
    const Operand values[] = {
        {NUM, 3},          {NUM, -2.5},        {NUM, 0},           {NUM, -0.0},
        {NUM, NAN},        {NUM, INFINITY},    {NUM, -INFINITY},   {NUM, 1e308},
        {NUM, 9007199254740993.0}, {NUM, 1},   {STR, 0, "10"},     {STR, 0, "0x10"},
        {STR, 0, " 2.5 "}, {STR, 0, "abc"},    {STR, 0, ""},       {NIL},
        {OBJ},
    };
    // Constants of the K forms: numbers only (anything else stays generic).
    const double constants[] = {1, -0.0, 0, NAN, INFINITY, 2.5, -1e308};
    struct Op {
        OpCode op;
        uint32_t rr;
        bool compare;
    };
    const Op ops[] = {{OP_ADD, OP_ADDRR, false}, {OP_SUB, OP_SUBRR, false}, {OP_MUL, OP_MULRR, false},
                      {OP_EQ, OP_EQRR, true},    {OP_LT, OP_LTRR, true},    {OP_LE, OP_LERR, true}};
    enum Shape { RR, RK, KR };
    int runs = 0;
    for (const Op& op : ops) {
        for (Shape shape : {RR, RK, KR}) {
            for (const Operand& x : values) {
                std::vector<Operand> others;
                if (shape == RR) others.assign(std::begin(values), std::end(values));
                else for (double k : constants) others.push_back({NUM, k});
                for (const Operand& y : others) {
                    for (int a = 0; a < (op.compare ? 2 : 1); ++a) {
                        auto build = [&](bool generic, uint32_t* formAt) {
                            ProtoBuilder b(L);
                            b.MaxStack(4).Generic(generic);
                            // A constant built first keeps its own slot
                            // (the builder shares equal constants, and -0
                            // equals 0).
                            const uint32_t ky = shape == RR ? 0 : b.K(y.n);
                            b.Line(1);
                            Load(b, 1, x);
                            if (shape == RR) Load(b, 2, y);
                            const uint32_t rb = shape == KR ? RKConst(ky) : 1;
                            const uint32_t rc = shape == RK ? RKConst(ky) : shape == KR ? 1 : 2;
                            b.Line(7);
                            *formAt = uint32_t(op.compare ? b.ABC(op.op, uint32_t(a), rb, rc)
                                                          : b.ABC(op.op, 0, rb, rc));
                            b.Line(8);
                            if (op.compare) {
                                b.Jump(1);
                                b.ABC(OP_LOADBOOL, 0, 0, 1);
                                b.ABC(OP_LOADBOOL, 0, 1, 0);
                            }
                            b.ABC(OP_RETURN, 0, 2, 0);
                            return b.Build();
                        };
                        uint32_t at = 0;
                        FunctionProto* generic = build(true, &at);
                        // Nothing holds the prototype after its run: its
                        // instruction is kept here.
                        const Instruction plain = generic->code[at];
                        ASSERT_EQ(GetOpcode(plain), uint32_t(op.op));
                        const Outcome want = RunTop(generic);
                        FunctionProto* special = build(false, &at);
                        const uint32_t shift = shape == RR ? 0 : shape == RK ? OP_ADDRK - OP_ADDRR : OP_ADDKR - OP_ADDRR;
                        ASSERT_EQ(GetOpcode(special->code[at]), op.rr + shift) << "the form is made";
                        EXPECT_EQ(CodeAt(special, int32_t(at)), plain) << "read back as it was built";
                        const Outcome got = RunTop(special);
                        EXPECT_TRUE(got == want)
                            << "opcode " << op.op << " shape " << shape << " A " << a << ": " << Show(x) << ", "
                            << Show(y) << "\n  generic:     " << Describe(want) << "\n  specialised: " << Describe(got);
                        ++runs;
                    }
                }
            }
        }
    }
    EXPECT_GT(runs, 1000);
}

// The outcomes above include errors; these pin a few of them down, so that
// the comparison is known to cover the error paths (and their line).
TEST_F(OpcodeForms, ErrorsKeepTheirCodeAndLine) {
    struct Case {
        OpCode op;
        Operand x;
        uint32_t status;
    } cases[] = {
        {OP_ADD, {STR, 0, "abc"}, ERR_WRONGOP},
        {OP_LT, {STR, 0, "abc"}, ERR_NUMSTRCMP},
        {OP_EQ, {STR, 0, "1"}, ERR_NUMSTRCMP},
    };
    for (const Case& c : cases) {
        ProtoBuilder b(L);
        b.MaxStack(4);
        b.Line(3);
        Load(b, 1, c.x);
        b.Line(5);
        b.ABC(c.op, 0, 1, b.RK(1.0));
        if (c.op != OP_ADD) {
            b.Jump(0);
        }
        b.Line(6).ABC(OP_RETURN, 0, 2, 0);
        const Outcome o = RunTop(b.Build());
        EXPECT_EQ(o.status, c.status) << c.op;
        EXPECT_EQ(o.line, 5) << c.op;
    }
}

// A function called through a global with a specialised instruction between
// the read of the global and the call: the error names the global, as the
// register search reads the code as it was loaded.
TEST_F(OpcodeForms, CallErrorsNameTheGlobalAcrossSpecialisedCode) {
    const char* source = R"(
.function main maxstack=4 source="@names"
@1
    LOADK 0 #5
@2
    GETGLOBAL 1 "missing"
    SUB 2 0 #1
    ADD 3 0 0
    CALL 1 3 2
    RETURN 1 2 0
.end
)";
    ASSERT_EQ(test::Load(L, test::Assemble(L, source)), 0u);
    const FunctionProto* p = test::TopProto(L);
    EXPECT_EQ(GetOpcode(p->code[2]), uint32_t(OP_SUBRK));
    EXPECT_EQ(GetOpcode(p->code[3]), uint32_t(OP_ADDRR));
    gErrorLine = -2;
    EXPECT_EQ(ProtectedCall(L, 0, 0, 0), ERR_FUNCDECLA);
    EXPECT_EQ(std::string(L->global->errorArg), "missing()");
    EXPECT_EQ(gErrorLine, 2);
}

// fib with every specialised shape it has (LT with a constant, SUB with a
// constant, ADD of two registers), loaded from a chunk.
constexpr const char* kFib = R"(
.function main maxstack=8 source="@fib"
.function fib params=1 maxstack=4 line=1
@2
    LT 1 0 #2
    JMP small
@3
    GETGLOBAL 1 "fib"
    SUB 2 0 #1
    CALL 1 2 2
    GETGLOBAL 2 "fib"
    SUB 3 0 #2
    CALL 2 2 2
    ADD 1 1 2
    RETURN 1 2 0
@4
small:
    RETURN 0 2 0
.end
@6
    CLOSURE 0 fib
    SETGLOBAL 0 "fib"
    GETGLOBAL 1 "fib"
    LOADK 2 #15
    CALL 1 2 2
    RETURN 1 2 0
.end
)";

// The dumper writes the chunk's own bytes again, and the tree reads back
// equal to the one assembled.
TEST_F(OpcodeForms, DumpWritesTheLoadedCode) {
    const std::vector<uint8_t> bytes = test::Assemble(L, kFib);
    ASSERT_EQ(test::Load(L, bytes), 0u);
    const FunctionProto* fib = test::TopProto(L)->p[0];
    EXPECT_EQ(GetOpcode(fib->code[0]), uint32_t(OP_LTRK));
    EXPECT_EQ(GetOpcode(fib->code[3]), uint32_t(OP_SUBRK));
    EXPECT_EQ(GetOpcode(fib->code[4]), uint32_t(OP_CALL1));
    EXPECT_EQ(GetOpcode(fib->code[8]), uint32_t(OP_ADDRR));
    EXPECT_EQ(GetOpcode(fib->code[9]), uint32_t(OP_RETURN1));
    std::vector<uint8_t> again;
    ASSERT_EQ(DumpFunction(L, -1,
                           [](ScriptState*, const void* p, size_t n, void* d) {
                               auto* out = static_cast<std::vector<uint8_t>*>(d);
                               out->insert(out->end(), static_cast<const uint8_t*>(p),
                                           static_cast<const uint8_t*>(p) + n);
                               return 0;
                           },
                           &again),
              ERR_NONE);
    EXPECT_EQ(again, bytes);
    // The dumped chunk loads again (the verifier sees no specialised opcode).
    ASSERT_EQ(test::Load(L, again), 0u);
    EXPECT_EQ(ProtectedCall(L, 0, 1, 0), 0u);
    EXPECT_EQ(GetNumberAt(L, -1), 610);
}

// Hooks see the same events with the code specialised as without: every
// count event at the same line, every line event, every call and return.
TEST_F(OpcodeForms, HooksCountTheSameEvents) {
    static std::vector<std::string>* seen;
    auto trace = [&](bool generic, int mask) {
        std::vector<std::string> events;
        seen = &events;
        const std::vector<uint8_t> bytes = test::Assemble(L, kFib);
        EXPECT_EQ(test::Load(L, bytes), 0u);
        if (generic) {
            // Back to the generic instructions, as the chunk holds them.
            FunctionProto* fib = test::TopProto(L)->p[0];
            for (int32_t pc = 0; pc < fib->sizecode; ++pc) fib->code[pc] = CodeAt(fib, pc);
            EXPECT_EQ(GetOpcode(fib->code[0]), uint32_t(OP_LT));
        }
        SetHook(
            L,
            [](ScriptState* L, ScriptDebugInfo* info, int32_t*) {
                seen->push_back(std::to_string(info->event) + ":" + std::to_string(CurrentScriptLine(L)));
            },
            mask, 1);
        EXPECT_EQ(ProtectedCall(L, 0, 1, 0), 0u);
        EXPECT_EQ(GetNumberAt(L, -1), 610);
        SetHook(L, nullptr, 0, 0);
        SetStackTop(L, 0);
        return events;
    };
    for (int mask : {int(HOOK_COUNT), int(HOOK_LINE), HOOK_CALL | HOOK_RETURN}) {
        const std::vector<std::string> generic = trace(true, mask);
        const std::vector<std::string> special = trace(false, mask);
        EXPECT_GT(generic.size(), 100u) << mask;
        EXPECT_EQ(generic, special) << "mask " << mask;
    }
}

// A numeric loop whose body is a specialised ADD leaves the cells the
// generic ADD leaves.
TEST_F(OpcodeForms, LoopsOfSpecialisedArithmeticMatchTheGenericOnes) {
    Outcome outcomes[2];
    for (bool generic : {true, false}) {
        ProtoBuilder b(L);
        b.MaxStack(6).Generic(generic);
        b.ABx(OP_LOADK, 0, b.K(1));
        b.ABx(OP_LOADK, 1, b.K(1000));
        b.ABx(OP_LOADK, 2, b.K(1));
        b.ABx(OP_LOADK, 4, b.K(0.5));
        b.Jump(1);
        b.ABC(OP_ADD, 4, 4, RKConst(b.K(0.25)));
        b.AsBx(OP_FORLOOP, 0, -2);
        b.ABC(OP_ADD, 5, 4, 0);
        b.ABC(OP_RETURN, 5, 2, 0);
        const Outcome o = RunTop(b.Build());
        ASSERT_EQ(o.status, 0u);
        double d;
        std::memcpy(&d, &o.bits, 8);
        EXPECT_EQ(d, 0.5 + 999 * 0.25 + 1000) << generic;  // the index runs 2..1000
        outcomes[generic] = o;
    }
    EXPECT_TRUE(outcomes[0] == outcomes[1]);
}

// Opcodes above 42 in code built without the verifier still do nothing.
TEST_F(OpcodeForms, UndefinedOpcodesStillDoNothing) {
    for (uint32_t op : {43u, 50u, 60u, 63u}) {
        ProtoBuilder b(L);
        b.MaxStack(2);
        b.ABx(OP_LOADK, 0, b.K(7));
        b.Emit(CreateABC(op, 0, 1, 1));
        b.ABC(OP_RETURN, 0, 2, 0);
        FunctionProto* p = b.Build();
        EXPECT_EQ(GetOpcode(p->code[1]), uint32_t(OP_SKIP)) << op;
        const Outcome o = RunTop(p);
        ASSERT_EQ(o.status, 0u) << op;
        EXPECT_EQ(o.bits, [] { double d = 7; uint64_t u; std::memcpy(&u, &d, 8); return u; }()) << op;
    }
}

}  // namespace
}  // namespace tb::vm
