// Showing BGPics: DisplayBGPic and DisplayBGPicPart.
#include "scene/present/screen.h"
#include "scene/put/display_image.h"
#include "kernel/args.h"
#include "scene/layers/layer.h"
#include "libs/bgpic/bgpic_bindings.h"
#include "libs/support/display_tags.h"
#include "scene/layers/display_tags.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

uint32_t CmdDisplayBGPic(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    display::ShowBGPicRequest request;
    kernel::GetObjectIDArg(&request.id, L, 1);
    // Without a table the display keeps its position while its size stays.
    if (vm::GetStackTop(L) == 2 && vm::GetValueType(L, 2) == vm::TYPE_TABLE) {
        kernel::GetFieldNum(L, 2, "x", &request.x, nullptr);
        kernel::GetFieldNum(L, 2, "y", &request.y, nullptr);
    }
    return display::ShowBGPic(request);
}

uint32_t CmdDisplayBGPicPart(vm::ScriptState* L) {
    kernel::CheckArgs(L, 5, 8, 0, 0);
    display::DisplayImageArgs args;
    args.type = layers::LAYER_BGPICPART;
    kernel::GetObjectIDArg(&args.id, L, 1);
    args.sourceX = kernel::TruncateToInt32(vm::CheckNumber(L, 2));
    args.sourceY = kernel::TruncateToInt32(vm::CheckNumber(L, 3));
    args.width = kernel::TruncateToInt32(vm::CheckNumber(L, 4));
    args.height = kernel::TruncateToInt32(vm::CheckNumber(L, 5));
    args.x = kernel::TruncateToInt32(vm::OptNumber(L, 6, args.sourceX));
    args.y = kernel::TruncateToInt32(vm::OptNumber(L, 7, args.sourceY));
    // The eighth argument is the display-tag table (its "layers" field says
    // whether the part is taken with the picture's layers), or the layers
    // flag itself.
    layers::DisplayTags tags;
    if (vm::GetStackTop(L) >= 8 && vm::GetValueType(L, 8) == vm::TYPE_TABLE) {
        kernel::GetFieldNum(L, 8, "layers", &args.renderLayers, nullptr);
        ReadDisplayTags(L, 8, &tags);
        args.tags = &tags;
    } else {
        args.renderLayers = kernel::TruncateToInt32(vm::OptNumber(L, 8, 0));
    }
    return FinishDisplayTags(L, tags, display::DisplayImageObject(args));
}

}  // namespace tb::libs
