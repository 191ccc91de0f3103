// The waiting loops' view of the program for one network command: the
// network time-out and the call's deadline, the event pump at most once a
// millisecond, and the player's quit flag.
#pragma once

#include <functional>

#include "common/error_codes.h"
#include "net/connections.h"

namespace tb::net {

// pump: one pass of the event pump (true asks to stop, *error the code).
// A loop that moves data in 8 KiB pieces would otherwise spend its time
// looking for input events, so passes closer than a millisecond to the last
// one only look at the quit flag.
LoopEnv CommandLoopEnv(std::function<bool(ErrorCode* error)> pump);

}  // namespace tb::net
