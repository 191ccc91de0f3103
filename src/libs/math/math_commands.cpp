// The math library's commands.
#include <cmath>
#include <cstdint>
#include <vector>

#include "kernel/args.h"
#include "common/error_codes.h"
#include "libs/math/math_bindings.h"
#include "stdlib/math/math_commands_engine.h"
#include "stdlib/math/int_conversions.h"
#include "stdlib/math/math_functions.h"
#include "vm/api.h"

namespace tb::libs {

namespace {

double Num(vm::ScriptState* L, int idx) { return vm::CheckNumber(L, idx); }
// Integers arrive as doubles, which hold every 32-bit value exactly. Int32Of turns them into
// signed numbers for counts and types, BitsOf into unsigned patterns for bit work.
int32_t IntArg(vm::ScriptState* L, int idx) { return stdlib::Int32Of(Num(L, idx)); }
uint32_t BitsArg(vm::ScriptState* L, int idx) { return stdlib::BitsOf(Num(L, idx)); }

// Pushes the single result and returns 1, the number of results. An unsigned value passed in stays
// positive: 0xFFFFFFFF reaches the script as 4294967295, not as -1.
uint32_t Result(vm::ScriptState* L, double v) {
    vm::PushNumber(L, v);
    return 1;
}

// The operation is a template argument, so each command below is its own instance with the same
// argument check. Unary operations report no error, unlike those in Binary.
template <stdlib::MathUnary Op>
uint32_t Unary(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return Result(L, stdlib::ApplyUnary(Op, Num(L, 1)));
}

template <stdlib::MathBinary Op>
uint32_t Binary(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    // a is read before b, so when both are wrong the first argument is the one complained about.
    const double a = Num(L, 1), b = Num(L, 2);
    double out = 0;
    // An error code is returned in place of the result count, and nothing has been pushed at that
    // point.
    if (ErrorCode err = stdlib::ApplyBinary(Op, a, b, &out)) return err;
    return Result(L, out);
}

// Serves functions that are no MathUnary operation, such as FractionalPart and Sign, by taking the
// function itself as the template argument.
template <double (*F)(double)>
uint32_t UnaryOf(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return Result(L, F(Num(L, 1)));
}

// Shared by Min and Max. At least two arguments are needed, and -1 sets no upper limit.
template <bool kMax>
uint32_t Extreme(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, -1, 0, 0);
    const int n = vm::GetStackTop(L);
    std::vector<double> values;
    // All arguments are checked as numbers before any are compared, so a wrong last argument fails
    // the whole call.
    for (int i = 1; i <= n; ++i) values.push_back(Num(L, i));
    return Result(L, stdlib::Extreme(values, kMax));
}

template <stdlib::BitOp Op>
uint32_t Bit(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    // Read into a variable first, because C++ does not fix the order in which the arguments of one
    // call are evaluated.
    const uint32_t v = BitsArg(L, 1);
    uint32_t out = 0;
    if (ErrorCode err = stdlib::ApplyBitOp(Op, v, IntArg(L, 2), &out)) return err;
    return Result(L, out);
}

// Rol, Ror: (value, count, [type]).
template <bool (*F)(uint32_t, int32_t, int32_t, uint32_t*)>
uint32_t Rotate(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    const uint32_t v = BitsArg(L, 1);
    const int32_t count = IntArg(L, 2);
    // The default applies only when the argument is left out. An explicit nil is not TYPE_NONE and
    // goes through the number check.
    const int32_t type = vm::GetValueType(L, 3) == vm::TYPE_NONE ? stdlib::kTypeInteger : IntArg(L, 3);
    uint32_t out;
    // out has no start value and may be read only after F has returned true.
    if (!F(v, count, type, &out)) return ERR_WRONGUSAGE;
    return Result(L, out);
}

}  // namespace

using stdlib::MathBinary;
using stdlib::MathUnary;

