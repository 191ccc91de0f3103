// Preloaded objects: created before the main chunk by calling the very
// commands a script would call, by their global names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "kernel/applet_info.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::kernel {

// Runs the preloads of the applet in their specified order (required
// plug-ins, the text library, the objects, then the displays). Must run
// inside a protected call: a called command may raise.
[[nodiscard]] ErrorCode RunPreloads(vm::ScriptState* L, PlayerSettings* settings, AppletInfo* applet);

// The tags REQUIRETAGS gives the plug-in `pluginName`: the first entry whose
// name matches the beginning of pluginName. ERR_REQUIRETAGFMT on bad syntax.
[[nodiscard]] ErrorCode ParseRequireTags(const std::string& text, const std::string& pluginName,
                          std::vector<PreloadTag>* out);

// The name of a display mode and of a backfill type as option values.
const char* GetDisplayModeName(int32_t mode);
const char* GetBackfillTypeName(uint32_t type);

}  // namespace tb::kernel
