// What the connection commands ask of the network engine, one typed request
// each: TCP connections and servers, UDP objects, sending and receiving,
// the addresses of either end, host look-ups, the time-out and the online
// test. The requests hold what the script wrote, already read.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "common/callback_message.h"
#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "net/connections.h"
#include "net/socket_layer.h"

namespace tb::net {

// The id a new object takes: automatic (a handle), or a number, which
// closes the object of that number first.
struct NewObjectId {
    bool automatic = true;
    int32_t id = 0;
};

struct OpenConnectionRequest {
    NewObjectId id;
    std::string host;
    int32_t port = 0;
};
// *out: the new object's id (its handle when automatic).
[[nodiscard]] ErrorCode OpenConnection(const OpenConnectionRequest& request, const LoopEnv& env,
                                       kernel::ObjectID* out);

struct CreateServerRequest {
    NewObjectId id;
    int32_t port = 0;
    std::string host = "*";  // "*", a dotted quad or a name
    int32_t backlog = 32;
};
[[nodiscard]] ErrorCode CreateServer(const CreateServerRequest& request, kernel::ObjectID* out);

struct CreateUDPRequest {
    NewObjectId id;
    int32_t port = 0;
    std::string host = "*";
};
[[nodiscard]] ErrorCode CreateUDPObject(const CreateUDPRequest& request, kernel::ObjectID* out);

// Close an object by id; the lookup errors.
[[nodiscard]] ErrorCode CloseConnectionById(const kernel::ObjectID& id);
[[nodiscard]] ErrorCode CloseServerById(const kernel::ObjectID& id);
[[nodiscard]] ErrorCode CloseUDPById(const kernel::ObjectID& id);

// Sends all of data (nothing for none); *sent: the bytes sent.
[[nodiscard]] ErrorCode SendData(const kernel::ObjectID& id, const std::string_view& data, const LoopEnv& env,
                                 uint64_t* sent);

// ReceiveData's mode argument: false for a number that names no mode.
[[nodiscard]] bool ReceiveModeOf(double value, ReceiveMode* out);
// The byte count of the bytes mode: ERR_WRONGUSAGE below 1 (or NaN) and
// above 9e15.
[[nodiscard]] ErrorCode ReceiveCountOf(double value, uint64_t* out);

struct ReceiveDataRequest {
    kernel::ObjectID id;
    ReceiveRequest receive;
    // A script's callback: each piece received as a message with "action" 0,
    // "size", "total" (bytes so far) and "data". A non-number answer ends
    // the command with ERR_NUMCALLBACK, 1 or a quit request with
    // ERR_USERABORT. Null: the data comes back as text.
    CallbackRunner callback;
};
struct ReceivedData {
    std::string text;  // without a sink
    uint64_t count = 0;
    bool done = false;
};
// ERR_MEM for a byte count, a line or a stream beyond the memory limit
// (without a sink), the sink's error.
[[nodiscard]] ErrorCode ReceiveData(ReceiveDataRequest request, const LoopEnv& env, ReceivedData* out);

struct AddressInfo {
    std::string ip;
    uint16_t port = 0;
};
// The far end of a connection. ERR_PEERNAME.
[[nodiscard]] ErrorCode ConnectionPeer(const kernel::ObjectID& id, AddressInfo* out);
// Which list GetLocalIP and GetLocalPort look in.
enum : int32_t { kLocalOfConnection = 99, kLocalOfUDP = 117 };
// The near end of a connection (kind 99), a UDP object (117) or a server
// (any other kind). ERR_SOCKNAME.
[[nodiscard]] ErrorCode LocalAddress(const kernel::ObjectID& id, int32_t kind, AddressInfo* out);

[[nodiscard]] ErrorCode LocalHostName(std::string* out);
// A dotted quad is looked up by address, anything else by name.
[[nodiscard]] ErrorCode LookUpHost(const char* name, HostEntry* out);

// ERR_WRONGUSAGE for a negative time.
[[nodiscard]] ErrorCode SetNetworkTimeout(double ms);

struct SendUDPRequest {
    kernel::ObjectID id;
    std::string_view data;
    std::string address;  // a dotted quad
    int32_t port = 0;
};
// ERR_WRONGUSAGE for no data or more than a datagram, ERR_BADIP.
[[nodiscard]] ErrorCode SendUDPData(const SendUDPRequest& request, size_t* sent);

struct UDPDatagram {
    bool none = false;  // nothing waited
    std::string data;
    AddressInfo from;
};
// At most maxLength bytes (1 or more; clipped to a datagram).
[[nodiscard]] ErrorCode ReceiveUDPData(const kernel::ObjectID& id, double maxLength, UDPDatagram* out);

// Whether the online host answers.
bool IsOnline(const LoopEnv& env);

}  // namespace tb::net
