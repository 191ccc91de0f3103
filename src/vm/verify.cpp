#include "vm/verify.h"

#include "vm/opcodes.h"
#include "vm/opcode_forms.h"
#include "vm/table.h"

namespace tb::vm {

const uint8_t kOpModes[43] = {
    0x24,  // MOVE
    0x61,  // LOADK
    0x20,  // LOADBOOL
    0x24,  // LOADNIL
    0x20,  // GETUPVAL
    0x61,  // GETGLOBAL
    0x34,  // GETTABLE
    0x41,  // SETGLOBAL
    0x00,  // SETUPVAL
    0x18,  // SETTABLE
    0x20,  // NEWTABLE
    0x38, 0x38, 0x38, 0x38, 0x38, 0x38,  // ADD SUB MUL DIV DIVINT MOD
    0x38, 0x38, 0x38, 0x38, 0x38, 0x38,  // LSH RSH OR AND XOR POW
    0x24,  // UNM
    0x24,  // NOT
    0x24,  // BNOT
    0x34,  // CONCAT
    0x03,  // JMP
    0x98, 0x98, 0x98,  // EQ LT LE
    0xA4,  // TEST
    0x00,  // CALL
    0x00,  // TAILCALL
    0x00,  // RETURN
    0x02,  // FORLOOP
    0x80,  // TFORLOOP
    0x02,  // TFORPREP
    0x01,  // SETLIST
    0x01,  // SETLISTO
    0x00,  // CLOSE
    0x21,  // CLOSURE
    0x34,  // SELF
};

namespace {

// NEWTABLE sizes the interpreter could not honour (an array size that
// overflows or exceeds the table limit, more hash nodes than a table may
// have) are refused here, so loaded code never asks for them.
bool NewTableSizesFit(uint32_t b, uint32_t c) {
    if (c > uint32_t(kMaxHashLog2)) return false;
    uint32_t mantissa = b & 7, shift = b >> 3;
    if (mantissa == 0) return true;
    if (shift >= 32) return false;
    return (uint64_t(mantissa) << shift) <= uint64_t(kMaxArraySize);
}

}  // namespace

Instruction VerifyBytecode(const FunctionProto* p, int32_t lastPc, uint32_t reg) {
    const int32_t n = p->sizecode;
    const uint32_t maxStack = p->maxStack;
    if (maxStack > uint32_t(kMaxRegisters)) return 0;
    if (p->sizelineinfo != 0 && p->sizelineinfo != n) return 0;
    if (n <= 0 || GetOpcode(CodeAt(p, n - 1)) != OP_RETURN) return 0;
    // A call fills the missing parameters and the extra-argument table inside
    // the callee's frame: they must fit in it.
    if (uint32_t(p->numparams) + (p->isVararg ? 1u : 0u) > maxStack) return 0;
    if (lastPc > n) lastPc = n;

    auto rkFits = [&](uint32_t x) {
        return IsConstant(x) ? (x - kRKConstant) < uint32_t(p->sizek) : x < maxStack;
    };
    auto targetInside = [&](int32_t pc, int32_t offset) {
        int64_t dest = int64_t(pc) + 1 + offset;
        return dest >= 0 && dest < n;
    };

    int32_t last = n - 1;
    for (int32_t pc = 0; pc < lastPc; ++pc) {
        const Instruction i = CodeAt(p, pc);
        const uint32_t op = GetOpcode(i);
        if (op >= NUM_OPCODES) return 0;
        const uint32_t a = GetA(i);
        const uint32_t b = GetB(i);
        const uint32_t c = GetC(i);
        const uint32_t bx = GetBx(i);
        const uint8_t mode = kOpModes[op];
        int32_t offset = 0;
        if (op != OP_JMP && a >= maxStack) return 0;
        switch (mode & MODE_FORMAT_MASK) {
        case FORMAT_ABC:
            if ((mode & MODE_B_REGISTER) && b >= maxStack) return 0;
            if ((mode & MODE_B_RK) && !rkFits(b)) return 0;
            if ((mode & MODE_C_RK) && !rkFits(c)) return 0;
            break;
        case FORMAT_ABX:
            if ((mode & MODE_BX_CONSTANT) && bx >= uint32_t(p->sizek)) return 0;
            break;
        case FORMAT_ASBX:
            offset = GetSBx(i);
            break;
        default:
            offset = GetJump(i);
            break;
        }
        if ((mode & MODE_SETS_A) && a == reg) last = pc;
        if (mode & MODE_TEST) {
            if (pc + 2 >= n) return 0;
            if (GetOpcode(CodeAt(p, pc + 1)) != OP_JMP) return 0;
        }
        switch (op) {
        case OP_LOADBOOL:
            if (c != 0 && pc + 2 >= n) return 0;
            break;
        case OP_LOADNIL:
            if (a <= reg && reg <= b) last = pc;
            break;
        case OP_GETUPVAL:
        case OP_SETUPVAL:
            if (b >= p->nups) return 0;
            break;
        case OP_GETGLOBAL:
        case OP_SETGLOBAL:
            if (p->k[bx].tt != TYPE_STRING) return 0;
            break;
        case OP_NEWTABLE:
            if (!NewTableSizesFit(b, c)) return 0;
            break;
        case OP_CONCAT:
            if (b >= c || c >= kRKConstant) return 0;
            break;
        case OP_JMP: {
            if (!targetInside(pc, offset)) return 0;
            int32_t dest = pc + 1 + offset;
            if (reg != kNoRegister && dest > pc && dest <= lastPc) pc = dest - 1;
            break;
        }
        case OP_FORLOOP:
            if (!targetInside(pc, offset)) return 0;
            if (a + 2 >= maxStack) return 0;
            break;
        case OP_TFORPREP:
            if (!targetInside(pc, offset)) return 0;
            // It may move R(A) to R(A+1).
            if (a + 1 >= maxStack) return 0;
            break;
        case OP_TFORLOOP:
            if (a + c + 5 >= maxStack) return 0;
            break;
        case OP_CALL:
        case OP_TAILCALL:
            if (b != 0 && a + b - 1 >= maxStack) return 0;
            if (c >= 2 && a + c - 2 >= maxStack) return 0;
            if (c == 0) {
                if (pc + 1 >= n) return 0;
                Instruction next = CodeAt(p, pc + 1);
                uint32_t nop = GetOpcode(next);
                bool open = ((nop == OP_CALL || nop == OP_TAILCALL || nop == OP_RETURN) && GetB(next) == 0) ||
                            nop == OP_SETLISTO;
                if (!open) return 0;
            }
            if (a <= reg) last = pc;
            break;
        case OP_RETURN:
            if (c != 1 && b >= 2 && a + b - 2 >= maxStack) return 0;
            break;
        case OP_SETLIST:
            if (a + (bx & 31) + 1 >= maxStack) return 0;
            break;
        case OP_CLOSURE: {
            if (bx >= uint32_t(p->sizep)) return 0;
            int32_t nup = p->p[bx]->nups;
            if (pc + nup >= n) return 0;
            for (int32_t j = 1; j <= nup; ++j) {
                uint32_t pop = GetOpcode(CodeAt(p, pc + j));
                if (pop != OP_MOVE && pop != OP_GETUPVAL) return 0;
            }
            break;
        }
        case OP_SELF:
            if (a + 1 >= maxStack) return 0;
            if (reg == a + 1) last = pc;
            break;
        default:
            break;
        }
    }
    return CodeAt(p, last);
}

namespace {

// CheckCode for code as loaded (kSpecialised false) or already specialised,
// which reads as it was loaded or built; decided once, not per instruction.
// With kRewrite (code as loaded only), the instructions SpecialiseCode
// rewrites (the arithmetic and comparison families, RETURN and CALL; every
// other opcode it changes is refused here) get their specialised form
// (opcode_forms.h) in the same pass, once checked: the checks only ever look
// at the instruction itself and those after it, which are still as loaded.
// A refused prototype is left partly rewritten.
template <bool kSpecialised, bool kRewrite>
int CheckCodeOf(const FunctionProto* p, Instruction* rewrite) {
    static_assert(!(kSpecialised && kRewrite));
    // The rules of VerifyBytecode(p, sizecode, kNoRegister) without the
    // register search, one case per group of opcodes that share their
    // checks (the groups follow kOpModes), each a single test where it can.
    const int32_t n = p->sizecode;
    const uint32_t maxStack = p->maxStack;
    if (maxStack > uint32_t(kMaxRegisters)) return 0;
    if (p->sizelineinfo != 0 && p->sizelineinfo != n) return 0;
    if (n <= 0 || GetOpcode(CodeAt(p, n - 1)) != OP_RETURN) return 0;
    if (uint32_t(p->numparams) + (p->isVararg ? 1u : 0u) > maxStack) return 0;
    const Instruction* const raw = p->code;
    auto code = [raw](int64_t pc) { return kSpecialised ? OriginalInstruction(raw[pc]) : raw[pc]; };
    const uint32_t sizek = uint32_t(p->sizek);
    const uint64_t last = uint64_t(n) - 1;
    // RK: a register below maxStack or a constant below sizek (compared
    // unsigned, so a register operand never passes as a constant).
    auto rkBad = [&](uint32_t x) { return x >= maxStack && x - kRKConstant >= sizek; };
    // pc + 1 + offset outside the code.
    auto targetBad = [&](int32_t pc, int32_t offset) { return uint64_t(int64_t(pc) + 1 + offset) > last; };
    // A test is followed by a JMP that is not the last instruction.
    auto testBad = [&](int32_t pc) { return uint64_t(pc) + 2 > last || GetOpcode(code(pc + 1)) != OP_JMP; };
    for (int32_t pc = 0; pc < n; ++pc) {
        const Instruction i = code(pc);
        const uint32_t a = GetA(i), b = GetB(i), c = GetC(i);
        const bool aBad = a >= maxStack;
        switch (GetOpcode(i)) {
        case OP_MOVE:
        case OP_LOADNIL:
        case OP_UNM:
        case OP_NOT:
        case OP_BNOT:
            if (aBad | (b >= maxStack)) return 0;
            break;
        case OP_LOADK:
            if (aBad | (GetBx(i) >= sizek)) return 0;
            break;
        case OP_LOADBOOL:
            if (aBad | (c != 0 && uint64_t(pc) + 2 > last)) return 0;
            break;
        case OP_GETUPVAL:
        case OP_SETUPVAL:
            if (aBad | (b >= p->nups)) return 0;
            break;
        case OP_GETGLOBAL:
        case OP_SETGLOBAL: {
            const uint32_t bx = GetBx(i);
            if (aBad | (bx >= sizek) || p->k[bx].tt != TYPE_STRING) return 0;
            break;
        }
        case OP_GETTABLE:
            if (aBad | (b >= maxStack) | rkBad(c)) return 0;
            break;
        case OP_ADD:
        case OP_SUB:
        case OP_MUL:
            if (aBad | rkBad(b) | rkBad(c)) return 0;
            break;
        case OP_SETTABLE:
        case OP_DIV:
        case OP_DIVINT:
        case OP_MOD:
        case OP_LSH:
        case OP_RSH:
        case OP_OR:
        case OP_AND:
        case OP_XOR:
        case OP_POW:
            if (aBad | rkBad(b) | rkBad(c)) return 0;
            break;
        case OP_NEWTABLE:
            if (aBad || !NewTableSizesFit(b, c)) return 0;
            break;
        case OP_CONCAT:
            if (aBad | (b >= maxStack) | rkBad(c) | (b >= c) | (c >= kRKConstant)) return 0;
            break;
        case OP_JMP:
            if (targetBad(pc, GetJump(i))) return 0;
            break;
        case OP_EQ:
        case OP_LT:
        case OP_LE:
            if (aBad | rkBad(b) | rkBad(c) || testBad(pc)) return 0;
            break;
        case OP_TEST:
            if (aBad | (b >= maxStack) || testBad(pc)) return 0;
            break;
        case OP_CALL:
        case OP_TAILCALL: {
            if (aBad | (b != 0 && a + b - 1 >= maxStack) | (c >= 2 && a + c - 2 >= maxStack)) return 0;
            if (c != 0) break;
            if (uint64_t(pc) + 1 > last) return 0;
            const Instruction next = code(pc + 1);
            const uint32_t nop = GetOpcode(next);
            if (!(((nop == OP_CALL || nop == OP_TAILCALL || nop == OP_RETURN) && GetB(next) == 0) ||
                  nop == OP_SETLISTO))
                return 0;
            break;
        }
        case OP_RETURN:
            if (aBad | (c != 1 && b >= 2 && a + b - 2 >= maxStack)) return 0;
            break;
        case OP_FORLOOP:
            if ((a + 2 >= maxStack) | targetBad(pc, GetSBx(i))) return 0;
            break;
        case OP_TFORLOOP:
            if ((a + c + 5 >= maxStack) || testBad(pc)) return 0;
            break;
        case OP_TFORPREP:
            if ((a + 1 >= maxStack) | targetBad(pc, GetSBx(i))) return 0;
            break;
        case OP_SETLIST:
            if (a + (GetBx(i) & 31) + 1 >= maxStack) return 0;
            break;
        case OP_SETLISTO:
        case OP_CLOSE:
            if (aBad) return 0;
            break;
        case OP_CLOSURE: {
            const uint32_t bx = GetBx(i);
            if (aBad | (bx >= uint32_t(p->sizep))) return 0;
            const int32_t nup = p->p[bx]->nups;
            if (int64_t(pc) + nup > int64_t(last)) return 0;
            for (int32_t j = 1; j <= nup; ++j) {
                const uint32_t op = GetOpcode(code(pc + j));
                if (op != OP_MOVE && op != OP_GETUPVAL) return 0;
            }
            break;
        }
        case OP_SELF:
            if ((a + 1 >= maxStack) | (b >= maxStack) | rkBad(c)) return 0;
            break;
        default:
            return 0;  // not an opcode
        }
        // Checked: its specialised form (only code after it is read ahead).
        if constexpr (kRewrite) rewrite[pc] = SpecialisedInstruction(p, i);
    }
    return 1;
}

}  // namespace

int CheckCode(const FunctionProto* p) {
    return p->specialised ? CheckCodeOf<true, false>(p, nullptr) : CheckCodeOf<false, false>(p, nullptr);
}

int CheckAndSpecialiseCode(FunctionProto* p) {
    if (p->specialised) return CheckCodeOf<true, false>(p, nullptr);
    if (!CheckCodeOf<false, true>(p, p->code)) return 0;
    p->specialised = 1;
    return 1;
}

}  // namespace tb::vm
