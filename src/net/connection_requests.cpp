/*
 * Carries out the connection commands on top of the socket layer and the object lists. A request
 * on an existing object finds its node by id first and hands back the lookup's error if there is
 * none. A request that creates one closes the object of the same number, prepares the socket under
 * a unique_ptr and gives it to a list as the last step, so an early return frees it and lists
 * nothing. Received data flows through a sink, either into a string or to a script callback.
 */
#include "net/connection_requests.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <new>
#include <utility>

#include "common/error_codes.h"
#include "kernel/errors.h"
#include "kernel/numbers.h"
#include "net/network_events.h"

namespace tb::net {

namespace {

// With this the UDP calls do not wait; a receive that finds nothing comes back as kTimedOut.
const Timeout kNoWait{0, 0, 0};

// Stores the text for the code before returning, so a caller can report a failed socket call in
// one return statement.
ErrorCode SocketError(int code) {
    kernel::SetErrorArg(SocketErrorText(code).c_str());
    return ERR_SOCKET;
}

// The address of a bind: "*", a dotted quad or a name.
ErrorCode BindAddress(const char* host, int32_t port, sockaddr_in* out) {
    *out = sockaddr_in{};
    out->sin_family = AF_INET;
    out->sin_port = htons(uint16_t(port));
    std::string text;
    if (ResolveIPv4(host, &out->sin_addr, &text) != 0) {
        kernel::SetErrorArg(text.c_str());
        return ERR_SOCKET;
    }
    return ERR_NONE;
}

// An automatic id becomes 0 here; the Add functions get it through a pointer and put the handle in
// its place.
kernel::ObjectID IdOf(const NewObjectId& id) { return kernel::ObjectID{id.automatic ? 0 : id.id, nullptr}; }

ErrorCode Address(int fd, bool peer, AddressInfo* out) {
    sockaddr_in a{};
    // In and out: it must hold the buffer's size before the call, and the system overwrites it.
    socklen_t length = sizeof a;
    const int r = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&a), &length)
                       : getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    if (r != 0) return peer ? ERR_PEERNAME : ERR_SOCKNAME;
    out->ip = AddressText(a.sin_addr);
    out->port = ntohs(a.sin_port);
    return ERR_NONE;
}

}  // namespace

ErrorCode OpenConnection(const OpenConnectionRequest& r, const LoopEnv& env, kernel::ObjectID* out) {
    // The old object goes before the new connection is tried: if 3 is in use and the connect
    // fails, no object 3 is left. A failed lookup just means there is nothing to close.
    if (!r.id.automatic) {
        ConnectionNode* old = nullptr;
        if (FindConnection(IdOf(r.id), &old) == 0) CloseConnectionObject(old);
    }
    std::unique_ptr<SocketObject> s;
    if (ErrorCode err = ConnectToHost(env, r.host.c_str(), uint16_t(r.port), &s)) return err;
    *out = IdOf(r.id);
    return AddConnectionNode(out, std::move(s), nullptr);
}

