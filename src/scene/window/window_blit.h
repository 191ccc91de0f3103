// Presenting a rectangle of a bitmap on a display window through the window
// back-end in force (display_adapter.h), with auto scaling, and telling the
// display's hooks what was presented. The compositor, the safe blit and the
// screen code above them present through BltToDisplay.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "gfx/bitmap.h"

namespace tb::display {

struct DisplayRecord;

// Display messages to hooks, with their data: blit (HookBlitInfo), fill
// {x, y, width, height, colour}, line {x1, y1, x2, y2, colour}, plot
// {x, y, colour}, size {width, height}, frame (none).
enum DisplayMessage : uint32_t { kMsgBlit = 0, kMsgFill = 1, kMsgLine = 2, kMsgPlot = 3, kMsgSize = 4, kMsgFrame = 5 };
struct HookBlitInfo {
    void* pixels = nullptr;  // the source's pixels (kind 1)
    uint32_t kind = 1;       // 1 pixels, 2 a video bitmap software cannot draw, 3 an adapter store
    int32_t sourceWidth = 0, sourceHeight = 0;
    int32_t rowLength = 0;   // pixels
    uint32_t pixelFormat = 0;
    void* overlayMask = nullptr;
    uint32_t overlayMaskBytesPerRow = 0;
    int32_t sx = 0, sy = 0, dx = 0, dy = 0, width = 0, height = 0;
};
// Calls every hook of the display once (only hookTarget when that is set),
// restarting from the head after each call.
void NotifyDisplayHooks(DisplayRecord* d, uint32_t message, const void* data);

enum BltFlags : uint32_t {
    kBltDirect = 16,        // straight to the X11 presentation
    kBltNoOverlayMask = 32,
    kBltNoHooks = 64,
    kBltScaledHere = 0x100,
};
// A rectangle of a bitmap to present on a display window: width x height
// from (sx, sy) of the source to (dx, dy), scaled to scaledWidth x
// scaledHeight first when both are non-zero; flags are BltFlags; the mask
// and alpha planes go to back-ends that present with them.
struct BltRequest {
    gfx::BitmapHandle* source = nullptr;
    int32_t sx = 0, sy = 0;
    int32_t dx = 0, dy = 0;
    int32_t width = 0, height = 0;
    int32_t scaledWidth = 0, scaledHeight = 0;
    uint32_t flags = 0;
    gfx::BitmapHandle* blitMask = nullptr;
    gfx::BitmapHandle* blitAlpha = nullptr;
};
// Presents a rectangle of a bitmap on a display window. ERR_BITMAP when the
// scaled copy cannot be allocated.
ErrorCode BltToDisplay(DisplayRecord* d, const BltRequest& request);
// Frees the scaled copy BltToDisplay keeps between calls.
void FreeScaleCache();

}  // namespace tb::display
