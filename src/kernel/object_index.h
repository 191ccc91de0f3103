// An index over one singly linked object list, so that linking, unlinking and
// finding a record by its number or handle do not walk the list. The list
// itself stays as it is (its owner and generic code keep walking it in
// order); the index knows each member's predecessor, the tail, and the
// records of each number in list order.
//
// Every change of the list goes through the index: Append, Unlink, Renumber
// when a record changes its identity, Clear when the owner frees the list.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "kernel/object_registry.h"

namespace tb::kernel {

class ObjectIndex {
public:
    // Links a record at the tail of the list whose head is *head.
    void Append(ObjectHeader** head, ObjectHeader* object);
    // Takes a record out of the list; a record that is not in it leaves the
    // list unchanged.
    void Unlink(ObjectHeader** head, ObjectHeader* object);
    // Gives a member a new identity (SetObjectIdentity rules: id 0 makes the
    // record's address its handle).
    void Renumber(ObjectHeader* object, int32_t id);
    // Forgets every member (the owner frees the records).
    void Clear();

    bool Contains(const ObjectHeader* object) const { return members_.count(object) != 0; }
    size_t Size() const { return members_.size(); }

    // The members that carry this identity, in list order: for a handle the
    // record it names (if it is a member and still automatic), for a number
    // every record of that number. Calls visit(record) until it returns true
    // and answers that record, or nullptr.
    template <class Visit>
    ObjectHeader* Find(const ObjectID& id, Visit visit) const {
        if (id.handle) {
            ObjectHeader* object = nullptr;
            if (auto it = byHandle_.find(id.handle); it != byHandle_.end()) object = it->second;
            else if (auto m = members_.find(static_cast<const ObjectHeader*>(id.handle)); m != members_.end())
                object = const_cast<ObjectHeader*>(m->first);  // a handle set after linking
            if (!object || object->handle != id.handle || object->id != id.id) return nullptr;
            return visit(object) ? object : nullptr;
        }
        auto it = byNumber_.find(id.id);
        if (it == byNumber_.end()) return nullptr;
        for (ObjectHeader* object : it->second)
            if (visit(object)) return object;
        return nullptr;
    }
    ObjectHeader* FindFirst(const ObjectID& id) const {
        return Find(id, [](const ObjectHeader*) { return true; });
    }
    // The last member of that identity (the most recently appended).
    ObjectHeader* FindLast(const ObjectID& id) const;

private:
    void AddNumber(ObjectHeader* object);
    void RemoveNumber(ObjectHeader* object);

    struct Member {
        ObjectHeader* prev = nullptr;  // predecessor in the list
        uint64_t order = 0;            // grows along the list
    };
    ObjectHeader* tail_ = nullptr;
    uint64_t nextOrder_ = 0;
    std::unordered_map<const ObjectHeader*, Member> members_;
    std::unordered_map<int32_t, std::vector<ObjectHeader*>> byNumber_;  // numbered members, list order
    // Automatic members by their handle (usually the header's address; a
    // record may also use the address of the object that embeds it).
    std::unordered_map<const void*, ObjectHeader*> byHandle_;
};

}  // namespace tb::kernel
