// Instruction encoding (u32):
//   bits 0-5   opcode (0..42; larger values are skipped; in memory, code
//              that was loaded uses 43..63 for the specialised forms below)
//   bits 6-14  C      (9 bits)
//   bits 15-23 B      (9 bits)
//   bits 24-31 A      (8 bits)
//   bits 6-23  Bx     (18 bits; sBx = Bx - 131071 for FORLOOP and TFORPREP)
//   bits 6-29  JMP offset (24 bits; signed offset = field - 8388607)
//   bits 30-31 JMP flags (2 = Gosub)
// RK(x): register x when x < 250, else constant x - 250.
#pragma once

#include <cstdint>

#include "vm/object.h"

namespace tb::vm {

enum OpCode : uint32_t {
    OP_MOVE, OP_LOADK, OP_LOADBOOL, OP_LOADNIL, OP_GETUPVAL, OP_GETGLOBAL, OP_GETTABLE,
    OP_SETGLOBAL, OP_SETUPVAL, OP_SETTABLE, OP_NEWTABLE, OP_ADD, OP_SUB, OP_MUL, OP_DIV,
    OP_DIVINT, OP_MOD, OP_LSH, OP_RSH, OP_OR, OP_AND, OP_XOR, OP_POW, OP_UNM, OP_NOT,
    OP_BNOT, OP_CONCAT, OP_JMP, OP_EQ, OP_LT, OP_LE, OP_TEST, OP_CALL, OP_TAILCALL,
    OP_RETURN, OP_FORLOOP, OP_TFORLOOP, OP_TFORPREP, OP_SETLIST, OP_SETLISTO, OP_CLOSE,
    OP_CLOSURE, OP_SELF,
    NUM_OPCODES,

    // Specialised forms, made in memory when a prototype is loaded or built
    // (SpecialiseCode): the same A, B and C fields as the instruction they
    // replace, with the kind of each operand known (see fast_forms.inc
    // for the list and the shapes). They never appear in a chunk (the
    // verifier refuses 43 and above) and every reader of the code that looks
    // at opcodes sees the instruction they stand for (OriginalInstruction).
    OP_BEFORE_SPECIALISED = NUM_OPCODES - 1,
#define TB_SPECIALISED(name, generic, shape) OP_##name,
#include "vm/fast_forms.inc"
#undef TB_SPECIALISED
    OP_END_SPECIALISED,
    // An opcode above 42 found in code that was built without the verifier:
    // it does nothing, as before.
    OP_SKIP = 63
};
static_assert(OP_END_SPECIALISED <= OP_SKIP, "specialised opcodes fit in six bits");

constexpr uint32_t kRKConstant = 250;  // RK operands at or above this are constants
constexpr int32_t kMaxBx = 0x3FFFF;
constexpr int32_t kBiasSBx = 131071;
constexpr int32_t kBiasJump = 8388607;
constexpr uint32_t kJumpGosub = 2;
constexpr int kListBlock = 32;  // SETLIST stores up to 32 values per instruction

inline uint32_t GetOpcode(Instruction i) { return i & 0x3F; }
inline uint32_t GetA(Instruction i) { return i >> 24; }
inline uint32_t GetB(Instruction i) { return (i >> 15) & 0x1FF; }
inline uint32_t GetC(Instruction i) { return (i >> 6) & 0x1FF; }
inline uint32_t GetBx(Instruction i) { return (i >> 6) & 0x3FFFF; }
inline int32_t GetSBx(Instruction i) { return int32_t(GetBx(i)) - kBiasSBx; }
inline int32_t GetJump(Instruction i) { return int32_t((i >> 6) & 0xFFFFFF) - kBiasJump; }
inline uint32_t GetJumpFlags(Instruction i) { return i >> 30; }
inline bool IsConstant(uint32_t x) { return x >= kRKConstant; }

constexpr Instruction CreateABC(uint32_t op, uint32_t a, uint32_t b, uint32_t c) {
    return op | (c & 0x1FF) << 6 | (b & 0x1FF) << 15 | (a & 0xFF) << 24;
}
constexpr Instruction CreateABx(uint32_t op, uint32_t a, uint32_t bx) {
    return op | (bx & 0x3FFFF) << 6 | (a & 0xFF) << 24;
}
constexpr Instruction CreateAsBx(uint32_t op, uint32_t a, int32_t sbx) {
    return CreateABx(op, a, uint32_t(sbx + kBiasSBx));
}
constexpr Instruction CreateJump(int32_t offset, uint32_t flags = 0) {
    return OP_JMP | (uint32_t(offset + kBiasJump) & 0xFFFFFF) << 6 | (flags & 3) << 30;
}
constexpr uint32_t RKConst(uint32_t k) { return kRKConstant + k; }

// The opcode each six-bit value stands for in a reader's eyes: itself for
// 0..42 and for values with no specialised meaning, the generic opcode for
// a specialised one.
struct OriginalOpcodes {
    uint8_t op[64];
};
constexpr OriginalOpcodes MakeOriginalOpcodes() {
    OriginalOpcodes t{};
    for (uint32_t op = 0; op < 64; ++op) t.op[op] = uint8_t(op);
#define TB_SPECIALISED(name, generic, shape) t.op[OP_##name] = uint8_t(OP_##generic);
#include "vm/fast_forms.inc"
#undef TB_SPECIALISED
    return t;
}
inline constexpr OriginalOpcodes kOriginalOpcode = MakeOriginalOpcodes();

// The instruction a specialised one was made from (any other unchanged).
// Only code that went through SpecialiseCode holds specialised opcodes; read
// anything else as it is (see CodeAt in opcode_forms.h).
constexpr Instruction OriginalInstruction(Instruction i) {
    return (i & ~0x3Fu) | kOriginalOpcode.op[i & 0x3F];
}

}  // namespace tb::vm
