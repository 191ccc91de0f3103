// Display records and the display list: the object behind every window a
// script draws into, the process-wide display state (list, current display,
// drawing target), the lookups every library uses, linking and unlinking
// records and switching the current one. Freeing a display with what it
// holds is the screen's (screen/display_library.h).
//
// Main thread only, except where a field says otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gfx/bitmap.h"
#include "gfx/raster/gradient.h"
#include "kernel/object_registry.h"
#include "platform/memory.h"
#include "platform/window_backend.h"

namespace tb::image {
struct BGPicNode;
}

namespace tb::display {

using kernel::ObjectID;

enum DisplayStateValue : int32_t {
    DISPSTATE_CLOSED = 0,
    DISPSTATE_OPEN = 1,
    DISPSTATE_MINIMIZED = 2,
};

// What drawing goes to (DisplayOutput::outputType).
enum OutputType : uint32_t {
    kOutputBGPic = 1,
    kOutputBrush = 3,  // also the double-buffer back buffer
    kOutputDisplay = 21,
    kOutputMask = 28,
    kOutputAlpha = 30,
};

// Display style bits (DisplayRecord::flags).
enum DisplayFlags : uint32_t {
    DISPF_BORDERLESS = 0x1,
    DISPF_SIZEABLE = 0x2,
    DISPF_FIXED = 0x4,
    DISPF_NOMODESWITCH = 0x8,
    DISPF_HIDEPOINTER = 0x10,
    DISPF_NOHIDE = 0x20,
    DISPF_AUTOSCALE = 0x40,
    DISPF_SMOOTHSCALE = 0x80,
    DISPF_LAYERSCALE = 0x100,
    DISPF_ACTIVE = 0x400,
    DISPF_HIDDEN = 0x800,
    DISPF_LAYERS = 0x1000,
    DISPF_USEQUARTZ = 0x2000,
    DISPF_NOCLOSE = 0x4000,
    DISPF_KEEPPROPORTIONS = 0x8000,
    DISPF_FITSCALE = 0x10000,
    DISPF_FAKEFULLSCREEN = 0x20000,
    DISPF_KEEPSCREENON = 0x40000,
    DISPF_HIDEFROMTASKBAR = 0x80000,
    DISPF_HIDEOPTIONSMENU = 0x100000,
    DISPF_NOHARDWARESCALE = 0x200000,
    DISPF_ADAPTERWHOLEWINDOW = 0x400000,
    DISPF_ADAPTERREOPENED = 0x800000,
    DISPF_DISABLEBLANKER = 0x1000000,
    DISPF_NOFULLSCREENBACKFILL = 0x2000000,
    DISPF_KEEPFRAMEINFULLSCREEN = 0x4000000,
};

inline constexpr int32_t kCenter = -100000;
inline constexpr int32_t kKeepPosition = 100000;
// The largest display: 16384 pixels on a side, before and after scaling.
// Larger sizes are refused with ERR_WRONGUSAGE (X servers clamp windows to
// their screen and 32767, and the picture behind such a display would take
// gigabytes).
inline constexpr int32_t kMaxDisplaySide = 16384;
inline constexpr int kMaxScreenRegions = 64;
inline constexpr int kHandlerSlots = 30;
inline constexpr int kKeyStates = 300;
inline constexpr size_t kTitleSize = 256;
inline constexpr size_t kXServerNameSize = 256;

// The words of DisplayRecord::clipState: the text cursor and the left and
// right text margins, which a clip region moves to its own rectangle and an
// output redirection saves and resets to {0, 0, 0, width - 1}.
enum TextAreaWord : int {
    kTextCursorX = 0,
    kTextCursorY = 1,
    kTextMarginLeft = 2,
    kTextMarginRight = 3,
};

// A drag or size region (type 14 = rectangle); the window back-ends read the
// display's regions in place.
using ScreenRegion = platform::DisplayRegion;

// One dirty rectangle of a refresh list (inclusive corners).
struct DirtyRect {
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// A growable array of dirty rectangles (std::malloc'd); count equal to
// capacity means everything is dirty.
struct RefreshList {
    DirtyRect* rects = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
};

// An event handler of a display: the registry references of its function
// and of its user data, -1 when unset.
struct HandlerSlot {
    int32_t functionRef = -1;
    int32_t userDataRef = -1;
};

// A display hook of a plug-in (satellite); while any is attached the display
// cannot be freed.
struct DisplayHook {
    DisplayHook* next = nullptr;
    void* owner = nullptr;
    void* userData = nullptr;
    // Told of every blit, fill, line, pixel, size change and frame of the
    // display: (hook, message number, message data, user data).
    void (*callback)(DisplayHook* hook, uint32_t message, const void* data, void* userData) = nullptr;
    uint32_t interfaceKind = 0;  // non-zero: a second-interface plug-in, never called
    uint32_t visited = 0;
    uint32_t wantsFrames = 0;
    struct DisplayRecord* display = nullptr;
};

// A video frame a video thread left for presentation; owns its planes.
struct PendingVideoFrame {
    PendingVideoFrame* next = nullptr;
    gfx::BitmapHandle* bitmap = nullptr;
    gfx::BitmapHandle* mask = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
    int32_t x = 0, y = 0, width = 0, height = 0;
    void* layer = nullptr;
};

struct BackfillSpec {
    int32_t type = 0;  // 0 none, 1 colour, 2 gradient, 3 texture, 4 picture
    uint32_t startColor = 0xFFFFFFFFu;
    uint32_t endColor = 0xFFFFFFFFu;
    int32_t pictureX = kCenter, pictureY = kCenter;
    int32_t brushId = 0;
    int32_t scale = 0;
    uint32_t transparentColor = 0xFFFFFFFFu;
    std::string brushFile;
    int32_t hideTitleBar = 0;
    int32_t smooth = 0;
};

struct ScreenSpec {
    int32_t mode = 1;  // 1 windowed, 2 full screen, 3 ask, 4 mode requester, 6 fake full screen
    int32_t width = 0, height = 0, depth = 0;
    int32_t desktop = 0;
    BackfillSpec backfill;
};

// A display's window regions, as in effect and as the script gave them
// (drag and size). Kept out of the record: a display that never opens a
// window has none, and records stay small however many there are.
struct DisplayRegions {
    ScreenRegion drag[kMaxScreenRegions] = {};
    ScreenRegion dragGiven[kMaxScreenRegions] = {};
    ScreenRegion size[kMaxScreenRegions] = {};
    ScreenRegion sizeGiven[kMaxScreenRegions] = {};
};

struct EventStamp {
    uint32_t seconds = 0;
    uint32_t microseconds = 0;
};

struct DisplayRecord;

// The window of a display: its handle, place, frame, regions, mode and the
// objects that back a full-screen display.
struct DisplayWindow {
    bool isBackfill = false;
    bool isResourceMonitor = false;
    int32_t x = kCenter, y = kCenter;
    char title[kTitleSize] = "Tamberlyn";
    int32_t borderLeft = 0, borderTop = 0, borderWidth = 0, borderHeight = 0;
    std::unique_ptr<DisplayRegions> regions;  // null until first written (Regions())
    int32_t dragRegionCount = 0, sizeRegionCount = 0;
    bool hasDragRegions = false, hasSizeRegions = false;
    EventStamp openTime;
    bool activated = false;
    gfx::BitmapHandle* windowMask = nullptr;
    gfx::BitmapHandle* windowAlpha = nullptr;
    int32_t orientation = 0;
    int32_t density = 0;   // DENSITY_ value; stored only
    int32_t keyboard = 0;  // stored only
    double xDpi = 0.0, yDpi = 0.0;
    bool fullScreen = false;
    int32_t monitor = 0;
    int32_t previousMonitor = 0;
    int32_t savedX = 0, savedY = 0;
    uint32_t savedFlags = 0;
    bool savedValid = false;
    void* menu = nullptr;
    ScreenSpec screen;
    bool xAuto = false, yAuto = false;
    bool shaped = false;
    bool bordersKnown = false;
    ObjectID backfillDisplay, backfillBGPic, backfillBrush;
    DisplayRecord* ownerDisplay = nullptr;
    char xServer[kXServerNameSize] = {};
    void* window = nullptr;  // the window record, or an adapter's handle
    // The window back-end opened `window` as a platform display record: it
    // is in the chain of open windows while the display is in the list.
    bool platformWindowOpen = false;
};

// Where drawing on a display goes: the output target, layers, double
// buffering and output redirection.
struct DisplayOutput {
    bool layersOn = false;
    gfx::BitmapHandle* outputBitmap = nullptr;
    gfx::BitmapHandle* outputMask = nullptr;
    gfx::BitmapHandle* outputAlpha = nullptr;
    uint32_t outputType = kOutputDisplay;
    bool outputIsVideoBitmap = false;
    bool doubleBuffer = false;
    bool doubleBufferVideo = false;
    int32_t hwDoubleBuffer = 0;
    bool refreshHold = false;
    bool doubleBufferSuspended = false;
    int32_t savedHwDoubleBuffer = 0;
    gfx::BitmapHandle* frontBuffer = nullptr;
    gfx::BitmapHandle* backBuffer = nullptr;
    EventStamp lastFrameTime;  // when the frame-rate limiter last let a frame pass
    image::BGPicNode* selectionBGPic = nullptr;
    image::BGPicNode* doubleBufferBGPic = nullptr;
    int32_t redirectDepth = 0;
    uintptr_t savedClipState[4] = {};
    bool savedLayersOn = false;
};

// The input state of a display: mouse buttons, keys, the pointer and the
// last pointer position.
struct DisplayInput {
    int32_t mouseButtons[3] = {};
    bool pointerMoved = false;
    EventStamp pointerMoveTime;
    uint8_t keyStates[kKeyStates] = {};
    // How often each button and key went from up to down: a press of a key
    // that reads down already (the window system's key repeat reports a
    // held key as further presses) is no new press. The input waits compare
    // them before and after a round, so that a press released within that
    // round still counts; nothing else reads them.
    uint32_t buttonPresses[3] = {};
    uint32_t keyPresses[kKeyStates] = {};
    // The pump sets a button's (key's) state through these, counting presses.
    void SetButton(int which, int32_t state) {
        if (state && !mouseButtons[which]) ++buttonPresses[which];
        mouseButtons[which] = state;
    }
    void SetKey(int code, bool down) {
        if (down && !keyStates[code]) ++keyPresses[code];
        keyStates[code] = down ? 1 : 0;
    }
    bool requesterOpen = false;
    void* pointer = nullptr;
    bool pointerHidden = false;
    int32_t lastMouseX = 0, lastMouseY = 0;
    uint32_t lastQualifiers = 0;
};

// How a display is scaled to its window: the scale mode, the scaled size,
// the margins and the factors.
struct DisplayScale {
    bool autoScale = false, layerScale = false;
    int32_t marginLeft = 0, marginTop = 0, marginRight = 0, marginBottom = 0;
    int32_t scaleWidth = 0, scaleHeight = 0;
    bool smoothScale = false;
    double scaleFactorX = 1.0, scaleFactorY = 1.0;
};

// What a display calls: the script's event handlers and the plug-in hooks.
struct DisplayHandlers {
    HandlerSlot handlers[kHandlerSlots];
    bool closeHandled = false;
    DisplayHook* hooks = nullptr;
    DisplayHook* hookTarget = nullptr;
};

struct DisplayRecord {
    kernel::ObjectHeader header;  // type 21; header.next links the display list
    image::BGPicNode* bgpic = nullptr;
    bool ownsBGPic = false;
    int32_t width = 640, height = 480;
    int32_t state = DISPSTATE_CLOSED;
    uint32_t fillStyle = 1;
    uint32_t fillColor = 0;
    gfx::GradientSpec gradient{};
    ObjectID textureBrush;
    int32_t textureX = 0, textureY = 0;
    uint32_t flags = 0;
    gfx::BitmapHandle* screenBitmap = nullptr;
    gfx::BitmapHandle* composeBitmap = nullptr;
    // The window was last refreshed straight from screenBitmap: composeBitmap
    // need not hold the whole picture (only rectangles composed since).
    bool composeBehind = false;
    // Write stamps of screenBitmap and of the background picture right after
    // the background was last copied onto screenBitmap whole, and the size
    // copied: while both stamps still hold, the screen shows the background.
    uint64_t screenStampShowingBg = 0, bgStampShown = 0;
    int32_t bgWidthShown = 0, bgHeightShown = 0;
    RefreshList refreshList;
    uintptr_t clipState[4] = {};  // the text area: see TextAreaWord
    int32_t textTabStops[32] = {};  // the text library's tab stops, ascending, in pixels
    int32_t textTabCount = 0;
    std::mutex pendingFramesMutex;  // guards pendingFrames (video threads append)
    PendingVideoFrame* pendingFrames = nullptr;
    bool pendingFramesNoted = false;  // among the displays with frames (guarded by their list's lock)
    DisplayWindow win;
    DisplayOutput output;
    DisplayInput input;
    DisplayScale scale;
    DisplayHandlers callbacks;

