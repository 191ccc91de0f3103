// Specialised instructions: when a prototype is loaded (after the verifier
// accepted it) or built in memory, arithmetic and comparisons whose operands
// are known to be registers or number constants get opcodes of their own
// (see opcodes.h), which the interpreter runs without working out what each
// operand is; so do a return of one value and a call of fixed arguments that
// wants one result, whose shape the interpreter then need not test. The
// rewrite is in place and keeps every field but the opcode, so positions,
// line info, jumps and the frame stay what they were; the
// prototype is marked, and readers that look at opcodes (the dumper, the
// verifier's register search, function naming, the register-loop matcher)
// read its instructions through CodeAt or OriginalInstruction.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "vm/object.h"
#include "vm/opcodes.h"

namespace tb::vm {

namespace forms_detail {

// What the rewrite does with each six-bit opcode: nothing, OP_SKIP (not an
// opcode), the one-value return, the one-result call, or one of the three
// forms (RR, RK, KR) of an arithmetic or comparison family, whose RR form
// is `rr`. Looked up once per instruction, so most instructions cost a load
// and a test.
enum : uint8_t { kKeep, kSkip, kReturn, kCall, kFamily };
struct FormRule {
    uint8_t kind = kKeep;
    uint8_t rr = 0;
};

constexpr std::array<FormRule, 64> MakeFormRules() {
    std::array<FormRule, 64> rules{};
    for (uint32_t op = NUM_OPCODES; op < 64; ++op) rules[op].kind = kSkip;
    rules[OP_RETURN].kind = kReturn;
    rules[OP_CALL].kind = kCall;
    const std::pair<uint32_t, uint32_t> families[] = {{OP_ADD, OP_ADDRR}, {OP_SUB, OP_SUBRR}, {OP_MUL, OP_MULRR},
                                                      {OP_EQ, OP_EQRR},   {OP_LT, OP_LTRR},   {OP_LE, OP_LERR}};
    for (const auto& [op, rr] : families) rules[op] = FormRule{kFamily, uint8_t(rr)};
    return rules;
}
inline constexpr std::array<FormRule, 64> kFormRules = MakeFormRules();

// Distance from the RR form to the RK and KR forms of the same opcode.
inline constexpr uint32_t kToRK = OP_ADDRK - OP_ADDRR;
inline constexpr uint32_t kToKR = OP_ADDKR - OP_ADDRR;
static_assert(OP_SUBRK - OP_SUBRR == kToRK && OP_MULKR - OP_MULRR == kToKR &&
                  OP_EQRK - OP_EQRR == kToRK && OP_LEKR - OP_LERR == kToKR,
              "each family keeps the same order");

}  // namespace forms_detail

// The one-value return form of a RETURN, or i itself.
inline Instruction ReturnForm(Instruction i) {
    return GetB(i) == 2 && GetC(i) == 0 ? (i & ~0x3Fu) | OP_RETURN1 : i;
}

// The one-result call form of a CALL, or i itself.
inline Instruction CallForm(Instruction i) {
    return GetB(i) != 0 && GetC(i) == 2 ? (i & ~0x3Fu) | OP_CALL1 : i;
}

// The RR, RK or KR form of an arithmetic or comparison instruction of p,
// or i itself when an operand is a constant that is no number (or out of
// range: safe on unverified code).
inline Instruction FamilyForm(const FunctionProto* p, Instruction i) {
    using namespace forms_detail;
    auto numberConstant = [p](uint32_t x) {
        const uint32_t index = x - kRKConstant;
        return index < uint32_t(p->sizek) && p->k[index].tt == TYPE_NUMBER;
    };
    const uint32_t rr = kFormRules[GetOpcode(i)].rr;
    const uint32_t b = GetB(i), c = GetC(i);
    const bool kb = IsConstant(b), kc = IsConstant(c);
    uint32_t form;
    if (!kb && !kc) form = rr;
    else if (!kb && numberConstant(c)) form = rr + kToRK;
    else if (!kc && numberConstant(b)) form = rr + kToKR;
    else return i;
    return (i & ~0x3Fu) | form;
}

// The instruction i of p as SpecialiseCode(p, true) rewrites it (i itself
// when it keeps its opcode).
inline Instruction SpecialisedInstruction(const FunctionProto* p, Instruction i) {
    using namespace forms_detail;
    switch (kFormRules[GetOpcode(i)].kind) {
    case kSkip: return (i & ~0x3Fu) | OP_SKIP;  // keeps doing nothing
    case kReturn: return ReturnForm(i);
    case kCall: return CallForm(i);
    case kFamily: return FamilyForm(p, i);
    default: return i;
    }
}

// Rewrites p's code (not the nested prototypes') once; marks
// p->specialised. With forms false only opcodes above 42 (possible in code
// built without the verifier) change, to OP_SKIP, which does nothing as
// they did: the interpreter then runs the generic instructions. Safe on
// unverified code: a constant operand out of range is left alone.
void SpecialiseCode(FunctionProto* p, bool forms = true);

// The instruction at pc as it was before the rewrite.
inline Instruction CodeAt(const FunctionProto* p, int32_t pc) {
    const Instruction i = p->code[pc];
    return p->specialised ? OriginalInstruction(i) : i;
}

}  // namespace tb::vm
