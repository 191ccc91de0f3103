// Virtual files over script strings (DefineVirtualFileFromString): memory
// chunk names for the bytes of a string, each with the keep-alive reference
// (a number the script side hands in) that holds the string while the name
// is registered.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error_codes.h"

namespace tb::stdlib::dos {

// Registers the bytes under a new memory chunk name shown as display,
// remembering keepAlive with it. ERR_WRONGUSAGE for no bytes, ERR_MEM when
// no name could be registered (keepAlive is not kept then).
[[nodiscard]] ErrorCode DefineStringFile(std::string_view bytes, const std::string& display, int keepAlive,
                                         std::string* name);

// UndefineVirtualStringFile: ERR_WRONGUSAGE for a name that is no chunk
// name. Only a name DefineStringFile handed out and still registered is
// released: *released set and *keepAlive its reference. Stretches of files
// and stale names are ignored.
[[nodiscard]] ErrorCode UndefineStringFile(const char* name, bool* released, int* keepAlive);

// Unregisters every name still defined; their references, to be released.
std::vector<int> ReleaseStringFiles();

}  // namespace tb::stdlib::dos
