// The output state the drawing code reads and the output commands set: the
// frame-rate limit, the mask mode and alpha intensity, the mode and
// combination value of the current output selection. The output library
// (output/) changes it; the blit, the double buffer and the frame pacing
// read it here.
//
// Main thread only.
#pragma once

namespace tb::gfx {
struct BitmapHandle;
}

#include <cstdint>

#include "common/error_codes.h"
#include "kernel/object_registry.h"

namespace tb::display {
struct DisplayRecord;
}

namespace tb::display {

using gfx::BitmapHandle;


// The alpha intensity that means a plain copy of the alpha channel.
inline constexpr int32_t VANILLACOPY = -1;

struct GraphicsState {
    int32_t fpsLimit = 60;
    int32_t maskMode = 0;          // a MaskMode, MASKVISIBLE at first; runtime attribute 4
    int32_t alphaIntensity = 128;  // runtime attribute 6
};
GraphicsState& Graphics();

// Sleeps so that frames of the display keep to the frame-rate limit: only
// when forced or while the display is open; stamps the display's last frame.
void LimitFrameRate(display::DisplayRecord* display, int32_t force);

enum SelectionMode : int32_t {
    SELMODE_NORMAL = 0,
    SELMODE_COMBO = 1,
    SELMODE_LAYERS = 2,
};

// The selection mode and combination value of the current selection; the
// combination value is set by a combo selection and kept until the next.
struct SelectionState {
    int32_t mode = SELMODE_NORMAL;
    int32_t combination = 0;
};
SelectionState& OutputSelection();
inline int32_t CurrentSelectionMode() { return OutputSelection().mode; }
inline int32_t CurrentCombinationValue() { return OutputSelection().combination; }

}  // namespace tb::display
