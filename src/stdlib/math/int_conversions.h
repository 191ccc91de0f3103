// The integer conversions of numbers that the string and math libraries
// share, written out so that no value is undefined behaviour: truncation
// toward zero, saturation at the limits, NaN giving 0.
#pragma once

#include <cmath>
#include <cstdint>

namespace tb::stdlib {

// int(x): truncated to a signed 32-bit integer.
inline int32_t Int32Of(double x) {
    if (std::isnan(x)) return 0;
    if (x <= -2147483648.0) return INT32_MIN;
    if (x >= 2147483647.0) return INT32_MAX;
    return int32_t(x);
}

// Truncated to an unsigned 32-bit integer; negative values give 0.
inline uint32_t UInt32Of(double x) {
    if (std::isnan(x) || x <= 0) return 0;
    if (x >= 4294967295.0) return UINT32_MAX;
    return uint32_t(x);
}

// bits(x): negative values as their signed 32-bit pattern, others as
// unsigned, so -1 and 4294967295 give the same bits.
inline uint32_t BitsOf(double x) { return x < 0 ? uint32_t(Int32Of(x)) : UInt32Of(x); }

}  // namespace tb::stdlib
