// Commands of the `layers` library that remove layers. Each makes the
// common layer check first; they return 0 (no results) or an error code.
#pragma once

#include <cstdint>

namespace tb::vm {
struct ScriptState;
}

namespace tb::layers {

// RemoveLayer(layer): a position, a name or a group (all its members).
uint32_t CmdRemoveLayer(vm::ScriptState* L);
// FreeLayers([keep]): keep non-zero makes the layers' look part of the
// display's picture first.
uint32_t CmdFreeLayers(vm::ScriptState* L);
// Undo(type[, id, level, noRefresh]).
uint32_t CmdUndo(vm::ScriptState* L);

}  // namespace tb::layers
