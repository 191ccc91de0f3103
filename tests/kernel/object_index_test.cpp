// The object index against a plain walk of the list it indexes: random
// appends, unlinks and renumberings, then every lookup the libraries make
// (first visible record of a number or handle, last record of a number)
// must answer what walking the list answers, and the list must stay whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "kernel/object_index.h"

namespace tb::kernel {
namespace {

struct Record {
    ObjectHeader header;
    bool hidden = false;
};

ObjectHeader* WalkFirst(ObjectHeader* head, const ObjectID& id) {
    for (ObjectHeader* o = head; o; o = o->next)
        if (o->id == id.id && o->handle == id.handle) return o;
    return nullptr;
}

// Random changes of a list through its index, checked against walks.
class IndexedList {
public:
    IndexedList(uint32_t seed, int32_t numbers) : rng_(seed), numbers_(numbers) {}

    void AppendOne() {
        auto r = std::make_unique<Record>();
        SetObjectIdentity(&r->header, 1, (rng_() % 4 == 0) ? 0 : RandomNumber());
        r->hidden = rng_() % 3 == 0;
        index_.Append(&head_, &r->header);
        live_.push_back(std::move(r));
    }
    void UnlinkOne() {
        const size_t at = rng_() % live_.size();
        index_.Unlink(&head_, &live_[at]->header);
        std::swap(live_[at], live_.back());
        live_.pop_back();
    }
    void RenumberOne() { index_.Renumber(&Pick()->header, (rng_() % 3 == 0) ? 0 : RandomNumber()); }

    void Step(int appendPercent) {
        const int op = int(rng_() % 100);
        if (op < appendPercent || live_.empty()) AppendOne();
        else if (op < appendPercent + (100 - appendPercent) * 2 / 3) UnlinkOne();
        else RenumberOne();
    }

    // The list holds exactly the live records, and the index knows them.
    void CheckWhole() {
        size_t count = 0;
        for (ObjectHeader* o = head_; o && count <= live_.size(); o = o->next) {
            ASSERT_TRUE(index_.Contains(o));
            ++count;
        }
        ASSERT_EQ(count, live_.size());
        ASSERT_EQ(index_.Size(), live_.size());
    }

    // Every number's first, last and first visible record by one walk.
    void CheckLookups() {
        const size_t span = size_t(numbers_) + 7;  // numbers -6 .. numbers_
        std::vector<ObjectHeader*> first(span), last(span), firstVisible(span);
        for (ObjectHeader* o = head_; o; o = o->next) {
            if (o->handle || o->id < -6 || o->id > numbers_) continue;
            const size_t at = size_t(o->id + 6);
            if (!first[at]) first[at] = o;
            last[at] = o;
            if (!firstVisible[at] && !reinterpret_cast<Record*>(o)->hidden) firstVisible[at] = o;
        }
        for (int32_t n = -6; n <= numbers_; ++n) {
            const ObjectID id{n, nullptr};
            const size_t at = size_t(n + 6);
            ASSERT_EQ(index_.FindFirst(id), first[at]) << n;
            ASSERT_EQ(index_.FindLast(id), last[at]) << n;
            ASSERT_EQ(index_.Find(id, [](ObjectHeader* o) { return !reinterpret_cast<Record*>(o)->hidden; }),
                      firstVisible[at])
                << n;
        }
        for (int k = 0; k < 20 && !live_.empty(); ++k) {
            const ObjectID byHandle{0, &Pick()->header};
            ASSERT_EQ(index_.FindFirst(byHandle), WalkFirst(head_, byHandle));
        }
    }

    size_t Live() const { return live_.size(); }

private:
    int32_t RandomNumber() { return int32_t(rng_() % uint32_t(numbers_ + 5)) - 5; }
    Record* Pick() { return live_[rng_() % live_.size()].get(); }

