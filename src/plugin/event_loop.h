// The event loop as the plug-in host reaches it for plug-ins. The host
// table's event slots and the timer adapter run script callbacks through
// these functions, which the player sets from the event library at start-up;
// the host itself neither runs callbacks nor looks into the script handle.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "plugin/script_handle.h"

namespace tb::plugin {

struct PluginEventLoop {
    // Delivers the pending events (the flags of the event check); *delivered
    // (may be null) gets the check's result.
    ErrorCode (*checkEvents)(ScriptHandle* script, uint32_t flags, uint32_t* delivered) = nullptr;
    // Waits for events and delivers them (the flags of the event wait).
    ErrorCode (*waitEvents)(ScriptHandle* script, uint32_t flags) = nullptr;
    // Shows the video frames that video threads left for the displays.
    ErrorCode (*flushVideoFrames)(ScriptHandle* script) = nullptr;
    // One pass of the loop that never blocks and runs at most one callback.
    ErrorCode (*runOnePass)(ScriptHandle* script) = nullptr;
    // Runs what an expired timer of the timer adapter stands for.
    ErrorCode (*adapterTimerFired)(ScriptHandle* script, uint32_t timer) = nullptr;
};

// Sets the functions (all of them at once); a default-made loop unsets
// them. Unset, the event slots deliver nothing and answer ERR_NONE.
void SetPluginEventLoop(const PluginEventLoop& loop);
const PluginEventLoop& CurrentPluginEventLoop();

}  // namespace tb::plugin
