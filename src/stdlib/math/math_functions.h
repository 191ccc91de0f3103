// The math library's computations as plain functions: the ones that are
// more than one call of the C library. Integer commands work on 32-bit
// values (see int_conversions.h) and give their results as doubles.
#pragma once

#include <cstdint>

#include "stdlib/math/int_conversions.h"

namespace tb::stdlib {

// The type numbers of the integer commands (registered by the system
// library as INTEGER/LONG, SHORT/WORD and BYTE).
enum IntegerWidthType : int32_t { kTypeInteger = 1, kTypeShort = 6, kTypeByte = 7 };

// Nearest integer, halves to the even neighbour, as a signed 32-bit value.
int32_t RoundHalfEven(double x);
// The fractional part with the sign of x (0 for infinities).
double FractionalPart(double x);
// -1, 0 or 1; 0 also for NaN.
double Sign(double x);
// One step of wrapping into [low, high): x - low + high below low,
// x - high + low at or above high.
double WrapOnce(double x, double low, double high);
// low when x < low, else high when x > high, else x.
double LimitTo(double x, double low, double high);

// Shifts: only the low 8 bits of count are used; 32 to 255 give 0 (Sar:
// the sign fill).
uint32_t ShiftLeft(uint32_t v, int32_t count);
uint32_t ShiftRight(uint32_t v, int32_t count);
int32_t ShiftRightArithmetic(uint32_t v, int32_t count);

// Rotation within the width of the type: INTEGER rotates by count modulo 32
// (negative counts the other way); SHORT and BYTE cut v to 16 or 8 bits and
// rotate by 0 to the width, any other count giving 0. false for another
// type.
bool RotateLeft(uint32_t v, int32_t count, int32_t type, uint32_t* out);
bool RotateRight(uint32_t v, int32_t count, int32_t type, uint32_t* out);

// The low 32, 16 or 8 bits of v, as signed or unsigned. false for another
// type.
bool CastBits(uint32_t v, bool isSigned, int32_t type, double* out);

// Width 16: the two low bytes exchanged; width 32: the four bytes
// reversed. false for another width.
bool SwapBytes(uint32_t v, int32_t width, uint32_t* out);

}  // namespace tb::stdlib
