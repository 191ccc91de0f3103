// The `math` command library: floating-point functions, 32-bit integer and
// bit operations, random numbers and range functions. The commands check
// their arguments and call the C library or stdlib/math.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "vm/auxlib.h"

namespace tb::libs {

// Every command of the library in its documented order, null-terminated.
extern const vm::CommandEntry kMathCommands[];
// PI.
extern const vm::ConstantEntry kMathConstants[];

// Registers the commands and constants, enters the library as "math" and
// seeds the random generators (rand and drand48) with the time. 0 or ERR_MEM.
[[nodiscard]] ErrorCode OpenMathLibrary(vm::ScriptState* L);

uint32_t CmdAbs(vm::ScriptState* L);
uint32_t CmdSin(vm::ScriptState* L);
uint32_t CmdCos(vm::ScriptState* L);
uint32_t CmdTan(vm::ScriptState* L);
uint32_t CmdASin(vm::ScriptState* L);
uint32_t CmdACos(vm::ScriptState* L);
uint32_t CmdATan(vm::ScriptState* L);
uint32_t CmdATan2(vm::ScriptState* L);
uint32_t CmdCeil(vm::ScriptState* L);
uint32_t CmdFloor(vm::ScriptState* L);
uint32_t CmdSqrt(vm::ScriptState* L);
uint32_t CmdExp(vm::ScriptState* L);
uint32_t CmdLn(vm::ScriptState* L);
uint32_t CmdLog(vm::ScriptState* L);
uint32_t CmdLd(vm::ScriptState* L);
uint32_t CmdPow(vm::ScriptState* L);
uint32_t CmdRt(vm::ScriptState* L);
uint32_t CmdHypot(vm::ScriptState* L);
uint32_t CmdDeg(vm::ScriptState* L);
uint32_t CmdRad(vm::ScriptState* L);
uint32_t CmdAdd(vm::ScriptState* L);
uint32_t CmdSub(vm::ScriptState* L);
uint32_t CmdMul(vm::ScriptState* L);
uint32_t CmdDiv(vm::ScriptState* L);
uint32_t CmdMod(vm::ScriptState* L);
uint32_t CmdFrac(vm::ScriptState* L);
uint32_t CmdInt(vm::ScriptState* L);
uint32_t CmdRound(vm::ScriptState* L);
uint32_t CmdSgn(vm::ScriptState* L);
uint32_t CmdFrExp(vm::ScriptState* L);
uint32_t CmdLdExp(vm::ScriptState* L);
uint32_t CmdMin(vm::ScriptState* L);
uint32_t CmdMax(vm::ScriptState* L);
uint32_t CmdLimit(vm::ScriptState* L);
uint32_t CmdWrap(vm::ScriptState* L);
uint32_t CmdRnd(vm::ScriptState* L);
uint32_t CmdRndF(vm::ScriptState* L);
uint32_t CmdBitComplement(vm::ScriptState* L);
uint32_t CmdBitXor(vm::ScriptState* L);
uint32_t CmdBitSet(vm::ScriptState* L);
uint32_t CmdBitClear(vm::ScriptState* L);
uint32_t CmdBitTest(vm::ScriptState* L);
uint32_t CmdShl(vm::ScriptState* L);
uint32_t CmdShr(vm::ScriptState* L);
uint32_t CmdSar(vm::ScriptState* L);
uint32_t CmdRol(vm::ScriptState* L);
uint32_t CmdRor(vm::ScriptState* L);
uint32_t CmdCast(vm::ScriptState* L);
uint32_t CmdEndianSwap(vm::ScriptState* L);

}  // namespace tb::libs
