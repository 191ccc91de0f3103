// The X11 event pump: reads window-system events and hands them up as window
// events (DeliverWindowEvent), hands input, moves and resizes to the display
// layer's sink, passes selection and drag-and-drop events to the clipboard
// code, moves and resizes undecorated windows by their drag and size
// regions, and carries out the built-in shortcuts.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

#include "common/error_codes.h"
#include "platform/display_link.h"
#include "platform/window_input.h"

namespace tb::platform {

struct X11WindowRecord;

// Event-library key codes for X keysyms; -1 when a keysym has none.
int32_t KeyCodeForKeysym(unsigned long keysym);

// The qualifier word (0..7: left/right control, left/right alt, left/right
// shift, left/right command) a keysym drives, or -1.
int QualifierIndex(unsigned long keysym);

// Bits of the event qualifier mask, in the order of the qualifier words.
extern const uint32_t kQualifierBits[8];

// One round of events into the sink; true when the script must stop (with
// the error in *error when an error stopped it, else the quit flag is set).
bool HandleX11Events(WindowEvents& events, ErrorCode* error);

// Sleeps until the wake pipe or an X connection has something, or the
// deadline (platform/wake_wait.h) passes; the pointer thread's motion
// reaches the sink.
uint32_t WaitX11Events(WindowEvents& events, int64_t deadlineNs = kNoDeadline);
// Reads the wake pipe without blocking and serves what it holds (see
// DrainWakeMessages); the pointer threads' motion reaches the sink.
void DrainX11WakeMessages(WindowEvents& events);

struct EdgeOffsets {
    int32_t x = 0, y = 0;
};
// Which edge zone (0..7, 8 for none) of a width x height window a size
// region covers; px, py is the press position in the window.
int ClassifyEdgeZone(int32_t width, int32_t height, int32_t px, int32_t py, const DisplayRegion& region,
                     EdgeOffsets* out);

uint32_t IsLeftButtonDown(X11WindowRecord* rec);
uint32_t OSGetQualifiers(const PlatformDisplay* d);
// The pointer position relative to the display's window; false (outputs
// untouched) when the window is not there or the pointer is on another
// screen.
bool OSGetPointerPosition(const PlatformDisplay* d, int32_t* x, int32_t* y);

}  // namespace tb::platform
