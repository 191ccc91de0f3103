// State of the system library: the legacy flags of LegacyControl and the
// line-hook switch (read by other subsystems), the script's catalog and the last choices of the file and path requesters.
// The library's commands live with the script bindings.
#pragma once

#include <cstdint>
#include <string>

namespace tb::platform {
struct Catalog;
}

namespace tb::stdlib {

struct SystemLibraryState {
    int32_t lineBasedShapes = 0;   // LegacyControl "linebasedshapes" (the shape renderer)
    int32_t singleMusic = 0;       // LegacyControl "singlemusic" (the music commands)
    int32_t lineHookDisabled = 0;  // DisableLineHook: the line hook returns at once
    platform::Catalog* scriptCatalog = nullptr;  // opened by OpenCatalog
    std::string lastPathRequest;  // the last directory chosen with PathRequest
    std::string lastFileRequest;  // the last file chosen with FileRequest
};
SystemLibraryState& SystemState();
// The state a newly opened system library starts with: everything off or
// empty, but one music at a time.
void ResetSystemState();

}  // namespace tb::stdlib
