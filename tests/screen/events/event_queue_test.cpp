// The event queue: posting, coalescing, peeking, flushing, expiry, threads,
// and the window events the back-ends hand up.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "events/event_queue.h"
#include "events/events.h"
#include "platform/display_link.h"
#include "scene/records/display.h"

namespace tb::display::test {
namespace {

constexpr size_t kDisplays = 5;
// The function-local static array lives for the whole run and is shared by all tests, so a scale
// flag set in one test stays set until the next SetUp clears it.
DisplayRecord* Displays5() {
    static DisplayRecord records[kDisplays];
    return records;
}

// The index isn't checked: n must stay below kDisplays, so 0 to 4.
DisplayRecord* FakeDisplay(uintptr_t n) { return &Displays5()[n]; }

// The first member counts seconds and the second microseconds: from {1, 0} to {1, 600000} is 600
// ms. Fixtures don't reset it, so a test sets it before its first post.
EventTime gNow;
EventTime FakeClock() {
    return gNow;
}

std::vector<void*> gFreed;
// The pointer is recorded before it is freed; afterwards tests may only compare its value, not
// read through it.
void RecordingFreer(uint32_t, void* payload) {
    gFreed.push_back(payload);
    std::free(payload);
}

class EventQueueTest : public ::testing::Test {
protected:
    // Closing and reopening empties the queue, while window events wait outside it and must be
    // dropped separately. gFreed is cleared after that, so earlier leftovers don't count for this
    // test.
    void SetUp() override {
        CloseEventQueue();
        OpenEventQueue();
        platform::DropWindowEvents();
        GlobalEventQueue().SetClock(nullptr);
        GlobalEventQueue().SetTimeoutMs(kDefaultEventTimeoutMs);
        gFreed.clear();
        SetEventPayloadFreer(RecordingFreer);
        // Display 1 scales, every other display does not.
        for (size_t i = 0; i < kDisplays; ++i) Displays5()[i].scale.autoScale = Displays5()[i].scale.layerScale = 0;
        FakeDisplay(1)->scale.autoScale = 1;
    }
    // The queue is closed while the recording freer is still installed, so payloads a test left
    // queued go through it before the freer is reset.
    void TearDown() override {
        platform::DropWindowEvents();
        CloseEventQueue();
        OpenEventQueue();
        SetEventPayloadFreer(nullptr);
        GlobalEventQueue().SetClock(nullptr);
        GlobalEventQueue().SetTimeoutMs(kDefaultEventTimeoutMs);
    }
    // Peeks at rising indexes until one gives null. The last argument 0 leaves payloads with their
    // events, but a peek also pulls in waiting window events, so this call can lengthen the queue.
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
    // A cancelled event keeps its place and turns into type 0, so other indexes don't shift: 5,
    // then 5 7, then 0 7 5, then 0 7 0 5. The display plays no part, as the post without one
    // cancels that of display 2.
    EXPECT_EQ(Types(), (std::vector<uint32_t>{0, 7, 0, 5}));
    // After the live one was flushed away, the next type 5 cancels nothing.
    FlushEvents(3, 1);
    EXPECT_EQ(PostEvent(nullptr, 5, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(PostEvent(nullptr, 5, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(Types(), (std::vector<uint32_t>{0, 5}));
}

TEST_F(EventQueueTest, TypeFiveForAScalingDisplayIsRefused) {
    EXPECT_EQ(PostEvent(FakeDisplay(1), 5, 0, 0, 0, nullptr), 0);
    // Either scale flag alone is enough for a refusal: display 1 has autoScale set, display 2 now
    // layerScale.
    FakeDisplay(2)->scale.layerScale = 1;
    EXPECT_EQ(PostEvent(FakeDisplay(2), 5, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(PostEvent(FakeDisplay(1), 6, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(PostEvent(nullptr, 5, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(Types(), (std::vector<uint32_t>{6, 5}));
}

TEST_F(EventQueueTest, ClosedQueueRefuses) {
    void* payload = std::malloc(8);
    EXPECT_EQ(PostEvent(nullptr, 1, 0, 0, 0, payload), 1);
    CloseEventQueue();
    EXPECT_EQ(gFreed, std::vector<void*>{payload});
    EXPECT_EQ(PostEvent(nullptr, 1, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(GlobalEventQueue().Size(), 0u);
    OpenEventQueue();
    EXPECT_EQ(PostEvent(nullptr, 1, 0, 0, 0, nullptr), 1);
}

TEST_F(EventQueueTest, PeekCopiesTheWordsOfItsType) {
    // Every case posts 10, 20, 30 and lists what a peek must give back. One EventOut serves all
    // peeks, so the zeros also prove that old words are overwritten: type 14 follows 16, whose
    // third word was 30.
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
    // A last argument of 1 moves the payload to the caller, but the event stays queued at index 0
    // with a null payload.
    ASSERT_TRUE(PeekEvent(0, &out, 1));
    EXPECT_EQ(out.payload, p1);
    ASSERT_TRUE(PeekEvent(0, &out, 0));
    EXPECT_EQ(out.payload, nullptr);
    // Detaching clears the display in that display's events without removing them, so the indexes
    // below still hold.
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
    // The first argument is the index of the last event to remove, not a count: 0 removes one
    // event, 1 removes two.
    FlushEvents(0, 1);
    EXPECT_EQ(Types(), (std::vector<uint32_t>{11, 12, 13, 14}));
    FlushEvents(1, 1);
    EXPECT_EQ(Types(), (std::vector<uint32_t>{13, 14}));
    {
        std::lock_guard lock(GlobalEventQueue().Mutex());
        // The 0 tells FlushEvents that the mutex is already held, so it must not lock it again.
        FlushEvents(7, 0);  // more than queued, under the caller's lock
    }
    EXPECT_TRUE(Types().empty());
    PostEvent(nullptr, 1, 0, 0, 0, nullptr);
    PostEvent(nullptr, 1, 0, 0, 0, nullptr);
    FlushEvents(kFlushAll, 1);
    EXPECT_TRUE(Types().empty());
}

TEST_F(EventQueueTest, ExpiryRemovesOnlyTheLeadingOldRun) {
    GlobalEventQueue().SetClock(FakeClock);
    void* p = std::malloc(4);
    gNow = {1000, 0};
    PostEvent(nullptr, 1, 0, 0, 0, p);  // will be 61 s old
    gNow = {1002, 0};
    PostEvent(nullptr, 2, 0, 0, 0, nullptr);  // 59 s old
    gNow = {1000, 0};
    PostEvent(nullptr, 3, 0, 0, 0, nullptr);  // 61 s old, behind a young one
    gNow = {1061, 0};
    // With the 60 s default, event 1 goes at 61 s. Event 2, at 59 s, ends the walk, so event 3
    // stays although it is overdue.
    ExpireEvents();
    EXPECT_EQ(Types(), (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(gFreed, std::vector<void*>{p});
    // Exactly the timeout is not older than the timeout.
    gNow = {1062, 0};
    ExpireEvents();
    EXPECT_EQ(Types(), (std::vector<uint32_t>{2, 3}));
    // One millisecond later event 2 is 60.001 s old and goes, which uncovers event 3 at 62.001 s.
    gNow = {1062, 1000};
    ExpireEvents();
    EXPECT_TRUE(Types().empty());
    // A clock that reads earlier than a stamp expires nothing.
    gNow = {5000, 0};
    PostEvent(nullptr, 4, 0, 0, 0, nullptr);
    // The age here is -4990 s; taken as an unsigned number it would look huge and remove the
    // event.
    gNow = {10, 0};
    ExpireEvents();
    EXPECT_EQ(Types(), (std::vector<uint32_t>{4}));
}

TEST_F(EventQueueTest, ShorterTimeout) {
    GlobalEventQueue().SetClock(FakeClock);
    GlobalEventQueue().SetTimeoutMs(500);
    gNow = {1, 0};
    PostEvent(nullptr, 1, 0, 0, 0, nullptr);
    gNow = {1, 600000};
    ExpireEvents();
    EXPECT_TRUE(Types().empty());
}

// What a window back-end's pump hands up reaches the queue in its order,
// with the display record of its window, before anything the event thread
// posts after it; the display is the record the window belongs to.
TEST_F(EventQueueTest, WindowEventsReachTheQueueInOrder) {
    platform::PlatformDisplay window;
    window.record = FakeDisplay(2);
    void* files = std::malloc(8);
    platform::DeliverWindowEvent({.display = &window, .type = platform::kEvKey, .a = 1, .c = 65});
    platform::DeliverWindowEvent({.display = &window, .type = platform::kEvDropFile, .a = 4, .b = 5,
                                  .payload = files});
    platform::DeliverWindowEvent({.display = nullptr, .type = platform::kEvCloseWindow});
    MarkEventThread();
    // This post first moves the three waiting events into the queue, so 23 lands behind them at
    // index 3.
    EXPECT_EQ(PostEvent(nullptr, 23, 0, 0, 0, nullptr), 1);
    EXPECT_FALSE(platform::WindowEventsWaiting());
    EventOut out;
    ASSERT_TRUE(PeekEvent(0, &out, 0));
    EXPECT_EQ(out.type, platform::kEvKey);
    EXPECT_EQ(out.display, FakeDisplay(2));
    EXPECT_EQ(out.words[0], 1u);
    EXPECT_EQ(out.words[2], 65u);
    ASSERT_TRUE(PeekEvent(1, &out, 0));
    EXPECT_EQ(out.payload, files);
    EXPECT_EQ(out.words[0], 4u);
    EXPECT_EQ(out.words[1], 5u);
    EXPECT_EQ(Types(), (std::vector<uint32_t>{3, 14, 7, 23}));
    // Peeking takes what waits too.
    platform::DeliverWindowEvent({.display = &window, .type = platform::kEvMoveWindow});
    EXPECT_EQ(Types(), (std::vector<uint32_t>{3, 14, 7, 23, 4}));
}

// A window event the queue refuses gives its payload back to be freed, and a
// backlog nobody takes stays bounded (the payload of an event past the bound
// is freed at once).
TEST_F(EventQueueTest, RefusedAndSurplusWindowEventsFreeTheirPayloads) {
    platform::PlatformDisplay window;
    window.record = FakeDisplay(3);
    void* refused = std::malloc(8);
    platform::DeliverWindowEvent({.display = &window, .type = platform::kEvDropFile, .payload = refused});
    // Closing leaves window events waiting, so the next call meets a closed queue and has its post
    // refused.
    CloseEventQueue();
    PostWindowEvents();
    EXPECT_EQ(gFreed, std::vector<void*>{refused});
    OpenEventQueue();

    for (size_t i = 0; i < platform::kMaxWaitingWindowEvents; ++i)
        platform::DeliverWindowEvent({.display = &window, .type = platform::kEvKey});
    // The backlog is exactly full here, and the newcomer is dropped rather than the oldest, so the
    // last event taken is still a key event.
    platform::DeliverWindowEvent(
        {.display = &window, .type = platform::kEvDropFile, .payload = std::malloc(8)});  // freed, not leaked
    std::vector<platform::WindowEvent> taken;
    platform::TakeWindowEvents(taken);
    EXPECT_EQ(taken.size(), platform::kMaxWaitingWindowEvents);
    EXPECT_EQ(taken.back().type, uint32_t(platform::kEvKey));
    EXPECT_FALSE(platform::WindowEventsWaiting());
}

// Another thread posts while this one peeks and flushes, as the X11 pump and
// the main thread do. Run under ThreadSanitizer by the tsan build.
TEST_F(EventQueueTest, PostingThreadAndTakingThread) {
    // gFreed has no lock, so the recording freer is removed before a second thread starts.
    SetEventPayloadFreer(nullptr);
    constexpr uint32_t kEvents = 200000;
    std::atomic<bool> done{false};
    // A refused post leaves the payload with the poster, which can therefore retry with the same
    // pointer.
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
            // The last post may land just after the failed peek, so the size is read again once
            // done is set. Done and still empty means an event was lost.
            ASSERT_FALSE(done && GlobalEventQueue().Size() == 0 && expected <= kEvents);
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ(out.words[0], expected);
        ASSERT_EQ(*static_cast<uint32_t*>(out.payload), expected);
        std::free(out.payload);
        // The poster only appends, so index 0 is still the event just checked.
        FlushEvents(0, 1);
        ++expected;
    }
    poster.join();
    EXPECT_EQ(GlobalEventQueue().Size(), 0u);
}

}  // namespace
}  // namespace tb::display::test
