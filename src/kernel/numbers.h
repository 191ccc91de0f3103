// Number conversions that commands and engines share.
#pragma once

#include <cstdint>

namespace tb::kernel {

// A double truncated toward zero to 32 bits, saturating; NaN gives 0.
int32_t TruncateToInt32(double value);

// Index 0 to 31 of the lowest set bit; -1 for 0.
int32_t LowestSetBit(uint32_t mask);

}  // namespace tb::kernel
