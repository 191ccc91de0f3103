/*
 * Brings the process-wide platform services up and down and answers small system queries for the
 * rest of the program. InitPlatform loads the optional libraries before anything else and stops at
 * the first error; ShutdownPlatform ends the users of those services before it closes the display
 * connections and unloads the libraries. OSPrepareDisplays creates the wake pipe separately. The
 * program path and the main-chunk flag live in one process-wide record that setters and getters
 * here share without a lock.
 */
#include "platform/startup.h"

#include <X11/Xlib.h>
#include <limits.h>
#include <signal.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/error_codes.h"
#include "gfx/bitmap.h"
#include "platform/joystick.h"
#include "platform/native_stubs.h"
#include "platform/optional_libs.h"
#include "platform/process.h"
#include "platform/requesters/mailbox.h"
#include "platform/timers.h"
#include "platform/wake_pipe.h"
#include "platform/x11/clipboard.h"
#include "platform/x11/connection.h"
#include "platform/x11/event_pump.h"
#include "platform/x11/present.h"
#include "platform/x11/window.h"
#include "platform/x11/x11_errors.h"
#include "platform/x11/x11_ext.h"

namespace tb::platform {

namespace {

// What start-up tells the platform: the program's path, and whether the main
// chunk runs.
struct PlayerFacts {
    std::string programPath;
    bool mainChunkRunning = false;
};
// One per process: there is one program and one main chunk.
PlayerFacts gPlayer;

}  // namespace

ErrorCode InitPlatform() {
    LoadOptionalLibraries();
    // Keeps number formatting and parsing in the C library independent of the user's language, so
    // the decimal separator stays a point.
    std::setlocale(LC_ALL, "C");
    if (ErrorCode err = InitTimerSignals()) return err;
    InstallX11ErrorHandler();
    // Display frame buffers in memory the X server reads straight from.
    if (X11Extensions(0).shm.loaded) {  // MIT-SHM only: the other groups open with their first user
        gfx::PresentableMemory shared;
        shared.alloc = AllocPresentablePixels;
        shared.release = FreePresentablePixels;
        gfx::SetPresentableMemory(shared);
    }
    return ERR_NONE;
}

void ShutdownPlatform() {
    StopRequesterThread();
    CloseClipboardConverters();
    CloseJoysticks();
    ShutdownTimers();
    CloseAllDisplayConnections();
    UnloadOptionalLibraries();
}

ErrorCode OSPrepareDisplays() { return CreateWakePipe(nullptr, nullptr) ? ERR_NONE : ERR_PIPE; }

void SetMainChunkRunning(bool running) { gPlayer.mainChunkRunning = running; }

bool MainChunkRunning() { return gPlayer.mainChunkRunning; }

void SetProgramPath(const char* argv0) {
    char resolved[PATH_MAX];
    // Falls back to argv0 as given when realpath cannot resolve it, and to an empty path when
    // argv0 is null.
    gPlayer.programPath = argv0 && realpath(argv0, resolved) ? resolved : (argv0 ? argv0 : "");
}

std::string GetProgramDir() { return gPlayer.programPath; }

void OSDebugPrintf(const char* format, va_list args) { std::vfprintf(stdout, format, args); }

// Scans line by line for the MemFree entry and returns 0 when the file cannot be opened or has no
// such line. For "MemFree:  123456 kB" the blanks are skipped and strtoul stops at the space
// before the unit, giving 123456.
uint32_t GetFreeMemoryKBFrom(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    char line[256];
    uint32_t kb = 0;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "MemFree:", 8) != 0) continue;
        const char* p = line + 8;
        while (*p == ' ' || *p == '\t') ++p;
        kb = static_cast<uint32_t>(std::strtoul(p, nullptr, 10));
        break;
    }
    std::fclose(f);
    return kb;
}

uint32_t GetFreeMemoryKB() { return GetFreeMemoryKBFrom("/proc/meminfo"); }

// What handle points to depends on the attribute: 6 and 7 read it as a PlatformDisplay, the
// default case as a bitmap.
uintptr_t OSGetDisplayAttribute(void* handle, uint32_t attribute) {
    switch (attribute) {
    case 5: return 32;
    case 6:
    case 7: {
        auto* d = static_cast<PlatformDisplay*>(handle);
        X11WindowRecord* rec = d ? d->window : nullptr;
        if (!rec || !rec->display || !rec->window) return 0;
        Window root, child;
        int rx, ry, wx = 0, wy = 0;
        unsigned mask;
        XQueryPointer(rec->display, rec->window, &root, &child, &rx, &ry, &wx, &wy, &mask);
        // A pointer left of or above the window has negative coordinates. Going through uint32_t
        // turns -1 into 0xFFFFFFFF instead of sign-extending it over a 64-bit result.
        return static_cast<uintptr_t>(static_cast<uint32_t>(attribute == 6 ? wx : wy));
    }
    case 8:
    case 9:
    case 10: return QuitShortcut(attribute) ? 1 : 0;
    case 11:
    case 12: return 16;
    case 16: return 1;
    case 17: return 0;
    default:
        return handle ? OSGetBitmapAttribute(static_cast<const gfx::OSBitmap*>(handle), attribute) : 0;
    }
}

ErrorCode OSOpenURL(const char* url) {
    // Opening a URL always answers success: what the desktop's opener makes
    // of it is not the script's concern.
    (void)OpenWithDesktop(url, 0);
    return ERR_NONE;
}

uint32_t PollJoysticksForPlugin() {
    PollJoysticks();
    return 0;
}

}  // namespace tb::platform
