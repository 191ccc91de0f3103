#include "kernel/object_index.h"

#include <algorithm>

namespace tb::kernel {

void ObjectIndex::Append(ObjectHeader** head, ObjectHeader* object) {
    object->next = nullptr;
    if (tail_) tail_->next = object;
    else *head = object;
    members_[object] = Member{tail_, nextOrder_++};
    tail_ = object;
    AddNumber(object);
}

void ObjectIndex::Unlink(ObjectHeader** head, ObjectHeader* object) {
    auto it = members_.find(object);
    if (it == members_.end()) return;
    ObjectHeader* prev = it->second.prev;
    ObjectHeader* next = object->next;
    if (prev) prev->next = next;
    else *head = next;
    if (next) members_[next].prev = prev;
    else tail_ = prev;
    object->next = nullptr;
    RemoveNumber(object);
    members_.erase(it);
}

void ObjectIndex::Renumber(ObjectHeader* object, int32_t id) {
    if (!Contains(object)) return;
    RemoveNumber(object);
    object->id = id;
    object->handle = id == 0 ? object : nullptr;
    AddNumber(object);
}

void ObjectIndex::Clear() {
    tail_ = nullptr;
    members_.clear();
    byNumber_.clear();
    byHandle_.clear();
}

ObjectHeader* ObjectIndex::FindLast(const ObjectID& id) const {
    if (id.handle) return FindFirst(id);
    auto it = byNumber_.find(id.id);
    return it == byNumber_.end() || it->second.empty() ? nullptr : it->second.back();
}

void ObjectIndex::AddNumber(ObjectHeader* object) {
    if (object->handle) {
        byHandle_[object->handle] = object;
        return;
    }
    std::vector<ObjectHeader*>& records = byNumber_[object->id];
    // Keep list order: a renumbered record may sit before later ones.
    const uint64_t order = members_.at(object).order;
    auto at = std::upper_bound(records.begin(), records.end(), order,
                               [this](uint64_t o, const ObjectHeader* r) { return o < members_.at(r).order; });
    records.insert(at, object);
}

void ObjectIndex::RemoveNumber(ObjectHeader* object) {
    if (object->handle) {
        auto it = byHandle_.find(object->handle);
        if (it != byHandle_.end() && it->second == object) byHandle_.erase(it);
        return;
    }
    auto it = byNumber_.find(object->id);
    if (it == byNumber_.end()) return;
    auto& records = it->second;
    records.erase(std::remove(records.begin(), records.end(), object), records.end());
    if (records.empty()) byNumber_.erase(it);
}

}  // namespace tb::kernel
