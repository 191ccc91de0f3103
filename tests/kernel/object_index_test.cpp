// The object index against a plain walk of the list it indexes: random
// appends, unlinks and renumberings, then every lookup the libraries make
// (first visible record of a number or handle, last record of a number)
// must answer what walking the list answers, and the list must stay whole.
#include <gtest/gtest.h>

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

ObjectHeader* WalkFirst(ObjectHeader* head, const ObjectID& id, bool skipHidden) {
    for (ObjectHeader* o = head; o; o = o->next)
        if (o->id == id.id && o->handle == id.handle &&
            !(skipHidden && reinterpret_cast<Record*>(o)->hidden))
            return o;
    return nullptr;
}

ObjectHeader* WalkLast(ObjectHeader* head, const ObjectID& id) {
    ObjectHeader* last = nullptr;
    for (ObjectHeader* o = head; o; o = o->next)
        if (o->id == id.id && o->handle == id.handle) last = o;
    return last;
}

TEST(ObjectIndex, AgreesWithAWalkOfTheList) {
    std::mt19937 rng(7);
    std::vector<std::unique_ptr<Record>> live;
    ObjectHeader* head = nullptr;
    ObjectIndex index;
    auto pick = [&]() -> Record* { return live.empty() ? nullptr : live[rng() % live.size()].get(); };
    for (int step = 0; step < 6000; ++step) {
        const int op = int(rng() % 10);
        if (op < 5 || live.empty()) {
            auto r = std::make_unique<Record>();
            const int32_t id = (rng() % 4 == 0) ? 0 : int32_t(rng() % 50) - 5;
            SetObjectIdentity(&r->header, 1, id);
            r->hidden = rng() % 3 == 0;
            index.Append(&head, &r->header);
            live.push_back(std::move(r));
        } else if (op < 8) {
            const size_t at = rng() % live.size();
            index.Unlink(&head, &live[at]->header);
            live.erase(live.begin() + std::ptrdiff_t(at));
        } else {
            Record* r = pick();
            index.Renumber(&r->header, (rng() % 2) ? 0 : int32_t(rng() % 50));
        }
        // The list holds exactly the live records, and the index knows them.
        size_t count = 0;
        for (ObjectHeader* o = head; o; o = o->next) {
            ASSERT_TRUE(index.Contains(o));
            ++count;
        }
        ASSERT_EQ(count, live.size());
        ASSERT_EQ(index.Size(), live.size());
        if (step % 50) continue;
        for (int32_t n = -6; n < 51; ++n) {
            const ObjectID id{n, nullptr};
            EXPECT_EQ(index.FindFirst(id), WalkFirst(head, id, false));
            EXPECT_EQ(index.FindLast(id), WalkLast(head, id));
            EXPECT_EQ(index.Find(id, [](ObjectHeader* o) { return !reinterpret_cast<Record*>(o)->hidden; }),
                      WalkFirst(head, id, true));
        }
        for (int k = 0; k < 20 && !live.empty(); ++k) {
            Record* r = pick();
            const ObjectID byHandle{0, &r->header};
            EXPECT_EQ(index.FindFirst(byHandle), WalkFirst(head, byHandle, false));
        }
    }
    // Appending after unlinking the tail keeps the list whole.
    while (!live.empty()) {
        index.Unlink(&head, &live.back()->header);
        live.pop_back();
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

}  // namespace
}  // namespace tb::kernel
