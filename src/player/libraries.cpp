/*
 * Binds the command libraries to start-up and shutdown through two tables of names and function
 * pointers. The opener table has one row for each library, while the closer table has an order of
 * its own and also holds rows that stop or free things rather than close a library. Row order is
 * call order, so moving a row changes what happens. The header must be included here: its extern
 * declarations give these const arrays the external linkage they would otherwise lack.
 */
#include "player/libraries.h"

#include "kernel/object_registry.h"
#include "kernel/runtime_state.h"
#include "libs/anim/anim_bindings.h"
#include "libs/bgpic/bgpic_bindings.h"
#include "libs/brush/brush_bindings.h"
#include "libs/display/display_bindings.h"
#include "libs/dos/dos_bindings.h"
#include "libs/draw/draw_bindings.h"
#include "libs/event/event_bindings.h"
#include "libs/graphics/graphics_bindings.h"
#include "libs/layers/layers_bindings.h"
#include "libs/math/math_bindings.h"
#include "libs/memblock/memblock_bindings.h"
#include "libs/moveobject/moveobject_bindings.h"
#include "libs/network/network_bindings.h"
#include "libs/sound/sound_bindings.h"
#include "libs/sprite/sprite_bindings.h"
#include "libs/string/string_bindings.h"
#include "libs/system/system_bindings.h"
#include "libs/text/text_bindings.h"
#include "libs/transitionfx/transitionfx_bindings.h"
#include "libs/vectorgraphics/vectorgraphics_bindings.h"
#include "libs/video/video_bindings.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::kernel {

// The row count must match kLibraryOpenerCount, 21 here: one row more does not compile, but one
// row fewer does, and leaves a last row whose name and function are null.
const LibraryOpenerRow kLibraryOpeners[kLibraryOpenerCount] = {
    {"string", libs::OpenStringLibrary},
    {"math", libs::OpenMathLibrary},
    {"graphics", libs::OpenGraphicsLibrary},
    {"draw", libs::OpenDrawLibrary},
    {"moveobject", libs::OpenMoveObjectLibrary},
    {"dos", libs::OpenDosLibrary},
    {"event", libs::OpenEventLibrary},
    {"system", libs::OpenSystemLibrary},
    {"layers", libs::OpenLayersLibrary},
    {"text", libs::OpenTextLibrary},
    {"anim", libs::OpenAnimLibrary},
    {"display", libs::OpenDisplayLibrary},
    {"sound", libs::OpenSoundLibrary},
    {"brush", libs::OpenBrushLibrary},
    {"bgpic", libs::OpenBGPicLibrary},
    {"transitionfx", libs::OpenTransitionFXLibrary},
    {"sprite", libs::OpenSpriteLibrary},
    {"memblock", libs::OpenMemBlockLibrary},
    {"vectorgraphics", libs::OpenVectorGraphicsLibrary},
    {"network", libs::OpenNetworkLibrary},
    {"video", libs::OpenVideoLibrary},
};

// Audio and video are stopped before any library is closed, and audio objects are freed only after
// the last close. The string, math, moveobject and transitionfx libraries have no closer here,
// while audio and video take two rows each, which makes 19.
const LibraryCloserRow kLibraryClosers[kLibraryCloserCount] = {
    {"StopAllAudio", libs::StopAllAudio},
    {"StopAllVideos", libs::StopAllVideos},
    {"CloseDisplayLibrary", libs::CloseDisplayLibrary},
    {"CloseNetwork", libs::CloseNetworkLibrary},
    {"CloseGraphicsLibrary", libs::CloseGraphicsLibrary},
    {"CloseDrawLibrary", libs::CloseDrawLibrary},
    {"CloseBrushLibrary", libs::CloseBrushLibrary},
    {"CloseBGPicLibrary", libs::CloseBGPicLibrary},
    {"CloseVideoLibrary", libs::CloseVideoLibrary},
    {"CloseVectorGraphicsLibrary", libs::CloseVectorGraphicsLibrary},
    {"CloseSpriteLibrary", libs::CloseSpriteLibrary},
    {"CloseSystemLibrary", libs::CloseSystemLibrary},
    {"CloseTextLibrary", libs::CloseTextLibrary},
    {"CloseAnimLibrary", libs::CloseAnimLibrary},
    {"CloseLayersLibrary", libs::CloseLayersLibrary},
    {"CloseDosLibrary", libs::CloseDosLibrary},
    {"CloseMemBlockLibrary", libs::CloseMemBlockLibrary},
    {"CloseEventLibrary", libs::CloseEventLibrary},
    {"FreeAllAudioObjects", libs::FreeAllAudioObjects},
};

}  // namespace tb::kernel
