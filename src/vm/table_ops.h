// Operations over whole script tables: lists (the items under the keys 0, 1,
// 2, ... up to the first nil), the list quicksort, table copies, traversal
// with a visitor function, case-folded key tests and protected metatables.
//
// Tables are named by stack index, as in api.h; every function leaves the
// stack as it found it unless it says it pushes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "vm/state.h"

namespace tb::vm {

// The list length of the table at idx: the keys counted from 0 up to the
// first nil value.
int32_t ListLength(ScriptState* L, int idx);
// The same, but the list also ends at the first empty string (the length
// Sort uses without a comparison function).
int32_t ListLengthToEmptyString(ScriptState* L, int idx);

// Stores the value at valueIdx at `position` of the list at tableIdx,
// moving the items from there one key up. A position below 0 or past the
// end appends.
void ListInsert(ScriptState* L, int tableIdx, int valueIdx, int32_t position);
// Removes the item at `position` (below 0 or past the end: the last one),
// moving the items above it one key down, and pushes it. false (nothing
// pushed) for an empty list.
bool ListRemove(ScriptState* L, int tableIdx, int32_t position);
// Pushes the items of the list at idx. The count pushed, or -1 (nothing
// pushed) when more than `most` items or more than the stack can take.
int32_t PushListItems(ScriptState* L, int idx, int32_t most);

// Appends the items of the list at idx as texts (numbers in their text
// form) to *out. false at the first item that is neither a string nor a
// number.
bool ReadTextList(ScriptState* L, int idx, std::vector<std::string>* out);

struct ListConcatRequest {
    const char* separator = "";
    size_t separatorLength = 0;
    int64_t first = 0;
    int64_t last = 0;  // 0: the last item of the list
};
// Pushes the items first .. last joined by the separator. ERR_STRINGEXPECTED
// for an item that is neither a string nor a number (the stack then holds
// the partial text).
[[nodiscard]] ErrorCode PushListConcat(ScriptState* L, int tableIdx, const ListConcatRequest& r);

// Sorts the items at keys 0 .. length - 1 of the table at tableIdx in place
// with a quicksort (median of three, not stable). funcIdx 0: the machine's
// case-insensitive less-than; otherwise the index of a comparison function
// f(a, b) whose non-zero result means a sorts before b. ERR_NONE or
// ERR_SORTFUNC (an inconsistent order); errors of the comparison are raised,
// also an error code a command used as comparison reports. Needs 40 free
// stack slots.
[[nodiscard]] ErrorCode SortList(ScriptState* L, int tableIdx, int32_t length, int funcIdx);

// Pushes a copy of the table at idx. A deep copy replaces every table value
// by a copy of its own; a table met again (shared, or containing itself)
// maps to the copy already made, so cycles and sharing are kept. The walk
// uses a queue, not the native stack.
void PushTableCopy(ScriptState* L, int idx, bool deep);

// Runs a visitor: calls the function at funcIdx with the two values on the
// stack top (replacing them by its one result). 0 or the status that ended
// the function.
using VisitorCall = uint32_t (*)(ScriptState* L, int funcIdx);
struct TableVisit {
    int tableIdx = 0;
    int funcIdx = 0;
    bool listOnly = false;  // the list items (index, value) instead of every pair
    VisitorCall call = nullptr;
};
// Calls the visitor with (key, value) for every pair or list item until one
// returns a non-nil result. 1 with that result pushed, 0 when none did, or
// the status that ended a call.
uint32_t VisitTable(ScriptState* L, const TableVisit& v);

// One step of an index loop over the list at tableIdx after index i: pushes
// i + 1 and its item and returns 2, or 0 at the end of the list.
int PushNextListItem(ScriptState* L, int tableIdx, int32_t i);

// Whether the table at tableIdx holds the key at keyIdx, a string key
// folded to lower case first.
bool HasFoldedKey(ScriptState* L, int tableIdx, int keyIdx);

// Pushes what a script sees as the metatable of the value at idx: its
// "__metatable" field when set, else the metatable itself, else nil.
void PushVisibleMetatable(ScriptState* L, int idx);
// Gives the table at tableIdx the metatable at mtIdx (a table or nil).
// ERR_PROTMETATABLE when its current metatable has a "__metatable" field.
[[nodiscard]] ErrorCode SetOpenMetatable(ScriptState* L, int tableIdx, int mtIdx);

// The number GetType answers for a machine type (the NIL, NUMBER, ...
// constants of scripts); -1 for booleans.
int32_t ScriptTypeNumber(int type);

}  // namespace tb::vm
