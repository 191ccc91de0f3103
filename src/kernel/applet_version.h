// The version of the loaded applet, which commands and engine paths added in
// later versions check before they run.
//
// Main thread only.
#pragma once

#include <cstdint>

namespace tb::kernel {

// Set by the applet loader (loaded 0: no applet, every version check passes).
void SetAppletVersion(int32_t loaded, int32_t major, int32_t minor);
// 1 when no applet is loaded or it is at least major.minor; else stores
// "major.minor" as the string error argument and returns 0.
int32_t RequireAppletVersion(int32_t major, int32_t minor);

}  // namespace tb::kernel
