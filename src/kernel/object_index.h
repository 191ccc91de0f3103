// An index over one singly linked object list, so that linking, unlinking and
// finding a record by its number or handle do not walk the list. The list
// itself stays as it is (its owner and generic code keep walking it in
// order); the index keeps each member's predecessor, its place in the list
// and its neighbours of the same number in the member's own header
// (ObjectIndexLinks), and three flat tables: the members by address, the
// first and last record of each number, and the automatic records by handle.
// Linking or unlinking a record allocates nothing; the tables grow and shrink
// by doubling and halving.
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

#include "kernel/object_registry.h"

namespace tb::kernel {

namespace index_detail {

// An open-addressing hash table (linear probing, backward-shift deletion)
// over a power-of-two array of slots. Keys are pointers or 32-bit numbers.
template <class Key, class Value>
class FlatTable {
public:
    FlatTable() = default;
    FlatTable(const FlatTable&) = delete;
    FlatTable& operator=(const FlatTable&) = delete;

    size_t Size() const { return count_; }
    size_t Capacity() const { return capacity_; }

    const Value* Find(Key key) const {
        if (count_ == 0) return nullptr;
        for (size_t i = Home(key);; i = (i + 1) & (capacity_ - 1)) {
            const Slot& s = slots_[i];
            if (!s.used) return nullptr;
            if (s.key == key) return &s.value;
        }
    }
    Value* Find(Key key) { return const_cast<Value*>(static_cast<const FlatTable*>(this)->Find(key)); }

    // The value of the key, inserted value-initialised when new. Throws
    // std::bad_alloc only when the table is full and cannot grow.
    Value& Insert(Key key) {
        if ((count_ + 1) * 2 > capacity_) Resize(capacity_ ? capacity_ * 2 : kMinCapacity, count_ + 1 < capacity_);
        size_t i = Home(key);
        for (; slots_[i].used; i = (i + 1) & (capacity_ - 1))
            if (slots_[i].key == key) return slots_[i].value;
        slots_[i].used = true;
        slots_[i].key = key;
        slots_[i].value = Value{};
        ++count_;
        return slots_[i].value;
    }

    bool Erase(Key key) {
        if (count_ == 0) return false;
        const size_t mask = capacity_ - 1;
        size_t i = Home(key);
        for (;; i = (i + 1) & mask) {
            if (!slots_[i].used) return false;
            if (slots_[i].key == key) break;
        }
        // Pull later entries of the probe run back into the hole, so that no
        // search stops early at it.
        for (size_t j = (i + 1) & mask; slots_[j].used; j = (j + 1) & mask) {
            const size_t home = Home(slots_[j].key);
            const bool movable = i <= j ? (home <= i || home > j) : (home <= i && home > j);
            if (!movable) continue;
            slots_[i] = slots_[j];
            i = j;
        }
        slots_[i] = Slot{};
        --count_;
        if (capacity_ > kMinCapacity && count_ * 8 < capacity_) Resize(capacity_ / 2, true);
        return true;
    }

    void Clear() {
        slots_.reset();
        capacity_ = 0;
        count_ = 0;
        shift_ = 64;
    }

private:
    static constexpr size_t kMinCapacity = 16;
    struct Slot {
        Key key{};
        bool used = false;
        Value value{};
    };

    size_t Home(Key key) const {
        uint64_t bits;
        if constexpr (std::is_pointer_v<Key>) bits = uint64_t(reinterpret_cast<uintptr_t>(key));
        else bits = uint64_t(uint32_t(key));
        // Fibonacci hashing: the top bits of the product mix every key bit
        // (record addresses differ little in their low bits).
        return size_t((bits * 0x9E3779B97F4A7C15ull) >> shift_);
    }

    // Moves every entry into a table of the given capacity. When that fails
    // and the caller can go on without it (optional), the table stays as it
    // is; else std::bad_alloc.
    void Resize(size_t capacity, bool optional) {
        std::unique_ptr<Slot[]> fresh(new (std::nothrow) Slot[capacity]());
        if (!fresh) {
            if (optional) return;
            throw std::bad_alloc();
        }
        std::unique_ptr<Slot[]> old = std::move(slots_);
        const size_t oldCapacity = capacity_;
        slots_ = std::move(fresh);
        capacity_ = capacity;
        shift_ = 64 - unsigned(__builtin_ctzll(uint64_t(capacity)));
        for (size_t k = 0; k < oldCapacity; ++k) {
            if (!old[k].used) continue;
            size_t i = Home(old[k].key);
            while (slots_[i].used) i = (i + 1) & (capacity_ - 1);
            slots_[i] = old[k];
        }
    }

    std::unique_ptr<Slot[]> slots_;
    size_t capacity_ = 0;  // 0 or a power of two
    size_t count_ = 0;
    unsigned shift_ = 64;
};

struct Empty {};

}  // namespace index_detail

class ObjectIndex {
public:
    ObjectIndex() = default;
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

    // Compares addresses only: any pointer may be asked about.
    bool Contains(const ObjectHeader* object) const { return members_.Find(object) != nullptr; }
    size_t Size() const { return members_.Size(); }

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

    ObjectHeader* tail_ = nullptr;
    uint64_t nextOrder_ = 0;
    index_detail::FlatTable<const ObjectHeader*, index_detail::Empty> members_;
    index_detail::FlatTable<int32_t, NumberEntry> numbers_;  // numbered members, list order
    // Automatic members by their handle (usually the header's address; a
    // record may also use the address of the object that embeds it).
    index_detail::FlatTable<const void*, ObjectHeader*> handles_;
};

}  // namespace tb::kernel
