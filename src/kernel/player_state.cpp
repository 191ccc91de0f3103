#include "kernel/player_state.h"

namespace tb::kernel {

namespace {

ScriptLineHook gLineHook = nullptr;
bool gShuttingDown = false;

}  // namespace

void SetScriptLineHook(ScriptLineHook hook) { gLineHook = hook; }

ScriptLineHook InstalledScriptLineHook() { return gLineHook; }

bool PlayerShuttingDown() { return gShuttingDown; }

void SetPlayerShuttingDown(bool shuttingDown) { gShuttingDown = shuttingDown; }

}  // namespace tb::kernel
