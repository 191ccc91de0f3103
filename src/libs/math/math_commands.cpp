// The math library's commands.
#include <cmath>
#include <cstdlib>

#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "libs/math/math_bindings.h"
#include "stdlib/math/math_functions.h"
#include "vm/api.h"

namespace tb::libs {

namespace {

double Num(vm::ScriptState* L, int idx) { return vm::CheckNumber(L, idx); }
int32_t IntArg(vm::ScriptState* L, int idx) { return stdlib::Int32Of(Num(L, idx)); }
uint32_t BitsArg(vm::ScriptState* L, int idx) { return stdlib::BitsOf(Num(L, idx)); }

uint32_t Result(vm::ScriptState* L, double v) {
    vm::PushNumber(L, v);
    return 1;
}

template <double (*F)(double)>
uint32_t Unary(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return Result(L, F(Num(L, 1)));
}

template <double (*F)(double, double)>
uint32_t Binary(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const double a = Num(L, 1), b = Num(L, 2);
    return Result(L, F(a, b));
}

double Abs(double x) { return std::fabs(x); }
double Sin(double x) { return std::sin(x); }
double Cos(double x) { return std::cos(x); }
double Tan(double x) { return std::tan(x); }
double ASin(double x) { return std::asin(x); }
double ACos(double x) { return std::acos(x); }
double ATan(double x) { return std::atan(x); }
double ATan2(double y, double x) { return std::atan2(y, x); }
double Ceil(double x) { return std::ceil(x); }
double Floor(double x) { return std::floor(x); }
double Sqrt(double x) { return std::sqrt(x); }
double Exp(double x) { return std::exp(x); }
double Ln(double x) { return std::log(x); }
double Log(double x, double base) { return std::log10(x) / std::log10(base); }
double Ld(double x) { return std::log10(x) / 0.3010299956639812; }
double Pow(double x, double y) { return std::pow(x, y); }
double Hypot(double x, double y) { return std::hypot(x, y); }
double Deg(double x) { return x / 0.017453292519943295; }
double Rad(double x) { return x * 0.017453292519943295; }
double Add(double a, double b) { return a + b; }
double Sub(double a, double b) { return a - b; }
double Mul(double a, double b) { return a * b; }

// Min and Max: the earliest candidate stays unless a later argument is
// strictly smaller (larger), so a NaN never replaces it.
template <bool kMax>
uint32_t Extreme(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, -1, 0, 0);
    const int n = vm::GetStackTop(L);
    double best = Num(L, 1);
    for (int i = 2; i <= n; ++i) {
        const double v = Num(L, i);
        if (kMax ? v > best : v < best) best = v;
    }
    return Result(L, best);
}

// The bit number of BitSet, BitClear and BitTest.
bool BitNumberArg(vm::ScriptState* L, int idx, uint32_t* bit) {
    *bit = uint32_t(IntArg(L, idx));
    return *bit <= 31;
}

}  // namespace

uint32_t CmdAbs(vm::ScriptState* L) { return Unary<Abs>(L); }
uint32_t CmdSin(vm::ScriptState* L) { return Unary<Sin>(L); }
uint32_t CmdCos(vm::ScriptState* L) { return Unary<Cos>(L); }
uint32_t CmdTan(vm::ScriptState* L) { return Unary<Tan>(L); }
uint32_t CmdASin(vm::ScriptState* L) { return Unary<ASin>(L); }
uint32_t CmdACos(vm::ScriptState* L) { return Unary<ACos>(L); }
uint32_t CmdATan(vm::ScriptState* L) { return Unary<ATan>(L); }
uint32_t CmdATan2(vm::ScriptState* L) { return Binary<ATan2>(L); }
uint32_t CmdCeil(vm::ScriptState* L) { return Unary<Ceil>(L); }
uint32_t CmdFloor(vm::ScriptState* L) { return Unary<Floor>(L); }
uint32_t CmdSqrt(vm::ScriptState* L) { return Unary<Sqrt>(L); }
uint32_t CmdExp(vm::ScriptState* L) { return Unary<Exp>(L); }
uint32_t CmdLn(vm::ScriptState* L) { return Unary<Ln>(L); }
uint32_t CmdLog(vm::ScriptState* L) { return Binary<Log>(L); }
uint32_t CmdLd(vm::ScriptState* L) { return Unary<Ld>(L); }
uint32_t CmdPow(vm::ScriptState* L) { return Binary<Pow>(L); }

uint32_t CmdRt(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const double x = Num(L, 1), n = Num(L, 2);
    if (n == 0) return ERR_ZERODIVISION;
    if (n < 0) return ERR_WRONGUSAGE;
    return Result(L, std::pow(x, 1 / n));
}

uint32_t CmdHypot(vm::ScriptState* L) { return Binary<Hypot>(L); }
uint32_t CmdDeg(vm::ScriptState* L) { return Unary<Deg>(L); }
uint32_t CmdRad(vm::ScriptState* L) { return Unary<Rad>(L); }
uint32_t CmdAdd(vm::ScriptState* L) { return Binary<Add>(L); }
uint32_t CmdSub(vm::ScriptState* L) { return Binary<Sub>(L); }
uint32_t CmdMul(vm::ScriptState* L) { return Binary<Mul>(L); }

