/*
 * Checks the wake pipe through its public calls: posted messages come out whole and in order, a
 * full pipe drops what does not fit, and WakeEventLoop posts a message only when no display
 * adapter is set or the adapter answers 0. The pipe is shared by the whole process, so each test
 * first takes the read end from DrainedReadEnd, which empties it of what earlier code left. The
 * adapter hook is shared too, and the test that sets it clears it before it ends.
 */
#include "platform/wake_pipe.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

namespace tb::platform {
namespace {

int DrainedReadEnd() {
    int readEnd = -1;
    EXPECT_EQ(CreateWakePipe(&readEnd, nullptr), 1);
    WakeMessage msg;
    while (ReadWakeMessage(readEnd, msg)) {
    }
    return readEnd;
}

TEST(WakePipe, CreatedOnceAndMessagesArriveWholeInOrder) {
    const int readEnd = DrainedReadEnd();
    int r2 = -1, w2 = -1;
    ASSERT_EQ(CreateWakePipe(&r2, &w2), 1);
    EXPECT_EQ(r2, readEnd);
    EXPECT_EQ(w2, WakePipeWriteEnd());

    int marker = 0;
    const uintptr_t bigArg = reinterpret_cast<uintptr_t>(&marker);  // a real 64-bit address
    PostWakeMessage(kWakeTimerFired, bigArg);
    PostWakeMessage(kWakeOnly, 0);
    PostWakeMessage(kWakeReaderQuit, 0);

    WakeMessage msg;
    ASSERT_TRUE(ReadWakeMessage(readEnd, msg));
    EXPECT_EQ(msg.code, kWakeTimerFired);
    EXPECT_EQ(msg.argument, bigArg);
    ASSERT_TRUE(ReadWakeMessage(readEnd, msg));
    EXPECT_EQ(msg.code, kWakeOnly);
    ASSERT_TRUE(ReadWakeMessage(readEnd, msg));
    EXPECT_EQ(msg.code, kWakeReaderQuit);
    EXPECT_FALSE(ReadWakeMessage(readEnd, msg));
}

TEST(WakePipe, FullPipeDropsMessagesWithoutBlockingAndKeepsErrno) {
    const int readEnd = DrainedReadEnd();
    const int kPosts = 100000;  // far more than any pipe buffer holds
    // A marker value: a write that fails on the full pipe would replace it with its own error
    // unless PostWakeMessage restores errno.
    errno = 1234;
    for (int i = 0; i < kPosts; ++i) PostWakeMessage(kWakePointerMoved, static_cast<uintptr_t>(i));
    EXPECT_EQ(errno, 1234);

    WakeMessage msg;
    int count = 0;
    uintptr_t expected = 0;
    while (ReadWakeMessage(readEnd, msg)) {
        ASSERT_EQ(msg.code, kWakePointerMoved);
        ASSERT_EQ(msg.argument, expected++);  // the kept ones are the first, intact
        ++count;
    }
    EXPECT_GT(count, 0);
    // Fewer messages than posts proves that the pipe did fill up, so the dropping was really
    // exercised.
    EXPECT_LT(count, kPosts);
}

uint32_t gAdapterAnswer = 0;
int gAdapterCalls = 0;
uint32_t FakeAdapter() {
    ++gAdapterCalls;
    return gAdapterAnswer;
}

TEST(WakePipe, WakeEventLoopAsksTheAdapterFirst) {
    const int readEnd = DrainedReadEnd();
    WakeMessage msg;

    EXPECT_FALSE(DisplayAdapterLoaded());
    EXPECT_EQ(WakeEventLoop(), 0u);
    ASSERT_TRUE(ReadWakeMessage(readEnd, msg));
    EXPECT_EQ(msg.code, kWakeOnly);
    EXPECT_EQ(msg.argument, 0u);

    SetDisplayAdapterEventLoop(&FakeAdapter);
    EXPECT_TRUE(DisplayAdapterLoaded());
    gAdapterAnswer = 7;
    EXPECT_EQ(WakeEventLoop(), 7u);
    EXPECT_FALSE(ReadWakeMessage(readEnd, msg));  // the adapter's answer replaces the message

    gAdapterAnswer = 0;
    EXPECT_EQ(WakeEventLoop(), 0u);
    EXPECT_TRUE(ReadWakeMessage(readEnd, msg));
    // One call for each WakeEventLoop made while the adapter was set; the first one, before that,
    // does not count.
    EXPECT_EQ(gAdapterCalls, 2);
    SetDisplayAdapterEventLoop(nullptr);
}

}  // namespace
}  // namespace tb::platform
