#include "platform/timers.h"

#include <sys/resource.h>
#include <sys/select.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/error_codes.h"
#include "platform/wake_wait.h"

namespace tb::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Stands in for the main loop's wait: drains the wake pipe, marking fired
// timers, for the given time.
int Pump(int readEnd, int ms) {
    int messages = 0;
    const auto until = Clock::now() + milliseconds(ms);
    while (Clock::now() < until) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(readEnd, &readable);
        timeval tv{0, 2000};
        select(readEnd + 1, &readable, nullptr, nullptr, &tv);
        WakeMessage msg;
        while (ReadWakeMessage(readEnd, msg)) {
            if (msg.code == kWakeTimerFired) {
                MarkTimerFiredMsg(msg);
                ++messages;
            }
        }
    }
    return messages;
}

class Timers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(InitTimerSignals(), 0u);
        ASSERT_EQ(CreateWakePipe(&readEnd_, nullptr), 1);
        Pump(readEnd_, 1);
    }
    void TearDown() override {
        FreeAllTimers();
    }
    int readEnd_ = -1;
};

TEST_F(Timers, IntervalFiredSeveralTimesIsCollectedOnce) {
    const uint32_t id[2] = {7, 70};
    ASSERT_EQ(ControlTimer(kTimerAddInterval, id, 5), 0u);
    EXPECT_GE(Pump(readEnd_, 60), 3);

    uint32_t kind = 99, got[2] = {0, 0};
    EXPECT_EQ(TakeFiredTimer(nullptr, &kind, got), nullptr);  // one timer: no successor
    EXPECT_EQ(kind, kTimerInterval);
    EXPECT_EQ(got[0], 7u);
    EXPECT_EQ(got[1], 70u);
    TakeFiredTimer(nullptr, &kind, got);
    EXPECT_EQ(kind, kTimerNothing);  // the flag is a flag, not a count
    EXPECT_NE(FindPlatformTimer(kTimerInterval, id, nullptr), nullptr);  // intervals stay
    EXPECT_EQ(ControlTimer(kTimerRemoveInterval, id, 0), 0u);
    EXPECT_EQ(FindPlatformTimer(kTimerInterval, id, nullptr), nullptr);
}

TEST_F(Timers, OneShotIsCollectedOnceAndThenGone) {
    const uint32_t a[2] = {1, 1}, b[2] = {2, 2};
    ASSERT_EQ(ControlTimer(kTimerAddOneShot, a, 5), 0u);
    ASSERT_EQ(ControlTimer(kTimerAddInterval, b, 100000), 0u);
    EXPECT_EQ(Pump(readEnd_, 40), 1);

    // Walk the list as the event layer does.
    uint32_t kind = 99, got[2] = {0, 0};
    PlatformTimer* cursor = TakeFiredTimer(nullptr, &kind, got);
    EXPECT_EQ(kind, kTimerOneShot);
    EXPECT_EQ(got[0], 1u);
    ASSERT_NE(cursor, nullptr);  // the interval follows
    EXPECT_EQ(TakeFiredTimer(cursor, &kind, got), nullptr);
    EXPECT_EQ(kind, kTimerNothing);

    EXPECT_EQ(FindPlatformTimer(kTimerOneShot, a, nullptr), nullptr);
    TakeFiredTimer(nullptr, &kind, got);
    EXPECT_EQ(kind, kTimerNothing);
}

TEST_F(Timers, RemovingOrChangingUnknownTimersDoesNothing) {
    const uint32_t id[2] = {3, 4}, other[2] = {3, 5};
    EXPECT_EQ(ControlTimer(kTimerRemoveInterval, id, 0), 0u);
    EXPECT_EQ(ControlTimer(kTimerRemoveOneShot, id, 0), 0u);
    EXPECT_EQ(ControlTimer(kTimerChangeInterval, id, 10), 0u);
    EXPECT_EQ(ControlTimer(17, id, 10), 0u);
    ASSERT_EQ(ControlTimer(kTimerAddOneShot, id, 100000), 0u);
    EXPECT_EQ(ControlTimer(kTimerChangeInterval, id, 10), 0u);  // a one-shot is no interval
    EXPECT_EQ(ControlTimer(kTimerRemoveInterval, id, 0), 0u);
    EXPECT_NE(FindPlatformTimer(kTimerOneShot, id, nullptr), nullptr);
    EXPECT_EQ(FindPlatformTimer(kTimerOneShot, other, nullptr), nullptr);  // both words count
}

