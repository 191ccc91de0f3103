// The layer style keys that depend on the layer's type (its content), and
// the whole style table of a layer as GetLayerStyle reports it. The content
// keys of each layer type are one row of a table: a type gets its keys by
// adding its row.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "scene/compose/layer_style.h"
#include "scene/layers/layer.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::libs {

// ERR_NONE, or why a layer cannot be converted to that type here (the type's
// content cannot be set up by the style keys of this player yet:
// ERR_UNIMPLCMD).
[[nodiscard]] ErrorCode CheckLayerConversion(uint32_t from, uint32_t to);
// A row of content keys exists for the type: converting to it changes the
// layer's type. Other types convert nothing.
bool HasContentKeys(uint32_t type);
// Reads the content keys of the edit's (new) type from the table at t.
[[nodiscard]] ErrorCode ReadContentKeys(vm::ScriptState* L, int32_t t, const layers::tbLayer* layer,
                                        layers::LayerStyleEdit* edit);

}  // namespace tb::libs
