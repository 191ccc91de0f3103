// What the sound library's command files share: the readers and result
// pushers of the commands that make samples and music objects.
#pragma once

#include <cstdint>

#include "kernel/object_registry.h"
#include "sound/sample_requests.h"
#include "sound/sound_objects.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::libs::sound_lib {

using tb::sound::Sounds;

// The result of a command that made an object: the handle when automatic
// (nothing for a null object).
uint32_t PushNewObject(vm::ScriptState* L, const kernel::ObjectHeader* object);
// The range keys ("loop", "offset", "start", "end") of the options table at
// index.
tb::sound::RangeOptions ReadRangeOptions(vm::ScriptState* L, int32_t index);
// The id argument of a command that makes a sample.
tb::sound::NewSampleId NewIdArg(vm::ScriptState* L, int32_t index);

}  // namespace tb::libs::sound_lib
