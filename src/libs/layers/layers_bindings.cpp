/*
 * Connects the script names of the layer commands to their functions and sets up and tears down
 * what the library shares. Opening enters the commands in the globals table, then registers the
 * library name, the release of script data and the list of move queues. A failing name
 * registration ends the opening early. Closing frees the shared refresh list and the move queues,
 * and relies on the pictures having been freed before it.
 */
#include "libs/layers/layers_bindings.h"

#include "scene/layers/shown_objects.h"
#include "kernel/object_registry.h"
#include "scene/compositor/dirty_rects.h"
#include "scene/layers/layer.h"
#include "scene/moves/move_queue.h"
#include "libs/layers/move_queue_commands.h"
#include "vm/api.h"
#include "libs/support/object_data.h"

namespace tb::libs {

// The null row ends the table and must stay last. SetLayerLight and SetLayerTint are two names for
// one function, so a change to CmdSetLayerTint affects both.
const vm::CommandEntry kLayersCommands[] = {
    {"Undo", CmdUndo},
    {"EnableLayers", CmdEnableLayers},
    {"DisableLayers", CmdDisableLayers},
    {"SwapLayers", CmdSwapLayers},
    {"InsertLayer", CmdInsertLayer},
    {"ShowLayer", CmdShowLayer},
    {"HideLayer", CmdHideLayer},
    {"RemoveLayer", CmdRemoveLayer},
    {"SetLayerTransparency", CmdSetLayerTransparency},
    {"SetLayerLight", CmdSetLayerTint},
    {"SetLayerTint", CmdSetLayerTint},
    {"AddMove", CmdAddMove},
    {"ClearMove", CmdClearMove},
    {"DoMove", CmdDoMove},
    {"FreeLayers", CmdFreeLayers},
    {"NextFrame", CmdNextFrame},
    {"SetLayerName", CmdSetLayerName},
    {"Collision", CmdCollision},
    {"DumpLayers", CmdDumpLayers},
    {"ScaleLayer", CmdScaleLayer},
    {"RotateLayer", CmdRotateLayer},
    {"SetLayerStyle", CmdSetLayerStyle},
    {"GetLayerStyle", CmdGetLayerStyle},
    {"TransformLayer", CmdTransformLayer},
    {"SetLayerAnchor", CmdSetLayerAnchor},
    {"LayerExists", CmdLayerExists},
    {"SetLayerZPos", CmdSetLayerZPos},
    {"TranslateLayer", CmdTranslateLayer},
    {"SelectLayer", CmdSelectLayer},
    {"CreateLayer", CmdCreateLayer},
    {"ModifyLayerFrames", CmdModifyLayerFrames},
    {"GetLayerAtPos", CmdGetLayerAtPos},
    {"SetLayerShadow", CmdSetLayerShadow},
    {"SetLayerFilter", CmdSetLayerFilter},
    {"SetLayerBorder", CmdSetLayerBorder},
    {"LayerToFront", CmdLayerToFront},
    {"LayerToBack", CmdLayerToBack},
    {"PlayLayer", CmdPlayLayer},
    {"StopLayer", CmdStopLayer},
    {"PauseLayer", CmdPauseLayer},
    {"ResumeLayer", CmdResumeLayer},
    {"SeekLayer", CmdSeekLayer},
    {"SetLayerVolume", CmdSetLayerVolume},
    {nullptr, nullptr},
};

ErrorCode OpenLayersLibrary(vm::ScriptState* L) {
    vm::PushCopy(L, vm::GLOBALS_INDEX);
    // No library name is passed; the globals table pushed just before is on the stack top during
    // this call, and the next line removes it.
    vm::RegisterCommands(L, nullptr, kLayersCommands, 0);
    vm::SetStackTop(L, -2);
    // On this error the commands stay registered, but neither the release of script data nor the
    // move queue list is set up.
    if (const ErrorCode err = kernel::RegisterLibraryName(kLayersCommands, "layers")) return err;
    // The script values attached to layers go through the script state;
    // the hidden objects a removed layer leaves behind through the purge.
    InstallScriptDataRelease(L);
    return layers::RegisterMoveQueueList();
}

void CloseLayersLibrary(vm::ScriptState*) {
    // Pictures, and with them their layers, are freed by the libraries
    // closed before this one.
    layers::FreeSharedRefreshList();
    // Frees every queue that scripts did not free themselves with ClearMove.
    layers::FreeAllMoveQueues();
}

}  // namespace tb::libs
