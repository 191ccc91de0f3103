// ListItems, InsertItem, RemoveItem, Unpack, Concat, Sort and CopyTable.
#include <cstdint>

#include "common/error_codes.h"
#include "kernel/args.h"
#include "libs/system/system_bindings.h"
#include "vm/api.h"
#include "vm/state.h"
#include "vm/table_ops.h"

namespace tb::libs {

uint32_t CmdListItems(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    vm::CheckTable(L, 1);
    vm::PushNumber(L, vm::ListLength(L, 1));
    return 1;
}

uint32_t CmdInsertItem(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    vm::CheckTable(L, 1);
    // The item stays at stack index 2 and only that index is handed on, while the position comes
    // third; an omitted position reaches ListInsert as -1.
    vm::ListInsert(L, 1, 2, vm::OptInteger(L, 3, -1));
    return 0;
}

uint32_t CmdRemoveItem(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    vm::CheckTable(L, 1);
    // The return value is the number of results, so the script receives a value only when
    // ListRemove reports that it removed one.
    return vm::ListRemove(L, 1, vm::OptInteger(L, 2, -1)) ? 1 : 0;
}

uint32_t CmdUnpack(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    vm::CheckTable(L, 1);
    // A command returns at most 999 results: larger counts read as error codes.
    const int32_t n = vm::PushListItems(L, 1, int32_t(vm::kFirstErrorCode) - 1);
    // A negative count means the items did not fit on the stack. Otherwise they already lie on top
    // of it in order, and returning their count makes them the results.
    return n < 0 ? ERR_STACK : uint32_t(n);
}

uint32_t CmdConcat(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 4, 0, 0);
    vm::CheckTable(L, 1);
    vm::ListConcatRequest r;
    r.separator = vm::OptString(L, 2, "", &r.separatorLength);
    r.first = vm::OptInteger(L, 3, 0);
    r.last = vm::OptInteger(L, 4, 0);
    if (ErrorCode err = vm::PushListConcat(L, 1, r)) return err;
    return 1;
}

uint32_t CmdSort(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    vm::CheckTable(L, 1);
    // Room is claimed before the first comparison, so a stack that cannot grow ends the command
    // while the list is still untouched.
    if (!vm::EnsureStackRoom(L, 40)) return ERR_STACK;
    const bool withFunction = vm::GetStackTop(L) >= 2;
    // The stack top decides, not the type: an explicit Nil as second argument still counts as a
    // function and has to pass CheckFunction.
    if (withFunction) vm::CheckFunction(L, 2);
    // Without a function the list also ends at the first empty string.
    const int32_t length = withFunction ? vm::ListLength(L, 1) : vm::ListLengthToEmptyString(L, 1);
    // Stack indices of arguments start at 1, which leaves 0 free to mean that there is no
    // comparison function.
    return vm::SortList(L, 1, length, withFunction ? 2 : 0);
}

uint32_t CmdCopyTable(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    vm::CheckTable(L, 1);
    // The script's flag asks for a shallow copy while PushTableCopy takes the opposite, hence the
    // negation. With the flag omitted, 0 gives shallow = false and so a deep copy; a flag of 1
    // gives a shallow one.
    const bool shallow = vm::OptNumber(L, 2, 0) != 0;
    vm::PushTableCopy(L, 1, !shallow);
    return 1;
}

}  // namespace tb::libs
