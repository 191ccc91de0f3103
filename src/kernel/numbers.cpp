/*
 * Guards two conversions against inputs whose result would be undefined: a double outside 32 bits
 * and a zero mask.
 */
#include "kernel/numbers.h"

#include <cmath>

namespace tb::kernel {

int32_t TruncateToInt32(double value) {
    if (std::isnan(value)) return 0;
    if (value <= -2147483648.0) return INT32_MIN;
    if (value >= 2147483647.0) return INT32_MAX;
    return int32_t(value);
}

int32_t LowestSetBit(uint32_t mask) {
    if (mask == 0) return -1;
    return __builtin_ctz(mask);
}

}  // namespace tb::kernel
