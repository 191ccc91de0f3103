// Number conversions with this system's defined results: saturating
// double-to-integer casts and the text-to-number rule of scripts.
#pragma once

#include <cstdint>

namespace tb {

// Conversions with the machine's defined results (no undefined behaviour):
// saturating at the limits, NaN giving 0.
int32_t ToInt32Saturating(double d);
uint32_t ToUInt32Saturating(double d);
// Bitwise operand: negative numbers as their signed 32-bit pattern, others
// as unsigned 32-bit, both saturating.
uint32_t ToBitPattern(double d);

// Text to number with this system's "0x" and "$" hexadecimal forms (32-bit,
// saturating); decimal text must be plain decimal (no "inf", "nan", hex
// floats or "0X"). Trailing white space is allowed. 1 and *out, or 0.
int StringToNumber(const char* text, double* out);

}  // namespace tb