TEST_F(Timers, ChangingThePeriodKeepsTheRecordIdAndFiredFlag) {
    const uint32_t id[2] = {9, 90};
    ASSERT_EQ(ControlTimer(kTimerAddInterval, id, 5), 0u);
    PlatformTimer* before = FindPlatformTimer(kTimerInterval, id, nullptr);
    ASSERT_NE(before, nullptr);
    Pump(readEnd_, 30);
    ASSERT_EQ(before->fired, 1u);

    ASSERT_EQ(ControlTimer(kTimerChangeInterval, id, 100000), 0u);
    EXPECT_EQ(FindPlatformTimer(kTimerInterval, id, nullptr), before);
    EXPECT_EQ(before->fired, 1u);
    uint32_t kind = 99, got[2];
    TakeFiredTimer(nullptr, &kind, got);
    EXPECT_EQ(kind, kTimerInterval);
    // The new period is in force: at 5 ms, 40 ms would bring about eight
    // wakes. One wake may still be on its way from a firing just before the
    // change (a signal is delivered late under a slow or loaded run).
    EXPECT_LE(Pump(readEnd_, 40), 1);

    ASSERT_EQ(ControlTimer(kTimerChangeInterval, id, 5), 0u);
    EXPECT_GE(Pump(readEnd_, 40), 2);
}

// Timers are found through an index: the list keeps the order they were
// added in when others leave from its head, middle or tail, an interval and
// a one-shot may share an id pair, and a later add goes to the tail.
TEST_F(Timers, TheListKeepsItsOrderThroughTheIndex) {
    const uint32_t ids[5][2] = {{1, 0}, {2, 0}, {3, 0}, {0, 7}, {2, 0}};
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(ControlTimer(i == 4 ? kTimerAddOneShot : kTimerAddInterval, ids[i], 100000), 0u);
    auto order = [](const uint32_t head[2]) {
        std::vector<uint32_t> words;
        for (PlatformTimer* t = FindPlatformTimer(kTimerInterval, head, nullptr); t; t = t->next)
            words.push_back(t->id[0] * 10 + t->id[1] + (t->kind == kTimerOneShot ? 100 : 0));
        return words;
    };
    EXPECT_EQ(order(ids[0]), (std::vector<uint32_t>{10, 20, 30, 7, 120}));
    ASSERT_EQ(ControlTimer(kTimerRemoveInterval, ids[1], 0), 0u);  // middle
    EXPECT_NE(FindPlatformTimer(kTimerOneShot, ids[4], nullptr), nullptr);  // same pair, other kind
    PlatformTimer* successor = nullptr;
    ASSERT_NE(FindPlatformTimer(kTimerInterval, ids[2], &successor), nullptr);
    ASSERT_NE(successor, nullptr);
    EXPECT_EQ(successor->id[1], 7u);
    ASSERT_EQ(ControlTimer(kTimerRemoveOneShot, ids[4], 0), 0u);  // tail
    ASSERT_EQ(ControlTimer(kTimerRemoveInterval, ids[0], 0), 0u);  // head: 3 is first now
    const uint32_t late[2] = {4, 0};
    ASSERT_EQ(ControlTimer(kTimerAddInterval, late, 100000), 0u);
    EXPECT_EQ(order(ids[2]), (std::vector<uint32_t>{30, 7, 40}));
    EXPECT_EQ(FindPlatformTimer(kTimerInterval, ids[2], nullptr)->prev, nullptr);
}

