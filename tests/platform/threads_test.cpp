/*
 * Exercises the platform layer's memory, mutex, event and thread calls with real threads. The
 * named-thread tests run two bodies: one follows the full protocol of start, event loop, stop and
 * quit, the other fails before it signals a start. Test and engine thread share an Engine, whose
 * mutex guards the event signalling and whose atomics report progress back. Sleeps and time limits
 * make the order of the steps observable.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/memory.h"

namespace tb::platform {
namespace {

using Clock = std::chrono::steady_clock;

TEST(Memory, AllocSizesAndClearing) {
    // Size zero yields null whether or not the second argument asks for cleared memory.
    EXPECT_EQ(OSAlloc(0, 0), nullptr);
    EXPECT_EQ(OSAlloc(0, 1), nullptr);
    auto* block = static_cast<unsigned char*>(OSAlloc(4096, 1));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(block[i], 0) << i;
    OSFree(block);
    OSFree(nullptr);
}

TEST(Mutex, TryLockIsRecursiveForTheOwnerAndFailsAtOnceForOthers) {
    Mutex* mutex = CreateMutex();
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(LockMutex(mutex), 0);
    EXPECT_EQ(TryLockMutex(mutex), 1u);  // same thread: recursive
    uint32_t otherResult = 99;
    std::thread other([&] { otherResult = TryLockMutex(mutex); });
    other.join();
    EXPECT_EQ(otherResult, 0u);
    // The owner locked twice, so it takes two unlocks before the second thread's try can succeed.
    EXPECT_EQ(UnlockMutex(mutex), 0);
    EXPECT_EQ(UnlockMutex(mutex), 0);
    std::thread again([&] {
        otherResult = TryLockMutex(mutex);
        // Only the thread that took a recursive mutex can release it, so this must happen before
        // the thread ends.
        if (otherResult) UnlockMutex(mutex);
    });
    again.join();
    EXPECT_EQ(otherResult, 1u);
    FreeMutex(mutex);
}

// The engine protocol: prepare, signal start, work on events until a stop is
// requested, wait for the quit flag, clean up.
struct Engine {
    Mutex mutex;
    // A plain pointer is enough: the body writes it before signalling the start, and the test
    // reads it only after StartNamedThread returns.
    ThreadEvent* event = nullptr;
    std::atomic<int> wakeUps{0};
    std::atomic<bool> cleanedUp{false};
};

void* EngineBody(void* arg) {
    ThreadControl* control = GetThreadControl(arg);
    ThreadInitHook();
    auto* engine = static_cast<Engine*>(GetThreadUserData(control));
    engine->event = CreateThreadEvent();
    if (!engine->event) {
        // A non-zero result set before the start signal releases the starter with a failure.
        SetThreadResult(control, 1);
        return nullptr;
    }
    SignalThreadStarted(control);
    LockMutex(&engine->mutex);
    while (!ThreadStopRequested(control)) {
        // The wait gives up the mutex while it sleeps; otherwise the test could never lock it to
        // signal.
        WaitThreadEvent(engine->event, &engine->mutex, control);
        ++engine->wakeUps;
    }
    UnlockMutex(&engine->mutex);
    WaitThreadQuit(control);
    engine->cleanedUp = true;
    return nullptr;
}

TEST(NamedThread, StartHandshakeWorkAndStop) {
    Engine engine;
    InitRecursiveMutex(&engine.mutex);
    ThreadControl* control = StartNamedThread("engine", &EngineBody, &engine, 0, 0, 0);
    ASSERT_NE(control, nullptr);
    ASSERT_NE(engine.event, nullptr);  // set before the body signalled the start

    // An event holds one pending signal, not a count, so each round waits for its wake-up before
    // signalling again. Two quick signals could merge into one.
    for (int i = 1; i <= 3; ++i) {
        LockMutex(&engine.mutex);
        SignalThreadEvent(engine.event);
        UnlockMutex(&engine.mutex);
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (engine.wakeUps < i && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(engine.wakeUps, i);
    }

    // The stop is requested before the signal because the loop tests for it after waking.
    RequestThreadStop(control);
    LockMutex(&engine.mutex);
    SignalThreadEvent(engine.event);
    UnlockMutex(&engine.mutex);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(engine.cleanedUp);  // still waiting for the quit flag
    StopNamedThread(control);
    EXPECT_TRUE(engine.cleanedUp);
    // The engine thread uses the event and mutex until it is joined, so both are released only
    // after StopNamedThread.
    FreeThreadEvent(engine.event);
    pthread_mutex_destroy(&engine.mutex);
}

std::atomic<bool> gFailingBodyReturned{false};

void* FailingBody(void* arg) {
    ThreadControl* control = GetThreadControl(arg);
    SetThreadResult(control, 0);  // must not release the starter
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // This releases the starter, so the measured time of at least 60 ms shows that the earlier
    // zero did not. The further 20 ms before the flag is set tells a join from a mere wake-up.
    SetThreadResult(control, 1234);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gFailingBodyReturned = true;
    return nullptr;
}

TEST(NamedThread, FailureBeforeStartJoinsAndReturnsNull) {
    const auto start = Clock::now();
    ThreadControl* control = StartNamedThread("failing", &FailingBody, nullptr, 0, 0, 0);
    EXPECT_EQ(control, nullptr);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(60));
    EXPECT_TRUE(gFailingBodyReturned);  // joined before StartNamedThread returned
}

TEST(ThreadEvent, SignalBeforeWaitIsKeptForOneWait) {
    Mutex mutex;
    InitRecursiveMutex(&mutex);
    ThreadEvent* event = CreateThreadEvent();
    ASSERT_NE(event, nullptr);
    LockMutex(&mutex);
    SignalThreadEvent(event);
    // No other thread could signal here, so a lost signal would leave this wait hanging.
    EXPECT_EQ(WaitThreadEvent(event, &mutex, nullptr), 0);  // returns at once
    EXPECT_EQ(event->flag, 0u);
    UnlockMutex(&mutex);
    FreeThreadEvent(event);
    pthread_mutex_destroy(&mutex);
}

TEST(Threads, RealTimePriorityThatIsNotPermittedStillStarts) {
    std::atomic<bool> ran{false};
    ThreadHandle thread = StartThread(
        [](void* arg) -> void* {
            static_cast<std::atomic<bool>*>(arg)->store(true);
            return nullptr;
        },
        &ran, 100);
    ASSERT_NE(thread, ThreadHandle{});
    // The join also keeps the local flag alive for as long as the thread can write to it.
    pthread_join(thread, nullptr);
    EXPECT_TRUE(ran);
}

TEST(Threads, ForeignPluginCallAnswersZeroForAnyArguments) {
    EXPECT_EQ(ForeignPluginCall(), 0u);
    EXPECT_EQ(ForeignPluginCall(1, "text", 2.5, nullptr), 0u);
}

}  // namespace
}  // namespace tb::platform
