// Platform start-up and shut-down, and the small services that go with
// them: whether the main chunk runs, the program's own path, debug output, free
// memory, the display attribute query and URLs.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "common/error_codes.h"

namespace tb::platform {

// Optional libraries, the "C" locale, the timer signals, and shared memory
// for display frame buffers when MIT-SHM can be used. ERR_SIGNAL when a
// handler cannot be installed.
ErrorCode InitPlatform();

// Joysticks, timers, every window-system connection (on X11 with its
// pointer thread, cursors, visuals and colormap), then the optional
// libraries.
void ShutdownPlatform();

// The hook the display layer calls before it opens the displays (no display
// adapter): the wake pipe is made here. ERR_PIPE.
ErrorCode OSPrepareDisplays();

// Whether the applet's main chunk runs: the player sets it around the main
// chunk's run, and meanwhile a requester's wait pumps the display events
// into the installed sink (SetInstalledWindowEvents) instead of only
// draining the connections.
void SetMainChunkRunning(bool running);
bool MainChunkRunning();

// The program's own path, set by the entry function from argv[0] before
// anything else; GetProgramDir hands it out (callers cut the file part off).
void SetProgramPath(const char* argv0);
std::string GetProgramDir();

inline void StartupFlagHook() {}
void OSDebugPrintf(const char* format, va_list args);
// MemFree of /proc/meminfo in kilobytes, 0 when it cannot be read.
uint32_t GetFreeMemoryKB();
// Same, from another file (for tests).
uint32_t GetFreeMemoryKBFrom(const char* path);

// The platform end of the bitmap and display attribute query. For the
// pointer position (6, 7) the handle is a PlatformDisplay; for attributes
// the platform does not answer itself it is a software colour store.
uintptr_t OSGetDisplayAttribute(void* handle, uint32_t attribute);

// Hands the URL to "xdg-open" as one argument and waits for it.
ErrorCode OSOpenURL(const char* url);

uint32_t PollJoysticksForPlugin();

}  // namespace tb::platform
