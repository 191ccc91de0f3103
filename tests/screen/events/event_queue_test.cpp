// The event queue: posting, coalescing, peeking, flushing, expiry, threads.
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "kernel/event_queue.h"
#include "kernel_fixture.h"

namespace tb::kernel::test {
namespace {

display::DisplayRecord* FakeDisplay(uintptr_t n) {
    return reinterpret_cast<display::DisplayRecord*>(n * 64);
}

// Display 1 scales, every other display does not.
bool ScalingQuery(const display::DisplayRecord* d) {
    return d == FakeDisplay(1);
}

EventTime gNow;
EventTime FakeClock() {
    return gNow;
}

std::vector<void*> gFreed;
void RecordingFreer(uint32_t, void* payload) {
    gFreed.push_back(payload);
    std::free(payload);
}

class EventQueueTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        gFreed.clear();
        SetEventPayloadFreer(RecordingFreer);
        SetDisplayScalingQuery(ScalingQuery);
    }
    void TearDown() override {
        KernelTest::TearDown();
        SetEventPayloadFreer(nullptr);
        SetDisplayScalingQuery(nullptr);
    }
    std::vector<uint32_t> Types() {
        std::vector<uint32_t> types;
        EventOut out;
        for (uint32_t i = 0; PeekEvent(i, &out, 0); ++i) types.push_back(out.type);
        return types;
    }
};

