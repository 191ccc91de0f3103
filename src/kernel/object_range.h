// Typed walks over object lists: the records of a list as their own type,
// without a cast at every loop.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>

#include "kernel/object_registry.h"

namespace tb::kernel {

// The record of type T an object list links through `h`. A record either
// derives from ObjectHeader or is a standard-layout struct whose first member
// `header` is the ObjectHeader.
template <class T>
T* ObjectRecord(ObjectHeader* h) {
    if constexpr (std::is_base_of_v<ObjectHeader, T>) {
        return static_cast<T*>(h);
    } else {
        static_assert(std::is_standard_layout_v<T>, "an object record is standard-layout");
        static_assert(std::is_same_v<decltype(T::header), ObjectHeader>, "an object record's header is `header`");
        static_assert(offsetof(T, header) == 0, "an object record begins with its header");
        return reinterpret_cast<T*>(h);
    }
}

// An owning pointer a record can hold and stay standard-layout (which
// std::unique_ptr does not promise: libstdc++'s is not, read by clang).
template <class T>
class RecordOwned {
public:
    RecordOwned() = default;
    RecordOwned(const RecordOwned&) = delete;
    RecordOwned& operator=(const RecordOwned&) = delete;
    ~RecordOwned() { delete p_; }
    RecordOwned& operator=(std::unique_ptr<T> owned) {
        delete p_;
        p_ = owned.release();
        return *this;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// The records of one object list, typed: `for (Music* m : Objects<Music>(head))`.
// The step reads the current record's `next` after the loop body, so the
// body must not free the record it is given.
template <class T>
class ObjectRange {
public:
    class iterator {
    public:
        explicit iterator(ObjectHeader* h) : h_(h) {}
        T* operator*() const { return ObjectRecord<T>(h_); }
        iterator& operator++() {
            h_ = h_->next;
            return *this;
        }
        bool operator==(const iterator& other) const { return h_ == other.h_; }
        bool operator!=(const iterator& other) const { return h_ != other.h_; }

    private:
        ObjectHeader* h_;
    };
    explicit ObjectRange(ObjectHeader* head) : head_(head) {}
    iterator begin() const { return iterator(head_); }
    iterator end() const { return iterator(nullptr); }

private:
    ObjectHeader* head_;
};

template <class T>
ObjectRange<T> Objects(ObjectHeader* head) {
    return ObjectRange<T>(head);
}

}  // namespace tb::kernel
