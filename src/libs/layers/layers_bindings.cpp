#include "libs/layers/layers_bindings.h"

#include "kernel/object_registry.h"
#include "layers/engine/dirty_rects.h"
#include "vm/api.h"

namespace tb::libs {

const vm::CommandEntry kLayersCommands[] = {
    {"Undo", CmdUndo},
    {"EnableLayers", CmdEnableLayers},
    {"DisableLayers", CmdDisableLayers},
    {"SwapLayers", CmdSwapLayers},
    {"InsertLayer", CmdInsertLayer},
    {"ShowLayer", CmdShowLayer},
    {"HideLayer", CmdHideLayer},
    {"RemoveLayer", CmdRemoveLayer},
    {"FreeLayers", CmdFreeLayers},
    {"SetLayerZPos", CmdSetLayerZPos},
    {"TranslateLayer", CmdTranslateLayer},
    {"LayerToFront", CmdLayerToFront},
    {"LayerToBack", CmdLayerToBack},
    {nullptr, nullptr},
};

uint32_t OpenLayersLibrary(vm::ScriptState* L) {
    vm::PushCopy(L, vm::GLOBALS_INDEX);
    vm::RegisterCommands(L, nullptr, kLayersCommands, 0);
    vm::SetStackTop(L, -2);
    return kernel::RegisterLibraryName(kLayersCommands, "layers");
}

void CloseLayersLibrary(vm::ScriptState*) { layers::FreeSharedRefreshList(); }

}  // namespace tb::libs