    DisplayRecord* Next() const { return static_cast<DisplayRecord*>(static_cast<void*>(header.next)); }
    // The regions, made (all zero) on first use.
    DisplayRegions& Regions();
    // The regions to read: all zero when there are none yet.
    const DisplayRegions& RegionsOrNone() const;
};
static_assert(offsetof(DisplayRecord, header) == 0, "a display begins with its object header");

// The process-wide display state (one instance).
struct DisplayState {
    void* displayAdapter = nullptr;    // PluginRecord of the display adapter
    void* requesterAdapter = nullptr;  // PluginRecord of the requester adapter
    DisplayRecord* displayList = nullptr;
    DisplayRecord* currentDisplay = nullptr;
    platform::Mutex* displayListMutex = nullptr;
    kernel::ObjectHeader* menuList = nullptr;
    void* iconList = nullptr;
    struct {
        int32_t width = 0, height = 0;
        gfx::BitmapHandle* bitmap = nullptr;
    } scaleCache;
    gfx::BitmapHandle* desktopGrab = nullptr;
    void* openingSettings = nullptr;
    image::BGPicNode* outputBGPic = nullptr;
    // A synchronous picture transition is running: layers rebuilt meanwhile
    // are not refreshed on screen (set by the transition driver).
    int32_t bgpicFXRunning = 0;
    // The event dispatcher's saved walk: the display it visits next and the
    // display it is delivering to (registered by the dispatcher).
    DisplayRecord** dispatchCursor = nullptr;
    DisplayRecord** dispatchTarget = nullptr;
};

DisplayState& Displays();

// The record of the current display; nullptr before the first display opens.
inline DisplayRecord* CurrentDisplay() { return Displays().currentDisplay; }

// The displays that video threads queued frames on, so that drawing the
// frames visits those and not every display. A thread that queues a frame
// notes its display after linking the frame.
void NoteQueuedVideoFrames(DisplayRecord* display);
// A display about to be freed leaves the noted ones.
void ForgetQueuedVideoFrames(DisplayRecord* display);
// Takes the noted displays in display-list order and forgets them. False
// when a display could not be noted (memory ran out): then every display
// is to be visited.
[[nodiscard]] bool TakeQueuedVideoFrameDisplays(std::vector<DisplayRecord*>* out);

// Lets RemoveDisplay move the dispatcher's saved walk past a freed display
// (nullptr pointers: no dispatcher). Its one filler is the event engine's
// dispatcher (events/dispatcher.cpp), when it opens and closes.
void RegisterDispatcherCursors(DisplayRecord** nextDisplay, DisplayRecord** deliveringTo);

// What keeps pointers to display records from above the records and must
// drop them before a record is freed. The event engine's queue is the one
// holder: it registers itself when it is first used, whichever library
// opens first, and the records (below it) cannot name it.
class DisplayRecordHolder {
public:
    virtual void LetGo(const DisplayRecord* display) = 0;

protected:
    ~DisplayRecordHolder() = default;
};
void SetDisplayRecordHolder(DisplayRecordHolder* holder);
// Tells the holder that the record is about to be freed.
void ReleaseDisplayReferences(const DisplayRecord* display);

// ---------------------------------------------------------------- lookups

// Not found: ERR_FINDARRAY for a handle, else ERR_FINDDISPLAY with the number.
ErrorCode FindDisplay(const ObjectID* id, DisplayRecord** out);
DisplayRecord* FindDisplayByWindow(const void* window);

// ---------------------------------------------------------------- records

// A new display record with the defaults (640 x 480, closed, centred, title
// "Tamberlyn", handlers unset), linked at the tail of the display list
// under the list mutex. An automatic id ({0, non-null}) gets the record's
// address as its handle, stored back into *id. ERR_MEM.
ErrorCode AddDisplayRecord(ObjectID* id, DisplayRecord** out);

// Holds displayListMutex for its scope (nothing to hold before the library
// opens). Every link and unlink of the display list happens under it.
class DisplayListLock {
public:
    DisplayListLock();
    ~DisplayListLock();
    DisplayListLock(const DisplayListLock&) = delete;
    DisplayListLock& operator=(const DisplayListLock&) = delete;

private:
    platform::Mutex* mutex_;
};

void BeginDisplayRedirect(DisplayRecord* display, int32_t keepLayers, int32_t width);
void EndDisplayRedirect(DisplayRecord* display);

// The BGPic drawing goes to: the double-buffer node while double buffering,
// else the display's own.
void UpdateOutputBGPic(DisplayRecord* display);

// ---------------------------------------------------------------- library

// The first step of opening the `display` library: creates the list mutex
// (ERR_SEMAPHORE).
ErrorCode OpenDisplayList();
// The last step, after the commands are registered: registers the display
// and menu lists with the object registry.
ErrorCode RegisterDisplayLists();
// Frees the list mutex (the last step of closing the library).
void CloseDisplayList();

}  // namespace tb::display
