// Showing sprites on the current display, as sprites are displayed and
// moved: the checks of the output and the redraw of a picture's
// rectangle on every display that shows it.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "scene/pictures/bgpic.h"
#include "scene/sprites/sprite.h"

namespace tb::layers {

// The output must be the current display: ERR_SELECTBG, ERR_SELECTBRUSH,
// ERR_SELECTANIM, ERR_ENDDOUBLEBUFFER, ERR_SELECTMASK,
// ERR_SELECTALPHACHANNEL; with refreshMode also ERR_BEGINREFRESH.
[[nodiscard]] ErrorCode CheckDisplayOutput(bool refreshMode);
// Sprites need layers off on the current display and picture.
[[nodiscard]] ErrorCode CheckSpriteLayersOff();
// Redraws a picture's rectangle on every display that shows it.
SpriteRedraw SpriteRedrawer();
// Shows a sprite on the current display's picture (x and y take the
// special positions when resolve is set). The core of DisplaySprite, used
// by moves.
[[nodiscard]] ErrorCode ShowSpriteOnDisplay(SpriteNode* node, int32_t x, int32_t y,
                                            int32_t frame, bool resolve);

}  // namespace tb::layers
