// The socket layer and the receive, send and connect loops against Python
// peers on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/error_codes.h"
#include "kernel/errors.h"
#include "net_test_helpers.h"

namespace {

using namespace tb;
using namespace tb::net;
using tb::test::PeerProcess;
using tb::test::net::Collect;
using tb::test::net::Peer;
using tb::test::net::TestEnv;

// A port that nothing listens on: bound once, then closed.
int ClosedPort() {
    // The zeroed address has port 0, which lets the system choose a free one; getsockname then
    // tells which. As listen is never called and the socket is closed again, a connect to that
    // port is refused.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

std::unique_ptr<SocketObject> ConnectTo(int port) {
    std::unique_ptr<SocketObject> s;
    // A failed connect marks the test as failed but does not end it, so a caller that needs the
    // socket checks the pointer itself.
    EXPECT_EQ(ConnectToHost(TestEnv(), "127.0.0.1", uint16_t(port), &s), 0u);
    return s;
}

TEST(SocketLayer, RetryTimeCombinesBlockAndTotal) {
    // The fields are the limit for one block, the total limit and the start time, and the smaller
    // remainder wins. At 11.8, 1.8 of the 2 s are used, so 0.2 is left; at 10.1 the block limit of
    // 0.5 is smaller than 1.9.
    EXPECT_NEAR(GetRetryTime(Timeout{0.5, 2, 10}, 11.8), 0.2, 1e-9);
    EXPECT_NEAR(GetRetryTime(Timeout{0.5, 2, 10}, 10.1), 0.5, 1e-9);
    // A negative limit means none, and with neither set the answer is -1, waiting without end.
    EXPECT_EQ(GetRetryTime(Timeout{-1, -1, 0}, 5), -1);
    // Without a total, the block limit itself runs from the start time: 3 - (11 - 10) = 2.
    EXPECT_NEAR(GetRetryTime(Timeout{3, -1, 10}, 11), 2, 1e-9);
    // A total that has passed gives 0, not the -1 that the subtraction yields, because -1 would
    // mean to wait for ever.
    EXPECT_NEAR(GetRetryTime(Timeout{-1, 2, 10}, 13), 0, 1e-9);
}

TEST(SocketLayer, RefusedConnectIsAnErrorWithTheSystemText) {
    std::unique_ptr<SocketObject> s;
    EXPECT_EQ(ConnectToHost(TestEnv(), "127.0.0.1", uint16_t(ClosedPort()), &s), ERR_SOCKET);
    EXPECT_EQ(std::string(tb::kernel::GetErrorArg()), "Connection refused");
    // A failed connect leaves no socket object behind.
    EXPECT_FALSE(s);
    // The layer's own connect reads SO_ERROR as well.
    int fd = -1;
    ASSERT_EQ(CreateSocket(&fd, AF_INET, SOCK_STREAM, 0), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(ClosedPort()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // This layer returns system error numbers, with 0 for success, whereas ConnectToHost above
    // turns them into ERR_SOCKET and a text.
    EXPECT_EQ(ConnectSocket(fd, a, Timeout{2, 2, NowSeconds()}), ECONNREFUSED);
    DestroySocket(&fd);
}

TEST(SocketLayer, AnyAddressReachesALocalListener) {
    PeerProcess peer(Peer("tcp_peer.py", {"silent"}));
    ASSERT_TRUE(peer.ok());
    std::unique_ptr<SocketObject> s;
    EXPECT_EQ(ConnectToHost(TestEnv(), "*", uint16_t(peer.port()), &s), 0u);
}

TEST(ReceiveEngine, LineModeDropsCrAndSplitsAtLf) {
    PeerProcess peer(Peer("tcp_peer.py", {"send", "61620d0a63640a"}));  // a b CR LF c d LF
    ASSERT_TRUE(peer.ok());
    auto s = ConnectTo(peer.port());
    ASSERT_TRUE(s);
    ReceiveRequest line;
    line.mode = RECEIVE_LINE;
    // Two calls read from the same socket object. Bytes that arrived beyond the first LF must
    // still be there for the second call, or "cd" would be lost. The count of 2 includes neither
    // CR nor LF.
    for (const char* want : {"ab", "cd"}) {
        Collect c;
        const ReceiveOutcome o = ReceiveInto(*s, line, c, TestEnv());
        EXPECT_EQ(c.text, want);
        EXPECT_EQ(o.count, 2u);
        EXPECT_TRUE(o.done);
    }
}

TEST(ReceiveEngine, ShortReadsAreNotReportedDone) {
    // Bytes mode: 4 of 10 bytes, then silence until the time-out.
    {
        PeerProcess peer(Peer("tcp_peer.py", {"send", "01020304", "30"}));
        ASSERT_TRUE(peer.ok());
        auto s = ConnectTo(peer.port());
        ReceiveRequest r;
        r.mode = RECEIVE_BYTES;
        r.count = 10;
        Collect c;
        const auto start = std::chrono::steady_clock::now();
        const ReceiveOutcome o = ReceiveInto(*s, r, c, TestEnv(300));
        // The call has to wait the whole 300 ms for the missing 6 bytes and may not return early
        // with the 4 it has.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
        EXPECT_EQ(o.count, 4u);
        EXPECT_EQ(o.last, kTimedOut);
        // The 4 bytes reach the sink and are counted all the same; only done tells a short read
        // from a complete one, and ReceiveError turns the outcome into a code.
        EXPECT_FALSE(o.done);
        EXPECT_EQ(ReceiveError(o, TestEnv()), ERR_RECVTIMEOUT);
    }
    // Line mode: the peer closes in the middle of a line.
    {
        PeerProcess peer(Peer("tcp_peer.py", {"send", "616263"}));
        ASSERT_TRUE(peer.ok());
        auto s = ConnectTo(peer.port());
        ReceiveRequest r;
        r.mode = RECEIVE_LINE;
        Collect c;
        const ReceiveOutcome o = ReceiveInto(*s, r, c, TestEnv());
        // The unfinished line is still handed over. The close is what separates it from a line
        // that ended with LF.
        EXPECT_EQ(c.text, "abc");
        EXPECT_EQ(o.last, kClosed);
        EXPECT_FALSE(o.done);
        EXPECT_EQ(ReceiveError(o, TestEnv()), ERR_RECVCLOSED);
    }
}

TEST(ReceiveEngine, AllModeEndsCleanlyWhenThePeerClosesAfterData) {
    PeerProcess peer(Peer("tcp_peer.py", {"send", "68656c6c6f"}));
    ASSERT_TRUE(peer.ok());
    auto s = ConnectTo(peer.port());
    // The default request reads until the peer closes, so here the close is the normal end and
    // done is true, unlike in the line mode case above.
    ReceiveRequest r;
    Collect c;
    const ReceiveOutcome o = ReceiveInto(*s, r, c, TestEnv());
    EXPECT_EQ(c.text, "hello");
    EXPECT_TRUE(o.done);
    // Nothing is left: a call without waiting returns at once, not done.
    ReceiveRequest nowait;
    nowait.keepWaiting = false;
    Collect none;
    const ReceiveOutcome o2 = ReceiveInto(*s, nowait, none, TestEnv());
    EXPECT_EQ(o2.count, 0u);
    EXPECT_FALSE(o2.done);
}

TEST(ReceiveEngine, LineLongerThanTheLimitStopsWithoutExhaustingMemory) {
    std::string hex;
    for (int i = 0; i < 5000; ++i) hex += "78";  // 5000 x, no LF
    PeerProcess peer(Peer("tcp_peer.py", {"send", hex, "30"}));
    ASSERT_TRUE(peer.ok());
    auto s = ConnectTo(peer.port());
    ReceiveRequest r;
    r.mode = RECEIVE_LINE;
    r.limit = 1000;
    Collect c;
    const ReceiveOutcome o = ReceiveInto(*s, r, c, TestEnv(2000));
    // The limit cuts exactly: 1000 of the 5000 bytes reach the sink, and the outcome is a memory
    // error rather than a time-out.
    EXPECT_EQ(c.text.size(), 1000u);
    EXPECT_TRUE(o.limitReached);
    EXPECT_FALSE(o.done);
    EXPECT_EQ(ReceiveError(o, TestEnv()), ERR_MEM);
}

TEST(ReceiveEngine, AStopAnswerEndsTheLoopAtOnce) {
    std::string hex;
    for (int i = 0; i < 3; ++i) hex += "610a";  // three lines "a"
    PeerProcess peer(Peer("tcp_peer.py", {"send", hex}));
    ASSERT_TRUE(peer.ok());
    auto s = ConnectTo(peer.port());
    ASSERT_TRUE(s);
    // All six bytes in one read: until they have all arrived.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int waiting = 0; std::chrono::steady_clock::now() < until;) {
        // FIONREAD tells how many bytes can be read without taking them out, so the receive call
        // below still finds all six.
        if (ioctl(s->fd, FIONREAD, &waiting) == 0 && waiting >= 6) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ReceiveRequest r;
    r.mode = RECEIVE_BYTES;
    r.count = 6;
    // The sink answers stop on its first piece; later pieces must not run.
    class StopFirst : public ReceiveSink {
    public:
        int calls = 0;
        ErrorCode Take(const char*, size_t) override {
            ++calls;
            return ERR_USERABORT;
        }
    } stop;
    // All six bytes are available and wanted, so nothing but the sink's answer can end the loop
    // after one call. That answer is kept in sinkError, and ReceiveError returns it.
    const ReceiveOutcome o = ReceiveInto(*s, r, stop, TestEnv());
    EXPECT_EQ(stop.calls, 1);
    EXPECT_EQ(o.sinkError, ERR_USERABORT);
    EXPECT_FALSE(o.done);
    EXPECT_EQ(ReceiveError(o, TestEnv()), ERR_USERABORT);
}

TEST(SendEngine, AStopAnswerEndsTheSendAtOnceAndAPumpStopEndsIt) {
    PeerProcess peer(Peer("tcp_peer.py", {"echo"}));
    ASSERT_TRUE(peer.ok());
    auto s = ConnectTo(peer.port());
    const std::string data(100000, 'z');
    int calls = 0;
    // The callback runs after each block of kSocketBufferSize bytes. Its second answer stops the
    // send, so exactly two blocks have gone out and the rest of the 100000 bytes stays unsent.
    const SendOutcome o = SendBuffer(*s, data.data(), data.size(), TestEnv(), [&](size_t) -> ErrorCode {
        return ++calls == 2 ? ERR_USERABORT : ERR_NONE;
    });
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(o.callbackError, ERR_USERABORT);
    EXPECT_EQ(o.sent, 2 * kSocketBufferSize);

    LoopEnv stopping = TestEnv();
    // A pump that returns true asks the loop to stop. It sets no error of its own, and the send
    // then reports ERR_USERABORT.
    stopping.pump = [](ErrorCode* error) {
        *error = ERR_NONE;
        return true;
    };
    EXPECT_EQ(SendAll(*s, data.data(), data.size(), stopping, nullptr), ERR_USERABORT);
}

TEST(Udp, AnEmptyDatagramIsADatagramAndHidesNothing) {
    int fd = -1;
    ASSERT_EQ(CreateSocket(&fd, AF_INET, SOCK_DGRAM, 0), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(BindSocket(fd, a), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    // With all limits at 0 a call looks once and returns, so before the peer has started the peek
    // reports a time-out.
    const Timeout none{0, 0, 0};
    EXPECT_EQ(PeekSocket(fd, none, true), kTimedOut);
    PeerProcess peer(Peer("tcp_peer.py", {"udp-empty", std::to_string(ntohs(a.sin_port))}));
    ASSERT_TRUE(peer.ok());
    // An empty datagram counts as something to read. The peek leaves it in the queue, where the
    // receive below finds it.
    EXPECT_EQ(PeekSocket(fd, Timeout{5, 5, NowSeconds()}, true), 0);
    char buffer[100];
    // Starts at a value that cannot be the result, so the 0 expected later must have been written
    // by the call.
    size_t got = 99;
    sockaddr_in from{};
    EXPECT_EQ(RecvFromSocket(fd, buffer, sizeof buffer, &got, &from, none), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(AddressText(from.sin_addr), "127.0.0.1");
    // The second datagram must still be there after the empty one was taken; treating zero bytes
    // as the end of the data would hide it.
    EXPECT_EQ(PeekSocket(fd, Timeout{5, 5, NowSeconds()}, true), 0);
    EXPECT_EQ(RecvFromSocket(fd, buffer, sizeof buffer, &got, &from, none), 0);
    EXPECT_EQ(std::string(buffer, got), "after");
    DestroySocket(&fd);
}

TEST(Connect, ATimeOutOfZeroGivesUpAfterTheFirstPass) {
    // A listener with a full queue: further connects stay pending.
    const int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    // The smallest queue, and nothing ever calls accept, so after a few connections the next one
    // gets no answer.
    ASSERT_EQ(listen(l, 0), 0);
    std::vector<std::unique_ptr<SocketObject>> filling;
    uint32_t err = 0;
    int pumps = 0;
    LoopEnv env = TestEnv(0);
    // The pump answers false, which lets the loop go on, so the connect can end only by its own
    // time-out of 0.
    env.pump = [&](ErrorCode*) {
        ++pumps;
        return false;
    };
    // The first connects may succeed. Keeping their sockets in filling holds their places in the
    // queue, and the loop ends at the first error. Eight tries are enough to fill it.
    for (int i = 0; i < 8 && err == 0; ++i) {
        std::unique_ptr<SocketObject> s;
        err = ConnectToHost(env, "127.0.0.1", ntohs(a.sin_port), &s);
        if (s) filling.push_back(std::move(s));
    }
    EXPECT_EQ(err, ERR_SOCKET);
    EXPECT_EQ(std::string(tb::kernel::GetErrorArg()), "Connection timed out");
    close(l);
}

}  // namespace

namespace {

TEST(ReceiveEngine, LargePiecesTakeExactlyWhatABytesReadAsksFor) {
    PeerProcess peer(Peer("tcp_peer.py", {"count", "100000"}));
    ASSERT_TRUE(peer.ok());
    auto s = ConnectTo(peer.port());
    ReceiveRequest bytes;
    bytes.mode = RECEIVE_BYTES;
    // Less than the 100000 bytes sent, and not a round number of buffers, so a large piece must be
    // cut to what is still wanted instead of running past the end.
    bytes.count = 70000;
    bytes.pieceSize = kLargePiece;
    Collect first;
    const ReceiveOutcome a = ReceiveInto(*s, bytes, first, TestEnv());
    EXPECT_TRUE(a.done);
    ASSERT_EQ(first.text.size(), 70000u);
    ReceiveRequest all;
    all.pieceSize = kLargePiece;
    all.limit = 20000;  // a string's bound holds for large pieces too
    Collect second;
    const ReceiveOutcome b = ReceiveInto(*s, all, second, TestEnv());
    EXPECT_TRUE(b.limitReached);
    EXPECT_FALSE(b.done);
    // Lifts the bound, so the third read takes the last bytes up to the close and is done.
    all.limit = UINT64_MAX;
    Collect third;
    const ReceiveOutcome c = ReceiveInto(*s, all, third, TestEnv());
    EXPECT_TRUE(c.done);
    // The three reads stop at a count, at a limit and at the close. Joined in order they must give
    // the whole stream, so nothing read ahead at a stop may be lost or delivered twice.
    const std::string whole = first.text + second.text + third.text;
    ASSERT_EQ(whole.size(), 100000u);
    // The peer counts upwards in single bytes, so byte i is i modulo 256: the first byte of the
    // second read, at 70000, must be 112.
    for (size_t i = 0; i < whole.size(); ++i)
        if (uint8_t(whole[i]) != uint8_t(i)) FAIL() << "byte " << i;
}

}  // namespace
