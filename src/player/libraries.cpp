#include "player/libraries.h"

#include "display/display.h"
#include "display/events/events.h"
#include "display/screen/screen.h"
#include "image/bgpic.h"
#include "image/brush.h"
#include "kernel/object_registry.h"
#include "kernel/runtime_state.h"
#include "layers/engine/dirty_rects.h"
#include "layers/engine/layer_commands.h"
#include "layers/engine/layer_order.h"
#include "libs/graphics/graphics_bindings.h"
#include "output/graphics_state.h"
#include "stdlib/string/string_library.h"
#include "stdlib/system/system_library.h"
#include "text/font_commands.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::kernel {

namespace {

// A library with no commands yet: only its name is known.
template <const char* Name>
uint32_t OpenEmptyLibrary(vm::ScriptState*) {
    static const vm::CommandEntry kNone[] = {{nullptr, nullptr}};
    return RegisterLibraryName(kNone, Name);
}

constexpr char kMath[] = "math", kDraw[] = "draw",
               kMoveObject[] = "moveobject", kDos[] = "dos",
               kAnim[] = "anim", kSound[] = "sound", kTransitionFX[] = "transitionfx",
               kSprite[] = "sprite", kMemBlock[] = "memblock", kVectorGraphics[] = "vectorgraphics",
               kNetwork[] = "network", kVideo[] = "video";

// The text library: the font commands exist so far.
uint32_t OpenTextLibrary(vm::ScriptState* L) {
    if (uint32_t err = text::OpenFontCommands(L)) return err;
    return RegisterLibraryName(text::kFontCommands, "text");
}

// The layers library: removing and undoing layers exist so far.
const vm::CommandEntry kLayerCommands[] = {
    {"Undo", layers::CmdUndo},
    {"EnableLayers", layers::CmdEnableLayers},
    {"DisableLayers", layers::CmdDisableLayers},
    {"SwapLayers", layers::CmdSwapLayers},
    {"InsertLayer", layers::CmdInsertLayer},
    {"ShowLayer", layers::CmdShowLayer},
    {"HideLayer", layers::CmdHideLayer},
    {"RemoveLayer", layers::CmdRemoveLayer},
    {"FreeLayers", layers::CmdFreeLayers},
    {"SetLayerZPos", layers::CmdSetLayerZPos},
    {"TranslateLayer", layers::CmdTranslateLayer},
    {"LayerToFront", layers::CmdLayerToFront},
    {"LayerToBack", layers::CmdLayerToBack},
    {nullptr, nullptr},
};

uint32_t OpenLayersLibrary(vm::ScriptState* L) {
    vm::PushCopy(L, vm::GLOBALS_INDEX);
    vm::RegisterCommands(L, nullptr, kLayerCommands, 0);
    vm::SetStackTop(L, -2);
    return RegisterLibraryName(kLayerCommands, "layers");
}

void CloseText(vm::ScriptState* L) { text::CloseTextLibrary(L); }
void CloseLayers(vm::ScriptState*) { layers::FreeSharedRefreshList(); }

// The graphics library answers the mask-mode and alpha-intensity attributes.
uint32_t OpenGraphics(vm::ScriptState* L) {
    if (uint32_t err = AddAttrGetter(gfx::GraphicsAttrGetter)) return err;
    if (uint32_t err = AddAttrSetter(gfx::GraphicsAttrSetter)) return err;
    return libs::OpenGraphicsLibrary(L);
}

void CloseGraphics(vm::ScriptState* L) { libs::CloseGraphicsLibrary(L); }

void CloseDisplays(vm::ScriptState* L) { display::CloseDisplayLibrary(L); }
void CloseBrushes(vm::ScriptState* L) { image::CloseBrushLibrary(L); }
void CloseBGPics(vm::ScriptState* L) { image::CloseBGPicLibrary(L); }

}  // namespace

const LibraryOpenerRow kLibraryOpeners[kLibraryOpenerCount] = {
    {"string", stdlib::OpenStringLibrary},
    {"math", OpenEmptyLibrary<kMath>},
    {"graphics", OpenGraphics},
    {"draw", OpenEmptyLibrary<kDraw>},
    {"moveobject", OpenEmptyLibrary<kMoveObject>},
    {"dos", OpenEmptyLibrary<kDos>},
    {"event", display::OpenEventLibrary},
    {"system", stdlib::OpenSystemLibrary},
    {"layers", OpenLayersLibrary},
    {"text", OpenTextLibrary},
    {"anim", OpenEmptyLibrary<kAnim>},
    {"display", display::OpenScreenDisplayLibrary},
    {"sound", OpenEmptyLibrary<kSound>},
    {"brush", image::OpenBrushLibrary},
    {"bgpic", image::OpenBGPicLibrary},
    {"transitionfx", OpenEmptyLibrary<kTransitionFX>},
    {"sprite", OpenEmptyLibrary<kSprite>},
    {"memblock", OpenEmptyLibrary<kMemBlock>},
    {"vectorgraphics", OpenEmptyLibrary<kVectorGraphics>},
    {"network", OpenEmptyLibrary<kNetwork>},
    {"video", OpenEmptyLibrary<kVideo>},
};

const LibraryCloserRow kLibraryClosers[kLibraryCloserCount] = {
    {"StopAllAudio", nullptr},
    {"StopAllVideos", nullptr},
    {"CloseDisplayLibrary", CloseDisplays},
    {"CloseNetwork", nullptr},
    {"CloseGraphicsLibrary", CloseGraphics},
    {"CloseDrawLibrary", nullptr},
    {"CloseBrushLibrary", CloseBrushes},
    {"CloseBGPicLibrary", CloseBGPics},
    {"CloseVideoLibrary", nullptr},
    {"CloseVectorGraphicsLibrary", nullptr},
    {"CloseSpriteLibrary", nullptr},
    {"CloseSystemLibrary", stdlib::CloseSystemLibrary},
    {"CloseTextLibrary", CloseText},
    {"CloseAnimLibrary", nullptr},
    {"CloseLayersLibrary", CloseLayers},
    {"CloseDosLibrary", nullptr},
    {"CloseMemBlockLibrary", nullptr},
    {"CloseEventLibrary", display::CloseEventLibrary},
    {"FreeAllAudioObjects", nullptr},
};

}  // namespace tb::kernel
