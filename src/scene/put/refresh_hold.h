// BeginRefresh and EndRefresh: holding back the scaled presentation of the
// current display while a script draws a frame, and the pen colours of the
// current output picture.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"

namespace tb::output {

// Starts a hold on the current display when it is scaled (or `force`, or
// its adapter draws the whole window). Nothing happens without a display or
// when none of those holds. Refused while a picture, brush, anim, mask or
// alpha channel is the output (their ERR_SELECT*/ERR_ENDDOUBLEBUFFER codes),
// ERR_WRONGUSAGE while a hold is on already.
[[nodiscard]] ErrorCode BeginRefreshHold(bool force);
// Ends the hold and presents the display; nothing without a hold.
[[nodiscard]] ErrorCode EndRefreshHold();

// The palette entry `pen` (clamped to 0..255) of the current output
// picture; -1 when it has no palette.
double OutputPenColour(int32_t pen);

}  // namespace tb::output
