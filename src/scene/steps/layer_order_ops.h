// The order and placement commands of layers of the current background
// picture, after the layer output check: to back, to front, swap, a new
// z position, and a move by an offset.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"

namespace tb::layers {

[[nodiscard]] ErrorCode LayerToBack(int32_t position);
[[nodiscard]] ErrorCode LayerToFront(int32_t position);
// ERR_WRONGUSAGE for one layer named twice.
[[nodiscard]] ErrorCode SwapTwoLayers(int32_t a, int32_t b);
// ERR_WRONGUSAGE for the same or a negative target, ERR_LAYERRANGE.
[[nodiscard]] ErrorCode SetLayerZ(int32_t source, int32_t target);
// ERR_LAYERRANGE.
[[nodiscard]] ErrorCode TranslateLayerBy(int32_t position, int32_t dx, int32_t dy);

}  // namespace tb::layers
