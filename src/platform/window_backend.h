// Window back-ends: the operations the display layer asks of whatever shows
// its windows, as one table per back-end (the X11 window system, a display
// adapter plug-in, memory frame buffers without a window system). `window`
// is the back-end's own handle of a display's window, which the display
// record keeps; it may be null when the display has none yet. Unset entries
// do nothing (and yield 0).
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/error_codes.h"

namespace tb::gfx {
struct BitmapHandle;
}

namespace tb::platform {

struct PlatformDisplay;

// A 1-bit mask (most significant bit first) or an 8-bit alpha plane in the
// display's size.
struct PlaneView {
    const uint8_t* data = nullptr;
    uint32_t bytesPerRow = 0;
};

struct MonitorInfo {
    int32_t x = 0, y = 0, width = 0, height = 0;
};

struct ModeEntry {
    int32_t width = 0, height = 0;
    int32_t refresh = 0;     // Hz, 0 when unknown
    uint32_t current = 0;    // the mode the monitor shows now
    uint32_t modeId = 0;     // XRandR mode id
};

// Mouse buttons as WindowEvents::ButtonChanged names them.
enum PointerButton : int { kButtonLeft = 0, kButtonRight = 1, kButtonMiddle = 2 };

// What one round of a back-end's pump delivers, besides the queued events:
// input changes, and the work the display layer does for the window system
// (redraws, resizes and mode switches the user asked for, video frames left
// by video threads). The display layer's sink holds what it needs to do that
// work; the defaults do nothing. Events come up through it: its one filler
// is the event engine's sink (events/pump.cpp, DisplayWindowEvents, which
// the event library's script sink derives from).
class WindowEvents {
public:
    virtual ~WindowEvents() = default;
    // A key with an event-library code below 300 went down or up.
    virtual void KeyChanged(PlatformDisplay*, int32_t /*code*/, bool /*down*/) {}
    virtual void ButtonChanged(PlatformDisplay*, PointerButton, bool /*down*/) {}
    // The window lost the input focus: every key counts as released.
    virtual void KeysReleased(PlatformDisplay*) {}
    // The pointer moved over (or while the focus was on) the window, at the
    // given wall-clock time.
    virtual void PointerMoved(PlatformDisplay*, uint32_t /*seconds*/, uint32_t /*microseconds*/) {}
    // Whether the display's left button counts as held (for the left-mouse
    // quit shortcut).
    virtual bool LeftButtonHeld(const PlatformDisplay*) { return false; }
    // The window needs its picture again.
    virtual void Refresh(PlatformDisplay*, uint32_t /*flags*/) {}
    // The user asked for the other mode: requestedMode, requestedWidth and
    // requestedHeight hold it; how is the opening word.
    virtual ErrorCode SwitchMode(PlatformDisplay*, int /*how*/) { return ERR_NONE; }
    // The user resized the window to width x height.
    virtual ErrorCode Resize(PlatformDisplay*, int32_t /*width*/, int32_t /*height*/) { return ERR_NONE; }
    // The window manager or a drag moved the window: its top-left corner
    // (outside the borders) is at x, y now.
    virtual void Moved(PlatformDisplay*, int32_t /*x*/, int32_t /*y*/) {}
    // Presents the frames video threads left for the displays.
    virtual void FlushVideoFrames() {}
};

// A sink that drops everything (no display layer).
WindowEvents& NoWindowEvents();
// The sink of paths that pump without one of their own (the requesters'
// wait); the event library installs the running script's. Null restores
// NoWindowEvents.
void SetInstalledWindowEvents(WindowEvents* events);
WindowEvents& InstalledWindowEvents();

// A drag or size region of a display (type 14: a rectangle), in window
// coordinates. The display records keep their regions in this form, so a
// description points at them.
struct DisplayRegion {
    uint32_t type = 14;
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// What a back-end reads of a display's window: geometry, style, title and
// the regions an undecorated window is dragged and sized by. The display
// record owns all of it; a back-end asks for a fresh description whenever it
// needs one (DisplayServices::Describe for the window-system entries) and
// keeps no copy. The pointers stay valid until the display changes.
struct WindowDescription {
    int32_t x = 0, y = 0, width = 0, height = 0;
    uint32_t flags = 0;  // the display's style bits that a window has (DisplayFlags)
    const char* title = "";
    const char* server = "";  // X server name; empty: the default one
    int32_t monitor = 0;
    bool fullScreen = false;
    uint32_t state = 0;       // 0 closed, 1 shown, 2 hidden
    void* owner = nullptr;    // the owner display's window handle (transient-for)
    bool closeHandled = false;
    bool dropFileHandler = false, clipboardChangeHandler = false;
    int32_t offsetX = 0, offsetY = 0;  // drawing offset inside the window
    const DisplayRegion* dragRegions = nullptr;
    size_t dragRegionCount = 0;
    const DisplayRegion* sizeRegions = nullptr;
    size_t sizeRegionCount = 0;
};

// A rectangle of a bitmap presented in a window, scaled to scaledWidth x
// scaledHeight when both are non-zero (only by back-ends that scale).
struct PresentRequest {
    gfx::BitmapHandle* source = nullptr;
    int32_t sx = 0, sy = 0, dx = 0, dy = 0, width = 0, height = 0;
    int32_t scaledWidth = 0, scaledHeight = 0;
    bool smooth = false;
    bool scaledAlready = false;  // the source is a scaled copy made by the caller
    gfx::BitmapHandle* mask = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
    bool keepVideoAreas = false;  // draw over the areas of videos shown on the window too
};

// What opening a display's window is told. The window-system entries read
// the display's description and use only activate and the shape planes (null
// when the window has none; with alpha the window is translucent); an entry
// that makes its window at opening (the display adapter) gets the rest.
struct OpenWindowRequest {
    bool activate = false;
    const PlaneView* mask = nullptr;
    const PlaneView* alpha = nullptr;
    const char* title = "";
    int32_t x = 0, y = 0, width = 0, height = 0;
    uint32_t displayFlags = 0;               // the adapter's word for the display's style
    int32_t pictureWidth = 0, pictureHeight = 0;  // the picture as shown
    int32_t monitor = 0;
    bool fullScreen = false;
    int32_t screenWidth = 0, screenHeight = 0, screenDepth = 0;  // full screen only
    int32_t scaleWidth = 0, scaleHeight = 0;  // 0: not set
    int32_t smooth = 0;
    void* script = nullptr;  // the script state, handed on to plug-ins untouched
};

// What the back-end says of the window it opened.
struct OpenWindowResult {
    bool wholeWindow = false;  // it draws the whole window (margins too)
    bool reopened = false;     // it reopened a window it kept
};

// Border sizes of a decorated window: left and top, and the sums left+right
// and top+bottom.
struct BorderSizes {
    int32_t left = 0, top = 0, width = 0, height = 0;
};

enum WindowBackendCaps : uint32_t {
    kBackendScalesPresents = 0x1,  // Present scales itself
    kBackendKeepsStores = 0x2,     // bitmaps live in the back-end's own stores
    kBackendSleeps = 0x4,          // Sleep serves events while it waits
    kBackendFrameWait = 0x8,       // WaitFrame paces frames
    kBackendAdapterColours = 0x10, // colours in the adapter's alpha convention
    kBackendNoMenus = 0x20,        // windows cannot carry menus
    kBackendNoBackfill = 0x40,     // full-screen displays get no backfill window
    kBackendPumpsOnCheck = 0x80,   // CheckEvent runs a round of the pump first
    kBackendModeSwitchEvents = 0x100,  // queued mode-switch events are carried out when delivered
    kBackendDirectPresents = 0x200,    // presents may bypass the hooks (straight to the window)
    kBackendNoDesktopDisplays = 0x400, // no display can show itself on the desktop
    // Full screen is the back-end's own affair: opening is told the screen
    // size, and the display layer neither switches screen modes nor keeps
    // one full-screen display per monitor.
    kBackendOwnFullScreen = 0x800,
    // Double buffers of auto-scaled displays stay at the picture's size and
    // are presented scaled (else the front buffer has the scale size).
    kBackendPictureSizeBuffers = 0x1000,
    kBackendNoWindowShapes = 0x2000,   // windows take no mask or alpha shape
    // Frames of a display without an open window are not paced for the
    // hooks that mirror it.
    kBackendUnpacedClosedDisplays = 0x4000,
    // A window the back-end reopened (it kept it from an earlier opening)
    // composes the layers itself: transitions on it draw into layers and
    // present nothing.
    kBackendReopenedWindowsComposeLayers = 0x8000,
};

// A wait without a deadline (WindowBackend::Wait).
inline constexpr int64_t kNoDeadline = INT64_MAX;

struct WindowBackend {
    const char* name = "";
    // Window handles are PlatformDisplay records (the window system's and
    // the headless entries); else they are the back-end's own.
    bool platformWindows = false;
    // Before the first display opens (0 or an error), and once the first
    // display has its window record (sets the screen's pixel format).
    ErrorCode (*Prepare)() = nullptr;
    ErrorCode (*Attach)(void* window) = nullptr;
    // Makes the window handle of a new display record (stored in *out; a
    // back-end that makes its handles at OpenWindow leaves it null), and
    // frees one again.
    ErrorCode (*NewWindow)(void* record, void** out) = nullptr;
    void (*FreeWindow)(void* window) = nullptr;
    // Opens the window of a display record (*window is its handle; a
    // back-end that makes its handles here stores the new one), and closes
    // it again (such a back-end forgets the handle: *window becomes null,
    // unless closing fails). WaitVisible waits until the window shows.
    ErrorCode (*OpenWindow)(void** window, const OpenWindowRequest& request, OpenWindowResult* result) = nullptr;
    ErrorCode (*CloseWindow)(void** window) = nullptr;
    void (*WaitVisible)(void* window) = nullptr;
    // One round of events into the sink: true when the script must stop
    // (the error in *error, else the quit flag is set); flags say who asks
    // (the event library's pump flags). Wait sleeps until there may be
    // something to pump, and returns by deadlineNs (MonotonicNowNs of
    // platform/wake_wait.h; kNoDeadline: none) at the latest; mode is the
    // waiting mode, and *result is set by back-ends that report what woke
    // them (else left as the caller set it).
    bool (*Pump)(WindowEvents& events, uint32_t flags, ErrorCode* error) = nullptr;
    ErrorCode (*Wait)(WindowEvents& events, uint32_t mode, int64_t deadlineNs, uint32_t* result) = nullptr;
    // Serves what the wake pipe holds now (fired timers, pointer motion)
    // without blocking: a script that polls for events and never waits
    // still sees them. Unset for back-ends whose wake pipe another thread
    // reads.
    void (*DrainWake)(WindowEvents& events) = nullptr;
    // The monitors of the window's screen (window null: the default one;
    // monitor is the display's); the modes of monitor `monitor` (an empty
    // list when there are none); switching that monitor to a mode of at
    // least width x height and back to the desktop's; a new bitmap of a
    // screen rectangle (ERR_GRABSCREEN when it cannot be read).
    std::vector<MonitorInfo> (*Monitors)(void* window, int32_t monitor) = nullptr;
    ErrorCode (*Modes)(void* window, const char* server, int32_t monitor, std::vector<ModeEntry>* out) = nullptr;
    ErrorCode (*ChangeMode)(void* window, int32_t width, int32_t height) = nullptr;
    ErrorCode (*RestoreMode)(void* window, int32_t monitor) = nullptr;
    ErrorCode (*GrabDesktop)(void* window, const char* server, int32_t x, int32_t y, int32_t width, int32_t height,
                             gfx::BitmapHandle** out) = nullptr;
    // The picture the window shows changed size.
    ErrorCode (*PictureResized)(void* window, int32_t width, int32_t height) = nullptr;
    // WindowBackendCaps; read at every call (an adapter's may change).
    uint32_t (*Caps)() = nullptr;
    // The name scripts read for the display driver; unset or null: the
    // player's own drawing.
    const char* (*DriverName)() = nullptr;
    // displayFlags: the adapter's word for the display's style. *known is
    // set when the sizes could be read (a window system needs the window).
    ErrorCode (*GetBorderSizes)(void* window, uint32_t displayFlags, BorderSizes* out, bool* known) = nullptr;
    void (*SetTitle)(void* window, const char* title) = nullptr;
    void (*ShowHide)(void* window, bool show) = nullptr;
    void (*Move)(void* window, int32_t x, int32_t y) = nullptr;
    // Moves and sizes the window at once: the back-end's error, if any.
    ErrorCode (*SizeMove)(void* window, int32_t x, int32_t y, int32_t width, int32_t height) = nullptr;
    void (*Activate)(void* window, int32_t activation) = nullptr;
    // Whether the script handles the close gadget itself (a back-end that
    // reads it from the description leaves this unset). state as Present.
    void (*SetCloseHandled)(void* window, uint32_t state, int32_t handled) = nullptr;
    // Drawing into an open (state 1) or hidden (2) window. FillRect gives
    // the back-end's error, if any.
    void (*Present)(void* window, uint32_t state, const PresentRequest& request) = nullptr;
    ErrorCode (*FillRect)(void* window, uint32_t state, int32_t x, int32_t y, int32_t width, int32_t height,
                          uint32_t colour) = nullptr;
    void (*Plot)(void* window, uint32_t state, int32_t x, int32_t y, uint32_t colour) = nullptr;
    void (*Line)(void* window, uint32_t state, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                 uint32_t colour) = nullptr;
    // Clears the window to a colour; 0 when the back-end has no such call.
    ErrorCode (*Clear)(void* window, uint32_t colour) = nullptr;
    // Input: the pointer relative to the window (outputs untouched when it
    // cannot say) and the qualifier mask.
    void (*PointerPosition)(void* window, int32_t* x, int32_t* y) = nullptr;
    uint32_t (*Qualifiers)(void* window) = nullptr;
    // Pointers (mouse cursors).
    void (*ShowPointer)(void* window, bool show) = nullptr;
    ErrorCode (*MovePointer)(void* window, int32_t x, int32_t y) = nullptr;
    ErrorCode (*CreatePointer)(const uint32_t* argb, int32_t hotX, int32_t hotY, void** out, uint32_t* width,
                               uint32_t* height) = nullptr;
    void (*FreePointer)(void* pointer) = nullptr;
    // kind 0 the default arrow, 1 busy, else the pointer image.
    void (*SetPointer)(void* window, void* pointer, uint32_t kind) = nullptr;
    // Timing: waits ms milliseconds serving events into the sink (only
    // back-ends with kBackendSleeps have it: for the others the event
    // engine's timed wait runs its own loop around Wait and Pump); waits for
    // the window's next frame (kBackendFrameWait); runs one more event-loop
    // iteration (1 when it did).
    ErrorCode (*Sleep)(WindowEvents& events, int32_t ms) = nullptr;
    void (*WaitFrame)(void* window, int32_t value) = nullptr;
    uint32_t (*ForceEventLoop)() = nullptr;
};

// The entries.
const WindowBackend& X11WindowBackend();
const WindowBackend& HeadlessWindowBackend();

// The back-end of the window system the player runs on: `x11`, or the one
// the environment variable TB_WINDOW_BACKEND names (`headless` for tests
// that need no X server).
const WindowBackend& SystemWindowBackend();
// Chooses the system back-end by name; false (and no change) for a name
// that is none.
bool SelectWindowBackend(const char* name);

}  // namespace tb::platform
