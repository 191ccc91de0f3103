// The script side of the object registry: data item values held alive
// through references in the VM registry, and objects listed into a table.
#include "kernel/object_data_script.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/error_codes.h"
#include "common/latin1.h"
#include "kernel/object_range.h"
#include "kernel/runtime_state.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::kernel {

namespace {

// Values live in the registry under references.
int32_t RegistryRef(vm::ScriptState* L) {
    return vm::Ref(L, vm::REGISTRY_INDEX);
}

// Once released, the number may be handed out again for another value, so an item must not use its
// old reference afterwards.
void RegistryUnref(vm::ScriptState* L, int32_t r) {
    vm::Unref(L, vm::REGISTRY_INDEX, r);
}

// One block holds the item and its key.
ObjectDataItem* NewItem(const char* key) {
    const size_t length = std::strlen(key);
    void* block = std::malloc(sizeof(ObjectDataItem) + length + 1);
    if (!block) return nullptr;
    ObjectDataItem* item = new (block) ObjectDataItem;
    // The key starts at the first byte after the item, in the same block: it lives exactly as long
    // as the item and must not be freed by itself.
    item->key = reinterpret_cast<char*>(item + 1);
    std::memcpy(item->key, key, length + 1);
    return item;
}

void FreeItem(vm::ScriptState* L, ObjectDataItem* item) {
    // The reference is read from the item, so it must be released before the block goes.
    RegistryUnref(L, item->ref);
    item->~ObjectDataItem();
    std::free(item);
}

void Append(ObjectDataItem** list, ObjectDataItem* item) {
    while (*list) list = &(*list)->next;
    *list = item;
}

}  // namespace

ErrorCode SetObjectDataItem(vm::ScriptState* L, const char* key, int32_t valueIndex,
                            ObjectDataItem** list) {
    // Turns a stack-relative index into an absolute one: with the top at 4, -2 becomes 3.
    // REGISTRY_INDEX and anything below it keep their meaning.
    if (valueIndex < 0 && valueIndex > vm::REGISTRY_INDEX) valueIndex = vm::GetStackTop(L) + valueIndex + 1;
    // An existing item keeps its place in the list and the spelling of its first key; only the
    // reference changes.
    if (ObjectDataItem* item = FindObjectDataItem(*list, key)) {
        RegistryUnref(L, item->ref);
        vm::PushCopy(L, valueIndex);
        item->ref = RegistryRef(L);
        return ERR_NONE;
    }
    ObjectDataItem* item = NewItem(key);
    // Fails before anything is pushed or linked, so stack and list are as they were.
    if (!item) return ERR_MEM;
    vm::PushCopy(L, valueIndex);
    item->ref = RegistryRef(L);
    Append(list, item);
    return ERR_NONE;
}

void PushObjectDataValue(vm::ScriptState* L, const ObjectDataItem* item) {
    // A negative reference means there is no registry slot to read, and the item's value is nil.
    if (item->ref < 0)
        vm::PushNil(L);
    else
        vm::RawGetIndex(L, vm::REGISTRY_INDEX, item->ref);
}

int32_t RemoveObjectDataItem(vm::ScriptState* L, ObjectDataItem** list, const char* key) {
    for (ObjectDataItem** link = list; *link; link = &(*link)->next) {
        if (StrICmp((*link)->key, key) != 0) continue;
        // Unlinking comes before freeing, so the list at no time leads to a freed item.
        ObjectDataItem* item = *link;
        *link = item->next;
        FreeItem(L, item);
        return 1;
    }
    return 0;
}

// Takes the head by value: the caller's pointer still holds the old address afterwards and must be
// reset or dropped.
void FreeObjectDataList(vm::ScriptState* L, ObjectDataItem* head) {
    while (head) {
        ObjectDataItem* next = head->next;
        FreeItem(L, head);
        head = next;
    }
}

ErrorCode DupObjectDataList(vm::ScriptState* L, const ObjectDataItem* source, ObjectDataItem** out) {
    ObjectDataItem* copy = nullptr;
    for (const ObjectDataItem* item = source; item; item = item->next) {
        ObjectDataItem* dup = NewItem(item->key);
        if (!dup) {
            // Releases the references taken so far along with their items; the source is
            // untouched.
            FreeObjectDataList(L, copy);
            *out = nullptr;
            return ERR_MEM;
        }
        PushObjectDataValue(L, item);
        dup->ref = RegistryRef(L);
        Append(&copy, dup);
    }
    *out = copy;
    return ERR_NONE;
}

uint32_t ListObjectsOfType(vm::ScriptState* L, uint32_t type) {
    uint32_t count = 0;
    for (ObjectTypeEntry* e = Runtime().objectTypes; e; e = e->next) {
        if (!e->listHead) continue;
        for (ObjectHeader* o : Objects<ObjectHeader>(*e->listHead)) {
            if (o->type != type) continue;
            // The running count serves as the key and carries on from one list to the next. Three
            // matches spread over two lists get the keys 0, 1 and 2, and the result is 3.
            vm::PushNumber(L, count);
            if (o->handle)
                vm::PushPointer(L, o->handle);
            else
                vm::PushNumber(L, o->id);
            // Key and value now lie above the table, which puts it at -3.
            vm::SetTable(L, -3);
            ++count;
        }
    }
    return count;
}

}  // namespace tb::kernel
