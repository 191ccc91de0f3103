// Double buffering of a display: drawing goes to an off-screen back buffer
// (output type 3 through the display's double-buffer node) and Flip copies
// what changed into the front buffer and presents it.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"

namespace tb::display {

struct DisplayRecord;

// Ends double buffering (EndDoubleBuffer): the back buffer goes into the
// screen bitmap, nothing is presented; in hardware the adapter ends it (its
// error returned). An output selection that suspended
// it is ended first (its error returned). ERR_NODOUBLEBUFFER when it is off.
ErrorCode StopDoubleBuffer(DisplayRecord* d);
// Presents the front buffer: the rectangles of the refresh list (x, y,
// width, height after Flip), or the whole when the list is all dirty, the
// display is scaled or has flag 0x400000.
void CopyBackBuffer(DisplayRecord* d, uint32_t flags);
// Re-allocates the front buffer at w x h filled with colour 0 and, unless
// noPresent, presents it whole. ERR_MEM.
ErrorCode ResizeFrontBuffer(DisplayRecord* d, int32_t w, int32_t h, int32_t noPresent);

// Starts double buffering on a display (BeginDoubleBuffer): drawing goes to
// a new black back buffer, the front buffer is what is shown. Refused while
// output is selected elsewhere (ERR_SELECTBG and the like), with layers
// (ERR_LAYERSOFF), inside BeginRefresh, with on-screen sprites, on a
// transparent window (ERR_DBTRANSWIN) or with a video attached. Hardware
// double buffering asked for goes to a display adapter that offers it
// (drawing then goes to the window, the adapter keeps the buffers): refused
// while plug-in hooks watch the display (ERR_SATELLITE) or without a window
// (ERR_CLOSEDDISPLAY), else the adapter's answer; without such an adapter
// it is done in software. ERR_BITMAP, ERR_MEM.
ErrorCode BeginDoubleBuffer(DisplayRecord* d, int32_t hardware);
// The display adapter's BeginDoubleBuffer, EndDoubleBuffer and Flip for the
// display's window: 0 or the adapter's error (0 without an adapter entry or
// a window). Also used when a hardware double-buffered window is reopened.
ErrorCode AdapterBeginDoubleBuffer(DisplayRecord* d);
ErrorCode AdapterEndDoubleBuffer(DisplayRecord* d);
ErrorCode AdapterFlip(DisplayRecord* d, bool sync);
// The first half of Flip: the back buffer into the front buffer (scaled on
// an auto-scaling display, else the changed rectangles).
void UpdateFrontBuffer(DisplayRecord* d);
// The second half: presents the front buffer and empties the refresh list.
void PresentFrontBuffer(DisplayRecord* d);

}  // namespace tb::display
