// The window commands' checks and steps on display records: closing a
// display, showing and hiding the current one, and its title.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "kernel/value_table.h"
#include "platform/window_backend.h"

namespace tb::display {

struct DisplayRecord;

// Makes a display current. An output selection of the display that was
// current is ended first; when ending it fails its error is returned and
// the current display stays (its output is the display again). An open
// display's window is activated unless noActivate.
[[nodiscard]] ErrorCode SelectDisplayCore(DisplayRecord* display, int32_t noActivate);

// SelectDisplay of a display by its id (FindDisplay's errors).
[[nodiscard]] ErrorCode SelectDisplayById(const kernel::ObjectID& id, int32_t noActivate);
// ActivateDisplay: ERR_CLOSEDDISPLAY unless the display is open; its window
// is activated (or, with !activate, deactivated).
[[nodiscard]] ErrorCode ActivateDisplayById(const kernel::ObjectID& id, bool activate);

// CloseDisplay: ERR_WRONGUSAGE for a closed display, ERR_VIDATTACHED while
// videos play in it, ERR_HWDBFREEDISP with hardware double buffering.
[[nodiscard]] ErrorCode CloseDisplayById(const kernel::ObjectID& id);

// ShowDisplay and HideDisplay of the current display: ERR_WRONGUSAGE unless
// it is minimized (to show) or open (to hide).
[[nodiscard]] ErrorCode ShowCurrentDisplay();
[[nodiscard]] ErrorCode HideCurrentDisplay();

// SetTitle: ERR_FINDDISPLAY without a current display, ERR_STRINGEXPECTED
// for no text (null), ERR_WRONGUSAGE for a title too long for the record.
[[nodiscard]] ErrorCode SetCurrentDisplayTitle(const char* title, size_t length);

// ChangeDisplaySize: the size percentages of the current display refer to
// (its picture's size, else its own); ERR_FINDDISPLAY without one.
[[nodiscard]] ErrorCode CurrentDisplaySizeBase(int32_t* width, int32_t* height);
// The size ChangeDisplaySize asks for, its aspect-ratio forms taken against
// the base (gfx::ApplyAspectRatio's errors); ERR_WRONGUSAGE above
// kMaxDisplaySide.
[[nodiscard]] ErrorCode ResolveDisplaySize(int32_t baseWidth, int32_t baseHeight, int32_t* width, int32_t* height);
// The current display resized to width x height (already checked) and
// placed at x/y (KEEPPOSITION keeps the window's coordinate on its monitor).
struct DisplayResize {
    int32_t width = 0, height = 0;
    int32_t x = 0, y = 0;
    int32_t smooth = 0;
};
[[nodiscard]] ErrorCode ResizeCurrentDisplay(const DisplayResize& request);

// MoveDisplay: the current display placed at x/y on its monitor
// (KEEPPOSITION keeps a coordinate); ERR_FINDDISPLAY without one.
[[nodiscard]] ErrorCode MoveCurrentDisplay(int32_t x, int32_t y);

// GetMonitors: a list of tables of "x", "y", "width" and "height", one per
// monitor of the current display's screen; ERR_MEM when none is known.
[[nodiscard]] ErrorCode MonitorsTable(kernel::ValueTable* out);
// GetDisplayModes: a list of tables of "width" and "height", the modes of
// a monitor (1-based; ERR_MONITORRANGE, ERR_NODISPMODES).
[[nodiscard]] ErrorCode DisplayModesTable(int32_t monitor, kernel::ValueTable* out);

}  // namespace tb::display
