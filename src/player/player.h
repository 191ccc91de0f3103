// The player's two halves of life: StartPlayer builds the runtime, loads the
// applet and runs its main chunk once; ShutdownPlayer, which every path of
// StartPlayer past the machine's creation ends in, closes the libraries in
// their fixed order, reports the final error and frees everything.
#pragma once

#include <cstdint>

#include "common/error_codes.h"

namespace tb::vm {
struct ScriptState;
struct ScriptDebugInfo;
}

namespace tb::kernel {

struct AppletInfo;
struct PlayerSettings;

// Observers for builds that test the player (the shipped player passes
// none): `trace` sees every library opener and closer by name just before
// it runs ("open", "close"); `extraOpener` runs after the 21 openers like
// one of them; `reverseOpeners` runs the 21 openers last to first (what a
// library does may not depend on the libraries opened before it).
struct PlayerHooks {
    void (*trace)(const char* what, const char* name) = nullptr;
    ErrorCode (*extraOpener)(vm::ScriptState* L) = nullptr;
    bool reverseOpeners = false;
};

// Returns 0 (the player's exit status) on every path.
int StartPlayer(int argc, const char* const* argv, const PlayerHooks* hooks);
int ShutdownPlayer(ErrorCode code, vm::ScriptState* L, PlayerSettings* settings,
                   AppletInfo* applet);

}  // namespace tb::kernel
