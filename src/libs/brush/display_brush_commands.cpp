// Showing brushes: DisplayBrush and DisplayBrushPart.
#include "libs/support/display_tags.h"
#include "scene/put/display_image.h"
#include "kernel/args.h"
#include "libs/brush/brush_bindings.h"
#include "scene/layers/display_tags.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

// Both commands gather their script arguments into one DisplayImageArgs and pass it to
// display::DisplayImageObject; they differ in the layer type and in whether a source rectangle is
// filled in. The optional tag table is read after the fixed arguments, and what FinishDisplayTags
// makes of the draw result is what the command returns. The args hold only a pointer to the local
// tags, so the tags must stay alive until the draw call is over.
uint32_t CmdDisplayBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    kernel::ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    const int32_t x = kernel::TruncateToInt32(vm::CheckNumber(L, 2));
    const int32_t y = kernel::TruncateToInt32(vm::CheckNumber(L, 3));
    display::DisplayImageArgs args;
    args.type = layers::LAYER_BRUSH;
    args.id = id;
    args.x = x;
    args.y = y;
    layers::DisplayTags tags;
    libs::ReadDisplayTags(L, 4, &tags);
    args.tags = &tags;
    return libs::FinishDisplayTags(L, tags, display::DisplayImageObject(args));
}

// Arguments 2 and 3 are the source corner, 4 and 5 the destination and 6 and 7 the size, which
// moves the tag table to index 8.
uint32_t CmdDisplayBrushPart(vm::ScriptState* L) {
    kernel::CheckArgs(L, 7, 8, 0, 0);
    display::DisplayImageArgs args;
    args.type = layers::LAYER_BRUSHPART;
    kernel::GetObjectIDArg(&args.id, L, 1);
    args.sourceX = kernel::TruncateToInt32(vm::CheckNumber(L, 2));
    args.sourceY = kernel::TruncateToInt32(vm::CheckNumber(L, 3));
    args.x = kernel::TruncateToInt32(vm::CheckNumber(L, 4));
    args.y = kernel::TruncateToInt32(vm::CheckNumber(L, 5));
    args.width = kernel::TruncateToInt32(vm::CheckNumber(L, 6));
    args.height = kernel::TruncateToInt32(vm::CheckNumber(L, 7));
    layers::DisplayTags tags;
    libs::ReadDisplayTags(L, 8, &tags);
    args.tags = &tags;
    return libs::FinishDisplayTags(L, tags, display::DisplayImageObject(args));
}

}  // namespace tb::libs
