// The `layers` command library: its opener, its closer, its command table
// and its commands, listed here by the file that holds them.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "scene/layers/layer.h"
#include "vm/auxlib.h"

namespace tb::libs {

// Removing layers and undoing drawing (layer_remove_commands.cpp).
// RemoveLayer(layer): a position, a name or a group (all its members).
uint32_t CmdRemoveLayer(vm::ScriptState* L);
// FreeLayers([keep]): keep non-zero makes the layers' look part of the
// display's picture first.
uint32_t CmdFreeLayers(vm::ScriptState* L);
// Undo(type[, id, level, noRefresh]).
uint32_t CmdUndo(vm::ScriptState* L);
// Order, visibility and placement (layer_order_commands.cpp).
uint32_t CmdInsertLayer(vm::ScriptState* L);
uint32_t CmdEnableLayers(vm::ScriptState* L);
uint32_t CmdDisableLayers(vm::ScriptState* L);
uint32_t CmdLayerToBack(vm::ScriptState* L);
uint32_t CmdLayerToFront(vm::ScriptState* L);
uint32_t CmdSwapLayers(vm::ScriptState* L);
uint32_t CmdSetLayerZPos(vm::ScriptState* L);
uint32_t CmdHideLayer(vm::ScriptState* L);
uint32_t CmdShowLayer(vm::ScriptState* L);
uint32_t CmdTranslateLayer(vm::ScriptState* L);

// Collisions (collision_commands.cpp).
uint32_t CmdCollision(vm::ScriptState* L);
// Naming, finding, reporting, selecting and making layers; video layer
// playback (layer_lookup_commands.cpp).
uint32_t CmdSetLayerName(vm::ScriptState* L);
uint32_t CmdLayerExists(vm::ScriptState* L);
uint32_t CmdGetLayerAtPos(vm::ScriptState* L);
uint32_t CmdDumpLayers(vm::ScriptState* L);
uint32_t CmdSelectLayer(vm::ScriptState* L);
uint32_t CmdCreateLayer(vm::ScriptState* L);
uint32_t CmdModifyLayerFrames(vm::ScriptState* L);
uint32_t CmdPlayLayer(vm::ScriptState* L);
uint32_t CmdStopLayer(vm::ScriptState* L);
uint32_t CmdPauseLayer(vm::ScriptState* L);
uint32_t CmdResumeLayer(vm::ScriptState* L);
uint32_t CmdSeekLayer(vm::ScriptState* L);
uint32_t CmdSetLayerVolume(vm::ScriptState* L);
// Shadows and borders (shadow_border_commands.cpp).
uint32_t CmdSetLayerShadow(vm::ScriptState* L);
uint32_t CmdSetLayerBorder(vm::ScriptState* L);

// The layer style engine and its front ends (layer_style_commands.cpp) and
// reading a layer's style (get_layer_style.cpp).
uint32_t CmdSetLayerStyle(vm::ScriptState* L);
uint32_t CmdGetLayerStyle(vm::ScriptState* L);
uint32_t CmdSetLayerTransparency(vm::ScriptState* L);
uint32_t CmdSetLayerTint(vm::ScriptState* L);
uint32_t CmdScaleLayer(vm::ScriptState* L);
uint32_t CmdRotateLayer(vm::ScriptState* L);
uint32_t CmdTransformLayer(vm::ScriptState* L);
uint32_t CmdSetLayerAnchor(vm::ScriptState* L);
uint32_t CmdSetLayerFilter(vm::ScriptState* L);
// The engine: the layer and option-table pairs from stack index 1 on
// (argCount values); no refresh with noRefresh. ERR_NONE or an error; the layers
// handled before an error keep their changes.
ErrorCode SetLayerStyleCore(vm::ScriptState* L, int32_t argCount, int32_t noRefresh);

// The command table in its documented order, one row per command.
extern const vm::CommandEntry kLayersCommands[];

// Registers the commands as global functions and the library name "layers".
[[nodiscard]] ErrorCode OpenLayersLibrary(vm::ScriptState* L);
// Frees the shared refresh list.
void CloseLayersLibrary(vm::ScriptState* L);

}  // namespace tb::libs
