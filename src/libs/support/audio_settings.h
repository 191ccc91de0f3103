// The audio output settings the player was started with (channel count and
// device), as the sound and video libraries open the output with them.
#pragma once

#include "sound/audio_engine.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::libs {

// The player's settings kept in L's registry; the defaults when L is null
// or holds none.
tb::sound::EngineSettings AudioSettingsOf(vm::ScriptState* L);

}  // namespace tb::libs
