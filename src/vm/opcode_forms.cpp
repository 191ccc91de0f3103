#include "vm/opcode_forms.h"

namespace tb::vm {

namespace {

// The first of the three forms (RR, RK, KR) of a generic opcode that has
// them, or 0.
uint32_t FirstForm(uint32_t op) {
    switch (op) {
    case OP_ADD: return OP_ADDRR;
    case OP_SUB: return OP_SUBRR;
    case OP_MUL: return OP_MULRR;
    case OP_EQ: return OP_EQRR;
    case OP_LT: return OP_LTRR;
    case OP_LE: return OP_LERR;
    default: return 0;
    }
}

// Distance from the RR form to the RK and KR forms of the same opcode.
constexpr uint32_t kToRK = OP_ADDRK - OP_ADDRR;
constexpr uint32_t kToKR = OP_ADDKR - OP_ADDRR;
static_assert(OP_SUBRK - OP_SUBRR == kToRK && OP_MULKR - OP_MULRR == kToKR &&
                  OP_EQRK - OP_EQRR == kToRK && OP_LEKR - OP_LERR == kToKR,
              "each family keeps the same order");

}  // namespace

void SpecialiseCode(FunctionProto* p, bool forms) {
    if (p->specialised) return;
    auto numberConstant = [p](uint32_t x) {
        const uint32_t index = x - kRKConstant;
        return index < uint32_t(p->sizek) && p->k[index].tt == TYPE_NUMBER;
    };
    for (int32_t pc = 0; pc < p->sizecode; ++pc) {
        const Instruction i = p->code[pc];
        const uint32_t op = GetOpcode(i);
        uint32_t form;
        if (op >= NUM_OPCODES) {
            form = OP_SKIP;  // keeps doing nothing
        } else if (!forms) {
            continue;
        } else if (op == OP_RETURN) {
            if (GetB(i) != 2 || GetC(i) != 0) continue;
            form = OP_RETURN1;
        } else if (op == OP_CALL) {
            if (GetB(i) == 0 || GetC(i) != 2) continue;
            form = OP_CALL1;
        } else if (const uint32_t rr = FirstForm(op)) {
            const uint32_t b = GetB(i), c = GetC(i);
            const bool kb = IsConstant(b), kc = IsConstant(c);
            if (!kb && !kc) form = rr;
            else if (!kb && numberConstant(c)) form = rr + kToRK;
            else if (!kc && numberConstant(b)) form = rr + kToKR;
            else continue;
        } else {
            continue;
        }
        p->code[pc] = (i & ~0x3Fu) | form;
    }
    p->specialised = 1;
}

}  // namespace tb::vm
