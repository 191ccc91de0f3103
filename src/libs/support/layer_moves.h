// Moving a layer as the layer style engine of the layers library does it;
// the move queue and the moveobject commands move layers through it.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "scene/layers/layer.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::libs {

// Moves a layer to (x, y) and, for an anim layer, shows a 1-based frame,
// through the engine.
ErrorCode SetLayerPosAndFrame(vm::ScriptState* L, layers::tbLayer* layer, int32_t x, int32_t y, int32_t frame,
                              int32_t noRefresh);

}  // namespace tb::libs
