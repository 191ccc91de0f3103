// What the system library tells of the running program: where the player
// and the applet are, and the legacy switches of LegacyControl.
#pragma once

#include <cstdint>
#include <string>

#include "common/error_codes.h"

namespace tb::stdlib {

// GetProgramInfo: a linked applet (an executable of its own), else whether
// the applet file was found and its name; and the player's folder.
struct ProgramInfo {
    bool linked = false;
    bool appletFound = false;
    std::string appletName;
    std::string directory;
};
ProgramInfo CurrentProgramInfo();

// LegacyControl: "linebasedshapes" and "singlemusic" (any case);
// ERR_UNKNOWNTAG with the key as error argument for others.
ErrorCode SetLegacyControl(const char* key, int32_t value);

}  // namespace tb::stdlib
