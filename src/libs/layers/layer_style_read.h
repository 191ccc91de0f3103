// SetLayerStyle's arguments read into values for the engine
// (drawn/style_keys.h).
#pragma once

#include <cstdint>
#include <vector>

#include "drawn/style_keys.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::libs {

// Every key of the layer style table at index (absolute); an index that
// holds no table gives isTable false. Raises nothing.
void ReadLayerStyleTable(vm::ScriptState* L, int32_t index, drawn::LayerStyleKeys* out);
// The pairs of layer and table from argument 1 on: as many as argCount
// holds, and one at least.
void ReadLayerStylePairs(vm::ScriptState* L, int32_t argCount, std::vector<drawn::LayerStylePair>* out);

}  // namespace tb::libs
