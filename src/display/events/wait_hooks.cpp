// The event layer's entries for the platform's timed waits (OSWaitMillis):
// a wait blocks in WaitForEvents and pumps with CheckEvents, so windows
// stay served and a close request ends the wait.
#include "display/events/events.h"
#include "platform/timers.h"

namespace tb::display {

vm::ScriptState* EventThreadState();

namespace {

ErrorCode WaitHook(uint32_t flags) { return WaitForEvents(EventThreadState(), flags, 0, nullptr); }

bool CheckHook(uint32_t flags, ErrorCode* error) {
    uint32_t code = 0;
    const bool stop = CheckEvents(EventThreadState(), flags, nullptr, &code) != 0;
    *error = static_cast<ErrorCode>(code);
    return stop;
}

}  // namespace

void InstallWaitHooks() {
    platform::EventLayerHooks hooks = platform::CurrentEventLayerHooks();
    hooks.waitForEvents = WaitHook;
    hooks.checkEvents = CheckHook;
    platform::SetEventLayerHooks(hooks);
}

}  // namespace tb::display
