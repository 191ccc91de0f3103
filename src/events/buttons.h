// The event side of buttons: the hit test and whether a button takes events.
// The button records are the pictures' (scene/pictures/buttons.h); the
// dispatcher's click and hover sources are declared in events.h.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "scene/pictures/buttons.h"

namespace tb::display {

// x and y are window pixels of display d (the display whose picture holds
// the button). 1 on a hit.
int32_t ButtonHitTest(const DisplayRecord* d, tbBGPicButton* button, int32_t x, int32_t y);
int32_t IsButtonActive(const tbBGPicButton* button);

}  // namespace tb::display
