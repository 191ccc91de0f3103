#include "kernel/player_state.h"

namespace tb::kernel {

namespace {

// One per process: shut-down is the player's.
bool gShuttingDown = false;

}  // namespace

bool PlayerShuttingDown() { return gShuttingDown; }

void SetPlayerShuttingDown(bool shuttingDown) { gShuttingDown = shuttingDown; }

}  // namespace tb::kernel
