// Changing the frame an anim layer shows (anim playback with layers on).
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"

namespace tb::gfx {
struct BitmapHandle;
}

namespace tb::layers {

struct tbLayer;

// Shows the 0-based frame `frame` of the anim in an anim layer: the frame
// record is updated, the caches of the old picture dropped, a transformed
// layer rendered again, and the layer's area refreshed. ERR_NOANMLAYER for
// a layer of another type, ERR_ANIMFRAME outside the anim. A layer of an
// anim decoded from disk keeps the frame's planes itself: bitmap (with mask
// and alpha, may be null) then replaces them and passes to the layer on
// every path.
ErrorCode SetAnimLayerFrame(tbLayer* layer, int32_t frame, gfx::BitmapHandle* bitmap = nullptr,
                            gfx::BitmapHandle* mask = nullptr, gfx::BitmapHandle* alpha = nullptr);

}  // namespace tb::layers
