#include "platform/window_input.h"

#include "common/error_codes.h"
#include "kernel/errors.h"

namespace tb::platform {

namespace {

bool g_ctrlCQuits = true, g_leftMouseQuits = false, g_escapeQuits = false;

}  // namespace

void SetQuitShortcut(void*, uint32_t which, bool on) {
    if (which == 8) g_ctrlCQuits = on;
    else if (which == 9) g_leftMouseQuits = on;
    else if (which == 10) g_escapeQuits = on;
}

bool QuitShortcut(uint32_t which) {
    if (which == 8) return g_ctrlCQuits;
    if (which == 9) return g_leftMouseQuits;
    if (which == 10) return g_escapeQuits;
    return false;
}

ErrorCode OSCreatePort(const char*) { return ERR_CREATEPORT; }

ErrorCode OSSendPortMessage(const char* portName, const char*) {
    kernel::SetErrorArg(portName ? portName : "");
    return ERR_FINDPORT;
}

}  // namespace tb::platform
