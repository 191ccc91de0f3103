#include "events/timed_wait.h"

#include <time.h>

#include "kernel/runtime_state.h"
#include "platform/timers.h"
#include "platform/wake_pipe.h"
#include "platform/window_backend.h"
#include "scene/compose/display_adapter.h"
#include "scene/present/screen.h"

namespace tb::display {

namespace {

bool OneShotExpired(timer_t timer) {
    itimerspec left{};
    if (timer_gettime(timer, &left) != 0) return true;
    return left.it_value.tv_sec == 0 && left.it_value.tv_nsec == 0;
}

}  // namespace

ErrorCode DeliverPendingCallbacks(DisplayWindowEvents& events, bool* labelJump) {
    for (;;) {
        LoopPass pass;
        const ErrorCode err = RunLoopPass(events, false, &pass);
        const bool ran = pass.message.kind != MSG_NONE;
        if (err) return err;
        if (pass.labelJump) {
            *labelJump = true;
            return ERR_NONE;
        }
        if (ran && !pass.stopped) events.DropPassResults(pass.message);
        if (!ran) return ERR_NONE;
    }
}

ErrorCode WaitServingHandlers(DisplayWindowEvents& events, int32_t ms, bool* labelJump) {
    const bool backendSleeps = (WindowBackendNow().Caps() & platform::kBackendSleeps) != 0;
    if (backendSleeps || !Dispatcher() || kernel::Runtime().callbackDepth != 0 || platform::WakePipeWriteEnd() < 0)
        return WaitWithEvents(events, ms);
    timer_t timer;
    if (!platform::ArmPosixTimer(0, ms, nullptr, &timer)) return WaitWithEvents(events, ms);
    ErrorCode err = ERR_NONE;
    for (;;) {
        if ((err = DeliverPendingCallbacks(events, labelJump)) || *labelJump) break;
        if (OneShotExpired(timer)) break;
        if ((err = AwaitEvents(events, 1, 0, nullptr))) break;
        ErrorCode code = ERR_NONE;
        if (PumpEvents(events, 2, &code)) {
            err = code ? code : ERR_USERABORT;
            break;
        }
    }
    timer_delete(timer);
    return err;
}

}  // namespace tb::display
