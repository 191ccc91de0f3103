// Script tables and functions as plain data (common/table_tree.h): walking
// a table for a writer, building a table from a tree, dumping a function.
#pragma once

#include <string>
#include <vector>

#include "common/error_codes.h"
#include "common/table_tree.h"
#include "vm/object.h"

namespace tb::vm {

// Walks the table at idx in traversal order into steps (see TableStep).
// Entries whose value is nil, a boolean or a thread are left out; userdata
// values are numbers 0; functions come with their dumped chunk (or the dump
// error, ERR_NOTBFUNC for a native one, which ends the walk). A key that is no number or string,
// a table met again on the way down (a cycle) and nesting deeper than
// maxDepth end the walk with kStop and ERR_WRONGUSAGE where they are met.
// The stack is left as it was.
void WalkTable(ScriptState* L, int idx, int maxDepth, std::vector<TableStep>* steps);

// Pushes a new table built from the tree; its functions are loaded under
// the chunk name `chunkName`. The first load error is returned with nothing
// pushed.
[[nodiscard]] ErrorCode PushTableTree(ScriptState* L, const TableTree& tree, const char* chunkName);

// The compiled chunk of the script function at idx. ERR_NOTBFUNC (out
// empty) for a native function or any other value.
[[nodiscard]] ErrorCode DumpFunctionBytes(ScriptState* L, int idx, std::string* out);

}  // namespace tb::vm