ErrorCode CreateServer(const CreateServerRequest& r, kernel::ObjectID* out) {
    OpenSocketLayer();
    // Closing first matters here also for the port: a new server on the old one's port could not
    // bind while that one still listens.
    if (!r.id.automatic) {
        ServerNode* old = nullptr;
        if (FindServer(IdOf(r.id), &old) == 0) CloseServerObject(old);
    }
    std::unique_ptr<SocketObject> s;
    if (ErrorCode err = NewSocketObject(&s)) return err;
    const int on = 1;
    // Has to come before the bind to have effect; it lets a server restart on a port whose earlier
    // connections are still in TIME_WAIT.
    if (setsockopt(s->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return ERR_SOCKOPT;
    sockaddr_in addr;
    if (ErrorCode err = BindAddress(r.host.c_str(), r.port, &addr)) return err;
    if (int e = BindSocket(s->fd, addr)) return SocketError(e);
    if (int e = ListenSocket(s->fd, r.backlog)) return SocketError(e);
    *out = IdOf(r.id);
    return AddServerNode(out, std::move(s), nullptr);
}

ErrorCode CreateUDPObject(const CreateUDPRequest& r, kernel::ObjectID* out) {
    OpenSocketLayer();
    if (!r.id.automatic) {
        UDPNode* old = nullptr;
        if (FindUDPObject(IdOf(r.id), &old) == 0) CloseUDPObject(old);
    }
    std::unique_ptr<UDPSocketObject> s(new (std::nothrow) UDPSocketObject);
    // The nothrow new turns a failed allocation into ERR_MEM instead of an exception.
    if (!s) return ERR_MEM;
    if (int e = CreateSocket(&s->fd, AF_INET, SOCK_DGRAM, 0)) return SocketError(e);
    sockaddr_in addr;
    if (ErrorCode err = BindAddress(r.host.c_str(), r.port, &addr)) return err;
    if (int e = BindSocket(s->fd, addr)) return SocketError(e);
    *out = IdOf(r.id);
    return AddUDPNode(out, std::move(s), nullptr);
}

ErrorCode CloseConnectionById(const kernel::ObjectID& id) {
    ConnectionNode* node = nullptr;
    if (ErrorCode err = FindConnection(id, &node)) return err;
    CloseConnectionObject(node);
    return ERR_NONE;
}

ErrorCode CloseServerById(const kernel::ObjectID& id) {
    ServerNode* node = nullptr;
    if (ErrorCode err = FindServer(id, &node)) return err;
    CloseServerObject(node);
    return ERR_NONE;
}

ErrorCode CloseUDPById(const kernel::ObjectID& id) {
    UDPNode* node = nullptr;
    if (ErrorCode err = FindUDPObject(id, &node)) return err;
    CloseUDPObject(node);
    return ERR_NONE;
}

ErrorCode SendData(const kernel::ObjectID& id, const std::string_view& data, const LoopEnv& env, uint64_t* sent) {
    *sent = 0;
    ConnectionNode* node = nullptr;
    if (ErrorCode err = FindConnection(id, &node)) return err;
    // Only the byte count is kept from the outcome, so ERR_NONE says that the connection was
    // found; the caller compares *sent with data.size() to learn whether everything went out.
    if (!data.empty()) *sent = SendBuffer(*node->socket, data.data(), data.size(), env, nullptr).sent;
    return ERR_NONE;
}

namespace {

// Appends each piece to a string it does not own, which must outlive the sink. It sets no bound
// itself; ReceiveData does that through the request's limit.
class StringReceiveSink : public ReceiveSink {
public:
    explicit StringReceiveSink(std::string* text) : text_(text) {}
    ErrorCode Take(const char* data, size_t length) override {
        text_->append(data, length);
        return ERR_NONE;
    }

private:
    std::string* text_;
};

// Passes each piece to the script and turns the answer into an error code, where anything but
// ERR_NONE ends the receive. It keeps references, so the callback and env must outlive it.
class CallbackReceiveSink : public ReceiveSink {
public:
    CallbackReceiveSink(const CallbackRunner& callback, const LoopEnv& env) : callback_(callback), env_(env) {}
    ErrorCode Take(const char* data, size_t length) override {
        // Added before the message is built, so the total includes this piece: pieces of 1000 and
        // 200 bytes report 1000, then 1200.
        total_ += length;
        CallbackMessage m;
        m.Number("action", 0).Number("size", double(length)).Number("total", double(total_));
        m.Text("data", std::string_view(data, length));
        CallbackAnswer answer;
        if (ErrorCode err = callback_(m, &answer)) return err;
        if (!answer.isNumber) return ERR_NUMCALLBACK;
        // The quit flag is looked at after the callback, which may itself have run for long. An
        // empty quit function is skipped, since calling it would throw.
        if (answer.number == 1 || (env_.quit && env_.quit())) return ERR_USERABORT;
        return ERR_NONE;
    }

private:
    const CallbackRunner& callback_;
    const LoopEnv& env_;
    uint64_t total_ = 0;
};

}  // namespace

bool ReceiveModeOf(double value, ReceiveMode* out) {
    // Compared as doubles, so a fraction or NaN matches no mode and no unchecked number is cast to
    // the enum. *out stays untouched on false.
    for (const ReceiveMode mode : {RECEIVE_BYTES, RECEIVE_LINE, RECEIVE_ALL}) {
        if (value != double(mode)) continue;
        *out = mode;
        return true;
    }
    return false;
}

ErrorCode ReceiveCountOf(double value, uint64_t* out) {
    // Written as a negation so that NaN fails too. The upper bound lies below 2^53, where a double
    // still holds every whole number exactly; a fraction is cut off, 2.7 giving 2.
    if (!(value >= 1) || value > 9.0e15) return ERR_WRONGUSAGE;
    *out = uint64_t(value);
    return ERR_NONE;
}

// Takes the request by value because it adjusts the piece size and the limit in its own copy.
ErrorCode ReceiveData(ReceiveDataRequest r, const LoopEnv& env, ReceivedData* out) {
    ConnectionNode* node = nullptr;
    if (ErrorCode err = FindConnection(r.id, &node)) return err;
    ReceiveRequest& req = r.receive;
    ReceiveOutcome o;
    if (r.callback) {
        // A line goes to the callback byte by byte.
        if (req.mode == RECEIVE_LINE) req.pieceSize = 1;
        CallbackReceiveSink sink(r.callback, env);
        o = ReceiveInto(*node->socket, req, sink, env);
    } else {
        // A string for the script is bounded: a peer that never ends a line
        // or a stream cannot exhaust memory. A byte count beyond the bound
        // is refused before anything is read; a line or a stream that
        // reaches it fails with ERR_MEM (what follows stays unread).
        req.limit = Network().memoryLimit;
        if (req.mode == RECEIVE_BYTES && req.count > req.limit) return ERR_MEM;
        req.pieceSize = kLargePiece;
        StringReceiveSink text(&out->text);
        o = ReceiveInto(*node->socket, req, text, env);
        // Reaching the limit is an error only if the receive is not also done. The text read so
        // far stays in out->text.
        if (o.limitReached && !o.done) {
            node->dataPending = 0;
            return ERR_MEM;
        }
    }
    // Cleared before the sink's error is examined, so a receive ended by the callback resets it as
    // well.
    node->dataPending = 0;
    if (o.sinkError) return o.sinkError;
    out->count = o.count;
    out->done = o.done;
    return ERR_NONE;
}

ErrorCode ConnectionPeer(const kernel::ObjectID& id, AddressInfo* out) {
    ConnectionNode* node = nullptr;
    if (ErrorCode err = FindConnection(id, &node)) return err;
    return Address(node->socket->fd, true, out);
}

ErrorCode LocalAddress(const kernel::ObjectID& id, int32_t kind, AddressInfo* out) {
    int fd = -1;
    if (kind == kLocalOfUDP) {
        UDPNode* u = nullptr;
        if (ErrorCode err = FindUDPObject(id, &u)) return err;
        fd = u->socket->fd;
    } else if (kind == kLocalOfConnection) {
        ConnectionNode* c = nullptr;
        if (ErrorCode err = FindConnection(id, &c)) return err;
        fd = c->socket->fd;
    } else {
        ServerNode* s = nullptr;
        if (ErrorCode err = FindServer(id, &s)) return err;
        fd = s->socket->fd;
    }
    // The system's own record is asked, so an object created with port 0 shows the port that was
    // picked for it.
    return Address(fd, false, out);
}

ErrorCode LocalHostName(std::string* out) {
    // Zeroed and passed one byte short, so the name is terminated even if gethostname cuts it off.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return ERR_HOSTNAME;
    *out = name;
    return ERR_NONE;
}

ErrorCode LookUpHost(const char* name, HostEntry* e) {
    OpenSocketLayer();
    std::string text;
    const int r = IsDottedQuad(name) ? GetHostByAddress(name, e, &text) : GetHostByName(name, e, &text);
    if (r == 0) return ERR_NONE;
    kernel::SetErrorArg(text.c_str());
    return ERR_SOCKET;
}

ErrorCode SetNetworkTimeout(double ms) {
    // Refuses NaN along with negative times; 0 is accepted.
    if (!(ms >= 0)) return ERR_WRONGUSAGE;
    // A LoopEnv already built keeps its copy of the old value, so the change counts from the next
    // command on.
    Network().timeoutMs = kernel::TruncateToInt32(ms);
    return ERR_NONE;
}

ErrorCode SendUDPData(const SendUDPRequest& r, size_t* sent) {
    *sent = 0;
    if (r.data.empty() || r.data.size() > kMaxDatagram) return ERR_WRONGUSAGE;
    UDPNode* node = nullptr;
    if (ErrorCode err = FindUDPObject(r.id, &node)) return err;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(r.port));
    // Names are not resolved here: anything but a dotted quad is refused before the send.
    if (!IsDottedQuad(r.address.c_str()) || inet_pton(AF_INET, r.address.c_str(), &to.sin_addr) != 1)
        return ERR_BADIP;
    const int e = SendToSocket(node->socket->fd, r.data.data(), r.data.size(), sent, to, kNoWait);
    if (e == kClosed) {
        kernel::SetErrorArg("connection refused");
        return ERR_SOCKET;
    }
    if (e) return SocketError(e);
    return ERR_NONE;
}

ErrorCode ReceiveUDPData(const kernel::ObjectID& id, double maxLength, UDPDatagram* out) {
    if (!(maxLength >= 1)) return ERR_WRONGUSAGE;
    // Clipped while still a double: a value such as 1e30 does not fit size_t, and converting it
    // would be undefined. The clip also bounds what is read into the datagram buffer.
    if (maxLength > double(kMaxDatagram)) maxLength = double(kMaxDatagram);
    UDPNode* node = nullptr;
    if (ErrorCode err = FindUDPObject(id, &node)) return err;
    // Cleared before the read, so it is reset even when nothing waits or the read fails.
    node->dataPending = 0;
    size_t got = 0;
    sockaddr_in from{};
    const int e = RecvFromSocket(node->socket->fd, node->socket->datagram, size_t(maxLength), &got, &from, kNoWait);
    // Nothing waiting is an ordinary result, not an error; data and from are left as they were.
    if (e == kTimedOut) {
        out->none = true;
        return ERR_NONE;
    }
    if (e == kClosed) {
        kernel::SetErrorArg("connection refused");
        return ERR_SOCKET;
    }
    if (e) return SocketError(e);
    // An empty datagram reads as an empty string with its sender.
    out->data.assign(node->socket->datagram, got);
    out->from.ip = AddressText(from.sin_addr);
    out->from.port = ntohs(from.sin_port);
    return ERR_NONE;
}

// Connects and drops the socket on return. Every failure, whatever its cause, reads as offline.
bool IsOnline(const LoopEnv& env) {
    OpenSocketLayer();
    const NetworkState& n = Network();
    std::unique_ptr<SocketObject> s;
    return ConnectToHost(env, n.onlineHost.c_str(), n.onlinePort, &s) == 0;
}

}  // namespace tb::net
