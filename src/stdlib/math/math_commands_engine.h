// The results of the math commands that are more than one library call:
// the operations with their argument checks, the extremes of a list and
// the bit operations on a bit number.
#pragma once

#include <cstdint>
#include <vector>

#include "common/error_codes.h"

namespace tb::stdlib {

// One-argument functions of the math library.
enum class MathUnary { kAbs, kSin, kCos, kTan, kASin, kACos, kATan, kCeil, kFloor, kSqrt, kExp, kLn, kLd, kDeg, kRad };
double ApplyUnary(MathUnary op, double x);

// Two-argument operations: Div, Mod and Rt refuse a zero divisor
// (ERR_ZERODIVISION), Rt a negative root (ERR_WRONGUSAGE).
enum class MathBinary { kATan2, kLog, kPow, kHypot, kAdd, kSub, kMul, kDiv, kMod, kRt };
[[nodiscard]] ErrorCode ApplyBinary(MathBinary op, double a, double b, double* out);

// Min and Max: the earliest candidate stays unless a later one is strictly
// smaller (larger), so a NaN never replaces it. values is not empty.
double Extreme(const std::vector<double>& values, bool largest);

// Mantissa and exponent (0 for infinities and NaN) of FrExp.
void SplitExponent(double x, double* mantissa, int32_t* exponent);

// Seeds the random numbers of Rnd and RndF from the clock (the math
// library's start).
void SeedRandomNumbers();
// RndF: a number in [0, 1).
double RandomFraction();
// Rnd: a whole random number below n; ERR_WRONGUSAGE for a negative n.
[[nodiscard]] ErrorCode RandomBelow(int32_t n, double* out);

// BitSet, BitClear and BitTest on bit 0 .. 31 (others ERR_WRONGUSAGE).
enum class BitOp { kSet, kClear, kTest };
[[nodiscard]] ErrorCode ApplyBitOp(BitOp op, uint32_t value, int32_t bit, uint32_t* out);

}  // namespace tb::stdlib
