/*
 * Connects the script names of the math commands to their functions and opens the library. Opening
 * registers the commands, the library name and the constants, in that order, and seeds the random
 * numbers last. If the name cannot be registered, the constants and the seeding are skipped.
 */
#include "libs/math/math_bindings.h"

#include "kernel/object_registry.h"
#include "stdlib/math/math_commands_engine.h"

namespace tb::libs {

// The null row ends the table and must stay last. A new command needs a row here and a declaration
// in the header.
const vm::CommandEntry kMathCommands[] = {
    {"Abs", CmdAbs},
    {"Sin", CmdSin},
    {"Cos", CmdCos},
    {"Tan", CmdTan},
    {"ASin", CmdASin},
    {"ACos", CmdACos},
    {"ATan", CmdATan},
    {"ATan2", CmdATan2},
    {"Ceil", CmdCeil},
    {"Floor", CmdFloor},
    {"Sqrt", CmdSqrt},
    {"Exp", CmdExp},
    {"Ln", CmdLn},
    {"Log", CmdLog},
    {"Ld", CmdLd},
    {"Pow", CmdPow},
    {"Rt", CmdRt},
    {"Hypot", CmdHypot},
    {"Deg", CmdDeg},
    {"Rad", CmdRad},
    {"Add", CmdAdd},
    {"Sub", CmdSub},
    {"Mul", CmdMul},
    {"Div", CmdDiv},
    {"Mod", CmdMod},
    {"Frac", CmdFrac},
    {"Int", CmdInt},
    {"Round", CmdRound},
    {"Sgn", CmdSgn},
    {"FrExp", CmdFrExp},
    {"LdExp", CmdLdExp},
    {"Min", CmdMin},
    {"Max", CmdMax},
    {"Limit", CmdLimit},
    {"Wrap", CmdWrap},
    {"Rnd", CmdRnd},
    {"RndF", CmdRndF},
    {"BitComplement", CmdBitComplement},
    {"BitXor", CmdBitXor},
    {"BitSet", CmdBitSet},
    {"BitClear", CmdBitClear},
    {"BitTest", CmdBitTest},
    {"Shl", CmdShl},
    {"Shr", CmdShr},
    {"Sar", CmdSar},
    {"Rol", CmdRol},
    {"Ror", CmdRor},
    {"Cast", CmdCast},
    {"EndianSwap", CmdEndianSwap},
    {nullptr, nullptr},
};

ErrorCode OpenMathLibrary(vm::ScriptState* L) {
    vm::RegisterCommands(L, nullptr, kMathCommands, 0);
    if (const ErrorCode err = kernel::RegisterLibraryName(kMathCommands, "math")) return err;
    vm::RegisterConstants(L, kMathConstants, 0);
    // Rnd and RndF draw from generators shared by the whole program, so seeding belongs here, once
    // per opening, and not in the commands.
    stdlib::SeedRandomNumbers();
    return ERR_NONE;
}

}  // namespace tb::libs
