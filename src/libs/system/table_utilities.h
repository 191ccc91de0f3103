// Helpers of the `system` library's table and value utilities: lists held
// in tables (items under the keys 0, 1, 2, ... up to the first Nil), the
// runtime's sort and table copies.
#pragma once

#include <cstdint>

#include "common/error_codes.h"

#include "vm/auxlib.h"

namespace tb::libs {

// The list length of the table at idx: the keys counted from 0 up to the
// first Nil value.
int32_t ListLength(vm::ScriptState* L, int idx);

// Sorts the items at keys 0 .. length - 1 of the table at tableIdx in place
// with the runtime's quicksort. funcIdx 0: case-insensitive less-than of the
// machine; otherwise the index of a comparison function f(a, b) whose
// non-zero result means a sorts before b. Returns ERR_NONE or ERR_SORTFUNC (an
// inconsistent order); comparison errors are raised. The caller makes room
// for 40 stack slots.
ErrorCode SortList(vm::ScriptState* L, int tableIdx, int32_t length, int funcIdx);

// Pushes a copy of the table at idx. Deep copies replace every table value by
// a copy of its own; a table met again (shared, or containing itself) maps to
// the copy already made, so cycles and sharing are kept and the walk ends.
void PushTableCopy(vm::ScriptState* L, int idx, bool deep);

}  // namespace tb::libs
