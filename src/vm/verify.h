// The bytecode verifier: a symbolic pass over a prototype's code that checks
// every operand against the frame size, the constants, the upvalues and the
// nested prototypes, so that the interpreter can trust loaded code. The same
// pass, asked for a register, finds the last instruction before a pc that set
// it (used to name variables in error texts).
#pragma once

#include <cstdint>

#include "vm/object.h"

namespace tb::vm {

// Operand modes of the opcodes 0..42 (one byte each).
enum : uint8_t {
    MODE_FORMAT_MASK = 3,   // 0 A B C, 1 A Bx, 2 A sBx, 3 24-bit jump
    MODE_B_REGISTER = 4,
    MODE_B_RK = 8,
    MODE_C_RK = 16,
    MODE_SETS_A = 32,
    MODE_BX_CONSTANT = 64,
    MODE_TEST = 128,
};
enum : uint8_t { FORMAT_ABC = 0, FORMAT_ABX = 1, FORMAT_ASBX = 2, FORMAT_JUMP = 3 };
extern const uint8_t kOpModes[43];

constexpr int kMaxRegisters = 250;  // largest maxStack a prototype may declare
constexpr uint32_t kNoRegister = 255;

// The instruction at the last pc below `lastPc` that set `reg` (the final
// RETURN when none did, or when reg is kNoRegister), or 0 when the prototype
// is refused.
Instruction VerifyBytecode(const FunctionProto* p, int32_t lastPc, uint32_t reg);
// Non-zero when the whole prototype is acceptable: the same rules as
// VerifyBytecode(p, sizecode, kNoRegister), checked in one pass without the
// register search (the loader runs it on every record it reads).
int CheckCode(const FunctionProto* p);
// CheckCode, and on success SpecialiseCode(p) (opcode_forms.h) done in the
// same pass over the code. On failure the code may be partly rewritten (the
// loader then drops the prototype).
int CheckAndSpecialiseCode(FunctionProto* p);

}  // namespace tb::vm
