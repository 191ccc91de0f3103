// Reading layer arguments: a layer is named by its position in the current
// picture or by a unique name (some commands also take a group name).
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "scene/layers/layer.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::libs {

// A number argument truncated (unchecked); a name looked up (ERR_FINDLAYER
// raised); other types raise ERR_STRORNUM.
int32_t CheckLayerArg(vm::ScriptState* L, int32_t argIndex, image::BGPicNode* bgpic);
// The layer(s) an argument names, as a reference for the engine: a number
// truncated, a name, or another type kept as the argument's number (the
// engine's ERR_STRORNUM). Raises nothing.
layers::LayerRef ReadLayerRef(vm::ScriptState* L, int32_t argIndex);
// An option table's field (table at the absolute tableIndex) naming a layer:
// a number as it is, or a name looked up in the current background picture
// (ERR_FINDLAYER raised when there is none); other types raise
// ERR_WRONGUSAGE. 0 when the field is nil, else 1 (and *found set).
int32_t GetFieldLayer(vm::ScriptState* L, int32_t tableIndex, const char* key, uint32_t* out, int32_t* found);

}  // namespace tb::libs
