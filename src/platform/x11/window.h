// The X side of one display: its window, graphics context, shape,
// translucency, interned atoms and the input state the event pump keeps.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/xf86vmode.h>

#include <cstdint>
#include <vector>

#include "common/error_codes.h"
#include "platform/x11/connection.h"
#include "platform/display_link.h"
#include "platform/window_icons.h"

namespace tb::platform {

struct X11WindowRecord {
    DisplayConnection* connection = nullptr;
    Display* display = nullptr;          // null while no window is open
    Visual* visual = nullptr;
    int32_t screen = 0;
    Window window = 0;
    Window root = 0;
    GC gc = nullptr;
    XserverRegion shapeRegion = 0;
    int32_t depth = 0;
    // Translucent windows: the window's alpha channel (one byte per pixel,
    // rows of alphaStride bytes) and the 32-bit buffer that receives the
    // premultiplied pixels for presentation.
    std::vector<uint8_t> alphaCopy;
    uint32_t alphaStride = 0;
    std::vector<uint32_t> composeBuffer;
    uint32_t refreshNeeded = 0;
    Atom wmDeleteWindow = 0, xdndEnter = 0, xdndLeave = 0, xdndPosition = 0, xdndStatus = 0,
         xdndDrop = 0, xdndSelection = 0, xdndFinished = 0, xdndActionCopy = 0, xdndTypeList = 0;
    Atom dropType = 0;
    Atom primary = 0, clipboard = 0, targets = 0, xclipOut = 0, textPlain = 0, utf8String = 0,
         imagePng = 0, incr = 0, textUriList = 0;
    Window dropSource = 0;
    uint32_t closeRequested = 0;
    int32_t lastKey = -1;
    int32_t modeRequest = -1;
    // Left/right control, left/right alt, left/right shift, left/right command.
    uint32_t qualifiers[8] = {};
    uint32_t resizePending = 0;
    int32_t newWidth = 0, newHeight = 0;
    uint32_t dragging = 0, sizing = 0;
    int32_t pressRootX = 0, pressRootY = 0;
    int32_t dragStartX = 0, dragStartY = 0;
    int32_t sizeZone = 0;
    int32_t sizeLeft = 0, sizeTop = 0, sizeRight = 0, sizeBottom = 0;
    int32_t zoneOffsetX = 0, zoneOffsetY = 0;
    Cursor cursor = 0;
    // Clipboard state, owned by the clipboard code.
    uint32_t clipKind = 0;
    std::vector<uint8_t> clipData;
    std::vector<uint8_t> transferData;
    uint32_t transferActive = 0;
    Atom transferTarget = 0;
    void* transferOut = nullptr;
    ErrorCode transferResult = ERR_NONE;
    uint32_t incrActive = 0;
    uint32_t grabbed = 0;
    XF86VidModeModeInfo savedVidMode{};
    RRMode savedRRMode = 0;
    // This window holds one count of its connection's screen-saver
    // suspension.
    uint32_t suspendsSaver = 0;
};

ErrorCode AllocX11WindowRecord(PlatformDisplay* d);
void FreeX11WindowRecord(PlatformDisplay* d);

// Creates and maps the display's window. mask and alpha may be null; with
// alpha the window is translucent.
ErrorCode OpenX11Window(PlatformDisplay* d, bool activate, const PlaneView* mask,
                        const PlaneView* alpha);
void CloseX11Window(PlatformDisplay* d);

void OSMoveWindow(PlatformDisplay* d);
void OSMoveResizeWindow(PlatformDisplay* d);
void OSSetWindowTitle(PlatformDisplay* d);
void OSActivateWindow(PlatformDisplay* d);
ErrorCode OSSetWindowIconified(PlatformDisplay* d, bool iconify);
inline uint32_t OSDisplaySizeSupported(PlatformDisplay*) { return 1; }
// Drag and size regions are read by the event pump straight from the display.
inline void OSUpdateWindowRegions(PlatformDisplay*) {}

// Waits until the window is viewable, for at most two seconds; true when it
// became viewable.
bool WaitUntilViewable(X11WindowRecord* rec);
void SetWMSizeHints(PlatformDisplay* d, long flags);
// on = false suspends the screen saver for this window, true gives its
// suspension back; the user's setting returns when the last window on the
// connection gives it back.
void SetScreenSaverState(X11WindowRecord* rec, bool on);
void GrabPointerAndKeyboard(X11WindowRecord* rec);

// Rectangles that cover the inside pixels of a mask (1 bit per pixel) or an
// alpha plane (non-zero is inside): runs per row, with runs of the same left
// and right edges on consecutive rows merged.
std::vector<XRectangle> ShapeRectangles(const PlaneView& plane, bool isMask, int32_t width,
                                        int32_t height);

}  // namespace tb::platform
