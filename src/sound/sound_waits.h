// WaitSampleEnd, WaitSongPosition and WaitPatternPosition: the event pump
// runs every 10 ms until the sound reaches the point waited for.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "events/events.h"
#include "kernel/object_registry.h"

namespace tb::sound {

// Until the sample no longer plays (or a handler the pump ran freed it).
// The lookup error for a sample that does not exist; an error the pump gave
// ends the wait with it, a stop request without one.
ErrorCode WaitSampleEnd(display::DisplayWindowEvents& events, const kernel::ObjectID& id);

// While a music plays and its module has not reached the position: op 2
// the song position, 1 the pattern position.
ErrorCode WaitModulePosition(display::DisplayWindowEvents& events, int32_t op, int32_t target);

}  // namespace tb::sound
