// NextItem, Pairs, IPairs, ForEach, ForEachI, HaveItem, the raw accessors
// and the metatable commands.
#include <cstdint>

#include "common/error_codes.h"
#include "kernel/args.h"
#include "kernel/errors.h"
#include "kernel/runtime_state.h"
#include "libs/system/system_bindings.h"
#include "vm/api.h"
#include "vm/table_ops.h"

namespace tb::libs {

namespace {

void PushGlobal(vm::ScriptState* L, const char* name) {
    vm::PushString(L, name);
    vm::GetTable(L, vm::GLOBALS_INDEX);
}

// Calls f (at funcIdx) with the two values on the stack top in protected
// mode, with the callback depth raised for the call. 0 and the result on the
// stack top, or the code that ended f.
uint32_t CallVisitor(vm::ScriptState* L, int funcIdx) {
    vm::PushCopy(L, funcIdx);
    vm::InsertSlot(L, -3);
    kernel::SetRuntimeAttr(L, kernel::RTA_CALLBACKDEPTH, 1);
    uint32_t status = vm::ProtectedCall(L, 2, 1, 0);
    kernel::SetRuntimeAttr(L, kernel::RTA_CALLBACKDEPTH, 0);
    return status;
}

}  // namespace

uint32_t CmdNextItem(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    vm::CheckTable(L, 1);
    vm::SetStackTop(L, 2);  // an absent key is Nil
    if (vm::Next(L, 1)) return 2;
    vm::PushNil(L);
    return 1;
}

uint32_t CmdPairs(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    vm::CheckTable(L, 1);
    PushGlobal(L, "nextitem");
    vm::PushCopy(L, 1);
    vm::PushNil(L);
    return 3;
}

uint32_t CmdIPairs(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    vm::CheckTable(L, 1);
    // Only the first call comes without an index; the loop's own calls pass
    // the previous one, which is 0 after the first item.
    int type = vm::GetValueType(L, 2);
    if (type == vm::TYPE_NONE || type == vm::TYPE_NIL) {
        PushGlobal(L, "ipairs");
        vm::PushCopy(L, 1);
        vm::PushNumber(L, -1);
        return 3;
    }
    return uint32_t(vm::PushNextListItem(L, 1, kernel::TruncateToInt32(vm::CheckNumber(L, 2))));
}

uint32_t CmdForEach(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    vm::CheckTable(L, 1);
    vm::CheckFunction(L, 2);
    return vm::VisitTable(L, {.tableIdx = 1, .funcIdx = 2, .listOnly = false, .call = CallVisitor});
}

uint32_t CmdForEachI(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    vm::CheckTable(L, 1);
    vm::CheckFunction(L, 2);
    return vm::VisitTable(L, {.tableIdx = 1, .funcIdx = 2, .listOnly = true, .call = CallVisitor});
}

uint32_t CmdHaveItem(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    vm::CheckTable(L, 1);
    vm::PushNumber(L, vm::HasFoldedKey(L, 1, 2) ? 1 : 0);
    return 1;
}

uint32_t CmdRawGet(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    vm::CheckTable(L, 1);
    vm::PushCopy(L, 2);
    vm::RawGetKey(L, 1);
    return 1;
}

uint32_t CmdRawSet(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 3, 0, 0);
    vm::CheckTable(L, 1);
    vm::PushCopy(L, 2);
    vm::PushCopy(L, 3);
    vm::RawSetKey(L, 1);
    vm::PushCopy(L, 1);
    return 1;
}

uint32_t CmdRawEqual(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    vm::PushNumber(L, vm::IsRawEqual(L, 1, 2) ? 1 : 0);
    return 1;
}

uint32_t CmdGetMetaTable(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    vm::PushVisibleMetatable(L, 1);
    return 1;
}

uint32_t CmdSetMetaTable(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    vm::CheckTable(L, 1);
    int type = vm::GetValueType(L, 2);
    if (type != vm::TYPE_TABLE && type != vm::TYPE_NIL) {
        kernel::SetErrorNumArg(2);
        vm::RaiseError(L, ERR_TABLEORNIL);
    }
    if (ErrorCode err = vm::SetOpenMetatable(L, 1, 2)) return err;
    vm::PushCopy(L, 1);
    return 1;
}

}  // namespace tb::libs
