// The `headless` window back-end: windows are frame buffers in memory and
// input is what a test scripts, so display code runs without an X server.
// Window handles are PlatformDisplay records the back-end makes itself (with
// no window-system part); sizes and drawing offsets are read from the
// display layer's description. GrabDesktop reads the open windows' frames
// laid on a black screen.
//
// Frames are read on the main thread; input may be scripted from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/window_backend.h"

namespace tb::platform {

// The frame buffer of a window that is open: width x height pixels, 0xRRGGBB.
struct HeadlessFrame {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
};
// False when the window is not open.
bool ReadHeadlessFrame(const PlatformDisplay* window, HeadlessFrame* out);
// One pixel (0xRRGGBB), or 0xDEADBEEF when the window is not open or the
// point lies outside it.
uint32_t HeadlessPixel(const PlatformDisplay* window, int32_t x, int32_t y);
// Whether the window is open, and the title it was last given (empty when
// it is not open).
bool HeadlessWindowOpen(const PlatformDisplay* window);
std::string HeadlessTitle(const PlatformDisplay* window);
// The window icons of an open window, in the _NET_WM_ICON layout the X11
// back-end gives its windows (the built-in set with the applet's own icons
// of those sizes); empty when the window is not open.
std::vector<long> HeadlessWindowIcons(const PlatformDisplay* window);

// Scripted input, delivered by the next pump (as the window system's input
// would be): keys by event-library code, buttons at window positions,
// pointer motion, the close gadget, and the qualifier mask the back-end
// answers with.
void ScriptHeadlessKey(PlatformDisplay* window, int32_t code, bool down);
void ScriptHeadlessButton(PlatformDisplay* window, PointerButton button, int32_t x, int32_t y, bool down);
void ScriptHeadlessPointer(PlatformDisplay* window, int32_t x, int32_t y);
void ScriptHeadlessClose(PlatformDisplay* window);
// Ends a round of scripted input: one pump delivers the input scripted
// before it, the input scripted after it comes with a later pump.
void ScriptHeadlessRoundEnd();
// The user (or a window manager) moved the window's outer corner to x, y,
// or resized it to width x height (1..16384 on a side, else ignored).
void ScriptHeadlessMove(PlatformDisplay* window, int32_t x, int32_t y);
void ScriptHeadlessResize(PlatformDisplay* window, int32_t width, int32_t height);
void SetHeadlessQualifiers(uint32_t mask);
// The one monitor of the headless screen. It starts as the environment
// variable TB_HEADLESS_SCREEN says ("800x600", or "800x600x16" for a
// 16-bit screen: RGB16 pixels instead of ARGB32), else 1024 x 768 x 24.
void SetHeadlessScreen(int32_t width, int32_t height);
// Forgets every window, the scripted input and the settings (the screen
// goes back to the environment's).
void ResetHeadless();

}  // namespace tb::platform