// A record freed while fired (removed before it was collected) leaves no
// flag, queue slot or link behind in the record that takes its memory next.
TEST_F(Timers, AFreedFiredTimerLeavesNothingToItsSuccessor) {
    std::vector<std::array<uint32_t, 2>> ids;
    for (uint32_t i = 0; i < 64; ++i) ids.push_back({i + 1, 3});
    for (const auto& id : ids) ASSERT_EQ(ControlTimer(kTimerAddOneShot, id.data(), 1), 0u);
    Pump(readEnd_, 40);
    for (const auto& id : ids) {
        PlatformTimer* t = FindPlatformTimer(kTimerOneShot, id.data(), nullptr);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->fired, 1u);
        ASSERT_EQ(ControlTimer(kTimerRemoveOneShot, id.data(), 0), 0u);
    }
    for (const auto& id : ids) ASSERT_EQ(ControlTimer(kTimerAddInterval, id.data(), 100000), 0u);
    uint32_t kind = 99, got[2];
    size_t walked = 0;
    for (PlatformTimer* cursor = TakeFiredTimer(nullptr, &kind, got);; cursor = TakeFiredTimer(cursor, &kind, got)) {
        EXPECT_EQ(kind, kTimerNothing);
        ++walked;
        if (!cursor) break;
    }
    EXPECT_EQ(walked, ids.size());
    EXPECT_EQ(Pump(readEnd_, 20), 0);  // none of them is due
    for (const auto& id : ids) ASSERT_EQ(ControlTimer(kTimerRemoveInterval, id.data(), 0), 0u);
    EXPECT_EQ(TakeFiredTimer(nullptr, &kind, got), nullptr);
}

TEST_F(Timers, MessageOfARemovedTimerIsHarmless) {
    const uint32_t id[2] = {5, 5};
    ASSERT_EQ(ControlTimer(kTimerAddInterval, id, 100000), 0u);
    PlatformTimer* timer = FindPlatformTimer(kTimerInterval, id, nullptr);
    ASSERT_EQ(ControlTimer(kTimerRemoveInterval, id, 0), 0u);
    WakeMessage stale;
    stale.code = kWakeTimerFired;
    stale.argument = reinterpret_cast<uintptr_t>(timer);
    MarkTimerFiredMsg(stale);  // must not touch freed memory (ASan checks)
    uint32_t kind = 99, got[2];
    EXPECT_EQ(TakeFiredTimer(nullptr, &kind, got), nullptr);
    EXPECT_EQ(kind, kTimerNothing);
}

// Timers in storage of the caller: listed and queued like the others,
// collected with their owner, never freed here, and forgotten (not freed)
// by FreeAllTimers.
TEST_F(Timers, PlacedTimersComeBackWithTheirOwners) {
    PlatformTimer tick, once, idle;
    int tickOwner = 0, onceOwner = 0, idleOwner = 0;
    ASSERT_EQ(StartPlacedTimer({.storage = &tick, .kind = kTimerInterval, .ms = 5, .owner = &tickOwner}), 0u);
    ASSERT_EQ(StartPlacedTimer({.storage = &once, .kind = kTimerOneShot, .ms = 5, .owner = &onceOwner}), 0u);
    ASSERT_EQ(StartPlacedTimer({.storage = &idle, .kind = kTimerInterval, .ms = 100000, .owner = &idleOwner}), 0u);
    EXPECT_EQ(StartPlacedTimer({.storage = &tick, .ms = 5}), ERR_TIMER);  // already listed
    EXPECT_EQ(NextListedTimer(&tick), &once);
    EXPECT_EQ(ChangePlacedTimer(&once, 100000), 0u);  // a one-shot is no interval: unchanged
    EXPECT_GE(Pump(readEnd_, 40), 1);

    std::vector<void*> owners;
    std::vector<uint32_t> kinds;
    uint32_t kind = 99, got[2];
    void* owner = nullptr;
    for (PlatformTimer* cursor = TakeFiredTimer(nullptr, &kind, got, &owner);;
         cursor = TakeFiredTimer(cursor, &kind, got, &owner)) {
        if (kind != kTimerNothing) {
            owners.push_back(owner);
            kinds.push_back(kind);
        }
        if (!cursor) break;
    }
    EXPECT_EQ(owners, (std::vector<void*>{&tickOwner, &onceOwner}));
    EXPECT_EQ(kinds, (std::vector<uint32_t>{kTimerInterval, kTimerOneShot}));
    EXPECT_EQ(once.listed, 0u);  // collected: unlisted, the storage is still the caller's
    EXPECT_EQ(NextListedTimer(&tick), &idle);
    StopPlacedTimer(&once);      // harmless once collected
    StopPlacedTimer(&tick);
    EXPECT_EQ(tick.listed, 0u);
    StopPlacedTimer(&tick);
    FreeAllTimers();  // forgets idle without freeing it
    EXPECT_EQ(idle.listed, 0u);
    StopPlacedTimer(&idle);
    EXPECT_EQ(TakeFiredTimer(nullptr, &kind, got), nullptr);
}

