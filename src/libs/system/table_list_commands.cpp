// ListItems, InsertItem, RemoveItem, Unpack, Concat and Sort.
#include <cstdint>

#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "libs/system/system_bindings.h"
#include "libs/system/table_utilities.h"
#include "vm/api.h"
#include "vm/state.h"

namespace tb::libs {

namespace {

constexpr int32_t kLastKey = INT32_MAX;

// A command returns at most 999 results: larger counts read as error codes.
constexpr int32_t kMostResults = int32_t(vm::kFirstErrorCode) - 1;

}  // namespace

int32_t ListLength(vm::ScriptState* L, int idx) { return vm::RawListLength(L, idx, kLastKey); }

uint32_t CmdListItems(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    vm::CheckTable(L, 1);
    vm::PushNumber(L, ListLength(L, 1));
    return 1;
}

uint32_t CmdInsertItem(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    vm::CheckTable(L, 1);
    int32_t position = vm::OptInteger(L, 3, -1);
    int32_t n = ListLength(L, 1);
    if (position < 0 || position > n) position = n;
    for (int32_t i = n - 1; i >= position; --i) {
        vm::RawGetIndex(L, 1, i);
        vm::RawSetIndex(L, 1, i + 1);
    }
    vm::PushCopy(L, 2);
    vm::RawSetIndex(L, 1, position);
    return 0;
}

uint32_t CmdRemoveItem(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    vm::CheckTable(L, 1);
    int32_t position = vm::OptInteger(L, 2, -1);
    int32_t n = ListLength(L, 1);
    if (n == 0) return 0;
    if (position < 0 || position > n - 1) position = n - 1;
    vm::RawGetIndex(L, 1, position);  // the result
    for (int32_t i = position; i < n - 1; ++i) {
        vm::RawGetIndex(L, 1, i + 1);
        vm::RawSetIndex(L, 1, i);
    }
    vm::PushNil(L);
    vm::RawSetIndex(L, 1, n - 1);
    return 1;
}

uint32_t CmdUnpack(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    vm::CheckTable(L, 1);
    int32_t n = ListLength(L, 1);
    if (n > kMostResults || !vm::EnsureStackRoom(L, n)) return ERR_STACK;
    for (int32_t i = 0; i < n; ++i) vm::RawGetIndex(L, 1, i);
    return uint32_t(n);
}

uint32_t CmdConcat(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 4, 0, 0);
    vm::CheckTable(L, 1);
    size_t sepLength = 0;
    const char* sep = vm::OptString(L, 2, "", &sepLength);
    int64_t first = vm::OptInteger(L, 3, 0);
    int64_t last = vm::OptInteger(L, 4, 0);
    if (last == 0) last = int64_t(ListLength(L, 1)) - 1;
    vm::ScriptStringBuffer b;
    vm::BufferInit(L, &b);
    for (int64_t i = first; i <= last; ++i) {
        vm::RawGetIndex(L, 1, int(i));
        int type = vm::GetValueType(L, -1);
        if (type != vm::TYPE_STRING && type != vm::TYPE_NUMBER) return ERR_STRINGEXPECTED;
        vm::BufferAddValue(&b);
        if (i != last) vm::BufferAddBytes(&b, sep, sepLength);
    }
    vm::BufferPush(&b);
    return 1;
}

uint32_t CmdSort(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    vm::CheckTable(L, 1);
    if (!vm::EnsureStackRoom(L, 40)) return ERR_STACK;
    const bool withFunction = vm::GetStackTop(L) >= 2;
    if (withFunction) vm::CheckFunction(L, 2);
    int32_t length;
    if (withFunction) {
        length = ListLength(L, 1);
    } else {
        // Without a function the list also ends at the first empty string.
        length = 0;
        while (length < kLastKey) {
            vm::RawGetIndex(L, 1, length);
            int type = vm::GetValueType(L, -1);
            bool end = type == vm::TYPE_NIL || (type == vm::TYPE_STRING && vm::StringLength(L, -1) == 0);
            vm::SetStackTop(L, -2);
            if (end) break;
            ++length;
        }
    }
    return SortList(L, 1, length, withFunction ? 2 : 0);
}

}  // namespace tb::libs
