// Connections to X servers: one record per X display name, opened on first
// use and shared by every display that names the same server.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "common/error_codes.h"
#include "platform/x11/pointer_thread.h"

namespace tb::platform {

struct PlatformDisplay;

struct DisplayConnection {
    DisplayConnection* next = nullptr;
    char name[256] = {};           // empty = the default display ($DISPLAY)
    Display* display = nullptr;
    int32_t screen = 0;
    int32_t fd = -1;
    Window root = 0;
    Visual* visual32 = nullptr;     // 32-bit TrueColor visual, or null
    XVisualInfo* visualList = nullptr;
    Colormap colormap = 0;
    int32_t rootDepth = 0;
    int32_t pixelFormat = -1;       // 10, 11, 12 or 4; -1 when none matches
    int32_t frameLeft = 0, frameTop = 0, frameWidth = 0, frameHeight = 0;
    int32_t fixesEventBase = 0, fixesMajor = 0, fixesMinor = 0;
    uint32_t cursorChanged = 0;
    // The server reports a held key's repeats as presses alone, without a
    // release before each (detectable auto-repeat); false where it would not.
    bool detectableRepeat = false;
    // Made on first use (see BusyCursor and the others); 0 until then.
    Cursor busyCursor = 0, moveCursor = 0, invisibleCursor = 0;
    Cursor edgeCursors[8] = {};
    uint32_t vidModeChecked = 0;
    uint32_t randrChecked = 0;
    std::thread pollThread;
    std::atomic<bool> stopPolling{false};
    std::mutex pollLock;                  // with pollWake: ends the thread's wait
    std::condition_variable pollWake;
    int32_t lastX = 0, lastY = 0;   // pointer-poll thread only
    // The error of the first opening. A record that failed keeps failing with
    // the same code rather than passing as a working connection later.
    ErrorCode openError = ERR_NONE;
    // MIT-SHM: 0 not asked yet, 1 usable, 2 not usable on this connection.
    int32_t shmState = 0;
    // Shared buffer that large rectangles of ordinary memory are copied
    // through for MIT-SHM (grown on demand).
    void* shmBounce = nullptr;
    size_t shmBounceSize = 0;
    // Screen-saver suspension: how many windows on this connection asked
    // for it, and the user's settings saved when the first one did.
    uint32_t saverUsers = 0;
    bool saverSuspendedByExtension = false;
    int32_t savedSaver[4] = {};     // timeout, interval, prefer blanking, exposures
};

// The pixel format of a TrueColor visual's channel masks: 10, 11, 12 or 4;
// -1 for any other layout.
int32_t PixelFormatFromMasks(unsigned long red, unsigned long green, unsigned long blue);

// The connection for an X display name (null and "" are the default
// display). Errors: ERR_MEM, ERR_XDISPLAY, ERR_PIXELFORMAT, ERR_THREAD.
ErrorCode OpenDisplayConnection(const char* name, DisplayConnection** out);

// Head of the list, in opening order.
DisplayConnection* FirstDisplayConnection();

// The connection's own cursors, each made the first time it is asked for
// and kept until the connection closes: the busy watch, the four-way move
// arrow, the edge cursor of a size zone (corners top-left, bottom-left,
// top-right, bottom-right, then the left, right, top and bottom sides; None
// for any other zone) and a blank one-pixel cursor. Main thread only.
Cursor BusyCursor(DisplayConnection* c);
Cursor MoveCursor(DisplayConnection* c);
Cursor EdgeCursor(DisplayConnection* c, int zone);
Cursor InvisibleCursor(DisplayConnection* c);

// Tears down every connection: stops its pointer thread, frees its cursors,
// visual list and colormap and closes it. Part of the platform shut-down.
void CloseAllDisplayConnections();

// Attaches the display's connection (stored in its window record) and makes
// its pixel format the default one. Errors of OpenDisplayConnection.
ErrorCode OSAttachDisplayConnection(PlatformDisplay* d);

// The decoration size of a window of the display into its frame words; 0 for
// a borderless display.
ErrorCode OSGetDisplayFrameExtents(PlatformDisplay* d);

// Whether a window manager may answer "_NET_REQUEST_FRAME_EXTENTS" on the
// screen: Never when none runs (no valid "_NET_SUPPORTING_WM_CHECK" window and
// no owner of WM_S<screen>) or when the running one lists neither frame atom
// among "_NET_SUPPORTED"; Maybe otherwise.
enum class FrameRequestAnswer { Never, Maybe };
FrameRequestAnswer WindowManagerFrameAnswer(Display* display, int screen);

// Reads "_NET_FRAME_EXTENTS" of a window; all four 0 when it is missing or
// malformed. horizontal = left + right, vertical = top + bottom.
void GetFrameExtents(Display* display, Window window, int32_t* left, int32_t* top,
                     int32_t* horizontal, int32_t* vertical);

}  // namespace tb::platform
