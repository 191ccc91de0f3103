// GetAttribute's answers for samples and music objects, as typed values.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "kernel/runtime_state.h"
#include "scene/put/record_attributes.h"

namespace tb::sound {

// The type of a PCM format code (0 to 5) as scripts see it, -1 for others.
int32_t SampleTypeOfFormat(int32_t code);

// The lookup error for an object that does not exist; ERR_UNKNOWNATTR for
// an attribute the kind does not answer. A sample's position and playing
// state need the audio device: without it the query fails as for a missing
// sample (ERR_FINDARRAY or ERR_FINDSAMPLE, with the id as error number).
ErrorCode SampleAttribute(const display::RecordAttributeRequest& request, display::AttributeAnswer* answer);
ErrorCode MusicAttribute(const display::RecordAttributeRequest& request, display::AttributeAnswer* answer);

// The runtime attributes the sound engine takes (NOSOUND and the audio event
// switches): 1 when the tag was one of them.
int SetSoundRuntimeAttr(void* context, uint32_t tag, kernel::AttrValue value);

}  // namespace tb::sound
