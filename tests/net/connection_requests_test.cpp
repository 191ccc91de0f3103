// The connection requests of the network engine without a script: UDP
// objects and a server on 127.0.0.1, their addresses, a datagram to itself,
// a connection to the server, and the argument errors in their order.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "kernel/runtime_state.h"
#include "net/connection_requests.h"
#include "net/connections.h"
#include "net/network_events.h"
#include "net_test_helpers.h"
#include "support/scoped_script_data.h"

namespace tb::net {
namespace {

class ConnectionRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        kernel::CloseRuntimeState();
        ASSERT_EQ(kernel::InitRuntimeState(), 0u);
        ASSERT_EQ(OpenNetworkObjects(), 0u);
    }
    void TearDown() override {
        CloseNetworkObjects();
        kernel::CloseRuntimeState();
    }
};

// The numbers ReceiveData takes for its mode and its byte count.
TEST(ReceiveArgumentsTest, ModesAreTheirExactNumbersAndCountsAreWholeAndBounded) {
    struct ModeCase {
        double value;
        bool known;
        ReceiveMode mode;
    };
    const double nan = std::nan("");
    const ModeCase modes[] = {{0, true, RECEIVE_ALL},    {1, true, RECEIVE_BYTES}, {2, true, RECEIVE_LINE},
                              {3, false, RECEIVE_ALL},   {1.5, false, RECEIVE_ALL}, {-1, false, RECEIVE_ALL},
                              {nan, false, RECEIVE_ALL}};
    for (const ModeCase& c : modes) {
        ReceiveMode mode = RECEIVE_ALL;
        EXPECT_EQ(ReceiveModeOf(c.value, &mode), c.known) << c.value;
        EXPECT_EQ(mode, c.mode) << c.value;
    }
    struct CountCase {
        double value;
        ErrorCode expected;
        uint64_t count;
    };
    const CountCase counts[] = {{1, ERR_NONE, 1},           {2.9, ERR_NONE, 2},       {9.0e15, ERR_NONE, 9000000000000000},
                                {0.5, ERR_WRONGUSAGE, 7}, {0, ERR_WRONGUSAGE, 7}, {9.1e15, ERR_WRONGUSAGE, 7},
                                {nan, ERR_WRONGUSAGE, 7}};
    for (const CountCase& c : counts) {
        uint64_t count = 7;
        EXPECT_EQ(ReceiveCountOf(c.value, &count), c.expected) << c.value;
        EXPECT_EQ(count, c.count) << c.value;
    }
}

// Closing frees each object's script values once, through the kernel's
// script-data table, and the lists work again after a reopen.
TEST_F(ConnectionRequestsTest, CloseReleasesTheDataOnce) {
    static int marker;
    auto* item = reinterpret_cast<kernel::ObjectDataItem*>(&marker);
    std::vector<kernel::ObjectDataItem*> freed;
    tb::test::ScopedScriptData table(tb::test::RecordingRelease(&freed));
    for (int round = 0; round < 2; ++round) {
        freed.clear();
        kernel::ObjectID made;
        ASSERT_EQ(CreateUDPObject({.id = {false, 4}, .port = 0, .host = "127.0.0.1"}, &made), 0u);
        UDPNode* node = nullptr;
        ASSERT_EQ(FindUDPObject({4, nullptr}, &node), 0u);
        node->header.data = item;
        CloseNetworkObjects();
        EXPECT_EQ(freed, std::vector<kernel::ObjectDataItem*>{item}) << "round " << round;
        ASSERT_EQ(OpenNetworkObjects(), 0u);
    }
}

