// SaveSnapshot's engine step: the window, the display's picture or the
// monitor the display is on, saved as an image file.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"

namespace tb::output {

struct SnapshotRequest {
    const char* file = nullptr;
    int32_t mode = 0;  // SNAPWINDOW, SNAPDISPLAY or SNAPDESKTOP
    uint32_t format = 0;
    int32_t quality = 90, colours = 256, dither = 0;
};

// ERR_WRONGUSAGE for an unknown mode, ERR_CLOSEDDISPLAY without a display
// (or for SNAPWINDOW with a closed one), ERR_WRONGUSAGE for SNAPDISPLAY with a
// hardware double buffer or without a picture, else the grab's or the
// writer's error.
[[nodiscard]] ErrorCode SaveDisplaySnapshot(const SnapshotRequest& request);

}  // namespace tb::output
