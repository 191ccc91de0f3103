// The event layer's entries for the platform's timed waits (OSWaitMillis):
// a wait blocks in WaitForEvents and pumps with CheckEvents, so windows
// stay served and a close request ends the wait.
#include "display/events/events.h"
#include "platform/timers.h"

namespace tb::display {

namespace {

uint32_t WaitHook(vm::ScriptState* L, uint32_t flags, uint32_t zero, uint32_t* out) {
    return WaitForEvents(L, flags, zero, out);
}

uint32_t CheckHook(vm::ScriptState* L, uint32_t flags, uint32_t, int* error) {
    uint32_t code = 0;
    const uint32_t stop = CheckEvents(L, flags, nullptr, &code);
    *error = static_cast<int>(code);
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
