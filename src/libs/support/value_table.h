// Pushes the tables engines answer as typed values (kernel/value_table.h).
#pragma once

#include "kernel/value_table.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::libs {

// Pushes a new table holding the entries of t.
void PushValueTable(vm::ScriptState* L, const kernel::ValueTable& t);
// Stores the entries of t into the table at idx.
void FillValueTable(vm::ScriptState* L, int idx, const kernel::ValueTable& t);

}  // namespace tb::libs