TEST_F(ConnectionRequestsTest, UDPObjectSendsADatagramToItself) {
    kernel::ObjectID made;
    ASSERT_EQ(CreateUDPObject({.id = {false, 3}, .port = 0, .host = "127.0.0.1"}, &made), 0u);
    EXPECT_EQ(made.id, 3);
    const kernel::ObjectID id{3, nullptr};
    AddressInfo local;
    ASSERT_EQ(LocalAddress(id, kLocalOfUDP, &local), 0u);
    EXPECT_EQ(local.ip, "127.0.0.1");
    ASSERT_NE(local.port, 0);
    // Nothing has come yet: an empty answer, no error.
    UDPDatagram d;
    ASSERT_EQ(ReceiveUDPData(id, 100, &d), 0u);
    EXPECT_TRUE(d.none);

    size_t sent = 0;
    EXPECT_EQ(SendUDPData({.id = id, .data = "", .address = "127.0.0.1", .port = local.port}, &sent),
              ERR_WRONGUSAGE);
    EXPECT_EQ(SendUDPData({.id = id, .data = std::string(kMaxDatagram + 1, 'x'), .address = "127.0.0.1",
                           .port = local.port},
                          &sent),
              ERR_WRONGUSAGE);
    EXPECT_EQ(SendUDPData({.id = id, .data = "hi", .address = "localhost", .port = local.port}, &sent), ERR_BADIP);
    EXPECT_EQ(SendUDPData({.id = {4, nullptr}, .data = "hi", .address = "127.0.0.1", .port = local.port}, &sent),
              ERR_FINDUDPOBJECT);
    ASSERT_EQ(SendUDPData({.id = id, .data = "hello", .address = "127.0.0.1", .port = local.port}, &sent), 0u);
    EXPECT_EQ(sent, 5u);
    EXPECT_EQ(ReceiveUDPData(id, 0, &d), ERR_WRONGUSAGE);
    UDPDatagram got;
    for (int i = 0; i < 100 && (got = UDPDatagram{}, ReceiveUDPData(id, 3, &got) == 0) && got.none; ++i) {
    }
    EXPECT_FALSE(got.none);
    EXPECT_EQ(got.data, "hel");  // cut to the length asked for
    EXPECT_EQ(got.from.port, local.port);

    // The number is taken again by a new object: the old one is closed.
    ASSERT_EQ(CreateUDPObject({.id = {false, 3}, .port = 0, .host = "*"}, &made), 0u);
    ASSERT_EQ(CloseUDPById(id), 0u);
    EXPECT_EQ(CloseUDPById(id), ERR_FINDUDPOBJECT);
}

TEST_F(ConnectionRequestsTest, ConnectionToAServerKnowsBothEnds) {
    kernel::ObjectID server;
    ASSERT_EQ(CreateServer({.id = {true, 0}, .port = 0, .host = "127.0.0.1"}, &server), 0u);
    ASSERT_NE(server.handle, nullptr);
    AddressInfo listening;
    ASSERT_EQ(LocalAddress(server, 1, &listening), 0u);
    kernel::ObjectID client;
    ASSERT_EQ(OpenConnection({.id = {false, 1}, .host = "127.0.0.1", .port = listening.port},
                             test::net::TestEnv(), &client),
              0u);
    AddressInfo peer;
    ASSERT_EQ(ConnectionPeer(client, &peer), 0u);
    EXPECT_EQ(peer.ip, "127.0.0.1");
    EXPECT_EQ(peer.port, listening.port);
    uint64_t sent = 0;
    ASSERT_EQ(SendData(client, "", test::net::TestEnv(), &sent), 0u);
    EXPECT_EQ(sent, 0u);
    EXPECT_EQ(SendData({2, nullptr}, "x", test::net::TestEnv(), &sent), ERR_FINDCLIENT);
    EXPECT_EQ(SetNetworkTimeout(-1), ERR_WRONGUSAGE);
    ASSERT_EQ(CloseConnectionById(client), 0u);
    ASSERT_EQ(CloseServerById(server), 0u);
    EXPECT_EQ(CloseServerById(server), ERR_FINDARRAY);
}

}  // namespace
}  // namespace tb::net