uint32_t CmdAbs(vm::ScriptState* L) { return Unary<MathUnary::kAbs>(L); }
uint32_t CmdSin(vm::ScriptState* L) { return Unary<MathUnary::kSin>(L); }
uint32_t CmdCos(vm::ScriptState* L) { return Unary<MathUnary::kCos>(L); }
uint32_t CmdTan(vm::ScriptState* L) { return Unary<MathUnary::kTan>(L); }
uint32_t CmdASin(vm::ScriptState* L) { return Unary<MathUnary::kASin>(L); }
uint32_t CmdACos(vm::ScriptState* L) { return Unary<MathUnary::kACos>(L); }
uint32_t CmdATan(vm::ScriptState* L) { return Unary<MathUnary::kATan>(L); }
uint32_t CmdATan2(vm::ScriptState* L) { return Binary<MathBinary::kATan2>(L); }
uint32_t CmdCeil(vm::ScriptState* L) { return Unary<MathUnary::kCeil>(L); }
uint32_t CmdFloor(vm::ScriptState* L) { return Unary<MathUnary::kFloor>(L); }
uint32_t CmdSqrt(vm::ScriptState* L) { return Unary<MathUnary::kSqrt>(L); }
uint32_t CmdExp(vm::ScriptState* L) { return Unary<MathUnary::kExp>(L); }
uint32_t CmdLn(vm::ScriptState* L) { return Unary<MathUnary::kLn>(L); }
// Log takes two arguments and so goes through Binary, which can return an error; Ln and Ld take
// one.
uint32_t CmdLog(vm::ScriptState* L) { return Binary<MathBinary::kLog>(L); }
uint32_t CmdLd(vm::ScriptState* L) { return Unary<MathUnary::kLd>(L); }
uint32_t CmdPow(vm::ScriptState* L) { return Binary<MathBinary::kPow>(L); }
uint32_t CmdRt(vm::ScriptState* L) { return Binary<MathBinary::kRt>(L); }
uint32_t CmdHypot(vm::ScriptState* L) { return Binary<MathBinary::kHypot>(L); }
uint32_t CmdDeg(vm::ScriptState* L) { return Unary<MathUnary::kDeg>(L); }
uint32_t CmdRad(vm::ScriptState* L) { return Unary<MathUnary::kRad>(L); }
uint32_t CmdAdd(vm::ScriptState* L) { return Binary<MathBinary::kAdd>(L); }
uint32_t CmdSub(vm::ScriptState* L) { return Binary<MathBinary::kSub>(L); }
uint32_t CmdMul(vm::ScriptState* L) { return Binary<MathBinary::kMul>(L); }
uint32_t CmdDiv(vm::ScriptState* L) { return Binary<MathBinary::kDiv>(L); }
uint32_t CmdMod(vm::ScriptState* L) { return Binary<MathBinary::kMod>(L); }

uint32_t CmdFrac(vm::ScriptState* L) { return UnaryOf<stdlib::FractionalPart>(L); }

// The trip through int32_t is the whole operation, so the result is always a whole number in the
// signed 32-bit range. Floor, which stays in double, has no such limit.
uint32_t CmdInt(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return Result(L, IntArg(L, 1));
}

uint32_t CmdRound(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return Result(L, stdlib::RoundHalfEven(Num(L, 1)));
}

uint32_t CmdSgn(vm::ScriptState* L) { return UnaryOf<stdlib::Sign>(L); }

uint32_t CmdFrExp(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    double mantissa = 0;
    int32_t exponent = 0;
    stdlib::SplitExponent(Num(L, 1), &mantissa, &exponent);
    // The push order is the result order: the script receives the mantissa first and the exponent
    // second.
    vm::PushNumber(L, mantissa);
    vm::PushNumber(L, exponent);
    return 2;
}

uint32_t CmdLdExp(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const double x = Num(L, 1);
    // Gives x times two to the power of the second argument: 0.75 and 4 give 12. A result too
    // large for a double becomes infinity under IEEE arithmetic.
    return Result(L, std::ldexp(x, IntArg(L, 2)));
}

