// Monitors and screen modes: XRandR 1.3 or later when the library and the
// server have it, XF86VidMode otherwise.
#pragma once

#include <cstdint>
#include <vector>

#include "common/error_codes.h"
#include "platform/x11/connection.h"
#include "platform/display_link.h"

namespace tb::platform {

// True when XRandR 1.3 or later may be used on the connection (a positive
// answer is remembered in the connection).
bool HasXRandR13(DisplayConnection* c);

// Connected outputs with a CRTC, or the whole screen as one monitor; empty
// when no connection can be made. d may be null (the default display).
std::vector<MonitorInfo> OSGetMonitors(PlatformDisplay* d);

// The modes of the display's monitor (monitor 0 when d is null), one entry
// per size.
std::vector<ModeEntry> OSListDisplayModes(PlatformDisplay* d);
// The same for monitor `monitor` of the display's server (d null: of the
// server named, or the default one).
std::vector<ModeEntry> OSListDisplayModesOn(PlatformDisplay* d, const char* server, int32_t monitor);

// Switches the display's monitor to the smallest mode at least as large as
// width x height. ERR_NODISPMODES, ERR_MEM, ERR_SCREEN, ERR_XF86VIDMODEEXT.
ErrorCode OSChangeDisplayMode(PlatformDisplay* d, int32_t width, int32_t height);

// 1 when the monitor's CRTC took the mode, 0 when it has no usable CRTC or
// the server refused.
int SetXRandRMode(PlatformDisplay* d, uint32_t modeId, bool save);
int SetXRandRModeOn(PlatformDisplay* d, int32_t monitor, uint32_t modeId, bool save);

// Gives the display's monitor (or monitor `monitor`) its desktop mode back.
ErrorCode RestoreDesktopMode(PlatformDisplay* d);
ErrorCode RestoreDesktopModeOn(PlatformDisplay* d, int32_t monitor);

// Adds a mode to a list: a size already listed keeps the rate closest to
// 60 Hz (the earlier on a tie), other sizes are appended.
void AddModeEntry(std::vector<ModeEntry>& list, const ModeEntry& mode);

// The best-fit walk: the smallest candidate at least as large as the
// request; of equal sizes the earlier. Returns the index or -1.
struct ModeSize {
    int32_t width, height;
};
int BestFitMode(const std::vector<ModeSize>& candidates, int32_t width, int32_t height);

}  // namespace tb::platform
