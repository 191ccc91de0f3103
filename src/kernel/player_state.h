// The piece of the player's state that the libraries below it consult:
// whether shut-down has begun. The player sets it. (The service hook
// start-up installs for the main chunk is in kernel/script_hooks.h.)
#pragma once

#include <cstdint>

namespace tb::kernel {

// True from the first step of the player's shut-down on.
bool PlayerShuttingDown();
void SetPlayerShuttingDown(bool shuttingDown);

}  // namespace tb::kernel
