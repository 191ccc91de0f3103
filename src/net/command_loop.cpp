/*
 * Builds the LoopEnv of one command: time-out and deadline are fixed when it is called, while both
 * callbacks read the quit flag afresh each time they run.
 */
#include "net/command_loop.h"

#include <memory>
#include <utility>

#include "kernel/runtime_state.h"
#include "net/socket_layer.h"

namespace tb::net {

LoopEnv CommandLoopEnv(std::function<bool(ErrorCode* error)> pump) {
    LoopEnv env;
    env.timeoutMs = Network().timeoutMs;
    env.deadline = CallDeadline(env.timeoutMs);
    // Shared and on the heap because the callback outlives this call; -1 lets the first pass pump.
    auto lastPump = std::make_shared<double>(-1.0);
    env.pump = [pump = std::move(pump), lastPump](ErrorCode* error) -> bool {
        const double now = NowSeconds();
        if (*lastPump >= 0 && now - *lastPump < 0.001) {
            *error = ERR_NONE;
            return kernel::Runtime().quitRequest.load() != 0;
        }
        *lastPump = now;
        return pump(error);
    };
    env.quit = [] { return kernel::Runtime().quitRequest.load() != 0; };
    return env;
}

}  // namespace tb::net