    std::mt19937 rng_;
    int32_t numbers_;
    std::vector<std::unique_ptr<Record>> live_;
    ObjectHeader* head_ = nullptr;
    ObjectIndex index_;
};

TEST(ObjectIndex, AgreesWithAWalkOfTheList) {
    // Small: many records per number, every step checked.
    IndexedList small(7, 45);
    for (int step = 0; step < 6000; ++step) {
        small.Step(50);
        ASSERT_NO_FATAL_FAILURE(small.CheckWhole());
        if (step % 50 == 0) {
            ASSERT_NO_FATAL_FAILURE(small.CheckLookups());
        }
    }
    // Large: the tables grow to tens of thousands of entries, then shrink as
    // the list empties again; long runs of one number get renumbered into.
    IndexedList large(11, 300);
    for (int step = 0; step < 60000; ++step) {
        large.Step(75);
        if (step % 2000 == 0) {
            ASSERT_NO_FATAL_FAILURE(large.CheckWhole());
            ASSERT_NO_FATAL_FAILURE(large.CheckLookups());
        }
    }
    ASSERT_GT(large.Live(), 20000u);
    for (int step = 0; large.Live() > 0; ++step) {
        large.Step(10);
        if (step % 2000 == 0) {
            ASSERT_NO_FATAL_FAILURE(large.CheckWhole());
            ASSERT_NO_FATAL_FAILURE(large.CheckLookups());
        }
    }
    ASSERT_NO_FATAL_FAILURE(large.CheckWhole());
    ASSERT_NO_FATAL_FAILURE(large.CheckLookups());
}

TEST(ObjectIndex, EmptiedListTakesNewRecords) {
    ObjectHeader* head = nullptr;
    ObjectIndex index;
    std::vector<std::unique_ptr<Record>> records;
    for (int i = 0; i < 3; ++i) {
        records.push_back(std::make_unique<Record>());
        SetObjectIdentity(&records.back()->header, 1, 3);
        index.Append(&head, &records.back()->header);
    }
    // Appending after unlinking the tail keeps the list whole.
    while (!records.empty()) {
        index.Unlink(&head, &records.back()->header);
        records.pop_back();
    }
    EXPECT_EQ(head, nullptr);
    Record a;
    SetObjectIdentity(&a.header, 1, 3);
    index.Append(&head, &a.header);
    EXPECT_EQ(head, &a.header);
    EXPECT_EQ(index.FindFirst(ObjectID{3, nullptr}), &a.header);
    // A handle that is no member, and a freed record's number, find nothing.
    Record stranger;
    SetObjectIdentity(&stranger.header, 1, 0);
    EXPECT_EQ(index.FindFirst(ObjectID{0, &stranger.header}), nullptr);
    index.Unlink(&head, &a.header);
    EXPECT_EQ(index.FindFirst(ObjectID{3, nullptr}), nullptr);
}

// Identities set on a member without Renumber: the record is found by what
// it carries now, and leaving the list takes it out of wherever it was
// filed, so no lookup can answer it after it is gone.
TEST(ObjectIndex, IdentityChangedAfterLinking) {
    ObjectHeader* head = nullptr;
    ObjectIndex index;
    Record a, b, c;
    SetObjectIdentity(&a.header, 1, 5);
    SetObjectIdentity(&b.header, 1, 5);
    c.header.type = 1;  // no identity yet
    index.Append(&head, &a.header);
    index.Append(&head, &b.header);
    index.Append(&head, &c.header);

    SetObjectIdentity(&a.header, 1, 0);  // a handle set after linking
    SetObjectIdentity(&c.header, 1, 0);
    EXPECT_EQ(index.FindFirst(ObjectID{0, &a.header}), &a.header);
    EXPECT_EQ(index.FindFirst(ObjectID{0, &c.header}), &c.header);
    EXPECT_EQ(index.FindFirst(ObjectID{5, nullptr}), &b.header);
    EXPECT_EQ(index.FindLast(ObjectID{5, nullptr}), &b.header);

    index.Unlink(&head, &b.header);
    index.Unlink(&head, &a.header);
    EXPECT_EQ(index.FindFirst(ObjectID{5, nullptr}), nullptr);
    EXPECT_EQ(index.FindLast(ObjectID{5, nullptr}), nullptr);
    EXPECT_EQ(index.FindFirst(ObjectID{0, &a.header}), nullptr);
    EXPECT_EQ(head, &c.header);
    EXPECT_EQ(c.header.next, nullptr);

    // Renumbering files it properly again.
    index.Renumber(&c.header, 5);
    EXPECT_EQ(index.FindFirst(ObjectID{5, nullptr}), &c.header);
    EXPECT_EQ(index.FindFirst(ObjectID{0, &c.header}), nullptr);
}

TEST(ObjectIndex, ClearForgetsEveryMember) {
    ObjectHeader* head = nullptr;
    ObjectIndex index;
    Record a, b;
    SetObjectIdentity(&a.header, 1, 1);
    SetObjectIdentity(&b.header, 1, 0);
    index.Append(&head, &a.header);
    index.Append(&head, &b.header);
    index.Clear();
    EXPECT_FALSE(index.Contains(&a.header));
    EXPECT_FALSE(index.Contains(&b.header));
    EXPECT_EQ(index.Size(), 0u);
    EXPECT_EQ(index.FindFirst(ObjectID{1, nullptr}), nullptr);
    EXPECT_EQ(index.FindFirst(ObjectID{0, &b.header}), nullptr);
    // The owner starts a new list; the old records are strangers to it.
    head = nullptr;
    index.Append(&head, &b.header);
    index.Unlink(&head, &a.header);
    EXPECT_EQ(head, &b.header);
    EXPECT_EQ(b.header.next, nullptr);
}

// A member appended again moves to the tail instead of looping the list.
TEST(ObjectIndex, AppendingAMemberMovesItToTheTail) {
    ObjectHeader* head = nullptr;
    ObjectIndex index;
    Record a, b;
    SetObjectIdentity(&a.header, 1, 2);
    SetObjectIdentity(&b.header, 1, 2);
    index.Append(&head, &a.header);
    index.Append(&head, &b.header);
    index.Append(&head, &a.header);
    ASSERT_EQ(head, &b.header);
    ASSERT_EQ(b.header.next, &a.header);
    ASSERT_EQ(a.header.next, nullptr);
    EXPECT_EQ(index.Size(), 2u);
    EXPECT_EQ(index.FindFirst(ObjectID{2, nullptr}), &b.header);
    EXPECT_EQ(index.FindLast(ObjectID{2, nullptr}), &a.header);
}

// Members are told by their links, without a table of addresses: lookups by
// number and by filed handle, unlinking and re-appending work before anything
// asks about an arbitrary address; the first such question files the members
// by address, and from then on that table follows every change.
TEST(ObjectIndex, AddressesAreFiledOnlyWhenAskedAbout) {
    ObjectHeader* head = nullptr;
    ObjectIndex index;
    std::vector<std::unique_ptr<Record>> records(40);
    for (size_t i = 0; i < records.size(); ++i) {
        records[i] = std::make_unique<Record>();
        SetObjectIdentity(&records[i]->header, 1, i % 4 == 0 ? 0 : int32_t(i));
        index.Append(&head, &records[i]->header);
    }
    Record stranger;
    SetObjectIdentity(&stranger.header, 1, 0);
    auto check = [&] {
        for (size_t i = 0; i < records.size(); ++i) {
            ObjectHeader* h = &records[i]->header;
            const bool member = index.IsMember(h);
            ASSERT_EQ(WalkFirst(head, ObjectID{h->id, h->handle}) == h, member) << i;
            ASSERT_EQ(index.FindFirst(ObjectID{h->id, h->handle}), member ? h : nullptr) << i;
        }
    };
    for (size_t i = 1; i < records.size(); i += 3) index.Unlink(&head, &records[i]->header);
    index.Append(&head, &records[2]->header);  // a member moves to the tail
    check();
    EXPECT_EQ(index.Size(), 27u);
    EXPECT_FALSE(index.IsMember(&stranger.header));
    EXPECT_EQ(index.FindFirst(ObjectID{0, &stranger.header}), nullptr);  // files the addresses
    SetObjectIdentity(&records[3]->header, 1, 0);                        // a handle set behind the index
    EXPECT_EQ(index.FindFirst(ObjectID{0, &records[3]->header}), &records[3]->header);
    for (size_t i = 0; i < records.size(); i += 5) index.Unlink(&head, &records[i]->header);
    index.Append(&head, &records[1]->header);
    EXPECT_TRUE(index.Contains(&records[1]->header));
    EXPECT_FALSE(index.Contains(&records[5]->header));
    EXPECT_FALSE(index.Contains(&stranger.header));
    index.Unlink(&head, &records[3]->header);
    EXPECT_EQ(index.FindFirst(ObjectID{0, &records[3]->header}), nullptr);
    check();
}

}  // namespace
}  // namespace tb::kernel
