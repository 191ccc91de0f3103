/*
 * Keeps the chain of registered object lists and finds, counts and renumbers the records in them.
 * The first LinkObject on a list builds an ObjectIndex for it; from then on linking, unlinking and
 * lookups by identity go through that index, while lists without one are walked. Once a list is
 * indexed, its records must be linked, unlinked and renumbered through these functions, or index
 * and list disagree. Searches across types follow registration order. A separate chain holds
 * library names, and each chain has its own function to free it.
 */
#include "kernel/object_range.h"
#include "kernel/object_registry.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>

#include "common/error_codes.h"
#include "common/latin1.h"
#include "kernel/errors.h"
#include "kernel/object_index.h"
#include "kernel/runtime_state.h"
#include "vm/api.h"

namespace tb::kernel {

namespace {

// Adds at the tail, so FindObject tries lists in the order they were registered.
void AppendTypeEntry(ObjectTypeEntry* entry) {
    ObjectTypeEntry** tail = &Runtime().objectTypes;
    while (*tail) tail = &(*tail)->next;
    *tail = entry;
}

}  // namespace

namespace {

// The indexes of the lists linked through LinkObject, by list address.
std::unordered_map<ObjectHeader**, ObjectIndex>& ListIndexes() {
    // The key is the address of the head variable, not of the first record, so it holds while the
    // list changes. That variable must stay in place as long as its index exists.
    static std::unordered_map<ObjectHeader**, ObjectIndex> indexes;
    return indexes;
}

}  // namespace

// A list without a name gets no plugin type number and no handler, but searches and counts still
// cover its records.
ErrorCode RegisterObjectList(ObjectHeader** listHead) {
    return RegisterObjectType(listHead, nullptr, nullptr, nullptr, 0);
}

ErrorCode RegisterObjectType(ObjectHeader** listHead, const char* name, ObjectTypeHandler handler,
                             uint32_t* outId, uint32_t foreign) {
    ObjectTypeEntry* entry = new (std::nothrow) ObjectTypeEntry;
    if (!entry) return ERR_MEM;
    entry->listHead = listHead;
    // A list registered anew starts without an index: the first LinkObject
    // builds it from what the list holds.
    if (listHead) ListIndexes().erase(listHead);
    entry->handler = handler;
    entry->foreign = foreign;
    if (name) {
        // strdup allocates with malloc, which is why the name is later released with free and the
        // entry with delete.
        entry->name = strdup(name);
        if (!entry->name) {
            delete entry;
            return ERR_MEM;
        }
        RuntimeState& rt = Runtime();
        // Taken only once the name is copied, so a failed registration uses up no number.
        entry->typeId = rt.nextPluginType++;
        if (outId) *outId = entry->typeId;
    }
    AppendTypeEntry(entry);
    return ERR_NONE;
}

namespace {

// A missing handle always gives ERR_FINDARRAY; only a missing number gives the caller's code, with
// that number as error argument.
ErrorCode NotFound(const ObjectID* oid, ErrorCode notFoundCode, ObjectHeader** out) {
    *out = nullptr;
    if (oid->handle) return ERR_FINDARRAY;
    SetErrorNumArg(oid->id);
    return notFoundCode;
}

}  // namespace

void LinkObject(ObjectHeader** list, ObjectHeader* object) {
    auto& indexes = ListIndexes();
    auto it = indexes.find(list);
    if (it == indexes.end()) {
        // The first record linked this way: index what the list holds.
        ObjectIndex& index = indexes[list];
        // The list is detached and appended again record by record, which keeps its order. The
        // successor must be read first, because Append clears the record's next.
        ObjectHeader* held = *list;
        *list = nullptr;
        while (held) {
            ObjectHeader* next = held->next;
            index.Append(list, held);
            held = next;
        }
        it = indexes.find(list);
    }
    it->second.Append(list, object);
}

// Only takes the record out and does not free it. A record that is not in the list changes
// nothing, with or without an index.
void UnlinkObject(ObjectHeader** list, ObjectHeader* object) {
    auto& indexes = ListIndexes();
    if (auto it = indexes.find(list); it != indexes.end()) {
        it->second.Unlink(list, object);
        return;
    }
    for (ObjectHeader** p = list; *p; p = &(*p)->next) {
        if (*p == object) {
            *p = object->next;
            object->next = nullptr;
            return;
        }
    }
}

void RenumberObject(ObjectHeader** list, ObjectHeader* object, int32_t id) {
    auto& indexes = ListIndexes();
    // A member must be refiled by the index, or it would still be looked up under its old number.
    // Other records just get the new fields, where id 0 makes the record's own address its handle.
    if (auto it = indexes.find(list); it != indexes.end() && it->second.IsMember(object)) {
        it->second.Renumber(object, id);
        return;
    }
    object->id = id;
    object->handle = id == 0 ? object : nullptr;
}

// Drops the index but leaves the list and its records as they are. Lookups walk the list until the
// next LinkObject indexes it again.
void ForgetObjectList(ObjectHeader** list) { ListIndexes().erase(list); }

ErrorCode FindObjectInList(ObjectHeader** list, uint32_t type, const ObjectID* oid, uint32_t flags,
                           ErrorCode notFoundCode, HiddenPredicate isHidden, ObjectHeader** out) {
    auto& indexes = ListIndexes();
    auto it = indexes.find(list);
    if (it == indexes.end()) return FindObjectInList(*list, type, oid, flags, notFoundCode, isHidden, out);
    // The index files by number alone, so records of several types can share one. If number 5
    // belongs first to another type and then to this one, the test rejects the first and the
    // second is found. Hidden records are passed over unless LOOKUP_HIDDEN is set.
    ObjectHeader* found = it->second.Find(*oid, [&](ObjectHeader* o) {
        return o->type == type && !(isHidden && !(flags & LOOKUP_HIDDEN) && isHidden(o));
    });
    if (!found) return NotFound(oid, notFoundCode, out);
    *out = found;
    return ERR_NONE;
}

// Gives the same answer by walking from the head, for lists that have no index.
ErrorCode FindObjectInList(ObjectHeader* head, uint32_t type, const ObjectID* oid, uint32_t flags,
                           ErrorCode notFoundCode, HiddenPredicate isHidden, ObjectHeader** out) {
    for (ObjectHeader* o : Objects<ObjectHeader>(head)) {
        if (!MatchesObjectID(o, type, *oid)) continue;
        if (isHidden && !(flags & LOOKUP_HIDDEN) && isHidden(o)) continue;
        *out = o;
        return ERR_NONE;
    }
    return NotFound(oid, notFoundCode, out);
}

ObjectHeader* FindObject(uint32_t type, const ObjectID* oid) {
    for (ObjectTypeEntry* e = Runtime().objectTypes; e; e = e->next) {
        if (!e->listHead) continue;
        auto& indexes = ListIndexes();
        if (auto it = indexes.find(e->listHead); it != indexes.end()) {
            if (ObjectHeader* o = it->second.Find(*oid, [type](ObjectHeader* h) { return h->type == type; }))
                return o;
            // A miss in the index settles this list; the walk below is for lists that have none.
            continue;
        }
        for (ObjectHeader* o : Objects<ObjectHeader>(*e->listHead))
            if (MatchesObjectID(o, type, *oid)) return o;
    }
    return nullptr;
}

// Walks indexed lists too, because the index keeps no count per type.
uint32_t CountObjectsOfType(uint32_t type) {
    uint32_t n = 0;
    for (ObjectTypeEntry* e = Runtime().objectTypes; e; e = e->next) {
        if (!e->listHead) continue;
        for (ObjectHeader* o : Objects<ObjectHeader>(*e->listHead))
            if (o->type == type) ++n;
    }
    return n;
}

int32_t GetObjectTypeByHandle(const void* handle) {
    // Numbered records have a null handle, so a null argument would otherwise match the first of
    // them.
    if (!handle) return -1;
    for (ObjectTypeEntry* e = Runtime().objectTypes; e; e = e->next) {
        if (!e->listHead) continue;
        // Handles are compared, never dereferenced: a forged light userdata
        // simply matches nothing.
        for (ObjectHeader* o : Objects<ObjectHeader>(*e->listHead))
            if (o->handle == handle) return int32_t(o->type);
    }
    return -1;
}

uint32_t CountPluginObjectTypes() {
    // Works because the counter starts from kFirstPluginObjectType: after two named registrations
    // it stands two higher, and the result is 2.
    return Runtime().nextPluginType - kFirstPluginObjectType;
}

// The text belongs to the entry and is valid until FreeObjectRegistry. Unnamed entries are passed
// over.
const char* GetObjectTypeName(uint32_t typeId) {
    for (ObjectTypeEntry* e = Runtime().objectTypes; e; e = e->next)
        if (e->name && e->typeId == typeId) return e->name;
    return nullptr;
}

ErrorCode CallObjectTypeHandler(void* context, uint32_t typeId, void* argument, void* out) {
    for (ObjectTypeEntry* e = Runtime().objectTypes; e; e = e->next) {
        // An entry without a handler is skipped like an unknown type, so both end in
        // ERR_WRONGUSAGE.
        if (!e->name || e->typeId != typeId || !e->handler) continue;
        // A foreign type reports success without a call, which leaves out unwritten.
        if (e->foreign) return ERR_NONE;
        return ErrorFromWord(e->handler(context, argument, out));
    }
    return ERR_WRONGUSAGE;
}

// Frees the entries, their names and the indexes, but none of the objects in the lists. The type
// counter starts over, so type numbers obtained earlier may later name other types.
void FreeObjectRegistry() {
    RuntimeState& rt = Runtime();
    for (ObjectTypeEntry* e = rt.objectTypes; e;) {
        ObjectTypeEntry* next = e->next;
        std::free(e->name);
        delete e;
        e = next;
    }
    rt.objectTypes = nullptr;
    ListIndexes().clear();
    rt.nextPluginType = kFirstPluginObjectType;
}

ErrorCode RegisterLibraryName(const vm::CommandEntry* table, const char* name) {
    LibraryEntry* entry = new (std::nothrow) LibraryEntry;
    if (!entry) return ERR_MEM;
    // Only the pointer is kept, so the table must outlive the entry.
    entry->table = table;
    if (name) {
        // Longer names are cut to fit. strncpy writes no terminator when it fills its limit, hence
        // the explicit one.
        std::strncpy(entry->name, name, sizeof(entry->name) - 1);
        entry->name[sizeof(entry->name) - 1] = '\0';
    }
    LibraryEntry** tail = &Runtime().libraries;
    while (*tail) tail = &(*tail)->next;
    *tail = entry;
    return ERR_NONE;
}

const LibraryEntry* FirstLibrary() {
    return Runtime().libraries;
}

// Releases the entries only; the command tables belong to whoever registered them.
void FreeLibraryRegistry() {
    RuntimeState& rt = Runtime();
    for (LibraryEntry* e = rt.libraries; e;) {
        LibraryEntry* next = e->next;
        delete e;
        e = next;
    }
    rt.libraries = nullptr;
}

// Letter case is ignored, so "HP" finds an item stored as "hp". The item still belongs to the
// list.
ObjectDataItem* FindObjectDataItem(ObjectDataItem* list, const char* key) {
    for (ObjectDataItem* item = list; item; item = item->next)
        if (StrICmp(item->key, key) == 0) return item;
    return nullptr;
}

}  // namespace tb::kernel
