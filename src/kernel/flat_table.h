// An open-addressing hash table (linear probing, backward-shift deletion)
// over a power-of-two array of slots, for pointer or 32/64-bit integer keys:
// finding, inserting and erasing allocate nothing except when the table
// doubles or shrinks. It shrinks only once it has stayed at most an eighth
// full for a second: a program that frees many objects and makes as many
// anew keeps its array and rehashes nothing.
//
// Large slot arrays that a table lets go (when it grows, shrinks or is
// cleared) are kept for a second for the next table that needs one of the
// same size: a program that frees its objects and makes them anew reuses the
// pages instead of touching fresh ones (a page fault each).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

namespace tb::kernel {

namespace flat_table_detail {

// A kept array of exactly this many bytes, or nullptr. Any thread.
void* TakeKeptArray(size_t bytes);
// Keeps a large array for a while, or frees it (std::free).
void KeepArray(void* array, size_t bytes);
// Arrays from std::malloc or TakeKeptArray.
void* NewArray(size_t bytes);
// A cheap monotonic clock (coarse, nanoseconds, never 0).
int64_t CoarseNowNs();
inline constexpr int64_t kSparseNs = 1'000'000'000;

}  // namespace flat_table_detail

template <class Key, class Value>
class FlatTable {
public:
    FlatTable() = default;
    ~FlatTable() { Clear(); }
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
        else if (sparseSince_) ShrinkWhenSparse(count_ + 1);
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
        if (capacity_ > kMinCapacity && count_ * 8 < capacity_) ShrinkWhenSparse(count_);
        return true;
    }

    void Clear() {
        if (slots_) flat_table_detail::KeepArray(slots_, capacity_ * sizeof(Slot));
        slots_ = nullptr;
        capacity_ = 0;
        count_ = 0;
        shift_ = 64;
        sparseSince_ = 0;
    }

private:
    static constexpr size_t kMinCapacity = 16;
    struct Slot {
        Key key{};
        bool used = false;
        Value value{};
    };
    // Arrays are raw memory given slots in place and dropped without
    // destructors.
    static_assert(std::is_trivially_destructible_v<Slot> && std::is_trivially_copyable_v<Slot>);

    // Numbers come in runs (objects 1..n made in a loop): a group of
    // kGroup consecutive numbers keeps consecutive slots, and only the groups
    // are spread, so a loop over the numbers walks the slots in order instead
    // of missing the cache on every lookup. Any set of numbers still spreads
    // over all groups. A 64-bit key is folded first, so that a number kept in
    // its upper half (a pair of 32-bit words) still runs in the low bits.
    static constexpr unsigned kGroupBits = 3;
    static_assert(kMinCapacity >> kGroupBits >= 1);

    size_t Home(Key key) const {
        constexpr uint64_t kFibonacci = 0x9E3779B97F4A7C15ull;
        if constexpr (std::is_pointer_v<Key>) {
            // Fibonacci hashing: the top bits of the product mix every key
            // bit (record addresses differ little in their low bits).
            return size_t((uint64_t(reinterpret_cast<uintptr_t>(key)) * kFibonacci) >> shift_);
        } else {
            uint64_t bits;
            if constexpr (sizeof(Key) <= 4) bits = uint64_t(std::make_unsigned_t<Key>(key));
            else bits = uint64_t(key) ^ (uint64_t(key) >> 32);
            const uint64_t group = ((bits >> kGroupBits) * kFibonacci) >> (shift_ + kGroupBits);
            return size_t(group << kGroupBits | (bits & ((uint64_t{1} << kGroupBits) - 1)));
        }
    }

    // Notes when the table became sparse (at most an eighth full with
    // `entries`); once it has stayed so for kSparseNs, shrinks it to a
    // quarter full at most. A table that fills again before forgets the note.
    void ShrinkWhenSparse(size_t entries) {
        if (capacity_ <= kMinCapacity || entries * 8 >= capacity_) {
            sparseSince_ = 0;
            return;
        }
        const int64_t now = flat_table_detail::CoarseNowNs();
        if (!sparseSince_) {
            sparseSince_ = now;
            return;
        }
        if (now - sparseSince_ < flat_table_detail::kSparseNs) return;
        size_t capacity = kMinCapacity;
        while (capacity < entries * 4) capacity *= 2;
        Resize(capacity, true);
    }

    // Moves every entry into a table of the given capacity. When that fails
    // and the caller can go on without it (optional), the table stays as it
    // is; else std::bad_alloc.
    void Resize(size_t capacity, bool optional) {
        Slot* fresh = capacity <= SIZE_MAX / sizeof(Slot)
                          ? static_cast<Slot*>(flat_table_detail::NewArray(capacity * sizeof(Slot)))
                          : nullptr;
        if (!fresh) {
            if (optional) return;
            throw std::bad_alloc();
        }
        sparseSince_ = 0;
        for (size_t k = 0; k < capacity; ++k) new (&fresh[k]) Slot();
        Slot* old = slots_;
        const size_t oldCapacity = capacity_;
        slots_ = fresh;
        capacity_ = capacity;
        shift_ = 64 - unsigned(__builtin_ctzll(uint64_t(capacity)));
        for (size_t k = 0; k < oldCapacity; ++k) {
            if (!old[k].used) continue;
            size_t i = Home(old[k].key);
            while (slots_[i].used) i = (i + 1) & (capacity_ - 1);
            slots_[i] = old[k];
        }
        if (old) flat_table_detail::KeepArray(old, oldCapacity * sizeof(Slot));
    }

    Slot* slots_ = nullptr;
    size_t capacity_ = 0;  // 0 or a power of two
    size_t count_ = 0;
    unsigned shift_ = 64;
    int64_t sparseSince_ = 0;  // CoarseNowNs when the table became sparse; 0: it is not
};

}  // namespace tb::kernel
