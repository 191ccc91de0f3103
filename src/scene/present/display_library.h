// Opening and closing the records of the `display` library, and freeing a
// display with everything it holds (windows, pictures, buffers, script
// data). The records and the list themselves are display/display.h.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "scene/records/display.h"
#include "scene/target/output_target.h"

namespace tb::display {

// The first half of opening the `display` library: creates the list mutex
// (ERR_SEMAPHORE).
ErrorCode OpenDisplayState();
void CloseDisplayLibrary();

// Frees what a display record holds (the record itself stays), its
// background picture too unless keepBGPic or it is not the display's own.
void FreeDisplayResources(DisplayRecord* display, int32_t keepBGPic);
// The core of FreeDisplay and of re-creation. Refuses, in this order: the
// current display, an asynchronous drawing bound to it, attached hooks, an
// attached video. Not found: the error when strict, else 0.
ErrorCode RemoveDisplay(const ObjectID* id, int32_t strict);

}  // namespace tb::display
