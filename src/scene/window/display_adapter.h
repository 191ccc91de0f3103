// The display adapter: a plug-in that replaces the window system, seen as
// one window back-end, and the choice of the back-end displays use now (the
// adapter's while one is installed, else the window system's). The
// compositor and the safe blit present through it, so it sits below them.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "scene/records/display.h"
#include "gfx/adapter.h"

namespace tb::platform {
struct WindowBackend;
}
namespace tb::image {
struct BGPicNode;
}

namespace tb::display {

struct ScriptHandle;

// A display adapter: a plug-in that replaces the window system. Every entry
// may be null (the call then does nothing and yields 0). The table is set
// as Displays().displayAdapter; none is installed by default.
// What an adapter's BltBitMap receives. The mask and alpha words carry the
// blit's mask and alpha planes (pointer-sized).
struct BltArgs {
    int32_t sx = 0, sy = 0, dx = 0, dy = 0, width = 0, height = 0;
    int32_t scaledWidth = 0, scaledHeight = 0;  // 0: no scaling
    uint32_t smooth = 0;
    uintptr_t maskData = 0, alphaData = 0;
};

enum DisplayAdapterFlags : uint32_t {
    kAdapterScalesBlits = 8,
    kAdapterKeepsStores = 0x20,
    kAdapterHardwareDoubleBuffer = 0x40,
    kAdapterSleep = 0x100,
    kAdapterOffersVWait = 0x200,
    kAdapterMonitorInfo = 0x400,
    kAdapterGrabScreen = 0x800,
};

struct DisplayAdapter {
    uint32_t kind = 0;   // 2: a plug-in of the second interface, whose entries are never called
    uint32_t flags = 0;  // DisplayAdapterFlags
    // Tags (ended by tag 0): 1 the picture's shown width, 2 out word (the
    // adapter draws the whole window), 3 the shown height, 4 out word (the
    // window was reopened), 5 the script state, 6 the monitor, full screen
    // only 7, 8, 9 the screen width, height and depth, 10 and 11 the scale
    // size when set, 12 the smooth-scale flag. Out words are uint32_t*.
    void* (*OpenDisplay)(const char* title, int32_t x, int32_t y, int32_t width, int32_t height,
                         uint32_t displayFlags, const gfx::AdapterTag* tags) = nullptr;
    uint32_t (*CloseDisplay)(void* window) = nullptr;
    void (*ShowHideDisplay)(void* window, int32_t show) = nullptr;
    uint32_t (*SizeMoveDisplay)(void* window, int32_t x, int32_t y, int32_t width, int32_t height) = nullptr;
    void (*SetDisplayTitle)(void* window, const char* title) = nullptr;
    void (*ActivateDisplay)(void* window, int32_t activation) = nullptr;
    void (*DetermineBorderSizes)(uint32_t displayFlags, int32_t* left, int32_t* right, int32_t* top,
                                 int32_t* bottom) = nullptr;
    // blitFlags: 1 the source is a video bitmap, 0x20 it was scaled already.
    void (*BltBitMap)(gfx::BitmapHandle* source, void* window, const struct BltArgs* args, uint32_t blitFlags,
                      uint32_t zero) = nullptr;
    uint32_t (*RectFill)(void* window, int32_t x, int32_t y, int32_t width, int32_t height,
                         uint32_t colour) = nullptr;
    // Waits for the window's next frame; tag 1 carries the caller's value.
    // Called only with kAdapterOffersVWait.
    uint32_t (*VWait)(void* window, const gfx::AdapterTag* tags) = nullptr;
    // The display's picture changed size: (window, width, height, 0, 0).
    uint32_t (*SizeChanged)(void* window, int32_t width, int32_t height, int32_t, int32_t) = nullptr;
    void (*WritePixel)(void* window, int32_t x, int32_t y, uint32_t colour) = nullptr;
    void (*Line)(void* window, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour) = nullptr;
    uint32_t (*ForceEventLoopIteration)(uint32_t zero) = nullptr;
    void (*GetMousePos)(void* window, int32_t* x, int32_t* y) = nullptr;
    uint32_t (*GetQualifiers)(void* window) = nullptr;
    void (*ShowHidePointer)(void* window, int32_t show, uint32_t zero) = nullptr;
    uint32_t (*MovePointer)(void* window, int32_t x, int32_t y) = nullptr;
    void* (*CreatePointer)(const uint32_t* argb, int32_t hotX, int32_t hotY, int32_t size1, int32_t size2,
                           uint32_t zero) = nullptr;
    void (*FreePointer)(void* pointer) = nullptr;
    void (*SetPointer)(void* window, uint32_t kind, void* pointer) = nullptr;
    // kind 0: monitors, an array of {i32 x, y, width, height}; kind 1: the
    // screen modes of `monitor`, an array of {u32 width, height, third}.
    // Both end with an entry whose width or height is 0.
    uint32_t (*GetMonitorInfo)(uint32_t kind, int32_t monitor, void** info, uint32_t zero) = nullptr;
    void (*FreeMonitorInfo)(uint32_t kind, void* info) = nullptr;
    // ARGB pixels of a screen rectangle (rows of width pixels) or null.
    uint32_t* (*GrabScreenPixels)(void* window, int32_t x, int32_t y, int32_t width, int32_t height,
                                  uint32_t zero1, uint32_t zero2) = nullptr;
    void (*FreeGrabScreenPixels)(uint32_t* pixels) = nullptr;
    uint32_t (*Cls)(void* window, uint32_t colour, uint32_t zero) = nullptr;
    // Hardware double buffering of a window (offered with
    // kAdapterHardwareDoubleBuffer): begin and end (window, 0), and Flip,
    // whose tag 1 carries the sync flag. Each answers 0 or an error code.
    uint32_t (*BeginDoubleBuffer)(void* window, uint32_t zero) = nullptr;
    uint32_t (*EndDoubleBuffer)(void* window, uint32_t zero) = nullptr;
    uint32_t (*Flip)(void* window, const gfx::AdapterTag* tags) = nullptr;
    // Waits while serving events; called only with kAdapterSleep. Handed
    // the script of the waiting sink.
    uint32_t (*Sleep)(ScriptHandle* script, int32_t ms) = nullptr;
};
// The installed adapter, or null. An adapter of the second interface is
// answered by a table with its flags and no entries: it receives nothing
// and every call yields 0.
const DisplayAdapter* ActiveAdapter();
inline bool HasDisplayAdapter() { return Displays().displayAdapter != nullptr; }

// The window back-end displays use now: the display adapter's while one is
// installed, else the window system's.
const platform::WindowBackend& WindowBackendNow();
// Tells the window of a display that its picture is now bg's shown size
// (nothing without a window or a picture); 0 or the back-end's error. Called
// after the working bitmaps were made for a new picture size.
ErrorCode TellWindowPictureSize(DisplayRecord* d, const image::BGPicNode* bg);
const platform::WindowBackend& AdapterWindowBackend();

}  // namespace tb::display
