// BeginDoubleBuffer, Flip and EndDoubleBuffer on the current display.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"

namespace tb::output {

// ERR_WRONGUSAGE without a display, else the start's errors.
[[nodiscard]] ErrorCode BeginCurrentDoubleBuffer(int32_t hardware);
// ERR_NODOUBLEBUFFER without a double-buffered display; the back buffer
// becomes the front one, after the next frame when sync is set.
[[nodiscard]] ErrorCode FlipCurrentDoubleBuffer(bool sync);
// ERR_NODOUBLEBUFFER without a display, else the stop's errors.
[[nodiscard]] ErrorCode EndCurrentDoubleBuffer();

}  // namespace tb::output
