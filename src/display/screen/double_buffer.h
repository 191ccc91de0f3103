// Double buffering of a display: drawing goes to an off-screen back buffer
// (output type 3 through the display's double-buffer node) and Flip copies
// what changed into the front buffer and presents it.
//
// Main thread only.
#pragma once

#include <cstdint>

namespace tb::vm {
struct ScriptState;
}

namespace tb::display {

struct DisplayRecord;

// Ends double buffering (EndDoubleBuffer): the back buffer goes into the
// screen bitmap, nothing is presented. ERR_NODOUBLEBUFFER when it is off.
uint32_t StopDoubleBuffer(vm::ScriptState* L, DisplayRecord* d);
// Presents the front buffer: the rectangles of the refresh list (x, y,
// width, height after Flip), or the whole when the list is all dirty, the
// display is scaled or has flag 0x400000.
void CopyBackBuffer(DisplayRecord* d, uint32_t flags);
// Re-allocates the front buffer at w x h filled with colour 0 and, unless
// noPresent, presents it whole. ERR_MEM.
uint32_t ResizeFrontBuffer(DisplayRecord* d, int32_t w, int32_t h, int32_t noPresent);

uint32_t CmdBeginDoubleBuffer(vm::ScriptState* L);
uint32_t CmdEndDoubleBuffer(vm::ScriptState* L);
uint32_t CmdFlip(vm::ScriptState* L);

}  // namespace tb::display
