// The event loop behind the plug-in host's event slots: each runs the
// display library's loop in the script the plug-in handed back.
#include "display/events/events.h"
#include "display/events/intervals.h"
#include "display/screen/screen.h"
#include "libs/system/plugin_script.h"
#include "plugin/event_loop.h"

namespace tb::libs {

namespace {

ErrorCode CheckEventsOf(plugin::ScriptHandle* script, uint32_t flags, uint32_t* delivered) {
    uint32_t error = 0;
    const uint32_t r = display::CheckEvents(ScriptOf(script), flags, nullptr, &error);
    if (delivered) *delivered = r;
    return static_cast<ErrorCode>(error);
}

ErrorCode WaitEventsOf(plugin::ScriptHandle* script, uint32_t flags) {
    return display::WaitForEvents(ScriptOf(script), flags, 0, nullptr);
}

ErrorCode FlushVideoFramesOf(plugin::ScriptHandle*) { return display::FlushPendingVideoFrames(); }

// A label jump (0xFFFFFFFF) is no error for the plug-in that asked.
ErrorCode RunOnePassOf(plugin::ScriptHandle* script) {
    uint32_t idle = 0;
    const uint32_t r = display::RunEventLoopStep(ScriptOf(script), 0, 1, &idle);
    return r == 0xFFFFFFFFu ? ERR_NONE : static_cast<ErrorCode>(r);
}

ErrorCode AdapterTimerFiredOf(plugin::ScriptHandle* script, uint32_t timer) {
    // The timer's callback runs in the script state the event library opened in.
    (void)script;
    return display::AdapterTimerFired(timer);
}

}  // namespace

void InstallPluginEventLoop() {
    plugin::SetPluginEventLoop({.checkEvents = &CheckEventsOf,
                                .waitEvents = &WaitEventsOf,
                                .flushVideoFrames = &FlushVideoFramesOf,
                                .runOnePass = &RunOnePassOf,
                                .adapterTimerFired = &AdapterTimerFiredOf});
}

}  // namespace tb::libs
