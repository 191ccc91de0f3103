// The `system` library's table and value utilities: lists held in tables
// (items under the keys 0, 1, 2, ... up to the first Nil), traversal, raw
// access and metatables, copies, type tests, the collector and raw pointer
// arithmetic.
#pragma once

#include <cstdint>

#include "vm/auxlib.h"

namespace tb::stdlib {

// The rows of these commands, ended by a null row; the system library's
// opener registers them.
extern const vm::CommandEntry kTableUtilityCommands[];

// Registers the commands into the table on the stack top (the globals table
// while an opener runs); the table stays on the stack.
void RegisterTableUtilityCommands(vm::ScriptState* L);

// The list length of the table at idx: the keys counted from 0 up to the
// first Nil value.
int32_t ListLength(vm::ScriptState* L, int idx);

// Sorts the items at keys 0 .. length - 1 of the table at tableIdx in place
// with the runtime's quicksort. funcIdx 0: case-insensitive less-than of the
// machine; otherwise the index of a comparison function f(a, b) whose
// non-zero result means a sorts before b. Returns 0 or ERR_SORTFUNC (an
// inconsistent order); comparison errors are raised. The caller makes room
// for 40 stack slots.
uint32_t SortList(vm::ScriptState* L, int tableIdx, int32_t length, int funcIdx);

// Pushes a copy of the table at idx. Deep copies replace every table value by
// a copy of its own; a table met again (shared, or containing itself) maps to
// the copy already made, so cycles and sharing are kept and the walk ends.
void PushTableCopy(vm::ScriptState* L, int idx, bool deep);

uint32_t CmdListItems(vm::ScriptState* L);
uint32_t CmdInsertItem(vm::ScriptState* L);
uint32_t CmdRemoveItem(vm::ScriptState* L);
uint32_t CmdUnpack(vm::ScriptState* L);
uint32_t CmdConcat(vm::ScriptState* L);
uint32_t CmdSort(vm::ScriptState* L);
uint32_t CmdNextItem(vm::ScriptState* L);
uint32_t CmdPairs(vm::ScriptState* L);
uint32_t CmdIPairs(vm::ScriptState* L);
uint32_t CmdForEach(vm::ScriptState* L);
uint32_t CmdForEachI(vm::ScriptState* L);
uint32_t CmdHaveItem(vm::ScriptState* L);
uint32_t CmdRawGet(vm::ScriptState* L);
uint32_t CmdRawSet(vm::ScriptState* L);
uint32_t CmdRawEqual(vm::ScriptState* L);
uint32_t CmdGetMetaTable(vm::ScriptState* L);
uint32_t CmdSetMetaTable(vm::ScriptState* L);
uint32_t CmdCopyTable(vm::ScriptState* L);
uint32_t CmdIIf(vm::ScriptState* L);
uint32_t CmdGetType(vm::ScriptState* L);
uint32_t CmdIsNil(vm::ScriptState* L);
uint32_t CmdCollectGarbage(vm::ScriptState* L);
uint32_t CmdGCInfo(vm::ScriptState* L);
uint32_t CmdIncreasePointer(vm::ScriptState* L);
uint32_t CmdDecreasePointer(vm::ScriptState* L);

}  // namespace tb::stdlib
