#include "kernel/object_index.h"

#include <atomic>

namespace tb::kernel {

void ObjectIndex::Append(ObjectHeader** head, ObjectHeader* object) {
    if (IsMember(object)) Unlink(head, object);
    // The tables first: when they cannot grow, nothing has changed.
    if (byAddress_) members_.Insert(object);
    object->links = ObjectIndexLinks{};
    object->links.order = nextOrder_;
    try {
        File(object);
    } catch (...) {
        if (byAddress_) members_.Erase(object);
        throw;
    }
    object->links.member = serial_;
    ++count_;
    ++nextOrder_;
    object->next = nullptr;
    object->links.prev = tail_;
    if (tail_) tail_->next = object;
    else *head = object;
    tail_ = object;
}

void ObjectIndex::Unlink(ObjectHeader** head, ObjectHeader* object) {
    if (!IsMember(object)) return;
    ObjectHeader* prev = object->links.prev;
    ObjectHeader* next = object->next;
    if (prev) prev->next = next;
    else *head = next;
    if (next) next->links.prev = prev;
    else tail_ = prev;
    object->next = nullptr;
    Unfile(object);
    if (byAddress_) members_.Erase(object);
    object->links = ObjectIndexLinks{};
    --count_;
}

void ObjectIndex::Renumber(ObjectHeader* object, int32_t id) {
    if (!IsMember(object)) return;
    Unfile(object);
    object->id = id;
    object->handle = id == 0 ? object : nullptr;
    File(object);
}

void ObjectIndex::Clear() {
    tail_ = nullptr;
    // The records keep the old serial: none of them is a member any more.
    serial_ = NewSerial();
    count_ = 0;
    byAddress_ = false;
    members_.Clear();
    numbers_.Clear();
    handles_.Clear();
}

uint64_t ObjectIndex::NewSerial() {
    static std::atomic<uint64_t> last{0};
    return ++last;
}

bool ObjectIndex::IndexAddresses() const {
    if (byAddress_) return true;
    try {
        for (const ObjectHeader* o = tail_; o; o = o->links.prev) members_.Insert(o);
    } catch (const std::bad_alloc&) {
        members_.Clear();
        return false;
    }
    byAddress_ = true;
    return true;
}

bool ObjectIndex::Contains(const ObjectHeader* object) const {
    if (!object || count_ == 0) return false;
    if (IndexAddresses()) return members_.Find(object) != nullptr;
    for (const ObjectHeader* o = tail_; o; o = o->links.prev)
        if (o == object) return true;
    return false;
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
    return Contains(record) ? const_cast<ObjectHeader*>(record) : nullptr;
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
