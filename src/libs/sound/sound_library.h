// What the sound library's command files share: the sample and music
// objects of the sound engine as the commands name them, and the readers
// shared by the sample and music commands.
#pragma once

#include <cstdint>
#include <string>

#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "sound/sample_requests.h"
#include "sound/sound_objects.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::libs::sound_lib {

using tb::sound::FindMusic;
using tb::sound::FindSample;
using tb::sound::FreeMusicRecord;
using tb::sound::kMusicModule;
using tb::sound::kMusicStream;
using tb::sound::kPaused;
using tb::sound::kPlaying;
using tb::sound::kStopped;
using tb::sound::MusicRecord;
using tb::sound::SampleRecord;
using tb::sound::Sounds;
using tb::sound::StopMusicRecord;
using tb::sound::UpdateSoundHeartbeat;

// Opens the output when needed with the player's audio settings; false (and
// no sound from then on) when it cannot be opened or NOSOUND is set.
bool EnsureDevice(vm::ScriptState* L);

// The result of a command that made an object: the handle when automatic
// (nothing for a null object).
uint32_t PushNewObject(vm::ScriptState* L, const kernel::ObjectHeader* object);
// The id argument of a command that makes a sample.
tb::sound::NewSampleId NewIdArg(vm::ScriptState* L, int32_t index);

}  // namespace tb::libs::sound_lib
