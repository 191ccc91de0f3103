// CreateClipRegion, SetClipRegion and FreeClipRegion: the clip regions of
// display/clip_region.h.
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "libs/graphics/graphics_bindings.h"
#include "scene/compose/clip_region.h"
#include "scene/compose/output_target.h"
#include "vm/api.h"

namespace tb::libs {

namespace {

bool IsNumberArg(vm::ScriptState* L, int index, double value) {
    return vm::GetValueType(L, index) == vm::TYPE_NUMBER && vm::GetNumberAt(L, index) == value;
}

}  // namespace

uint32_t CmdCreateClipRegion(vm::ScriptState* L) {
    kernel::CheckArgs(L, 5, 6, 0, 0);
    kernel::ObjectID id;
    const bool automatic = vm::GetValueType(L, 1) == vm::TYPE_NIL;
    if (!automatic) {
        kernel::OptionalID opt;
        kernel::GetOptionalIDArg(&opt, L, 1);
        id.id = opt.id;
        // A region of that number is replaced; none there is no error.
        (void)display::FreeClipRegionObject(&id, 0);
    }
    const int32_t type = kernel::TruncateToInt32(vm::CheckNumber(L, 2));
    int32_t x = 0, y = 0, width = 0, height = 0;
    gfx::BitmapHandle* shape = nullptr;
    if (type == display::kClipBox) {
        if (vm::GetStackTop(L) < 6) return ERR_MISSINGPARAMTR;
        x = kernel::TruncateToInt32(vm::CheckNumber(L, 3));
        y = kernel::TruncateToInt32(vm::CheckNumber(L, 4));
        width = kernel::TruncateToInt32(vm::CheckNumber(L, 5));
        height = kernel::TruncateToInt32(vm::CheckNumber(L, 6));
    } else if (type == display::kClipShape) {
        kernel::ObjectID brush;
        kernel::GetObjectIDArg(&brush, L, 3);
        x = kernel::TruncateToInt32(vm::CheckNumber(L, 4));
        y = kernel::TruncateToInt32(vm::CheckNumber(L, 5));
        if (ErrorCode err = display::BrushClipShape(&brush, &shape, &width, &height)) return err;
        if (!shape) return ERR_NOMASKBRUSH;
    } else {
        return ERR_WRONGUSAGE;
    }
    display::ClipRegion* region = nullptr;
    if (ErrorCode err = display::CreateClipRegionObject(&id, x, y, width, height, shape, &region)) return err;
    if (automatic) {
        vm::PushPointer(L, region->header.handle);
        return 1;
    }
    return 0;
}

uint32_t CmdSetClipRegion(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    if (!display::OutputTakesClipRegion()) return ERR_WRONGUSAGE;
    if (IsNumberArg(L, 1, 0) || IsNumberArg(L, 1, -1)) return display::SetActiveClipRegion(nullptr);
    kernel::ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    display::ClipRegion* region = nullptr;
    if (ErrorCode err = display::FindClipRegion(&id, &region, 0)) return err;
    return display::SetActiveClipRegion(region);
}

uint32_t CmdFreeClipRegion(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    kernel::ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    return display::FreeClipRegionObject(&id, 1);
}

}  // namespace tb::libs
