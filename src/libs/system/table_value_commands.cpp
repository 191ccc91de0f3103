// IIf, GetType, IsNil, CollectGarbage, GCInfo, IncreasePointer and
// DecreasePointer, and the command table of the table utilities.
#include <cstdint>

#include "scene/layers/shown_objects.h"
#include "scene/layering/bgpic_free.h"
#include "kernel/args.h"
#include "common/error_codes.h"
#include "libs/system/system_bindings.h"
#include "vm/api.h"
#include "vm/interp.h"
#include "vm/table_ops.h"

namespace tb::libs {

namespace {

// Pointer arithmetic on addresses as integers: the result is only a value
// handed back to the script.
uint32_t OffsetPointer(vm::ScriptState* L, bool decrease) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    auto address = reinterpret_cast<uintptr_t>(vm::CheckPointer(L, 1));
    // Widening through intptr_t keeps the sign before the value turns unsigned. An offset of -4
    // becomes the largest uintptr_t minus 3, so adding it wraps round to address - 4, and unsigned
    // wrapping is well defined.
    auto offset = uintptr_t(intptr_t(int32_t(vm::CheckInteger(L, 2))));
    address = decrease ? address - offset : address + offset;
    vm::PushPointer(L, reinterpret_cast<void*>(address));
    return 1;
}

}  // namespace

uint32_t CmdIIf(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 3, 0, 0);
    bool condition;
    // Numbers are true unless 0, strings unless empty, and Nil is false. The string "0" therefore
    // counts as true, because its length is 1. Other types end the command with an error code
    // instead of picking a branch.
    switch (vm::GetValueType(L, 1)) {
    case vm::TYPE_NUMBER: condition = vm::GetNumberAt(L, 1) != 0; break;
    case vm::TYPE_STRING: condition = vm::StringLength(L, 1) != 0; break;
    case vm::TYPE_NIL: condition = false; break;
    default: return ERR_WRONGDTYPE;
    }
    // Both values are arguments and were evaluated before the call, so this only selects one; it
    // does not spare the script the work of computing the other.
    vm::PushCopy(L, condition ? 2 : 3);
    return 1;
}

uint32_t CmdGetType(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    // The machine's own type tag is translated before it reaches the script, so scripts depend on
    // ScriptTypeNumber's numbering and not on the tags.
    vm::PushNumber(L, vm::ScriptTypeNumber(vm::GetValueType(L, 1)));
    return 1;
}

uint32_t CmdIsNil(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    vm::PushNumber(L, vm::GetValueType(L, 1) == vm::TYPE_NIL ? 1 : 0);
    return 1;
}

uint32_t CmdCollectGarbage(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 1, 0, 0);
    // An omitted argument sets the threshold to 0. The purge below runs whatever threshold was
    // given.
    vm::SetGCThreshold(L, tb::ToUInt32Saturating(vm::OptNumber(L, 1, 0)));
    image::PurgeHiddenObjects(image::PURGE_ALL);
    return 0;
}

uint32_t CmdGCInfo(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    // Scripts take the two results by position: the count in use first, then the threshold that
    // CollectGarbage sets.
    vm::PushNumber(L, vm::GetGCCount(L));
    vm::PushNumber(L, vm::GetGCThreshold(L));
    return 2;
}

uint32_t CmdIncreasePointer(vm::ScriptState* L) { return OffsetPointer(L, false); }
uint32_t CmdDecreasePointer(vm::ScriptState* L) { return OffsetPointer(L, true); }

}  // namespace tb::libs
