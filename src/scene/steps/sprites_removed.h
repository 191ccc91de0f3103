// Every sprite taken off a display's picture at once, their images either
// removed or kept as part of what the display shows.
//
// Main thread only.
#pragma once

#include "common/error_codes.h"
#include "scene/records/display.h"

namespace tb::layers {

// Takes every sprite off the display's picture (nothing without one).
// keepImages: the sprites' images stay on the display, composed into it.
// ERR_LOCKEDOBJ while a move holds one of them (none goes then).
[[nodiscard]] ErrorCode RemoveAllSprites(display::DisplayRecord* display, bool keepImages);

}  // namespace tb::layers