uint32_t CmdDiv(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const double a = Num(L, 1), b = Num(L, 2);
    if (b == 0) return ERR_ZERODIVISION;
    return Result(L, a / b);
}

uint32_t CmdMod(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const double a = Num(L, 1), b = Num(L, 2);
    if (b == 0) return ERR_ZERODIVISION;
    return Result(L, std::fmod(a, b));
}

uint32_t CmdFrac(vm::ScriptState* L) { return Unary<stdlib::FractionalPart>(L); }

uint32_t CmdInt(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return Result(L, IntArg(L, 1));
}

uint32_t CmdRound(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return Result(L, stdlib::RoundHalfEven(Num(L, 1)));
}

uint32_t CmdSgn(vm::ScriptState* L) { return Unary<stdlib::Sign>(L); }

uint32_t CmdFrExp(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const double x = Num(L, 1);
    int e = 0;
    const double m = std::frexp(x, &e);
    vm::PushNumber(L, m);
    vm::PushNumber(L, std::isfinite(x) ? e : 0);
    return 2;
}

uint32_t CmdLdExp(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const double x = Num(L, 1);
    return Result(L, std::ldexp(x, IntArg(L, 2)));
}

uint32_t CmdMin(vm::ScriptState* L) { return Extreme<false>(L); }
uint32_t CmdMax(vm::ScriptState* L) { return Extreme<true>(L); }

uint32_t CmdLimit(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 3, 0, 0);
    return Result(L, stdlib::LimitTo(Num(L, 1), Num(L, 2), Num(L, 3)));
}

uint32_t CmdWrap(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 3, 0, 0);
    return Result(L, stdlib::WrapOnce(Num(L, 1), Num(L, 2), Num(L, 3)));
}

uint32_t CmdRnd(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const int32_t n = IntArg(L, 1);
    if (n < 0) return ERR_WRONGUSAGE;
    return Result(L, stdlib::Int32Of(drand48() * n));
}

uint32_t CmdRndF(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    return Result(L, drand48());
}

uint32_t CmdBitComplement(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return Result(L, uint32_t(~BitsArg(L, 1)));
}

uint32_t CmdBitXor(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const uint32_t a = BitsArg(L, 1), b = BitsArg(L, 2);
    return Result(L, a ^ b);
}

uint32_t CmdBitSet(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const uint32_t v = BitsArg(L, 1);
    uint32_t bit;
    if (!BitNumberArg(L, 2, &bit)) return ERR_WRONGUSAGE;
    return Result(L, v | (1u << bit));
}

uint32_t CmdBitClear(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const uint32_t v = BitsArg(L, 1);
    uint32_t bit;
    if (!BitNumberArg(L, 2, &bit)) return ERR_WRONGUSAGE;
    return Result(L, v & ~(1u << bit));
}

uint32_t CmdBitTest(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const uint32_t v = BitsArg(L, 1);
    uint32_t bit;
    if (!BitNumberArg(L, 2, &bit)) return ERR_WRONGUSAGE;
    return Result(L, (v >> bit) & 1);
}

uint32_t CmdShl(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const uint32_t v = BitsArg(L, 1);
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

uint32_t CmdRol(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    const uint32_t v = BitsArg(L, 1);
    const int32_t count = IntArg(L, 2);
    const int32_t type = vm::GetValueType(L, 3) == vm::TYPE_NONE ? stdlib::kTypeInteger : IntArg(L, 3);
    uint32_t out;
    if (!stdlib::RotateLeft(v, count, type, &out)) return ERR_WRONGUSAGE;
    return Result(L, out);
}

uint32_t CmdRor(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    const uint32_t v = BitsArg(L, 1);
    const int32_t count = IntArg(L, 2);
    const int32_t type = vm::GetValueType(L, 3) == vm::TYPE_NONE ? stdlib::kTypeInteger : IntArg(L, 3);
    uint32_t out;
    if (!stdlib::RotateRight(v, count, type, &out)) return ERR_WRONGUSAGE;
    return Result(L, out);
}

uint32_t CmdCast(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 3, 0, 0);
    const uint32_t v = BitsArg(L, 1);
    // The flag may be a boolean (True/False) or a number.
    const bool isSigned = vm::GetValueType(L, 2) == vm::TYPE_BOOLEAN ? vm::GetBooleanAt(L, 2) != 0 : IntArg(L, 2) != 0;
    double out;
    if (!stdlib::CastBits(v, isSigned, IntArg(L, 3), &out)) return ERR_WRONGUSAGE;
    return Result(L, out);
}

uint32_t CmdEndianSwap(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const uint32_t v = BitsArg(L, 1);
    uint32_t out;
    if (!stdlib::SwapBytes(v, IntArg(L, 2), &out)) return ERR_WRONGUSAGE;
    return Result(L, out);
}

}  // namespace tb::libs
