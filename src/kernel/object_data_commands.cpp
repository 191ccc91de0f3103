// The object-data commands of scripts, on a list their binding resolved.
#include "kernel/errors.h"
#include "kernel/object_data_script.h"
#include "vm/api.h"

namespace tb::kernel {

ErrorCode PushObjectData(vm::ScriptState* L, ObjectDataItem* list, const char* key) {
    // On a miss nothing is pushed, so the caller may read the stack top only after ERR_NONE.
    const ObjectDataItem* item = FindObjectDataItem(list, key);
    if (!item) {
        SetErrorArg(key);
        return ERR_FINDOBJECTDATA;
    }
    PushObjectDataValue(L, item);
    return ERR_NONE;
}

ErrorCode ClearObjectData(vm::ScriptState* L, ObjectDataItem** list, const char* key) {
    if (!key) {
        // The list is freed through a copy of its head, so the caller's pointer must be reset
        // afterwards.
        FreeObjectDataList(L, *list);
        *list = nullptr;
        return ERR_NONE;
    }
    if (!RemoveObjectDataItem(L, list, key)) {
        SetErrorArg(key);
        return ERR_FINDOBJECTDATA;
    }
    return ERR_NONE;
}

ErrorCode MergeObjectData(vm::ScriptState* L, ObjectDataItem* source, ObjectDataItem** dest, bool overwrite) {
    for (const ObjectDataItem* item = source; item; item = item->next) {
        // Tests the destination as it grows, so an item added earlier in this loop also counts as
        // present.
        if (!overwrite && FindObjectDataItem(*dest, item->key)) continue;
        PushObjectDataValue(L, item);
        const ErrorCode err = SetObjectDataItem(L, item->key, -1, dest);
        // Pops the pushed value before the error check, which keeps the stack level on failure
        // too. Items merged before an ERR_MEM stay in the destination.
        vm::SetStackTop(L, -2);
        if (err) return err;
    }
    return ERR_NONE;
}

}  // namespace tb::kernel
