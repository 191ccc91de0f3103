// The two pieces of the player's state that the libraries below it consult:
// the service hook start-up installs for the main chunk, and whether
// shut-down has begun. The player sets them; the display library reads and
// replaces them.
#pragma once

#include <cstdint>

namespace tb::vm {
struct ScriptState;
}

namespace tb::kernel {

// The host's periodic work while script code computes (the display library
// hands in its event pump entry; null: none). Error reports take the current
// line from the machine when they are made.
using ScriptServiceHook = void (*)(vm::ScriptState*, int32_t* error);
void SetScriptServiceHook(ScriptServiceHook hook);
// The hook set last, null for none.
ScriptServiceHook InstalledScriptServiceHook();

// True from the first step of the player's shut-down on.
bool PlayerShuttingDown();
void SetPlayerShuttingDown(bool shuttingDown);

}  // namespace tb::kernel
