// The event loop behind the plug-in host's event slots: each runs the
// display library's loop in the script the plug-in handed back.
#include "events/events.h"
#include "events/intervals.h"
#include "scene/present/screen.h"
#include "libs/support/event_loop.h"
#include "libs/system/plugin_script.h"
#include "plugin/event_loop.h"
#include "vm/state.h"

namespace tb::libs {

namespace {

ErrorCode CheckEventsOf(plugin::ScriptHandle* script, uint32_t flags, uint32_t* delivered) {
    ErrorCode error = ERR_NONE;
    const bool stop = CheckEvents(ScriptOf(script), flags, &error);
    if (delivered) *delivered = stop ? 1 : 0;
    return error;
}

ErrorCode WaitEventsOf(plugin::ScriptHandle* script, uint32_t flags) {
    return WaitForEvents(ScriptOf(script), flags, 0, nullptr);
}

ErrorCode FlushVideoFramesOf(plugin::ScriptHandle*) { return display::FlushPendingVideoFrames(); }

// A label jump (0xFFFFFFFF) is no error for the plug-in that asked.
ErrorCode RunOnePassOf(plugin::ScriptHandle* script) {
    EventLoopStep step;
    return RunEventLoopStep(ScriptOf(script), {.noResults = true}, &step);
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
