// The `layers` command library: its opener, its closer and its command
// table. The commands are those of the layer engine (layers/engine/), listed
// here by the file that holds them.
#pragma once

#include <cstdint>

#include "layers/engine/layer_commands.h"
#include "layers/engine/layer_order.h"
#include "vm/auxlib.h"

namespace tb::libs {

// Removing layers and undoing drawing (layers/engine/layer_commands.cpp).
using layers::CmdFreeLayers;
using layers::CmdRemoveLayer;
using layers::CmdUndo;
// Order, visibility and placement (layers/engine/layer_order.cpp).
using layers::CmdDisableLayers;
using layers::CmdEnableLayers;
using layers::CmdHideLayer;
using layers::CmdInsertLayer;
using layers::CmdLayerToBack;
using layers::CmdLayerToFront;
using layers::CmdSetLayerZPos;
using layers::CmdShowLayer;
using layers::CmdSwapLayers;
using layers::CmdTranslateLayer;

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
// (argCount values); no refresh with noRefresh. 0 or an error; the layers
// handled before an error keep their changes.
uint32_t SetLayerStyleCore(vm::ScriptState* L, int32_t argCount, int32_t noRefresh);
// Moves a layer to (x, y) and, for an anim layer, shows a 1-based frame,
// through the engine.
uint32_t SetLayerPosAndFrame(vm::ScriptState* L, layers::tbLayer* layer, int32_t x, int32_t y, int32_t frame,
                             int32_t noRefresh);

// The command table in its documented order; commands not built yet have
// no row.
extern const vm::CommandEntry kLayersCommands[];

// Registers the commands as global functions and the library name "layers".
uint32_t OpenLayersLibrary(vm::ScriptState* L);
// Frees the shared refresh list.
void CloseLayersLibrary(vm::ScriptState* L);

}  // namespace tb::libs
