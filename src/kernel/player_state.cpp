#include "kernel/player_state.h"

namespace tb::kernel {

namespace {

ScriptServiceHook gServiceHook = nullptr;
bool gShuttingDown = false;

}  // namespace

void SetScriptServiceHook(ScriptServiceHook hook) { gServiceHook = hook; }

ScriptServiceHook InstalledScriptServiceHook() { return gServiceHook; }

bool PlayerShuttingDown() { return gShuttingDown; }

void SetPlayerShuttingDown(bool shuttingDown) { gShuttingDown = shuttingDown; }

}  // namespace tb::kernel
