#include "player/libraries.h"

#include "display/display.h"
#include "display/events/events.h"
#include "display/screen/screen.h"
#include "kernel/object_registry.h"
#include "kernel/runtime_state.h"
#include "libs/bgpic/bgpic_bindings.h"
#include "libs/brush/brush_bindings.h"
#include "libs/graphics/graphics_bindings.h"
#include "libs/layers/layers_bindings.h"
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

void CloseText(vm::ScriptState* L) { text::CloseTextLibrary(L); }

void CloseDisplays(vm::ScriptState* L) { display::CloseDisplayLibrary(L); }

}  // namespace

const LibraryOpenerRow kLibraryOpeners[kLibraryOpenerCount] = {
    {"string", stdlib::OpenStringLibrary},
    {"math", OpenEmptyLibrary<kMath>},
    {"graphics", libs::OpenGraphicsLibrary},
    {"draw", OpenEmptyLibrary<kDraw>},
    {"moveobject", OpenEmptyLibrary<kMoveObject>},
    {"dos", OpenEmptyLibrary<kDos>},
    {"event", display::OpenEventLibrary},
    {"system", stdlib::OpenSystemLibrary},
    {"layers", libs::OpenLayersLibrary},
    {"text", OpenTextLibrary},
    {"anim", OpenEmptyLibrary<kAnim>},
    {"display", display::OpenScreenDisplayLibrary},
    {"sound", OpenEmptyLibrary<kSound>},
    {"brush", libs::OpenBrushLibrary},
    {"bgpic", libs::OpenBGPicLibrary},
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
    {"CloseGraphicsLibrary", libs::CloseGraphicsLibrary},
    {"CloseDrawLibrary", nullptr},
    {"CloseBrushLibrary", libs::CloseBrushLibrary},
    {"CloseBGPicLibrary", libs::CloseBGPicLibrary},
    {"CloseVideoLibrary", nullptr},
    {"CloseVectorGraphicsLibrary", nullptr},
    {"CloseSpriteLibrary", nullptr},
    {"CloseSystemLibrary", stdlib::CloseSystemLibrary},
    {"CloseTextLibrary", CloseText},
    {"CloseAnimLibrary", nullptr},
    {"CloseLayersLibrary", libs::CloseLayersLibrary},
    {"CloseDosLibrary", nullptr},
    {"CloseMemBlockLibrary", nullptr},
    {"CloseEventLibrary", display::CloseEventLibrary},
    {"FreeAllAudioObjects", nullptr},
};

}  // namespace tb::kernel
