#include "platform/window_input.h"

#include "common/error_codes.h"
#include "kernel/errors.h"

namespace tb::platform {

namespace {

// Which input ends the player (Ctrl-C, the left mouse button, Escape).
struct QuitShortcuts {
    bool ctrlC = true;
    bool leftMouse = false;
    bool escape = false;
};
// One per process: the shortcuts end the player, whichever display has the input.
QuitShortcuts gQuit;

}  // namespace

void SetQuitShortcut(void*, uint32_t which, bool on) {
    if (which == 8) gQuit.ctrlC = on;
    else if (which == 9) gQuit.leftMouse = on;
    else if (which == 10) gQuit.escape = on;
}

bool QuitShortcut(uint32_t which) {
    if (which == 8) return gQuit.ctrlC;
    if (which == 9) return gQuit.leftMouse;
    if (which == 10) return gQuit.escape;
    return false;
}

ErrorCode OSCreatePort(const char*) { return ERR_CREATEPORT; }

ErrorCode OSSendPortMessage(const char* portName, const char*) {
    kernel::SetErrorArg(portName ? portName : "");
    return ERR_FINDPORT;
}

}  // namespace tb::platform
