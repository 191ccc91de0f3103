// Data items of objects: keys with values held alive through references in
// the VM registry.
#include <cstdlib>
#include <cstring>
#include <new>

#include "kernel/error_codes.h"
#include "kernel/latin1_case.h"
#include "kernel/object_registry.h"
#include "vm/api.h"

namespace tb::kernel {

namespace {

// References into the registry, with the free list at integer key 1 and the
// count of numbers handed out in the raw field "n", the layout every
// registry reference of the system shares.
int32_t RefCount(vm::ScriptState* L) {
    vm::PushString(L, "n");
    vm::RawGetKey(L, vm::REGISTRY_INDEX);
    // Anything that is not a number counts as 0, as before the first reference is handed out.
    const int32_t n = vm::IsNumber(L, -1) ? int32_t(vm::GetNumberAt(L, -1)) : 0;
    vm::SetStackTop(L, -2);
    return n;
}

// Pops the top value and returns its reference; -1 (and nothing stored) for nil.
int32_t RegistryRef(vm::ScriptState* L) {
    if (vm::GetValueType(L, -1) == vm::TYPE_NIL) {
        vm::SetStackTop(L, -2);
        return -1;
    }
    vm::RawGetIndex(L, vm::REGISTRY_INDEX, 1);
    const int32_t free = vm::GetValueType(L, -1) == vm::TYPE_NUMBER ? int32_t(vm::GetNumberAt(L, -1)) : 0;
    vm::SetStackTop(L, -2);
    int32_t r;
    // Key 1 holds the reference freed last, and that slot holds the one freed before it, so the
    // slot's content must move to key 1 before the value overwrites it. With 5 at key 1 and 3 in
    // slot 5, this returns 5 and leaves 3 at key 1.
    if (free != 0) {
        r = free;
        vm::RawGetIndex(L, vm::REGISTRY_INDEX, r);
        vm::RawSetIndex(L, vm::REGISTRY_INDEX, 1);
    } else {
        const int32_t count = RefCount(L);
        // New numbers start at 3, clear of key 1: a count of 0 gives 3, a count of 3 gives 4.
        r = count < 2 ? 3 : count + 1;
        vm::PushString(L, "n");
        vm::PushNumber(L, r);
        vm::RawSetKey(L, vm::REGISTRY_INDEX);
    }
    vm::RawSetIndex(L, vm::REGISTRY_INDEX, r);
    return r;
}

// Puts slot r at the head of the free list, which also drops the value it kept alive. Negative
// references stand for nil and own no slot. Release a reference once only: a second release in a
// row would make the slot point to itself.
void RegistryUnref(vm::ScriptState* L, int32_t r) {
    if (r < 0) return;
    vm::RawGetIndex(L, vm::REGISTRY_INDEX, 1);
    vm::RawSetIndex(L, vm::REGISTRY_INDEX, r);
    vm::PushNumber(L, r);
    vm::RawSetIndex(L, vm::REGISTRY_INDEX, 1);
}

// One block holds the item and its key.
ObjectDataItem* NewItem(const char* key) {
    const size_t length = std::strlen(key);
    // The extra byte is the terminator's: the key "hp" takes three bytes right behind the item,
    // and FreeItem releases both with one free.
    void* block = std::malloc(sizeof(ObjectDataItem) + length + 1);
    if (!block) return nullptr;
    ObjectDataItem* item = new (block) ObjectDataItem;
    item->key = reinterpret_cast<char*>(item + 1);
    std::memcpy(item->key, key, length + 1);
    return item;
}

void FreeItem(vm::ScriptState* L, ObjectDataItem* item) {
    RegistryUnref(L, item->ref);
    item->~ObjectDataItem();
    std::free(item);
}

// Leaves item->next alone, so it must already be null.
void Append(ObjectDataItem** list, ObjectDataItem* item) {
    while (*list) list = &(*list)->next;
    *list = item;
}

}  // namespace

uint32_t SetObjectDataItem(vm::ScriptState* L, const char* key, int32_t valueIndex,
                           ObjectDataItem** list) {
    // Relative indexes become absolute, so that later pushes cannot shift them: with five values
    // on the stack, -1 becomes 5. Indexes at or below REGISTRY_INDEX are not stack positions and
    // pass unchanged.
    if (valueIndex < 0 && valueIndex > vm::REGISTRY_INDEX) valueIndex = vm::GetStackTop(L) + valueIndex + 1;
    if (ObjectDataItem* item = FindObjectDataItem(*list, key)) {
        RegistryUnref(L, item->ref);
        vm::PushCopy(L, valueIndex);
        item->ref = RegistryRef(L);
        return 0;
    }
    ObjectDataItem* item = NewItem(key);
    if (!item) return ERR_MEM;
    vm::PushCopy(L, valueIndex);
    item->ref = RegistryRef(L);
    Append(list, item);
    return 0;
}

void PushObjectDataValue(vm::ScriptState* L, const ObjectDataItem* item) {
    if (item->ref < 0)
        vm::PushNil(L);
    else
        vm::RawGetIndex(L, vm::REGISTRY_INDEX, item->ref);
}

int32_t RemoveObjectDataItem(vm::ScriptState* L, ObjectDataItem** list, const char* key) {
    // Walks the pointers that lead to the items rather than the items, so removing the head needs
    // no separate case.
    for (ObjectDataItem** link = list; *link; link = &(*link)->next) {
        if (CompareLatin1NoCase((*link)->key, key) != 0) continue;
        ObjectDataItem* item = *link;
        *link = item->next;
        FreeItem(L, item);
        return 1;
    }
    return 0;
}

void FreeObjectDataList(vm::ScriptState* L, ObjectDataItem* head) {
    while (head) {
        // Read before the item is freed, since the link lies inside it.
        ObjectDataItem* next = head->next;
        FreeItem(L, head);
        head = next;
    }
}

uint32_t DupObjectDataList(vm::ScriptState* L, const ObjectDataItem* source, ObjectDataItem** out) {
    ObjectDataItem* copy = nullptr;
    for (const ObjectDataItem* item = source; item; item = item->next) {
        ObjectDataItem* dup = NewItem(item->key);
        if (!dup) {
            FreeObjectDataList(L, copy);
            *out = nullptr;
            return ERR_MEM;
        }
        // The copy takes a reference of its own, so freeing either list leaves the other's value
        // alive.
        PushObjectDataValue(L, item);
        dup->ref = RegistryRef(L);
        Append(&copy, dup);
    }
    *out = copy;
    return 0;
}

}  // namespace tb::kernel
