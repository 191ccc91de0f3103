// State of the system library that other subsystems read: the legacy flags
// of LegacyControl, the line-hook switch and the RaiseOnError handler. The
// library's commands live with the script bindings.
#pragma once

#include <cstdint>

namespace tb::stdlib {

struct SystemLibraryState {
    int32_t errorHandlerRef = -1;  // registry reference of the RaiseOnError handler
    int32_t lineBasedShapes = 0;   // LegacyControl "linebasedshapes" (the shape renderer)
    int32_t singleMusic = 0;       // LegacyControl "singlemusic" (the music commands)
    int32_t lineHookDisabled = 0;  // DisableLineHook: the line hook returns at once
};
SystemLibraryState& SystemState();

}  // namespace tb::stdlib
