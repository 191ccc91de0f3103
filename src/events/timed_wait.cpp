#include "events/timed_wait.h"

#include "kernel/runtime_state.h"
#include "platform/wake_wait.h"
#include "platform/window_backend.h"
#include "scene/window/display_adapter.h"

namespace tb::display {

namespace {

struct TimedWait {
    int32_t ms = 0;
    bool handlers = false;  // run the handlers of the events that come in
};

// The loop of every timed wait. Each turn runs at most one callback, so the
// deadline and the pump come between any two of them; when none ran it
// blocks in the back-end until something happens or the deadline passes,
// and pumps after every sleep, so that what came in by the deadline (a
// video frame, input) is served before the wait returns.
ErrorCode RunTimedWait(DisplayWindowEvents& events, const TimedWait& wait, bool* labelJump) {
    if (wait.ms <= 0) return ERR_NONE;
    const platform::WindowBackend& backend = WindowBackendNow();
    if ((backend.Caps() & platform::kBackendSleeps) && backend.Sleep) return backend.Sleep(events, wait.ms);
    const int64_t deadline = platform::MonotonicNowNs() + int64_t(wait.ms) * 1'000'000;
    auto due = [deadline] { return platform::MonotonicNowNs() >= deadline; };
    const bool handlers = wait.handlers && Dispatcher() && kernel::Runtime().callbackDepth == 0;
    for (;;) {
        bool ran = false;
        if (handlers) {
            LoopPass pass;
            if (const ErrorCode err = RunLoopPass(events, false, &pass)) return err;
            if (pass.labelJump) {
                *labelJump = true;
                return ERR_NONE;
            }
            ran = pass.message.kind != MSG_NONE;
            if (ran && !pass.stopped) events.DropPassResults(pass.message);
        }
        if (due()) return ERR_NONE;
        if (!ran) {
            if (const ErrorCode err = AwaitEvents(events, AwaitRequest{.mode = 1, .deadlineNs = deadline}, nullptr))
                return err;
        }
        ErrorCode error = ERR_NONE;
        if (PumpEvents(events, 2, &error)) return error ? error : ERR_USERABORT;
        if (!handlers && due()) return ERR_NONE;
    }
}

}  // namespace

ErrorCode WaitWithEvents(DisplayWindowEvents& events, int32_t ms) {
    bool labelJump = false;
    return RunTimedWait(events, {.ms = ms, .handlers = false}, &labelJump);
}

ErrorCode WaitServingHandlers(DisplayWindowEvents& events, int32_t ms, bool* labelJump) {
    return RunTimedWait(events, {.ms = ms, .handlers = true}, labelJump);
}

}  // namespace tb::display
