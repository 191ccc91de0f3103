// Script values the libraries share: object ids pushed as results, and the
// image-saving options.
#pragma once

#include <cstdint>

#include "kernel/object_registry.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::libs {

// Pushes an id as a number, or its automatic handle as a light value
//.
void PushObjectID(vm::ScriptState* L, const kernel::ObjectID* id);
// Reads image-saving options when `index` is the last argument: a table with
// "quality", "colors" and "dither", or a number (nil: 90) as the quality.
void ParseImageSaveOptions(vm::ScriptState* L, int index, int32_t* quality, int32_t* colours, int32_t* dither);

}  // namespace tb::libs
