// Number and value conversions of the string library as plain functions:
// the text forms the conversion commands produce, without the machine stack.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error_codes.h"

namespace tb::stdlib {

// Reads a number in the runtime's notations at the start of text: an
// optional "-", then "$" or "0x"/"0X" and hexadecimal digits, "%" and binary
// digits, or a decimal number with fraction and exponent. Hexadecimal and
// binary values saturate at 4294967295. Returns false when the text holds no
// number there (also when a prefix has no digit); *consumed counts the
// characters used.
bool ReadNumberText(const char* text, double* value, uint32_t* consumed);

// The text-to-unsigned conversion of ToNumber for bases 2 to 36: leading
// blanks, an optional sign, for base 16 an optional "0x"; values beyond 32
// bits saturate, a minus sign negates in 32-bit two's complement. Returns
// false unless at least one digit was read and only blanks follow.
bool ReadUnsignedInBase(const char* text, size_t length, int base, uint32_t* value);
// ToNumber with a base other than 10: the value as ReadUnsignedInBase reads
// it, 0 when it reads none. ERR_WRONGUSAGE for a base outside 2..36.
[[nodiscard]] ErrorCode NumberInBase(std::string_view text, int32_t base, double* value);

// "%.14g" of the number, cut after the decimal point: decimals 0 drops the
// point and the fraction, a positive count keeps at most that many fraction
// digits, a negative one keeps the point alone. No rounding; an exponent
// ("e+20") stays behind the cut fraction.
std::string CutDecimals(double number, int32_t decimals);

// "$" and the upper-case hexadecimal digits of the number's 32-bit pattern.
std::string HexText(double number);

// The bits of the number from the highest down, leading zeros included:
// type 1 (INTEGER) 32 bits, 6 (SHORT) 16 bits, 7 (BYTE) 8 bits; any other
// type gives "".
std::string BinaryText(double number, int32_t type);

// The number's address form for light userdata: negative values sign-extend
// (two's complement), others are unsigned; both saturate at the pointer
// width and NaN gives 0.
uintptr_t NumberToAddress(double number);

// PadNum's widest result: wider paddings are refused, so that one script
// number cannot make a string of gigabytes.
inline constexpr int32_t kMaxPadWidth = 1024;
// The decimal digits of number with leading zeros up to width characters.
// ERR_WRONGUSAGE for a negative number or a width outside 1..kMaxPadWidth.
ErrorCode PaddedNumberText(int32_t number, int64_t width, std::string* out);

}  // namespace tb::stdlib