TEST_F(EventQueueTest, TypeFiveIsCoalesced) {
    EXPECT_EQ(PostEvent(FakeDisplay(2), 5, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(PostEvent(nullptr, 7, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(PostEvent(FakeDisplay(2), 5, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(PostEvent(nullptr, 5, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(Types(), (std::vector<uint32_t>{0, 7, 0, 5}));
    // After the live one was flushed away, the next type 5 cancels nothing.
    FlushEvents(3, 1);
    EXPECT_EQ(PostEvent(nullptr, 5, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(PostEvent(nullptr, 5, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(Types(), (std::vector<uint32_t>{0, 5}));
}

TEST_F(EventQueueTest, TypeFiveForAScalingDisplayIsRefused) {
    EXPECT_EQ(PostEvent(FakeDisplay(1), 5, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(PostEvent(FakeDisplay(1), 6, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(PostEvent(nullptr, 5, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(Types(), (std::vector<uint32_t>{6, 5}));
}

TEST_F(EventQueueTest, ClosedQueueRefuses) {
    void* payload = std::malloc(8);
    EXPECT_EQ(PostEvent(nullptr, 1, 0, 0, 0, payload), 1);
    CloseRuntimeState();
    EXPECT_EQ(gFreed, std::vector<void*>{payload});
    EXPECT_EQ(PostEvent(nullptr, 1, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(Runtime().events.Size(), 0u);
    ASSERT_EQ(InitRuntimeState(), 0u);
    EXPECT_EQ(PostEvent(nullptr, 1, 0, 0, 0, nullptr), 1);
}

TEST_F(EventQueueTest, PeekCopiesTheWordsOfItsType) {
    struct Case {
        uint32_t type;
        uint32_t words[3];
    } cases[] = {
        {1, {10, 20, 30}}, {2, {10, 20, 30}}, {3, {10, 20, 30}}, {16, {10, 20, 30}},
        {14, {10, 20, 0}}, {22, {10, 20, 0}}, {26, {0, 0, 30}},  {9, {0, 0, 0}},
    };
    for (const Case& c : cases) PostEvent(FakeDisplay(3), c.type, 10, 20, 30, nullptr);
    EventOut out;
    for (uint32_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].type);
        ASSERT_EQ(PeekEvent(i, &out, 0), &out);
        EXPECT_EQ(out.type, cases[i].type);
        EXPECT_EQ(out.display, FakeDisplay(3));
        EXPECT_EQ(out.words[0], cases[i].words[0]);
        EXPECT_EQ(out.words[1], cases[i].words[1]);
        EXPECT_EQ(out.words[2], cases[i].words[2]);
    }
    EXPECT_EQ(PeekEvent(std::size(cases), &out, 0), nullptr);
}

TEST_F(EventQueueTest, TakingThePayloadAndDetachingDisplays) {
    void* p1 = std::malloc(4);
    void* p2 = std::malloc(4);
    PostEvent(FakeDisplay(3), 1, 0, 0, 0, p1);
    PostEvent(FakeDisplay(4), 1, 0, 0, 0, p2);
    PostEvent(FakeDisplay(3), 1, 0, 0, 0, nullptr);
    EventOut out;
    ASSERT_TRUE(PeekEvent(0, &out, 1));
    EXPECT_EQ(out.payload, p1);
    ASSERT_TRUE(PeekEvent(0, &out, 0));
    EXPECT_EQ(out.payload, nullptr);
    DetachDisplayEvents(FakeDisplay(3));
    PeekEvent(2, &out, 0);
    EXPECT_EQ(out.display, nullptr);
    PeekEvent(1, &out, 0);
    EXPECT_EQ(out.display, FakeDisplay(4));
    FlushEvents(kFlushAll, 1);
    EXPECT_EQ(gFreed, std::vector<void*>{p2});  // p1 belongs to the taker now
    std::free(p1);
}

TEST_F(EventQueueTest, FlushCounts) {
    for (int i = 0; i < 5; ++i) PostEvent(nullptr, uint32_t(10 + i), 0, 0, 0, nullptr);
    FlushEvents(0, 1);
    EXPECT_EQ(Types(), (std::vector<uint32_t>{11, 12, 13, 14}));
    FlushEvents(1, 1);
    EXPECT_EQ(Types(), (std::vector<uint32_t>{13, 14}));
    {
        std::lock_guard lock(Runtime().events.Mutex());
        FlushEvents(7, 0);  // more than queued, under the caller's lock
    }
    EXPECT_TRUE(Types().empty());
    PostEvent(nullptr, 1, 0, 0, 0, nullptr);
    PostEvent(nullptr, 1, 0, 0, 0, nullptr);
    FlushEvents(kFlushAll, 1);
    EXPECT_TRUE(Types().empty());
}

TEST_F(EventQueueTest, ExpiryRemovesOnlyTheLeadingOldRun) {
    Runtime().events.SetClock(FakeClock);
    void* p = std::malloc(4);
    gNow = {1000, 0};
    PostEvent(nullptr, 1, 0, 0, 0, p);  // will be 61 s old
    gNow = {1002, 0};
    PostEvent(nullptr, 2, 0, 0, 0, nullptr);  // 59 s old
    gNow = {1000, 0};
    PostEvent(nullptr, 3, 0, 0, 0, nullptr);  // 61 s old, behind a young one
    gNow = {1061, 0};
    ExpireEvents();
    EXPECT_EQ(Types(), (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(gFreed, std::vector<void*>{p});
    // Exactly the timeout is not older than the timeout.
    gNow = {1062, 0};
    ExpireEvents();
    EXPECT_EQ(Types(), (std::vector<uint32_t>{2, 3}));
    gNow = {1062, 1000};
    ExpireEvents();
    EXPECT_TRUE(Types().empty());
    // A clock that reads earlier than a stamp expires nothing.
    gNow = {5000, 0};
    PostEvent(nullptr, 4, 0, 0, 0, nullptr);
    gNow = {10, 0};
    ExpireEvents();
    EXPECT_EQ(Types(), (std::vector<uint32_t>{4}));
}

TEST_F(EventQueueTest, ShorterTimeout) {
    Runtime().events.SetClock(FakeClock);
    Runtime().events.SetTimeoutMs(500);
    gNow = {1, 0};
    PostEvent(nullptr, 1, 0, 0, 0, nullptr);
    gNow = {1, 600000};
    ExpireEvents();
    EXPECT_TRUE(Types().empty());
}

// Another thread posts while this one peeks and flushes, as the X11 pump and
// the main thread do. Run under ThreadSanitizer by the tsan build.
TEST_F(EventQueueTest, PostingThreadAndTakingThread) {
    SetEventPayloadFreer(nullptr);
    constexpr uint32_t kEvents = 200000;
    std::atomic<bool> done{false};
    std::thread poster([&] {
        for (uint32_t i = 1; i <= kEvents; ++i) {
            uint32_t* payload = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t)));
            *payload = i;
            while (PostEvent(nullptr, 1, i, 0, 0, payload) != 1) std::this_thread::yield();
        }
        done = true;
    });
    uint32_t expected = 1;
    EventOut out;
    while (expected <= kEvents) {
        if (!PeekEvent(0, &out, 1)) {
            ASSERT_FALSE(done && Runtime().events.Size() == 0 && expected <= kEvents);
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ(out.words[0], expected);
        ASSERT_EQ(*static_cast<uint32_t*>(out.payload), expected);
        std::free(out.payload);
        FlushEvents(0, 1);
        ++expected;
    }
    poster.join();
    EXPECT_EQ(Runtime().events.Size(), 0u);
}

}  // namespace
}  // namespace tb::kernel::test