// Removed timers leave marks in the due queue that are cleared in bulk; the
// timers left keep their places: each is still found, changed and removed,
// and fires at its own time.
TEST_F(Timers, ManyRemovalsKeepTheQueueInOrder) {
    std::vector<std::array<uint32_t, 2>> ids;
    for (uint32_t i = 1; i <= 3000; ++i) ids.push_back({i, 0});
    for (const auto& id : ids) ASSERT_EQ(ControlTimer(kTimerAddInterval, id.data(), 3600000 - int32_t(id[0])), 0u);
    // Everything but every hundredth, from the middle outwards.
    for (size_t k = 0; k < ids.size(); ++k) {
        const size_t i = k % 2 ? ids.size() / 2 + k / 2 : ids.size() / 2 - 1 - k / 2;
        if (ids[i][0] % 100) {
            ASSERT_EQ(ControlTimer(kTimerRemoveInterval, ids[i].data(), 0), 0u);
        }
    }
    const uint32_t soon[2] = {1, 1}, later[2] = {2, 2};
    ASSERT_EQ(ControlTimer(kTimerAddOneShot, later, 30), 0u);
    ASSERT_EQ(ControlTimer(kTimerAddOneShot, soon, 5), 0u);
    const uint32_t changed[2] = {1500, 0};
    ASSERT_EQ(ControlTimer(kTimerChangeInterval, changed, 5), 0u);
    EXPECT_GE(Pump(readEnd_, 80), 1);
    std::vector<uint32_t> fired;
    uint32_t kind = 99, got[2];
    for (PlatformTimer* cursor = TakeFiredTimer(nullptr, &kind, got);; cursor = TakeFiredTimer(cursor, &kind, got)) {
        if (kind != kTimerNothing) fired.push_back(got[0]);
        if (!cursor) break;
    }
    EXPECT_EQ(fired, (std::vector<uint32_t>{1500, 2, 1}));  // list order
    for (uint32_t i = 100; i <= 3000; i += 100) {
        const uint32_t id[2] = {i, 0};
        ASSERT_NE(FindPlatformTimer(kTimerInterval, id, nullptr), nullptr) << i;
        ASSERT_EQ(ControlTimer(kTimerRemoveInterval, id, 0), 0u);
    }
    EXPECT_EQ(TakeFiredTimer(nullptr, &kind, got), nullptr);
}

// The platform's one blocking wait: the wake pipe (and a back-end's
// descriptors) until a deadline. Lengths are checked from below, and from
// above only against a bound far beyond them.
class WakeWait : public Timers {
protected:
    int64_t In(int ms) { return MonotonicNowNs() + int64_t(ms) * 1'000'000; }
};

TEST_F(WakeWait, EndsAtItsDeadlineWithNothingToRead) {
    // Closed entries of a back-end's descriptor list are skipped.
    const int none[] = {-1, -1};
    const auto start = Clock::now();
    const int64_t deadline = In(40);
    // Rounded up to whole milliseconds: it never wakes just before it (no
    // timer runs here whose signal could cut the poll short).
    WaitWakePipe(NoWindowEvents(), {.extraFds = none, .extraCount = 2, .deadlineNs = deadline});
    EXPECT_GE(MonotonicNowNs(), deadline);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, milliseconds(40));
    EXPECT_LT(took, milliseconds(3000));
}

