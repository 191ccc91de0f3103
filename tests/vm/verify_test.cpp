#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "chunk_test_util.h"
#include "vm/api.h"
#include "vm/opcode_forms.h"
#include "vm/opcodes.h"
#include "vm/proto_builder.h"
#include "vm/verify.h"
#include "vm_test_util.h"

namespace tb::vm {
namespace {

class Verifier : public ::testing::Test {
protected:
    test::Machine M;
    ScriptState* L = M;

    // The main function of a raw-assembled body with the given header
    // options; the body gets a final RETURN 0 1 0 unless `noReturn`.
    FunctionProto* Proto(const std::string& options, const std::string& body, bool noReturn = false) {
        std::string text = ".function m " + options + "\n" + body + "\n" + (noReturn ? "" : "RETURN 0 1 0\n") + ".end\n";
        std::string error;
        FunctionProto* p = AssembleProto(L, text, true, &error);
        EXPECT_NE(p, nullptr) << error;
        return p;
    }
};

// One rejected case per rule, each next to an accepted neighbour so that a
// rule cannot pass by refusing everything.
TEST_F(Verifier, EachRuleHasARejectedCase) {
    struct Case {
        const char* rule;
        const char* options;
        const char* accepted;
        const char* rejected;
    } cases[] = {
        {"maxStack above 250", "maxstack=250", "", ""},
        {"A below maxStack", "maxstack=2", "LOADNIL 1 1", "LOADNIL 2 2"},
        {"B register below maxStack", "maxstack=2", "MOVE 0 1", "MOVE 0 2"},
        {"RK register", "maxstack=2", "ADD 0 1 1", "ADD 0 1 2"},
        {"RK constant index", "maxstack=2\n.const 1", "ADD 0 K0 K0", "ADD 0 K0 K1"},
        {"Bx constant index", "maxstack=2\n.const 1", "LOADK 0 K0", "LOADK 0 K1"},
        {"test followed by JMP", "maxstack=2", "EQ 0 0 0\nJMP +0", "EQ 0 0 0\nLOADNIL 0 0"},
        {"LOADBOOL skip inside", "maxstack=2", "LOADBOOL 0 1 1\nLOADNIL 0 0", "LOADBOOL 0 1 1"},
        {"GETUPVAL below nups", "maxstack=2", "", "GETUPVAL 0 0"},
        {"GETGLOBAL string constant", "maxstack=2", "GETGLOBAL 0 \"g\"", "GETGLOBAL 0 #1"},
        {"SETGLOBAL string constant", "maxstack=2", "SETGLOBAL 0 \"g\"", "SETGLOBAL 0 #1"},
        {"CONCAT B < C", "maxstack=3", "CONCAT 0 1 2", "CONCAT 0 2 2"},
        {"JMP target inside", "maxstack=2", "JMP +1\nLOADNIL 0 0", "JMP +2\nLOADNIL 0 0"},
        {"JMP target not before 0", "maxstack=2", "JMP -1", "JMP -2"},
        {"FORLOOP target", "maxstack=3", "FORLOOP 0 -1", "FORLOOP 0 -2"},
        {"FORLOOP A + 2", "maxstack=3", "FORLOOP 0 +0", "FORLOOP 1 +0"},
        {"TFORPREP target", "maxstack=2", "TFORPREP 0 +0", "TFORPREP 0 +1"},
        {"TFORPREP A + 1", "maxstack=2", "TFORPREP 0 +0", "TFORPREP 1 +0"},
        {"TFORLOOP A + C + 5", "maxstack=7", "TFORLOOP 0 0 1\nJMP +0", "TFORLOOP 0 0 2\nJMP +0"},
        {"CALL A + B - 1", "maxstack=3", "CALL 0 3 1", "CALL 0 4 1"},
        {"CALL A + C - 2", "maxstack=3", "CALL 0 1 4", "CALL 0 1 5"},
        {"CALL with C = 0 before an open use", "maxstack=3", "CALL 0 1 0\nRETURN 0 0 0", "CALL 0 1 0\nRETURN 0 1 0"},
        {"CALL with C = 0 before SETLISTO", "maxstack=3", "CALL 1 1 0\nSETLISTO 0 0", "CALL 1 1 0\nSETLIST 0 0"},
        {"RETURN A + B - 2", "maxstack=3", "RETURN 0 4 0", "RETURN 0 5 0"},
        {"SETLIST A + n", "maxstack=3", "SETLIST 0 1", "SETLIST 0 2"},
        {"CLOSURE Bx below nested count", "maxstack=2", "", "CLOSURE 0 0"},
        {"SELF A + 1", "maxstack=2", "SELF 0 0 0", "SELF 1 0 0"},
        {"opcode 43 and above", "maxstack=2", ".word 42", ".word 43"},
        {"NEWTABLE sizes", "maxstack=2", "NEWTABLE 0 193 24", "NEWTABLE 0 194 24"},
        {"params + vararg within maxStack", "maxstack=2 params=1 vararg=1", "", ""},
    };
    for (const auto& c : cases) {
        FunctionProto* ok = Proto(c.options, c.accepted);
        EXPECT_TRUE(CheckCode(ok)) << c.rule << ": accepted case";
        if (std::string(c.rule) == "maxStack above 250") {
            ok->maxStack = 251;
            EXPECT_FALSE(CheckCode(ok)) << c.rule;
            continue;
        }
        if (std::string(c.rule) == "params + vararg within maxStack") {
            ok->numparams = 2;
            EXPECT_FALSE(CheckCode(ok)) << c.rule;
            continue;
        }
        EXPECT_FALSE(CheckCode(Proto(c.options, c.rejected))) << c.rule;
    }
}

TEST_F(Verifier, StructuralRules) {
    EXPECT_FALSE(CheckCode(Proto("maxstack=2", "LOADNIL 0 0", true))) << "last instruction not RETURN";
    EXPECT_FALSE(CheckCode(Proto("maxstack=2", "", true))) << "no code at all";

    FunctionProto* p = Proto("maxstack=2", "LOADNIL 0 0");
    int32_t saved = p->sizelineinfo;
    p->sizelineinfo = 1;  // line info neither empty nor as long as the code
    EXPECT_FALSE(CheckCode(p));
    p->sizelineinfo = 0;
    EXPECT_TRUE(CheckCode(p));
    p->sizelineinfo = saved;

    // CLOSURE must be followed by one MOVE or GETUPVAL per upvalue.
    const char* nested = R"(
.function f line=2 upvalues=2
  RETURN 0 1 0
.end
)";
    EXPECT_TRUE(CheckCode(Proto("maxstack=2", std::string(nested) + "CLOSURE 0 f\nMOVE 0 1\nMOVE 0 0")));
    EXPECT_FALSE(CheckCode(Proto("maxstack=2", std::string(nested) + "CLOSURE 0 f\nMOVE 0 1\nADD 0 0 0")));
    // ... and they must fit before the end of the code.
    EXPECT_FALSE(CheckCode(Proto("maxstack=2", std::string(nested) + "CLOSURE 0 f\nRETURN 0 1 0", true)));
}

TEST_F(Verifier, FindsTheInstructionThatSetARegister) {
    FunctionProto* p = Proto("maxstack=4", R"(
GETGLOBAL 0 "g"
MOVE 1 0
LOADNIL 2 3
JMP +1
LOADK 1 #5
SELF 2 0 "m"
)");
    EXPECT_EQ(GetOpcode(VerifyBytecode(p, 1, 0)), uint32_t(OP_GETGLOBAL));
    EXPECT_EQ(GetOpcode(VerifyBytecode(p, 2, 1)), uint32_t(OP_MOVE));
    EXPECT_EQ(GetOpcode(VerifyBytecode(p, 3, 3)), uint32_t(OP_LOADNIL));
    // The forward JMP skips the LOADK when a register is asked for.
    EXPECT_EQ(GetOpcode(VerifyBytecode(p, 5, 1)), uint32_t(OP_MOVE));
    EXPECT_EQ(GetOpcode(VerifyBytecode(p, 6, 3)), uint32_t(OP_SELF));
    EXPECT_EQ(GetOpcode(VerifyBytecode(p, 6, kNoRegister)), uint32_t(OP_RETURN));
}

// The loader's one-pass check and the symbolic pass must accept exactly the
// same prototypes, and the one pass that also specialises must rewrite as
// SpecialiseCode does. Random records near the limits: small frames, few
// constants and nested functions, operands around each bound, opcodes past
// the last one, and a final RETURN most of the time.
TEST_F(Verifier, OnePassCheckAgreesWithTheSymbolicPass) {
    SetGCThreshold(L, 1u << 20);  // the nested records must live until used
    std::mt19937 rng(45);
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    int accepted = 0, rejected = 0;
    for (int round = 0; round < 40000; ++round) {
        const uint32_t maxStack = pick(8) == 0 ? 250 : pick(16) == 0 ? 0 : 1 + pick(11);
        ProtoBuilder b(L);
        b.MaxStack(int(maxStack)).Params(int(pick(3))).Vararg(pick(4) == 0);
        const uint32_t constants = pick(4);
        for (uint32_t k = 0; k < constants; ++k) {
            switch (pick(3)) {
            case 0: b.K(double(k) + 0.5); break;
            case 1: b.K("s" + std::to_string(k)); break;
            default: b.KNil(); break;
            }
        }
        const uint32_t nested = pick(3);
        for (uint32_t j = 0; j < nested; ++j) {
            ProtoBuilder inner(L);
            inner.Upvalues(int(pick(3))).ABC(OP_RETURN, 0, 1, 0);
            b.Nested(inner.Build());
        }
        // An operand around one of its bounds: a register, a constant, or
        // anything a field can hold.
        auto operand = [&](uint32_t limit) {
            switch (pick(8)) {
            case 0: return pick(maxStack + 2);
            case 1: return kRKConstant + pick(constants + 2);
            case 2: return pick(limit);
            case 3: return kRKConstant + pick(constants + 1);
            default: return maxStack ? pick(maxStack) / 2 : 0;
            }
        };
        const int length = 1 + int(pick(4));
        for (int pc = 0; pc < length; ++pc) {
            const uint32_t op = pick(20) == 0 ? 43 + pick(21) : pick(NUM_OPCODES);
            const uint32_t a = operand(256);
            if (op == OP_JMP && pick(2)) {
                b.Jump(int32_t(pick(2 * length + 4)) - length - 2, pick(4));
                continue;
            }
            switch (pick(3)) {
            case 0: b.Emit(CreateABC(op, a, operand(512), operand(512))); break;
            case 1: b.Emit((CreateABx(0, a, pick(4) ? operand(constants + nested + 3) : pick(1u << 18)) & ~63u) | op); break;
            default: b.Emit((CreateAsBx(0, a, int32_t(pick(2 * length + 4)) - length - 2) & ~63u) | op); break;
            }
        }
        if (pick(10) != 0) {
            if (pick(2)) b.ABC(OP_RETURN, 0, 1, 0);
            else b.ABC(OP_RETURN, pick(maxStack + 1), pick(4), pick(3));
        }
        FunctionProto* p = b.Build();
        const bool symbolic = VerifyBytecode(p, p->sizecode, kNoRegister) != 0;
        ASSERT_EQ(CheckCode(p) != 0, symbolic) << "round " << round;
        // The loader's pass that also specialises, given the code as
        // loaded, accepts the same and leaves what SpecialiseCode makes of it.
        std::vector<Instruction> loaded, expected;
        for (int32_t pc = 0; pc < p->sizecode; ++pc) loaded.push_back(CodeAt(p, pc));
        for (const Instruction i : loaded) expected.push_back(SpecialisedInstruction(p, i));
        std::copy(loaded.begin(), loaded.end(), p->code);
        p->specialised = 0;
        ASSERT_EQ(CheckAndSpecialiseCode(p) != 0, symbolic) << "round " << round;
        if (symbolic) {
            ASSERT_EQ(std::vector<Instruction>(p->code, p->code + p->sizecode), expected) << "round " << round;
            ASSERT_TRUE(p->specialised);
        }
        (symbolic ? accepted : rejected)++;
    }
    // Both answers are common, so neither pass can agree by refusing all.
    EXPECT_GT(accepted, 1000) << rejected;
    EXPECT_GT(rejected, 1000) << accepted;
}

TEST_F(Verifier, LoaderRefusesWhatTheVerifierRefuses) {
    std::vector<uint8_t> bytes = test::Assemble(L, ".function m maxstack=2\nJMP +5\nRETURN 0 1 0\n.end\n", true);
    EXPECT_EQ(test::Load(L, bytes), ERR_BADBYTECODE);
}

}  // namespace
}  // namespace tb::vm
