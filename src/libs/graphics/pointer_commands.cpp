// CreatePointer, SetPointer, FreePointer, HidePointer, ShowPointer and
// MovePointer: the pointer images of output/pointer_image.h.
#include "scene/layers/shown_objects.h"
#include "kernel/args.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "libs/graphics/graphics_bindings.h"
#include "scene/put/pointer_image.h"
#include "scene/put/pointer_sources.h"
#include "vm/api.h"

namespace tb::libs {

// A nil first argument asks for an automatic id, and the new image's handle is returned; otherwise
// the given id is used and nothing is returned.
uint32_t CmdCreatePointer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 6, 0, 0);
    kernel::ObjectID id;
    const bool automatic = vm::GetValueType(L, 1) == vm::TYPE_NIL;
    if (!automatic) {
        kernel::OptionalID opt;
        kernel::GetOptionalIDArg(&opt, L, 1);
        id.id = opt.id;
        // A pointer of that number is replaced; none there is no error.
        (void)output::FreePointerObject(&id, 0);
    }
    output::PointerSourceRequest r;
    r.type = kernel::TruncateToInt32(vm::CheckNumber(L, 2));
    // The meaning of argument 3 depends on the type: a kind number for a pointer, an object id for
    // a brush or sprite. A sprite also takes a frame in argument 4, which is 1 when omitted.
    if (r.type == kernel::OBJ_POINTER) r.kind = kernel::TruncateToInt32(vm::CheckNumber(L, 3));
    if (r.type == kernel::OBJ_BRUSH || r.type == kernel::OBJ_SPRITE) kernel::GetObjectIDArg(&r.object, L, 3);
    if (r.type == kernel::OBJ_SPRITE) r.frame = vm::OptInteger(L, 4, 1);
    output::PointerImageSource source;
    if (ErrorCode err = output::ResolvePointerSource(r, &source)) return err;
    // The hot spot follows the brush id, or the sprite id and its frame.
    const int hotIndex = r.type == kernel::OBJ_BRUSH ? 4 : 5;
    // Only bitmap sources take a hot spot from the script, and -1 stands for a coordinate that was
    // not given. A sprite reads it from arguments 5 and 6, which is why six arguments are allowed.
    if (source.bitmap) {
        source.hotX = vm::OptInteger(L, hotIndex, -1);
        source.hotY = vm::OptInteger(L, hotIndex + 1, -1);
    }
    display::PointerImage* node = nullptr;
    if (ErrorCode err = output::CreatePointerObject(&id, source, &node)) return err;
    if (automatic) {
        // The script chose no number here, so this handle is how it refers to the image later.
        vm::PushPointer(L, node->header.handle);
        return 1;
    }
    return 0;
}

uint32_t CmdSetPointer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    kernel::ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    display::PointerImage* image = nullptr;
    // A failed lookup returns before anything is shown, so the pointer in use stays.
    if (ErrorCode err = output::FindPointerImage(&id, &image)) return err;
    output::ShowPointerImage(image);
    return 0;
}

uint32_t CmdFreePointer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    kernel::ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    // Passes 1 where CmdCreatePointer passes 0, and returns the outcome instead of discarding it.
    return output::FreePointerObject(&id, 1);
}

uint32_t CmdHidePointer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    output::SetPointerVisible(false);
    return 0;
}

uint32_t CmdShowPointer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 1, 0, 0);
    // The optional argument is accepted but not read.
    output::SetPointerVisible(true);
    return 0;
}

uint32_t CmdMovePointer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    // Coordinates are cut to integers, so 10.9 moves to 10.
    const int32_t x = kernel::TruncateToInt32(vm::CheckNumber(L, 1));
    const int32_t y = kernel::TruncateToInt32(vm::CheckNumber(L, 2));
    output::MovePointerTo(x, y);
    return 0;
}

}  // namespace tb::libs
