// What a window back-end keeps of a display's window, the events its pump
// hands up (WindowEvent, taken by the event engine), and the display layer's
// services it calls. The display layer keeps
// one PlatformDisplay per display record and installs its services at
// start-up; until it does, the defaults below stand in (no displays, nothing
// posted, nothing described). The input state (keys, buttons, pointer motion) is not kept here:
// the pump delivers every change into a WindowEvents sink.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "platform/window_backend.h"

namespace tb::platform {

struct X11WindowRecord;

enum DisplayFlags : uint32_t {
    kDisplayBorderless = 0x1,
    kDisplaySizeable = 0x2,
    kDisplayFixed = 0x4,
    kDisplayNoModeSwitch = 0x8,
    kDisplayNoHide = 0x20,
    kDisplayNoClose = 0x4000,
    kDisplayDisableBlanker = 0x1000000,
};

// The built-in event types the pump posts, and two the event engine posts
// itself.
enum WindowEventType : uint32_t {
    kEvLeftButton = 1,
    kEvRightButton = 2,
    kEvKey = 3,
    kEvMoveWindow = 4,
    kEvSizeWindow = 5,
    kEvInactiveWindow = 6,
    kEvCloseWindow = 7,
    kEvActiveWindow = 8,
    kEvHideWindow = 9,
    kEvShowWindow = 10,
    kEvWheelUp = 11,
    kEvWheelDown = 12,
    kEvModeSwitch = 13,
    kEvDropFile = 14,
    kEvClipboardChange = 15,
    kEvMiddleButton = 16,
    kEvQuit = 23,        // a quit request: the dispatcher answers ERR_USERABORT
    kEvPluginCall = 24,  // a plug-in's function and its argument, run on the main thread
};

// The back-end's own state of a display's window. What the display decides
// (geometry, style, title, regions, state) stays in the display record: the
// back-end reads it through Described() at the time it needs it.
struct PlatformDisplay {
    PlatformDisplay* next = nullptr;      // display list order
    void* record = nullptr;               // the display layer's own record
    int32_t frame[4] = {};                // measured borders: left, top, left+right, top+bottom
    X11WindowRecord* window = nullptr;    // the X11 back-end's window record (null on other back-ends)
    uint32_t overrideRedirect = 0;        // request: override-redirect, no grab
    uint32_t noGrab = 0;                  // request: keep out of the grab
    int32_t requestedMode = 0, requestedWidth = 0, requestedHeight = 0;
    uint32_t modeSwitchLock = 0;
    uint32_t active = 0;                  // has the input focus
};

// A video drawn straight onto a display's window (cut out of presentation).
struct VideoPlacement {
    uint32_t kind = 0;                    // 1..4 are drawn on a display
    const void* display = nullptr;        // the window handle of the display, as its back-end made it
    uint32_t asLayer = 0;
    int32_t x = 0, y = 0, w = 0, h = 0;
};

// One icon of the applet's own window icons (ARGB pixels).
struct AppletIcon {
    const uint32_t* pixels = nullptr;
    int32_t width = 0, height = 0;
};

// One event a window back-end read for a display: a WindowEventType and its
// words. The payload (the file list of a drop) is allocated with OSAlloc and
// belongs to the event.
struct WindowEvent {
    PlatformDisplay* display = nullptr;
    uint32_t type = 0;
    int32_t a = 0, b = 0, c = 0;
    void* payload = nullptr;
};

// The most window events that wait to be taken; past it an event is dropped
// (with its payload), so a pump whose events nobody takes keeps a bounded
// backlog.
inline constexpr size_t kMaxWaitingWindowEvents = 65536;

// A back-end's pump hands up what it read: the events wait, in the order
// they were delivered, until the event engine takes them after its call into
// the back-end (Pump, Wait, DrainWake, Sleep) or before it reads its queue.
// Any thread.
void DeliverWindowEvent(const WindowEvent& event);
// Moves the waiting events to the end of out, oldest first. Costs one atomic
// load when none waits.
void TakeWindowEvents(std::vector<WindowEvent>& out);
bool WindowEventsWaiting();
// Drops the waiting events and frees their payloads.
void DropWindowEvents();

// What the back-ends' pumps read of the displays above them: the display
// list, the descriptions and the monitor check. Filled by the display engine
// (scene/present/library.cpp) when the display library opens, the applet's
// icons with the display library's icon list.
struct DisplayServices {
    PlatformDisplay* (*FirstDisplay)() = nullptr;
    // The display's description now (the default: a closed window of no
    // size).
    void (*Describe)(const PlatformDisplay*, WindowDescription* out) = nullptr;
    bool (*IsDisplayOnFreeMonitor)(const PlatformDisplay*) = nullptr;
    std::vector<AppletIcon> (*AppletIcons)() = nullptr;
};

// Installs the display layer's services; unset members keep their defaults.
void SetDisplayServices(const DisplayServices& services);
const DisplayServices& Services();

// The videos drawn straight onto display windows, which presentation cuts
// out of what it draws. Filled by the video objects
// (anim/video/video_objects.cpp) while they are open, apart from the display
// services, so that either may be installed first; null: no videos.
using VideoLister = void (*)(std::vector<VideoPlacement>& out);
void SetVideoLister(VideoLister lister);
VideoLister InstalledVideoLister();
// Appends the placements of the videos drawn on displays now.
void ListVideos(std::vector<VideoPlacement>& out);

// The description of the display's window as the display layer has it now.
WindowDescription Described(const PlatformDisplay* d);
// Windows have no native menus here; the display layer keeps its own menu
// state.
inline ErrorCode OSSetWindowMenu(PlatformDisplay*) { return ERR_NONE; }
inline ErrorCode OSSetMenuItemState(void*) { return ERR_NONE; }
inline ErrorCode OSGetMenuItemState(void*) { return ERR_NONE; }

// The display's window handle named by a description's owner.
inline PlatformDisplay* OwnerOf(const WindowDescription& w) { return static_cast<PlatformDisplay*>(w.owner); }

}  // namespace tb::platform
