/*
 * Builds the tables that pair library names with the functions that open them, and shutdown steps
 * with the functions that carry them out. Rows point either straight at another module's function
 * or at a small wrapper here, which adds registration work or fits a function to the row's
 * signature. Libraries without commands share one template that registers just their name. The two
 * tables are independent of each other: string and math, for example, are opened but have no
 * closing step.
 */
#include "kernel/startup/libraries.h"

#include "display/display.h"
#include "display/events/events.h"
#include "display/screen/screen.h"
#include "gfx/output/graphics_library.h"
#include "image/bgpic.h"
#include "image/brush.h"
#include "kernel/object_registry.h"
#include "kernel/runtime_state.h"
#include "layers/engine/dirty_rects.h"
#include "layers/engine/layer_commands.h"
#include "layers/engine/layer_order.h"
#include "libs/dos/dos_bindings.h"
#include "libs/draw/draw_bindings.h"
#include "libs/math/math_bindings.h"
#include "libs/memblock/memblock_bindings.h"
#include "libs/network/network_bindings.h"
#include "libs/sound/sound_bindings.h"
#include "libs/string/string_bindings.h"
#include "libs/text/text_bindings.h"
#include "libs/transitionfx/transitionfx_bindings.h"
#include "stdlib/system/system_library.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::kernel {

namespace {

// A library with no commands yet: only its name is known.
template <const char* Name>
uint32_t OpenEmptyLibrary(vm::ScriptState*) {
    // The list holds nothing but the terminating row, which makes it a valid command table of
    // length zero. It is static, so it outlives the call.
    static const vm::CommandEntry kNone[] = {{nullptr, nullptr}};
    return RegisterLibraryName(kNone, Name);
}

// These names are template arguments, and a string literal cannot be one; an array with static
// storage can.
constexpr char kMoveObject[] = "moveobject", kAnim[] = "anim", kSprite[] = "sprite",
               kVectorGraphics[] = "vectorgraphics", kVideo[] = "video";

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

// The commands go straight into the global table: it is pushed as the target, and the null name
// tells RegisterCommands to use no table of its own. The same list is then registered under the
// library's name.
uint32_t OpenLayersLibrary(vm::ScriptState* L) {
    vm::PushCopy(L, vm::GLOBALS_INDEX);
    vm::RegisterCommands(L, nullptr, kLayerCommands, 0);
    // Takes the pushed globals table off again, so the opener leaves the stack as it found it.
    vm::SetStackTop(L, -2);
    return RegisterLibraryName(kLayerCommands, "layers");
}

// The refresh list is shared and not tied to a machine, so the state goes unused; the parameter is
// there to fit the closer row.
void CloseLayers(vm::ScriptState*) { layers::FreeSharedRefreshList(); }

// The graphics library answers the mask-mode and alpha-intensity attributes.
uint32_t OpenGraphics(vm::ScriptState* L) {
    // The attribute handlers go in before the commands, and a failure of either returns its code
    // with the library still unopened.
    if (uint32_t err = AddAttrGetter(gfx::GraphicsAttrGetter)) return err;
    if (uint32_t err = AddAttrSetter(gfx::GraphicsAttrSetter)) return err;
    return gfx::OpenGraphicsLibrary(L);
}

void CloseGraphics(vm::ScriptState* L) { gfx::CloseGraphicsLibrary(L); }

void CloseDisplays(vm::ScriptState* L) { display::CloseDisplayLibrary(L); }
void CloseBrushes(vm::ScriptState* L) { image::CloseBrushLibrary(L); }
void CloseBGPics(vm::ScriptState* L) { image::CloseBGPicLibrary(L); }

}  // namespace

// The size is fixed by kLibraryOpenerCount: one row too many does not compile, but one too few
// leaves an empty row at the end, so change the count together with the rows. For the command-less
// libraries the template argument is the name that gets registered, so it has to match the row's
// text.
const LibraryOpenerRow kLibraryOpeners[kLibraryOpenerCount] = {
    {"string", libs::OpenStringLibrary},
    {"math", libs::OpenMathLibrary},
    {"graphics", OpenGraphics},
    {"draw", libs::OpenDrawLibrary},
    {"moveobject", OpenEmptyLibrary<kMoveObject>},
    {"dos", libs::OpenDosLibrary},
    {"event", display::OpenEventLibrary},
    {"system", stdlib::OpenSystemLibrary},
    {"layers", OpenLayersLibrary},
    {"text", libs::OpenTextLibrary},
    {"anim", OpenEmptyLibrary<kAnim>},
    {"display", display::OpenScreenDisplayLibrary},
    {"sound", libs::OpenSoundLibrary},
    {"brush", image::OpenBrushLibrary},
    {"bgpic", image::OpenBGPicLibrary},
    {"transitionfx", libs::OpenTransitionFXLibrary},
    {"sprite", OpenEmptyLibrary<kSprite>},
    {"memblock", libs::OpenMemBlockLibrary},
    {"vectorgraphics", OpenEmptyLibrary<kVectorGraphics>},
    {"network", libs::OpenNetworkLibrary},
    {"video", OpenEmptyLibrary<kVideo>},
};

// A null function marks a step with nothing to do, as for video and sprites, so whoever runs the
// table must test for it before calling. Audio has two rows: playback stops in the first one, and
// the audio objects are freed in the last.
const LibraryCloserRow kLibraryClosers[kLibraryCloserCount] = {
    {"StopAllAudio", libs::StopAllAudio},
    {"StopAllVideos", nullptr},
    {"CloseDisplayLibrary", CloseDisplays},
    {"CloseNetwork", libs::CloseNetworkLibrary},
    {"CloseGraphicsLibrary", CloseGraphics},
    {"CloseDrawLibrary", libs::CloseDrawLibrary},
    {"CloseBrushLibrary", CloseBrushes},
    {"CloseBGPicLibrary", CloseBGPics},
    {"CloseVideoLibrary", nullptr},
    {"CloseVectorGraphicsLibrary", nullptr},
    {"CloseSpriteLibrary", nullptr},
    {"CloseSystemLibrary", stdlib::CloseSystemLibrary},
    {"CloseTextLibrary", libs::CloseTextLibrary},
    {"CloseAnimLibrary", nullptr},
    {"CloseLayersLibrary", CloseLayers},
    {"CloseDosLibrary", libs::CloseDosLibrary},
    {"CloseMemBlockLibrary", libs::CloseMemBlockLibrary},
    {"CloseEventLibrary", display::CloseEventLibrary},
    {"FreeAllAudioObjects", libs::FreeAllAudioObjects},
};

}  // namespace tb::kernel
