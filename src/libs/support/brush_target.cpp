/*
 * Reads which brush a command is to make and, once it is made, pushes the handle if nil asked for
 * one. PictureTarget passes on the id's address, so FinishBrushTarget pushes whatever handle
 * target.id holds by then.
 */
#include "libs/support/brush_target.h"

#include "kernel/args.h"
#include "vm/api.h"

namespace tb::libs {

void ReadBrushTarget(vm::ScriptState* L, int index, NewBrushTarget* target) {
    if (vm::GetValueType(L, index) == vm::TYPE_NIL) {
        target->automatic = true;
        target->id = kernel::ObjectID{0, reinterpret_cast<void*>(1)};
        return;
    }
    kernel::OptionalID opt;
    kernel::GetOptionalIDArg(&opt, L, index);
    target->automatic = false;
    target->id = kernel::ObjectID{opt.id, nullptr};
}

uint32_t FinishBrushTarget(vm::ScriptState* L, const NewBrushTarget& target) {
    if (!target.automatic) return 0;
    vm::PushPointer(L, target.id.handle);
    return 1;
}

}  // namespace tb::libs
