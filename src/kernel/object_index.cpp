#include "kernel/object_index.h"

namespace tb::kernel {

void ObjectIndex::Append(ObjectHeader** head, ObjectHeader* object) {
    // Every member is filed: a record that is not (a new one) needs no
    // look in the table of members.
    if (object->links.filed != ObjectIndexLinks::kNotFiled && Contains(object)) Unlink(head, object);
    // The tables first: when they cannot grow, nothing has changed.
    members_.Insert(object);
    object->links = ObjectIndexLinks{};
    object->links.order = nextOrder_;
    try {
        File(object);
    } catch (...) {
        members_.Erase(object);
        throw;
    }
    ++nextOrder_;
    object->next = nullptr;
    object->links.prev = tail_;
    if (tail_) tail_->next = object;
    else *head = object;
    tail_ = object;
}

void ObjectIndex::Unlink(ObjectHeader** head, ObjectHeader* object) {
    if (!Contains(object)) return;
    ObjectHeader* prev = object->links.prev;
    ObjectHeader* next = object->next;
    if (prev) prev->next = next;
    else *head = next;
    if (next) next->links.prev = prev;
    else tail_ = prev;
    object->next = nullptr;
    Unfile(object);
    members_.Erase(object);
    object->links = ObjectIndexLinks{};
}

void ObjectIndex::Renumber(ObjectHeader* object, int32_t id) {
    if (!Contains(object)) return;
    Unfile(object);
    object->id = id;
    object->handle = id == 0 ? object : nullptr;
    File(object);
}

void ObjectIndex::Clear() {
    tail_ = nullptr;
    members_.Clear();
    numbers_.Clear();
    handles_.Clear();
}

ObjectHeader* ObjectIndex::FindLast(const ObjectID& id) const {
    if (id.handle) return FindFirst(id);
    const NumberEntry* entry = numbers_.Find(id.id);
    if (!entry) return nullptr;
    for (ObjectHeader* object = entry->last; object; object = object->links.samePrev)
        if (object->id == id.id && !object->handle) return object;
    return nullptr;
}

ObjectHeader* ObjectIndex::RecordOfHandle(const void* handle) const {
    if (ObjectHeader* const* filed = handles_.Find(handle)) return *filed;
    // Only an address found among the members is treated as a record: a
    // handle from a script may point anywhere.
    const auto* record = static_cast<const ObjectHeader*>(handle);
    return members_.Find(record) ? const_cast<ObjectHeader*>(record) : nullptr;
}

// Files a member under its identity as it is now; Unfile takes it out of
// the same place even when its fields changed in between.
void ObjectIndex::File(ObjectHeader* object) {
    ObjectIndexLinks& links = object->links;
    links.sameNext = links.samePrev = nullptr;
    if (object->handle) {
        handles_.Insert(object->handle) = object;
        links.filedHandle = object->handle;
        links.filed = ObjectIndexLinks::kByHandle;
        return;
    }
    NumberEntry& entry = numbers_.Insert(object->id);
    links.filedId = object->id;
    links.filed = ObjectIndexLinks::kByNumber;
    // Keep list order: a renumbered record may sit before later ones, so it
    // goes after the last record of its number that precedes it.
    ObjectHeader* after = entry.last;
    while (after && after->links.order > links.order) after = after->links.samePrev;
    links.samePrev = after;
    links.sameNext = after ? after->links.sameNext : entry.first;
    if (links.sameNext) links.sameNext->links.samePrev = object;
    else entry.last = object;
    if (after) after->links.sameNext = object;
    else entry.first = object;
}

void ObjectIndex::Unfile(ObjectHeader* object) {
    ObjectIndexLinks& links = object->links;
    const uint8_t filed = links.filed;
    links.filed = ObjectIndexLinks::kNotFiled;
    if (filed == ObjectIndexLinks::kByHandle) {
        if (ObjectHeader** owner = handles_.Find(links.filedHandle); owner && *owner == object)
            handles_.Erase(links.filedHandle);
        links.filedHandle = nullptr;
        return;
    }
    if (filed != ObjectIndexLinks::kByNumber) return;
    NumberEntry* entry = numbers_.Find(links.filedId);
    if (!entry) return;
    if (links.samePrev) links.samePrev->links.sameNext = links.sameNext;
    else entry->first = links.sameNext;
    if (links.sameNext) links.sameNext->links.samePrev = links.samePrev;
    else entry->last = links.samePrev;
    links.sameNext = links.samePrev = nullptr;
    if (!entry->first) numbers_.Erase(links.filedId);
}

}  // namespace tb::kernel
