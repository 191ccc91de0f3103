// The script side of the object registry: data item values, which live in
// the VM registry, and the listing of objects into a script table.
//
// A script-facing header: the command bindings and the kernel include it;
// engines free and copy data items through the kernel's script-data table
// (kernel/script_data.h), which the bindings fill with these functions.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "kernel/object_registry.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::kernel {

// With a table on the stack top, stores every record of that type into it
// under the keys 0, 1, 2, ... (its handle as light userdata, else its id).
uint32_t ListObjectsOfType(vm::ScriptState* L, uint32_t type);

// Replaces the value of an existing key (in any letter case) with a copy of
// the value at valueIndex, or appends a new item. ERR_MEM.
ErrorCode SetObjectDataItem(vm::ScriptState* L, const char* key, int32_t valueIndex,
                            ObjectDataItem** list);
// Pushes the value of an item.
void PushObjectDataValue(vm::ScriptState* L, const ObjectDataItem* item);
// 1 after unlinking and freeing the first item with that key, 0 when none.
int32_t RemoveObjectDataItem(vm::ScriptState* L, ObjectDataItem** list, const char* key);
// Frees every item and releases its value (object destructors call it).
void FreeObjectDataList(vm::ScriptState* L, ObjectDataItem* head);
// A deep copy in the same order; on ERR_MEM nothing is left allocated.
ErrorCode DupObjectDataList(vm::ScriptState* L, const ObjectDataItem* source, ObjectDataItem** out);

// The object-data commands on a resolved list. GetObjectData pushes the
// value under key; ClearObjectData removes that item, or every item for a
// null key; both answer ERR_FINDOBJECTDATA (the key as error argument) for
// a key the list lacks. MergeObjectData adds the source's items to the
// destination as new references to the source's values (not copies),
// keeping the destination's own value for a key it has unless overwrite;
// ERR_MEM.
ErrorCode PushObjectData(vm::ScriptState* L, ObjectDataItem* list, const char* key);
ErrorCode ClearObjectData(vm::ScriptState* L, ObjectDataItem** list, const char* key);
ErrorCode MergeObjectData(vm::ScriptState* L, ObjectDataItem* source, ObjectDataItem** dest, bool overwrite);

}  // namespace tb::kernel