uint32_t CmdMin(vm::ScriptState* L) { return Extreme<false>(L); }
uint32_t CmdMax(vm::ScriptState* L) { return Extreme<true>(L); }

uint32_t CmdLimit(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 3, 0, 0);
    // Each Num call reads a fixed stack index, so the values reach the right parameters whatever
    // order they are evaluated in.
    return Result(L, stdlib::LimitTo(Num(L, 1), Num(L, 2), Num(L, 3)));
}

uint32_t CmdWrap(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 3, 0, 0);
    return Result(L, stdlib::WrapOnce(Num(L, 1), Num(L, 2), Num(L, 3)));
}

uint32_t CmdRnd(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    double out = 0;
    // The limit is converted to a 32-bit integer first, so its fraction does not reach
    // RandomBelow. A limit that RandomBelow refuses ends the command with its error code.
    if (ErrorCode err = stdlib::RandomBelow(IntArg(L, 1), &out)) return err;
    return Result(L, out);
}

uint32_t CmdRndF(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    return Result(L, stdlib::RandomFraction());
}

uint32_t CmdBitComplement(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    // The complement is taken on 32 unsigned bits, so 0 gives 4294967295 and not -1.
    return Result(L, uint32_t(~BitsArg(L, 1)));
}

uint32_t CmdBitXor(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const uint32_t a = BitsArg(L, 1), b = BitsArg(L, 2);
    // Both operands are bit patterns and the result is unsigned: 5 and 3 give 6.
    return Result(L, a ^ b);
}

uint32_t CmdBitSet(vm::ScriptState* L) { return Bit<stdlib::BitOp::kSet>(L); }

uint32_t CmdBitClear(vm::ScriptState* L) { return Bit<stdlib::BitOp::kClear>(L); }

uint32_t CmdBitTest(vm::ScriptState* L) { return Bit<stdlib::BitOp::kTest>(L); }

uint32_t CmdShl(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const uint32_t v = BitsArg(L, 1);
    // The count is passed on as a signed number without a range check here, so negative and large
    // counts are up to the stdlib function. Shr and Sar do the same.
    return Result(L, stdlib::ShiftLeft(v, IntArg(L, 2)));
}

uint32_t CmdShr(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const uint32_t v = BitsArg(L, 1);
    return Result(L, stdlib::ShiftRight(v, IntArg(L, 2)));
}

uint32_t CmdSar(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const uint32_t v = BitsArg(L, 1);
    return Result(L, stdlib::ShiftRightArithmetic(v, IntArg(L, 2)));
}

uint32_t CmdRol(vm::ScriptState* L) { return Rotate<stdlib::RotateLeft>(L); }
uint32_t CmdRor(vm::ScriptState* L) { return Rotate<stdlib::RotateRight>(L); }

uint32_t CmdCast(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 3, 0, 0);
    const uint32_t v = BitsArg(L, 1);
    // The flag may be a boolean (True/False) or a number.
    const bool isSigned = vm::GetValueType(L, 2) == vm::TYPE_BOOLEAN ? vm::GetBooleanAt(L, 2) != 0 : IntArg(L, 2) != 0;
    // A double can hold both a negative result and an unsigned one above the signed range, such as
    // -1 and 4294967295. It is set only when CastBits succeeds.
    double out;
    if (!stdlib::CastBits(v, isSigned, IntArg(L, 3), &out)) return ERR_WRONGUSAGE;
    return Result(L, out);
}

// The second argument is required here, unlike the type in Rotate, which has a default. A type
// that SwapBytes refuses gives ERR_WRONGUSAGE, and out is then never read.
uint32_t CmdEndianSwap(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const uint32_t v = BitsArg(L, 1);
    uint32_t out;
    if (!stdlib::SwapBytes(v, IntArg(L, 2), &out)) return ERR_WRONGUSAGE;
    return Result(L, out);
}

}  // namespace tb::libs
