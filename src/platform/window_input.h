// Input settings every window back-end shares: the built-in quit shortcuts
// and the message ports (which this platform does not have).
#pragma once

#include <cstdint>

#include "common/error_codes.h"

namespace tb::platform {

// which: 8 Ctrl+C quits, 9 left mouse quits, 10 Escape quits.
void SetQuitShortcut(void* state, uint32_t which, bool on);
bool QuitShortcut(uint32_t which);

// Message ports do not exist here: creating one fails with ERR_CREATEPORT,
// sending to one with ERR_FINDPORT (the port name as the error argument).
ErrorCode OSCreatePort(const char* name);
ErrorCode OSSendPortMessage(const char* portName, const char* message);
inline uint32_t OSPollPortMessages() { return 0; }

}  // namespace tb::platform
