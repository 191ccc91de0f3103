// CopyTable. A deep copy works through a queue of tables still to be filled
// instead of recursing, and keeps a map from each source table to its copy:
// nesting depth costs no native stack, and a table met again (shared, or
// containing itself) is copied once.
#include <cstdint>

#include "kernel/args.h"
#include "libs/system/system_bindings.h"
#include "libs/system/table_utilities.h"
#include "vm/api.h"

namespace tb::libs {

namespace {

void CopyPairs(vm::ScriptState* L, int src, int dst) {
    vm::PushNil(L);
    while (vm::Next(L, src)) {
        vm::PushCopy(L, -2);
        vm::InsertSlot(L, -2);
        vm::RawSetKey(L, dst);
    }
}

}  // namespace

void PushTableCopy(vm::ScriptState* L, int idx, bool deep) {
    if (idx < 0 && idx > vm::REGISTRY_INDEX) idx = vm::GetStackTop(L) + idx + 1;
    if (!deep) {
        vm::NewTable(L);
        CopyPairs(L, idx, vm::GetStackTop(L));
        return;
    }
    const int result = vm::GetStackTop(L) + 1;
    vm::NewTable(L);                  // result: the copy of the source
    const int copies = result + 1;    // source table -> its copy
    vm::NewTable(L);
    const int queue = result + 2;     // queue[1 .. tail]: sources whose copies are still empty
    vm::NewTable(L);
    vm::PushCopy(L, idx);
    vm::PushCopy(L, result);
    vm::RawSetKey(L, copies);
    vm::PushCopy(L, idx);
    vm::RawSetIndex(L, queue, 1);
    int64_t head = 1, tail = 1;
    while (head <= tail) {
        vm::RawGetIndex(L, queue, int(head));
        const int src = queue + 1;
        vm::PushNil(L);
        vm::RawSetIndex(L, queue, int(head));
        ++head;
        vm::PushCopy(L, src);
        vm::RawGetKey(L, copies);
        const int dst = src + 1;
        vm::PushNil(L);
        while (vm::Next(L, src)) {  // key, value on the top
            if (vm::GetValueType(L, -1) == vm::TYPE_TABLE) {
                vm::PushCopy(L, -1);
                vm::RawGetKey(L, copies);
                if (vm::GetValueType(L, -1) == vm::TYPE_NIL) {
                    vm::SetStackTop(L, -2);
                    vm::NewTable(L);
                    vm::PushCopy(L, -2);  // the source value
                    vm::PushCopy(L, -2);  // its new copy
                    vm::RawSetKey(L, copies);
                    vm::PushCopy(L, -2);
                    vm::RawSetIndex(L, queue, int(++tail));
                }
                vm::ReplaceSlot(L, -2);  // the copy takes the value's place
            }
            vm::PushCopy(L, -2);
            vm::InsertSlot(L, -2);
            vm::RawSetKey(L, dst);
        }
        vm::SetStackTop(L, -3);  // src and dst
    }
    vm::SetStackTop(L, result);
}

uint32_t CmdCopyTable(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    vm::CheckTable(L, 1);
    bool shallow = vm::OptNumber(L, 2, 0) != 0;
    PushTableCopy(L, 1, !shallow);
    return 1;
}

}  // namespace tb::libs
