// The two pieces of the player's state that the libraries below it consult:
// the line hook start-up installs for the main chunk, and whether shut-down
// has begun. The player sets them; the display library reads and replaces
// them.
#pragma once

#include <cstdint>

namespace tb::vm {
struct ScriptState;
struct ScriptDebugInfo;
}

namespace tb::kernel {

using ScriptLineHook = void (*)(vm::ScriptState*, vm::ScriptDebugInfo*, int32_t*);

// The line hook start-up installs before the preloads (the display library
// hands in its event pump entry; null restores the default, which records
// the current line for error reports).
void SetScriptLineHook(ScriptLineHook hook);
// The hook set last, null for the default.
ScriptLineHook InstalledScriptLineHook();

// True from the first step of the player's shut-down on.
bool PlayerShuttingDown();
void SetPlayerShuttingDown(bool shuttingDown);

}  // namespace tb::kernel