TEST_F(WakeWait, AWakeMessageEndsItEarlyAndAPassedDeadlineAtOnce) {
    PostWakeMessage(kWakeOnly, 0);
    auto start = Clock::now();
    WaitWakePipe(NoWindowEvents(), {.deadlineNs = In(100000)});
    EXPECT_LT(Clock::now() - start, milliseconds(3000));
    // Drained: nothing is left for the next wait.
    WakeMessage left;
    EXPECT_FALSE(ReadWakeMessage(readEnd_, left));

    start = Clock::now();
    WaitWakePipe(NoWindowEvents(), {.deadlineNs = MonotonicNowNs() - 1});
    WaitWakePipe(NoWindowEvents(), {.deadlineNs = INT64_MIN});
    EXPECT_LT(Clock::now() - start, milliseconds(1000));
}

TEST_F(WakeWait, FiredTimersAreMarkedAndOtherMessagesGoToTheBackEndsHandler) {
    static std::vector<uint32_t> other;
    other.clear();
    const uint32_t id[2] = {4, 40};
    ASSERT_EQ(ControlTimer(kTimerAddOneShot, id, 5), 0u);
    PostWakeMessage(kWakePointerMoved, 77);
    const int64_t deadline = In(5000);
    uint32_t kind = kTimerNothing, got[2];
    while (kind == kTimerNothing && MonotonicNowNs() < deadline) {
        WaitWakePipe(NoWindowEvents(), {.other = [](const WakeMessage& m, WindowEvents&) { other.push_back(m.code); },
                                        .deadlineNs = deadline});
        TakeFiredTimer(nullptr, &kind, got);
    }
    EXPECT_EQ(kind, kTimerOneShot);
    EXPECT_EQ(other, std::vector<uint32_t>{kWakePointerMoved});
}

// Script timers share one POSIX timer: once it exists, more timers need no
// queued signal of their own, so their number is not bound by
// RLIMIT_SIGPENDING, and each still fires at its own pace.
TEST_F(Timers, ManyTimersShareOneKernelTimer) {
    const uint32_t first[2] = {1, 0};
    ASSERT_EQ(ControlTimer(kTimerAddInterval, first, 100000), 0u);
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_SIGPENDING, &saved), 0);
    rlimit none = saved;
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_SIGPENDING, &none), 0);
    uint32_t refused = 0;
    for (uint32_t i = 2; i <= 2000; ++i) {
        const uint32_t id[2] = {i, 0};
        // One in a hundred fires soon; the others wait for an hour.
        if (ControlTimer(i % 100 == 0 ? kTimerAddOneShot : kTimerAddInterval, id, i % 100 == 0 ? 5 : 3600000))
            ++refused;
    }
    const uint32_t fast[2] = {0, 9};
    const uint32_t fastResult = ControlTimer(kTimerAddInterval, fast, 5);
    setrlimit(RLIMIT_SIGPENDING, &saved);
    EXPECT_EQ(refused, 0u);
    ASSERT_EQ(fastResult, 0u);

    EXPECT_GE(Pump(readEnd_, 60), 3);  // the 5 ms interval keeps the shared timer going
    // Exactly the twenty one-shots and the fast interval fired, in list order.
    std::vector<uint32_t> fired;
    uint32_t kind = 99, got[2] = {0, 0};
    for (PlatformTimer* cursor = TakeFiredTimer(nullptr, &kind, got);; cursor = TakeFiredTimer(cursor, &kind, got)) {
        if (kind != kTimerNothing) fired.push_back(kind == kTimerOneShot ? got[0] : 100000 + got[1]);
        if (!cursor) break;
    }
    std::vector<uint32_t> expected;
    for (uint32_t i = 100; i <= 2000; i += 100) expected.push_back(i);
    expected.push_back(100009);
    EXPECT_EQ(fired, expected);
    const uint32_t gone[2] = {100, 0};
    EXPECT_EQ(FindPlatformTimer(kTimerOneShot, gone, nullptr), nullptr);
}

