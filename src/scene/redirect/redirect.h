// Output redirection: drawing of the current display goes to the display
// itself, to the colour pixels, mask or alpha channel of a selected brush,
// background picture, anim frame or layer, or (layers mode) into a picture
// that is not shown so that new drawings become its layers. A new selection
// ends the previous one; while double-buffered the double-buffer state is
// parked and comes back when the selection ends. The selection mode, the
// combination value and the services of other subsystems' targets are kept
// in display/output_state.h, where the blit reads them.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "scene/records/output_state.h"
#include "gfx/bitmap.h"
#include "kernel/object_registry.h"

namespace tb::display {
struct DisplayRecord;
}

namespace tb::output {

ErrorCode SelectOutput(uint32_t targetType, const kernel::ObjectID* id, uint32_t outputType, int32_t frame,
                       int32_t mode, int32_t combination);
ErrorCode EndSelectOutput(display::DisplayRecord* display, int32_t noFlush);
// The layers mode of SelectBGPic; id nullptr means the picture shown.
ErrorCode SelectBGPicLayers(const kernel::ObjectID* id);

// Ends the selection of the current display (EndSelect): ERR_WRONGUSAGE
// without one, while double-buffered or when the output is the display.
ErrorCode EndCurrentSelection();

}  // namespace tb::output
