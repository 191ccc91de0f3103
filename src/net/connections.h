// Socket objects and the three object lists of the network library
// (connections, servers, UDP objects), the settings of the library, and the
// waiting loops that keep the program's events flowing: the pumping connect,
// the receive engine and the send engine.
//
// Objects in the lists never wait inside the socket layer (zero time-outs);
// every wait is a loop here that runs the event pump once per pass, waits at
// most 1 ms for the socket and gives up after the network time-out without
// progress.
//
// Main thread only. Nothing here touches the script machine: the event pump
// and the script callbacks come in through LoopEnv and the sink interfaces.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/error_codes.h"
#include "kernel/object_range.h"
#include "kernel/object_registry.h"
#include "net/socket_layer.h"

namespace tb::net {

inline constexpr size_t kSocketBufferSize = 8192;
inline constexpr size_t kMaxDatagram = 8192;

struct SocketObject {
    int fd = -1;
    double created = 0;
    uint64_t sent = 0;
    uint64_t received = 0;
    Timeout timeout{0, 0, 0};
    size_t first = 0;  // first unread byte of data
    size_t last = 0;   // after the last unread byte
    char data[kSocketBufferSize];

    size_t Buffered() const { return last - first; }
    ~SocketObject() { DestroySocket(&fd); }
};

struct UDPSocketObject {
    int fd = -1;
    Timeout timeout{0, 0, 0};
    char datagram[kMaxDatagram];
    ~UDPSocketObject() { DestroySocket(&fd); }
};

struct ConnectionNode {
    kernel::ObjectHeader header;  // first: the lists link headers
    kernel::RecordOwned<SocketObject> socket;
    uint32_t dataPending = 0;  // OnReceiveData reported, not read yet
    uint32_t closed = 0;       // OnDisconnect reported
};

struct ServerNode {
    kernel::ObjectHeader header;
    kernel::RecordOwned<SocketObject> socket;
};

struct UDPNode {
    kernel::ObjectHeader header;
    kernel::RecordOwned<UDPSocketObject> socket;
    uint32_t dataPending = 0;
};

// The default bound of what one call holds in memory (64 MiB).
inline constexpr uint64_t kDefaultMemoryLimit = uint64_t(64) << 20;
// Every call that waits on the network (connect, send, receive, a whole
// transfer with its redirects) ends at an overall deadline of this many
// network time-outs after it started, however steadily a peer trickles
// bytes: the time-out alone counts only from the last byte. A time-out of
// 0 (never give up) sets no deadline either.
inline constexpr int32_t kCallDeadlineTimeouts = 30;

// Settings and lists of the library.
struct NetworkState {
    kernel::ObjectHeader* servers = nullptr;
    kernel::ObjectHeader* connections = nullptr;
    kernel::ObjectHeader* udpObjects = nullptr;
    int32_t timeoutMs = 10000;  // network time-out; 0: receive and send never give up
    // Most bytes a single call collects in memory for a script (ReceiveData's
    // line, stream or byte count without a callback, a download's body
    // without a file): a peer that never ends a line or a stream cannot
    // exhaust memory. Beyond it the call fails with ERR_MEM.
    uint64_t memoryLimit = kDefaultMemoryLimit;
    // Where IsOnline connects.
    std::string onlineHost = "example.com";
    uint16_t onlinePort = 80;
};
NetworkState& Network();

// A new TCP socket object: 0, ERR_MEM or ERR_SOCKET (the system text is the
// error argument).
ErrorCode NewSocketObject(std::unique_ptr<SocketObject>* out);
// An object around an accepted descriptor.
ErrorCode WrapSocket(int fd, std::unique_ptr<SocketObject>* out);

// Appends a node; an automatic id (handle set) gets the node's address as
// its handle, written back into *id. 0 or ERR_MEM.
ErrorCode AddConnectionNode(kernel::ObjectID* id, std::unique_ptr<SocketObject> socket,
                                         ConnectionNode** out);
ErrorCode AddServerNode(kernel::ObjectID* id, std::unique_ptr<SocketObject> socket,
                                     ServerNode** out);
ErrorCode AddUDPNode(kernel::ObjectID* id, std::unique_ptr<UDPSocketObject> socket, UDPNode** out);

// 0; ERR_FINDARRAY for an unknown handle; ERR_FINDCLIENT, ERR_FINDSERVER or
// ERR_FINDUDPOBJECT with the number as error argument.
ErrorCode FindConnection(const kernel::ObjectID& id, ConnectionNode** out);
ErrorCode FindServer(const kernel::ObjectID& id, ServerNode** out);
ErrorCode FindUDPObject(const kernel::ObjectID& id, UDPNode** out);

// Unlink and free (socket closed). The caller frees the header's object data
// first and moves any cursor that designates the node.
void FreeConnectionNode(ConnectionNode* node);
void FreeServerNode(ServerNode* node);
void FreeUDPNode(UDPNode* node);
// Frees every connection, server and UDP object.
void FreeAllNetworkObjects();

// What the waiting loops need from the program.
struct LoopEnv {
    // One pass of the event pump; true asks to stop (*error: the pump's
    // error, 0 for a quit request). Unset: no pump.
    std::function<bool(ErrorCode* error)> pump;
    // The quit flag of the program. Unset: never.
    std::function<bool()> quit;
    int32_t timeoutMs = 10000;
    // The overall deadline (NowSeconds()) of the call; 0: none. A loop that
    // passes it ends as if the time-out had passed.
    double deadline = 0;
};

// The deadline of a call starting now: kCallDeadlineTimeouts network
// time-outs away, 0 (none) for a time-out of 0.
double CallDeadline(int32_t timeoutMs);

// Connects to host:port with the event pump running: 0, or an error code
// (ERR_SOCKET with the system's or resolver's text as error argument,
// ERR_USERABORT on a quit request, or the pump's own error).
ErrorCode ConnectToHost(const LoopEnv& env, const char* host, uint16_t port,
                                     std::unique_ptr<SocketObject>* out);
// The pumping connect itself: 0, kTimedOut, or an error number; *pumpStop
// is set when the pump asked to stop (its error in *pumpError).
[[nodiscard]] int ConnectSocketPumping(const LoopEnv& env, int fd, const sockaddr_in& address,
                                       bool* pumpStop, ErrorCode* pumpError);

// ------------------------------------------------------------ receive engine

enum ReceiveMode : int32_t { RECEIVE_ALL = 0, RECEIVE_BYTES = 1, RECEIVE_LINE = 2 };

// Where received bytes go. Take answers 0 to go on or an error code, which
// ends the receive at once (ERR_USERABORT for a callback's stop answer).
class ReceiveSink {
public:
    virtual ~ReceiveSink() = default;
    virtual ErrorCode Take(const char* data, size_t length) = 0;
};

struct ReceiveRequest {
    ReceiveMode mode = RECEIVE_ALL;
    uint64_t count = 0;         // bytes mode: bytes wanted
    bool keepWaiting = true;    // wait (up to the time-out) when nothing is there
    uint64_t limit = UINT64_MAX;  // most bytes to take (lines: without the LF)
    // Largest piece handed to the sink at once (1 in line mode hands every
    // byte of the line over on its own). Above the socket buffer's size,
    // the all and bytes modes read straight into a larger buffer (line mode
    // always works through the socket buffer).
    size_t pieceSize = kSocketBufferSize;
};

// The piece size for targets that take any amount at once (strings, files).
inline constexpr size_t kLargePiece = 65536;

struct ReceiveOutcome {
    uint64_t count = 0;     // bytes handed to the sink
    int last = 0;           // the last socket-layer result (pump stop: 0)
    bool done = false;      // all: clean end; bytes: count reached; line: LF found
    bool limitReached = false;
    bool pumpStopped = false;
    ErrorCode pumpError = ERR_NONE;
    ErrorCode sinkError = ERR_NONE;  // the error the sink ended the receive with
};

ReceiveOutcome ReceiveInto(SocketObject& socket, const ReceiveRequest& request, ReceiveSink& sink,
                           const LoopEnv& env);

// The error code of a receive that a transfer needed to complete: 0 when it
// is done, else the sink's error, ERR_USERABORT (quit or pump stop),
// ERR_RECVTIMEOUT, ERR_RECVCLOSED or ERR_SOCKET (with the text).
ErrorCode ReceiveError(const ReceiveOutcome& outcome, const LoopEnv& env);

// ------------------------------------------------------------ send engine

// Told about every piece that went out (at most 8192 bytes each; without a
// callback the pieces are larger); 0 to go on, else an error code that ends
// the send at once.
using SendProgress = std::function<ErrorCode(size_t length)>;

struct SendOutcome {
    uint64_t sent = 0;
    int last = 0;
    bool pumpStopped = false;
    ErrorCode pumpError = ERR_NONE;
    ErrorCode callbackError = ERR_NONE;
};

SendOutcome SendBuffer(SocketObject& socket, const char* data, size_t length, const LoopEnv& env,
                       const SendProgress& progress);
// Everything or an error: 0, ERR_USERABORT, the callback's error, ERR_SOCKET
// (with the text) or ERR_SENDDATA.
ErrorCode SendAll(SocketObject& socket, const char* data, size_t length, const LoopEnv& env,
                               const SendProgress& progress);
// A file in 8192-byte pieces; the total must match expectedSize (ERR_SENDDATA).
ErrorCode SendFile(SocketObject& socket, int fileFd, uint64_t expectedSize, const LoopEnv& env,
                                const SendProgress& progress);

}  // namespace tb::net