// A wake message of the shared timer that never arrives (a full pipe drops
// it) only delays the timers: the shared timer repeats until its expiry is
// handled.
TEST_F(Timers, LostExpiryMessageIsRepeated) {
    const uint32_t id[2] = {6, 0};
    ASSERT_EQ(ControlTimer(kTimerAddOneShot, id, 5), 0u);
    // Drain without handling for a while, as if the messages were lost.
    const auto until = Clock::now() + milliseconds(30);
    while (Clock::now() < until) {
        WakeMessage msg;
        while (ReadWakeMessage(readEnd_, msg)) {
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
    PlatformTimer* timer = FindPlatformTimer(kTimerOneShot, id, nullptr);
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->fired, 0u);
    EXPECT_GE(Pump(readEnd_, 60), 1);
    EXPECT_EQ(timer->fired, 1u);
}

// Removing the timer that is due next leaves the shared timer armed for it:
// its expiry then marks nothing and the others keep their time.
TEST_F(Timers, RemovingTheNextDueTimerMarksNothing) {
    const uint32_t soon[2] = {1, 0}, later[2] = {2, 0};
    const auto added = Clock::now();
    ASSERT_EQ(ControlTimer(kTimerAddOneShot, soon, 5), 0u);
    ASSERT_EQ(ControlTimer(kTimerAddOneShot, later, 500), 0u);
    ASSERT_EQ(ControlTimer(kTimerRemoveOneShot, soon, 0), 0u);
    Pump(readEnd_, 30);
    PlatformTimer* timer = FindPlatformTimer(kTimerOneShot, later, nullptr);
    ASSERT_NE(timer, nullptr);
    // Unless a loaded machine kept this thread from running until the later
    // timer was due, nothing is marked yet.
    if (Clock::now() - added < milliseconds(500)) {
        EXPECT_EQ(timer->fired, 0u);
    }
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (timer->fired == 0 && Clock::now() < until) Pump(readEnd_, 10);
    EXPECT_EQ(timer->fired, 1u);
    EXPECT_GE(Clock::now() - added, milliseconds(495)) << "the later timer came early";
}

TEST(Delay, SleepsTheWholeTimeDespiteSignalsAndNeverForNegatives) {
    ASSERT_EQ(InitTimerSignals(), 0u);
    ASSERT_EQ(CreateWakePipe(nullptr, nullptr), 1);
    const uint32_t id[2] = {4, 4};
    ASSERT_EQ(ControlTimer(kTimerAddInterval, id, 2), 0u);  // signals keep arriving
    auto start = Clock::now();
    DelayMS(120);
    EXPECT_GE(Clock::now() - start, milliseconds(120));
    FreeAllTimers();

    start = Clock::now();
    DelayMS(-1);
    DelayMS(INT32_MIN);
    DelayMS(0);
    // At once: well short of any wait a wrong sign or unit would give, with
    // room for a loaded machine.
    EXPECT_LT(Clock::now() - start, milliseconds(1000));
}

}  // namespace
}  // namespace tb::platform

namespace tb::platform {
namespace {

std::atomic<int> gForced{0};

TEST(WakePipeReader, MarksTimersAndWakesTheAdapterUntilQuit) {
    ASSERT_EQ(InitTimerSignals(), 0u);
    EXPECT_EQ(StartWakePipeReader(), 0u);  // no adapter: nothing started
    StopWakePipeReader();

    SetDisplayAdapterEventLoop([]() -> uint32_t {
        ++gForced;
        return 0;  // an adapter that answers 0 must not make the reader spin
    });
    ASSERT_EQ(StartWakePipeReader(), 0u);
    const uint32_t id[2] = {6, 6};
    ASSERT_EQ(ControlTimer(kTimerAddOneShot, id, 5), 0u);
    const auto until = Clock::now() + std::chrono::seconds(5);
    PlatformTimer* timer = FindPlatformTimer(kTimerOneShot, id, nullptr);
    ASSERT_NE(timer, nullptr);
    while (Clock::now() < until) {
        uint32_t kind = 99, got[2];
        TakeFiredTimer(nullptr, &kind, got);
        if (kind == kTimerOneShot) break;
        std::this_thread::sleep_for(milliseconds(1));
    }
    EXPECT_EQ(FindPlatformTimer(kTimerOneShot, id, nullptr), nullptr);  // collected
    std::this_thread::sleep_for(milliseconds(30));
    const int forced = gForced;
    EXPECT_GE(forced, 1);
    EXPECT_LE(forced, 3);  // no feedback loop through the pipe
    StopWakePipeReader();
    SetDisplayAdapterEventLoop(nullptr);
}

}  // namespace
}  // namespace tb::platform
