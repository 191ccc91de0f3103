// Putting frame buffers on windows, drawing straight onto windows, and
// reading the desktop back.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstddef>
#include <cstdint>

#include "gfx/bitmap.h"
#include "platform/window_backend.h"
#include "platform/display_link.h"

namespace tb::platform {

struct X11WindowRecord;

// A locked colour bitmap: pixels in the screen's pixel format.
struct PixelView {
    uint8_t* pixels = nullptr;
    uint32_t bytesPerPixel = 0;
    uint32_t modulo = 0;        // row length in pixels
    int32_t width = 0, height = 0;
    uint32_t format = 0;
};

// Copies a rectangle of a frame buffer to the display's window. Nothing is
// drawn while the window is hidden or being dragged or sized. Frame buffers
// whose memory came from AllocPresentablePixels go through MIT-SHM when the
// server offers it; any other memory through XPutImage.
void PresentPixels(const PixelView& src, int32_t srcX, int32_t srcY, PlatformDisplay* d,
                   int32_t dstX, int32_t dstY, int32_t width, int32_t height, uint32_t flags);

// PresentPixels on the request's source, locked for the call. Scaling and
// the shape planes are not used on this path.
void PresentBitmap(PlatformDisplay* d, const PresentRequest& r);

// A new colour bitmap holding a rectangle of the desktop, or null.
gfx::BitmapHandle* OSGrabDesktop(PlatformDisplay* d, int32_t x, int32_t y, int32_t w, int32_t h);
// The same on the server named (null: the display's, or the default one).
gfx::BitmapHandle* OSGrabDesktopOn(PlatformDisplay* d, const char* server, int32_t x, int32_t y, int32_t w,
                                   int32_t h);

// How many presentations went which way (for tests and benchmarks).
struct PresentCounts {
    uint64_t putImage = 0, bounce = 0, shared = 0;
};
PresentCounts GetPresentCounts();

// Memory for frame buffers that the X server can read without a copy
// (System V shared memory, attached lazily to each connection that presents
// it). Falls back to the heap when shared memory cannot be had. Free on the
// main thread: the segments are detached from the connections that use them.
void* AllocPresentablePixels(size_t bytes);
void FreePresentablePixels(void* memory);
// Drops the attachments of a connection that is being closed.
void ForgetSharedSegments(Display* display);

// Drawing in ARGB straight onto the window; coordinates are display
// coordinates (the drawing offset is added).
void X11FillRect(PlatformDisplay* d, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour);
void X11DrawPoint(PlatformDisplay* d, int32_t x, int32_t y, uint32_t colour);
void X11DrawLine(PlatformDisplay* d, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                 uint32_t colour);

// The clip that keeps presentation off videos drawn directly on the window
// (exclusive-or of their rectangles with the display); null when none
// applies. Flag 0x20 asks for no clip.
Region BuildVideoClipRegion(PlatformDisplay* d, uint32_t flags);
void ReleaseVideoClipRegion(PlatformDisplay* d, Region region);

void SetGCForeground(X11WindowRecord* rec, uint32_t colour);

// Copies a rectangle of the root window into a locked colour bitmap of at
// least w x h pixels, from the server named (null: the display's, or the
// default one). The rectangle is clipped to the screen; false when nothing
// could be read.
bool GrabDesktopInto(PlatformDisplay* d, int32_t x, int32_t y, int32_t w, int32_t h,
                     const PixelView& dst, const char* server = nullptr);

}  // namespace tb::platform
