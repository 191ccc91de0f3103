// An index over one singly linked object list, so that linking, unlinking and
// finding a record by its number or handle do not walk the list. The list
// itself stays as it is (its owner and generic code keep walking it in
// order); the index keeps each member's predecessor, its place in the list
// and its neighbours of the same number in the member's own header
// (ObjectIndexLinks), and flat tables: the first and last record of each
// number, and the automatic records by handle. A record knows whether it is a
// member (the index's serial in its links), so linking and unlinking look up
// nothing by address; a table of the members by address is made only when a
// lookup must tell whether an arbitrary address is a member (Contains, or a
// handle that no automatic record is filed under), and kept up to date from
// then on. Linking or unlinking a record allocates nothing; the tables grow
// by doubling and shrink once they have been sparse for a while
// (flat_table.h).
//
// Every change of the list goes through the index: Append, Unlink, Renumber
// when a record changes its identity, Clear when the owner frees the list.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "kernel/flat_table.h"
#include "kernel/object_registry.h"

namespace tb::kernel {

namespace index_detail {

using kernel::FlatTable;

struct Empty {};

}  // namespace index_detail

class ObjectIndex {
public:
    ObjectIndex() : serial_(NewSerial()) {}
    ObjectIndex(const ObjectIndex&) = delete;
    ObjectIndex& operator=(const ObjectIndex&) = delete;

    // Links a record at the tail of the list whose head is *head (a member
    // moves to the tail).
    void Append(ObjectHeader** head, ObjectHeader* object);
    // Takes a record out of the list; a record that is not in it leaves the
    // list unchanged.
    void Unlink(ObjectHeader** head, ObjectHeader* object);
    // Gives a member a new identity (SetObjectIdentity rules: id 0 makes the
    // record's address its handle).
    void Renumber(ObjectHeader* object, int32_t id);
    // Forgets every member (the owner frees the records).
    void Clear();

    // Compares addresses only: any pointer may be asked about. The first
    // call files the members by address (a walk of the list).
    bool Contains(const ObjectHeader* object) const;
    // The same for a record (its links are read): no lookup.
    bool IsMember(const ObjectHeader* record) const { return record->links.member == serial_; }
    size_t Size() const { return count_; }

    // The members that carry this identity, in list order: for a handle the
    // record it names (if it is a member and still automatic), for a number
    // every record of that number. Calls visit(record) until it returns true
    // and answers that record, or nullptr.
    template <class Visit>
    ObjectHeader* Find(const ObjectID& id, Visit visit) const {
        if (id.handle) {
            ObjectHeader* object = RecordOfHandle(id.handle);
            if (!object || object->handle != id.handle || object->id != id.id) return nullptr;
            return visit(object) ? object : nullptr;
        }
        const NumberEntry* entry = numbers_.Find(id.id);
        if (!entry) return nullptr;
        for (ObjectHeader* object = entry->first; object; object = object->links.sameNext)
            if (object->id == id.id && !object->handle && visit(object)) return object;
        return nullptr;
    }
    ObjectHeader* FindFirst(const ObjectID& id) const {
        return Find(id, [](const ObjectHeader*) { return true; });
    }
    // The last member of that identity (the most recently appended).
    ObjectHeader* FindLast(const ObjectID& id) const;

private:
    struct NumberEntry {
        ObjectHeader* first = nullptr;
        ObjectHeader* last = nullptr;
    };

    // The member that a handle names: an automatic record filed under it, or
    // a record whose handle was set after linking (found by its address).
    ObjectHeader* RecordOfHandle(const void* handle) const;
    void File(ObjectHeader* object);
    void Unfile(ObjectHeader* object);
    // Files every member by address unless that is done; false when the
    // table cannot be made (lookups then walk the list).
    bool IndexAddresses() const;
    // Unique over all indexes and their generations (never 0).
    static uint64_t NewSerial();

    ObjectHeader* tail_ = nullptr;
    uint64_t nextOrder_ = 0;
    uint64_t serial_;  // the generation: changes when the index is cleared
    size_t count_ = 0;
    // The members by address, made on demand (byAddress_) for Contains.
    mutable bool byAddress_ = false;
    mutable index_detail::FlatTable<const ObjectHeader*, index_detail::Empty> members_;
    index_detail::FlatTable<int32_t, NumberEntry> numbers_;  // numbered members, list order
    // Automatic members by their handle (usually the header's address; a
    // record may also use the address of the object that embeds it).
    index_detail::FlatTable<const void*, ObjectHeader*> handles_;
};

}  // namespace tb::kernel
