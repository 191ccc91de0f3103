// The image filters a layer (or an image drawn with the display tags) can
// carry: one slot per filter kind, indexed by the filter number.
#pragma once

#include <cstdint>

namespace tb::layers {

inline constexpr int kFilterCount = 21;

struct FilterSlot {
    uint8_t active = 0;
    uint8_t priority = 0;  // higher runs earlier
    int32_t intArgs[4] = {};
    float floatArgs[4] = {};
};

using FilterSlots = FilterSlot[kFilterCount];

}  // namespace tb::layers
