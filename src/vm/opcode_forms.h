// The specialiser: rewrites a prototype's code in memory, once, into the
// specialised forms of fast_forms.inc.
//
// What is matched: an arithmetic or comparison instruction that has RR, RK
// and KR forms, whose operands are two registers, or a register and a
// constant that is a number (a constant that is no number, or out of range
// in unverified code, leaves the instruction generic); a RETURN of one
// value that is no Gosub return; a CALL with its arguments in registers
// that wants one result. Opcodes above 42 (possible only in code built
// without the verifier) become OP_SKIP, which does nothing, as they did.
//
// What it must leave behind: every field but the opcode as it was, so that
// positions, line info, jumps and the frame stay what they were; each form
// runs exactly what its generic instruction runs (the interpreter takes
// the general way for any operand the form's fast test refuses); the
// prototype marked specialised. Every reader that looks at opcodes (the
// dumper, the verifier's register search, function naming, the loop
// matcher) reads the code through CodeAt or OriginalInstruction, and sees
// the generic instructions.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "vm/object.h"
#include "vm/opcodes.h"

namespace tb::vm {

namespace forms_detail {

// What the rewrite does with each six-bit opcode: nothing, OP_SKIP (not an
// opcode), the one-value form, or one of the three forms of an arithmetic
// or comparison family. Looked up once per instruction, so most
// instructions cost a load and a test.
enum : uint8_t { kKeep, kSkip, kOne, kFamily };
enum Shape : uint8_t { kRR, kRK, kKR, kONE };
struct FormRule {
    uint8_t kind = kKeep;
    uint8_t form[4] = {};  // by shape
};

constexpr std::array<FormRule, 64> MakeFormRules() {
    std::array<FormRule, 64> rules{};
    for (uint32_t op = NUM_OPCODES; op < 64; ++op) rules[op].kind = kSkip;
#define TB_SPECIALISED(name, generic, shape)                    \
    rules[OP_##generic].kind = k##shape == kONE ? kOne : kFamily; \
    rules[OP_##generic].form[k##shape] = uint8_t(OP_##name);
#include "vm/fast_forms.inc"
#undef TB_SPECIALISED
    return rules;
}
inline constexpr std::array<FormRule, 64> kFormRules = MakeFormRules();

constexpr bool FamiliesComplete() {
    for (const FormRule& r : kFormRules)
        if (r.kind == kFamily && (r.form[kRR] == 0 || r.form[kRK] == 0 || r.form[kKR] == 0)) return false;
    return true;
}
static_assert(FamiliesComplete(), "a family has its RR, RK and KR forms");

}  // namespace forms_detail

// The one-value form of a RETURN or CALL (see fast_forms.inc), or i
// itself.
inline Instruction OneValueForm(Instruction i) {
    const uint32_t op = GetOpcode(i);
    const bool one = op == OP_RETURN ? GetB(i) == 2 && GetC(i) == 0 : GetB(i) != 0 && GetC(i) == 2;
    return one ? (i & ~0x3Fu) | forms_detail::kFormRules[op].form[forms_detail::kONE] : i;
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
    const FormRule& rule = kFormRules[GetOpcode(i)];
    const uint32_t b = GetB(i), c = GetC(i);
    const bool kb = IsConstant(b), kc = IsConstant(c);
    uint32_t form;
    if (!kb && !kc) form = rule.form[kRR];
    else if (!kb && numberConstant(c)) form = rule.form[kRK];
    else if (!kc && numberConstant(b)) form = rule.form[kKR];
    else return i;
    return (i & ~0x3Fu) | form;
}

// The instruction i of p as SpecialiseCode(p, true) rewrites it (i itself
// when it keeps its opcode).
inline Instruction SpecialisedInstruction(const FunctionProto* p, Instruction i) {
    using namespace forms_detail;
    switch (kFormRules[GetOpcode(i)].kind) {
    case kSkip: return (i & ~0x3Fu) | OP_SKIP;  // keeps doing nothing
    case kOne: return OneValueForm(i);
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
