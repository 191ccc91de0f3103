// CreatePointer, SetPointer, FreePointer, HidePointer, ShowPointer and
// MovePointer: the pointer images of output/pointer_image.h.
#include "scene/pictures/brush.h"
#include "scene/layers/shown_objects.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "libs/graphics/graphics_bindings.h"
#include "scene/compose/sprites/sprite_services.h"
#include "scene/put/pointer_image.h"
#include "vm/api.h"

namespace tb::libs {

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
    const int32_t type = kernel::TruncateToInt32(vm::CheckNumber(L, 2));
    output::PointerImageSource source;
    int hotIndex = 0;
    if (type == kernel::OBJ_POINTER) {
        source.kind = kernel::TruncateToInt32(vm::CheckNumber(L, 3));
        if (source.kind != display::STDPTR_SYSTEM && source.kind != display::STDPTR_BUSY) return ERR_WRONGUSAGE;
    } else if (type == kernel::OBJ_BRUSH) {
        kernel::ObjectID brushId;
        kernel::GetObjectIDArg(&brushId, L, 3);
        image::BrushNode* brush = nullptr;
        if (ErrorCode err = image::FindBrush(&brushId, &brush, image::BRUSH_HARDWAREOK)) return err;
        source.bitmap = brush->bitmap, source.mask = brush->mask, source.alpha = brush->alpha;
        source.width = brush->width, source.height = brush->height;
        hotIndex = 4;
    } else if (type == kernel::OBJ_SPRITE) {
        kernel::ObjectID spriteId;
        kernel::GetObjectIDArg(&spriteId, L, 3);
        const int32_t frame = vm::OptInteger(L, 4, 1);
        void *b = nullptr, *m = nullptr, *a = nullptr;
        if (ErrorCode err = layers::SpritePointerFrame(&spriteId, frame, &b, &m, &a, &source.width, &source.height))
            return err;
        source.bitmap = static_cast<gfx::BitmapHandle*>(b), source.mask = static_cast<gfx::BitmapHandle*>(m);
        source.alpha = static_cast<gfx::BitmapHandle*>(a);
        hotIndex = 5;
    } else {
        return ERR_WRONGUSAGE;
    }
    if (source.bitmap) {
        source.hotX = vm::OptInteger(L, hotIndex, -1);
        source.hotY = vm::OptInteger(L, hotIndex + 1, -1);
    }
    display::PointerImage* node = nullptr;
    if (ErrorCode err = output::CreatePointerObject(&id, source, &node)) return err;
    if (automatic) {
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
    if (ErrorCode err = output::FindPointerImage(&id, &image)) return err;
    output::ShowPointerImage(image);
    return 0;
}

uint32_t CmdFreePointer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    kernel::ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    return output::FreePointerObject(&id, 1);
}

uint32_t CmdHidePointer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    output::SetPointerVisible(false);
    return 0;
}

uint32_t CmdShowPointer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 1, 0, 0);
    output::SetPointerVisible(true);
    return 0;
}

uint32_t CmdMovePointer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const int32_t x = kernel::TruncateToInt32(vm::CheckNumber(L, 1));
    const int32_t y = kernel::TruncateToInt32(vm::CheckNumber(L, 2));
    output::MovePointerTo(x, y);
    return 0;
}

}  // namespace tb::libs
