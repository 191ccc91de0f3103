// The commands for connections, servers, UDP objects, lookups and the
// network time-out.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <string>

#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "kernel/runtime_state.h"
#include "libs/network/network_bindings.h"
#include "net/network_events.h"
#include "vm/api.h"
#include "libs/support/arg_readers.h"

namespace tb::libs {

namespace {

const net::Timeout kNoWait{0, 0, 0};


// A whole number argument in [low, high], else ERR_WRONGUSAGE.
ErrorCode RangeArg(vm::ScriptState* L, int index, double fallback, double low, double high,
                                int32_t* out) {
    const double v = vm::GetValueType(L, index) <= vm::TYPE_NIL ? fallback : vm::CheckNumber(L, index);
    if (!(v >= low && v <= high)) return ERR_WRONGUSAGE;
    *out = int32_t(v);
    return ERR_NONE;
}

ErrorCode SocketError(int code) {
    kernel::SetErrorArg(net::SocketErrorText(code).c_str());
    return ERR_SOCKET;
}

// The address of a bind: "*", a dotted quad or a name.
ErrorCode BindAddress(const char* host, int32_t port, sockaddr_in* out) {
    *out = sockaddr_in{};
    out->sin_family = AF_INET;
    out->sin_port = htons(uint16_t(port));
    std::string text;
    if (net::ResolveIPv4(host, &out->sin_addr, &text) != 0) {
        kernel::SetErrorArg(text.c_str());
        return ERR_SOCKET;
    }
    return ERR_NONE;
}

bool FlagArg(vm::ScriptState* L, int index, bool fallback) {
    switch (vm::GetValueType(L, index)) {
    case vm::TYPE_NUMBER: return vm::GetNumberAt(L, index) != 0;
    case vm::TYPE_BOOLEAN: return vm::GetBooleanAt(L, index) != 0;
    case vm::TYPE_NIL:
    case vm::TYPE_NONE: return fallback;
    default: return vm::CheckNumber(L, index) != 0;
    }
}

void PushBytesField(vm::ScriptState* L, const char* key, const char* data, size_t length) {
    vm::PushString(L, key);
    vm::PushBytes(L, data, length);
    vm::SetTable(L, -3);
}

// Received data handed to a script function, piece by piece.
class ScriptReceiveSink : public net::ReceiveSink {
public:
    ScriptReceiveSink(vm::ScriptState* L, int function, int userData) : L_(L), function_(function), userData_(userData) {}
    ErrorCode Take(const char* data, size_t length) override {
        total_ += length;
        vm::PushCopy(L_, function_);
        vm::NewTable(L_);
        kernel::SetFieldInt(L_, "action", 0);
        kernel::SetFieldDouble(L_, "size", double(length));
        kernel::SetFieldDouble(L_, "total", double(total_));
        PushBytesField(L_, "data", data, length);
        if (userData_) {
            vm::PushString(L_, "userdata");
            vm::PushCopy(L_, userData_);
            vm::SetTable(L_, -3);
        }
        kernel::RuntimeState& rt = kernel::Runtime();
        ++rt.callbackDepth;
        const uint32_t status = vm::ProtectedCall(L_, 1, 1, 0);
        --rt.callbackDepth;
        if (status) return ErrorFromWord(status);  // the error raised in the callback
        const bool number = vm::GetValueType(L_, -1) == vm::TYPE_NUMBER;
        const double answer = number ? vm::GetNumberAt(L_, -1) : 0;
        vm::SetStackTop(L_, -2);
        if (!number) return ERR_NUMCALLBACK;
        if (answer == 1 || rt.quitRequest.load() != 0) return ERR_USERABORT;
        return ERR_NONE;
    }

private:
    vm::ScriptState* L_;
    int function_, userData_;
    uint64_t total_ = 0;
};

class StringReceiveSink : public net::ReceiveSink {
public:
    std::string text;
    ErrorCode Take(const char* data, size_t length) override {
        text.append(data, length);
        return ERR_NONE;
    }
};

void PushHostTable(vm::ScriptState* L, const net::HostEntry& e) {
    vm::NewTable(L);
    kernel::SetFieldStr(L, "name", e.name.c_str());
    vm::PushString(L, "alias");
    vm::NewTable(L);
    for (size_t i = 0; i < e.aliases.size(); ++i) {
        vm::PushString(L, e.aliases[i].c_str());
        vm::RawSetIndex(L, -2, int(i + 1));
    }
    vm::SetTable(L, -3);
    vm::PushString(L, "ip");
    vm::NewTable(L);
    for (size_t i = 0; i < e.addresses.size(); ++i) {
        vm::PushString(L, e.addresses[i].c_str());
        vm::RawSetIndex(L, -2, int(i + 1));
    }
    vm::SetTable(L, -3);
}

ErrorCode LookUpHost(const char* name, net::HostEntry* e) {
    std::string text;
    const int r = net::IsDottedQuad(name) ? net::GetHostByAddress(name, e, &text)
                                           : net::GetHostByName(name, e, &text);
    if (r == 0) return ERR_NONE;
    kernel::SetErrorArg(text.c_str());
    return ERR_SOCKET;
}

// The socket of GetLocalIP and GetLocalPort: the kind picks the list.
ErrorCode LocalSocketOf(vm::ScriptState* L, int* fd) {
    const kernel::ObjectID id = IdArg(L, 1);
    const int32_t kind = vm::GetValueType(L, 2) <= vm::TYPE_NIL ? 99 : int32_t(vm::CheckNumber(L, 2));
    if (kind == 117) {
        net::UDPNode* u = nullptr;
        if (ErrorCode err = net::FindUDPObject(id, &u)) return err;
        *fd = u->socket->fd;
    } else if (kind == 99) {
        net::ConnectionNode* c = nullptr;
        if (ErrorCode err = net::FindConnection(id, &c)) return err;
        *fd = c->socket->fd;
    } else {
        net::ServerNode* s = nullptr;
        if (ErrorCode err = net::FindServer(id, &s)) return err;
        *fd = s->socket->fd;
    }
    return ERR_NONE;
}

ErrorCode Address(int fd, bool peer, sockaddr_in* out) {
    socklen_t length = sizeof *out;
    const int r = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(out), &length)
                       : getsockname(fd, reinterpret_cast<sockaddr*>(out), &length);
    if (r != 0) return peer ? ERR_PEERNAME : ERR_SOCKNAME;
    return ERR_NONE;
}

}  // namespace

uint32_t CmdOpenConnection(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 3, 0, 0);
    kernel::OptionalID opt;
    kernel::GetOptionalIDArg(&opt, L, 1);
    const char* host = vm::CheckString(L, 2, nullptr);
    int32_t port = 0;
    if (ErrorCode err = RangeArg(L, 3, 0, 1, 65535, &port)) return err;
    if (!opt.wasNil) {
        net::ConnectionNode* old = nullptr;
        if (net::FindConnection(kernel::ObjectID{opt.id, nullptr}, &old) == 0) net::CloseConnectionObject(old);
    }
    std::unique_ptr<net::SocketObject> s;
    if (ErrorCode err = net::ConnectToHost(NetworkLoopEnv(L), host, uint16_t(port), &s)) return err;
    kernel::ObjectID id{opt.wasNil ? 0 : opt.id, nullptr};
    if (ErrorCode err = net::AddConnectionNode(&id, std::move(s), nullptr)) return err;
    if (!opt.wasNil) return 0;
    vm::PushPointer(L, id.handle);
    return 1;
}

uint32_t CmdCloseConnection(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    net::ConnectionNode* node = nullptr;
    if (ErrorCode err = net::FindConnection(IdArg(L, 1), &node)) return err;
    net::CloseConnectionObject(node);
    return 0;
}

uint32_t CmdCreateServer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 4, 0, 0);
    kernel::OptionalID opt;
    kernel::GetOptionalIDArg(&opt, L, 1);
    int32_t port = 0, backlog = 32;
    if (ErrorCode err = RangeArg(L, 2, 0, 0, 65535, &port)) return err;
    const char* host = vm::OptString(L, 3, "*", nullptr);
    if (vm::GetValueType(L, 4) > vm::TYPE_NIL) backlog = kernel::TruncateToInt32(vm::CheckNumber(L, 4));
    net::OpenSocketLayer();
    if (!opt.wasNil) {
        net::ServerNode* old = nullptr;
        if (net::FindServer(kernel::ObjectID{opt.id, nullptr}, &old) == 0) net::CloseServerObject(old);
    }
    std::unique_ptr<net::SocketObject> s;
    if (ErrorCode err = net::NewSocketObject(&s)) return err;
    const int on = 1;
    if (setsockopt(s->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return ERR_SOCKOPT;
    sockaddr_in addr;
    if (ErrorCode err = BindAddress(host, port, &addr)) return err;
    if (int r = net::BindSocket(s->fd, addr)) return SocketError(r);
    if (int r = net::ListenSocket(s->fd, backlog)) return SocketError(r);
    kernel::ObjectID id{opt.wasNil ? 0 : opt.id, nullptr};
    if (ErrorCode err = net::AddServerNode(&id, std::move(s), nullptr)) return err;
    if (!opt.wasNil) return 0;
    vm::PushPointer(L, id.handle);
    return 1;
}

uint32_t CmdCloseServer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    net::ServerNode* node = nullptr;
    if (ErrorCode err = net::FindServer(IdArg(L, 1), &node)) return err;
    net::CloseServerObject(node);
    return 0;
}

uint32_t CmdSendData(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const kernel::ObjectID id = IdArg(L, 1);
    size_t length = 0;
    const char* data = vm::CheckString(L, 2, &length);
    net::ConnectionNode* node = nullptr;
    if (ErrorCode err = net::FindConnection(id, &node)) return err;
    uint64_t sent = 0;
    if (length > 0) sent = net::SendBuffer(*node->socket, data, length, NetworkLoopEnv(L), nullptr).sent;
    vm::PushNumber(L, double(sent));
    return 1;
}

uint32_t CmdReceiveData(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 5, 0, 0);
    const kernel::ObjectID id = IdArg(L, 1);
    const double modeValue = vm::CheckNumber(L, 2);
    net::ReceiveRequest req;
    int next = 3;
    if (modeValue == double(net::RECEIVE_BYTES)) {
        req.mode = net::RECEIVE_BYTES;
        const double count = vm::CheckNumber(L, 3);
        if (!(count >= 1) || count > 9.0e15) return ERR_WRONGUSAGE;
        req.count = uint64_t(count);
        next = 4;
    } else if (modeValue == double(net::RECEIVE_LINE)) {
        req.mode = net::RECEIVE_LINE;
    } else if (modeValue == double(net::RECEIVE_ALL)) {
        req.mode = net::RECEIVE_ALL;
        req.keepWaiting = FlagArg(L, 3, true);
        next = 4;
    } else {
        return ERR_WRONGUSAGE;
    }
    const bool callback = vm::GetValueType(L, next) == vm::TYPE_FUNCTION;
    const int userData = callback && vm::GetValueType(L, next + 1) != vm::TYPE_NONE ? next + 1 : 0;
    net::ConnectionNode* node = nullptr;
    if (ErrorCode err = net::FindConnection(id, &node)) return err;

    const net::LoopEnv env = NetworkLoopEnv(L);
    net::ReceiveOutcome o;
    StringReceiveSink text;
    if (callback) {
        // A line goes to the callback byte by byte.
        if (req.mode == net::RECEIVE_LINE) req.pieceSize = 1;
        ScriptReceiveSink sink(L, next, userData);
        o = net::ReceiveInto(*node->socket, req, sink, env);
    } else {
        // A string for the script is bounded: a peer that never ends a line
        // or a stream cannot exhaust memory. A byte count beyond the bound
        // is refused before anything is read; a line or a stream that
        // reaches it fails with ERR_MEM (what follows stays unread).
        req.limit = net::Network().memoryLimit;
        if (req.mode == net::RECEIVE_BYTES && req.count > req.limit) return ERR_MEM;
        req.pieceSize = net::kLargePiece;
        o = net::ReceiveInto(*node->socket, req, text, env);
        if (o.limitReached && !o.done) {
            node->dataPending = 0;
            return ERR_MEM;
        }
    }
    node->dataPending = 0;
    if (o.sinkError) return o.sinkError;
    vm::PushBytes(L, text.text.data(), text.text.size());
    vm::PushNumber(L, double(o.count));
    vm::PushNumber(L, o.done ? 1 : 0);
    return 3;
}

uint32_t CmdGetConnectionIP(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    net::ConnectionNode* node = nullptr;
    if (ErrorCode err = net::FindConnection(IdArg(L, 1), &node)) return err;
    sockaddr_in a{};
    if (ErrorCode err = Address(node->socket->fd, true, &a)) return err;
    vm::PushString(L, net::AddressText(a.sin_addr).c_str());
    return 1;
}

uint32_t CmdGetConnectionPort(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    net::ConnectionNode* node = nullptr;
    if (ErrorCode err = net::FindConnection(IdArg(L, 1), &node)) return err;
    sockaddr_in a{};
    if (ErrorCode err = Address(node->socket->fd, true, &a)) return err;
    vm::PushNumber(L, ntohs(a.sin_port));
    return 1;
}

uint32_t CmdGetLocalIP(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    int fd = -1;
    if (ErrorCode err = LocalSocketOf(L, &fd)) return err;
    sockaddr_in a{};
    if (ErrorCode err = Address(fd, false, &a)) return err;
    vm::PushString(L, net::AddressText(a.sin_addr).c_str());
    return 1;
}

uint32_t CmdGetLocalPort(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    int fd = -1;
    if (ErrorCode err = LocalSocketOf(L, &fd)) return err;
    sockaddr_in a{};
    if (ErrorCode err = Address(fd, false, &a)) return err;
    vm::PushNumber(L, ntohs(a.sin_port));
    return 1;
}

uint32_t CmdGetHostName(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return ERR_HOSTNAME;
    vm::PushString(L, name);
    return 1;
}

uint32_t CmdToIP(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const char* name = vm::CheckString(L, 1, nullptr);
    net::OpenSocketLayer();
    net::HostEntry e;
    if (ErrorCode err = LookUpHost(name, &e)) return err;
    vm::PushString(L, e.addresses.empty() ? "" : e.addresses[0].c_str());
    PushHostTable(L, e);
    return 2;
}

uint32_t CmdToHostName(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const char* name = vm::CheckString(L, 1, nullptr);
    net::OpenSocketLayer();
    net::HostEntry e;
    if (ErrorCode err = LookUpHost(name, &e)) return err;
    vm::PushString(L, e.name.c_str());
    PushHostTable(L, e);
    return 2;
}

uint32_t CmdSetNetworkTimeout(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const double ms = vm::CheckNumber(L, 1);
    if (!(ms >= 0)) return ERR_WRONGUSAGE;
    net::Network().timeoutMs = kernel::TruncateToInt32(ms);
    return 0;
}

uint32_t CmdCreateUDPObject(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 3, 0, 0);
    kernel::OptionalID opt;
    kernel::GetOptionalIDArg(&opt, L, 1);
    int32_t port = 0;
    if (ErrorCode err = RangeArg(L, 2, 0, 0, 65535, &port)) return err;
    const char* host = vm::OptString(L, 3, "*", nullptr);
    net::OpenSocketLayer();
    if (!opt.wasNil) {
        net::UDPNode* old = nullptr;
        if (net::FindUDPObject(kernel::ObjectID{opt.id, nullptr}, &old) == 0) net::CloseUDPObject(old);
    }
    std::unique_ptr<net::UDPSocketObject> s(new (std::nothrow) net::UDPSocketObject);
    if (!s) return ERR_MEM;
    if (int r = net::CreateSocket(&s->fd, AF_INET, SOCK_DGRAM, 0)) return SocketError(r);
    sockaddr_in addr;
    if (ErrorCode err = BindAddress(host, port, &addr)) return err;
    if (int r = net::BindSocket(s->fd, addr)) return SocketError(r);
    kernel::ObjectID id{opt.wasNil ? 0 : opt.id, nullptr};
    if (ErrorCode err = net::AddUDPNode(&id, std::move(s), nullptr)) return err;
    if (!opt.wasNil) return 0;
    vm::PushPointer(L, id.handle);
    return 1;
}

uint32_t CmdCloseUDPObject(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    net::UDPNode* node = nullptr;
    if (ErrorCode err = net::FindUDPObject(IdArg(L, 1), &node)) return err;
    net::CloseUDPObject(node);
    return 0;
}

uint32_t CmdSendUDPData(vm::ScriptState* L) {
    kernel::CheckArgs(L, 4, 4, 0, 0);
    const kernel::ObjectID id = IdArg(L, 1);
    size_t length = 0;
    const char* data = vm::CheckString(L, 2, &length);
    const char* address = vm::CheckString(L, 3, nullptr);
    int32_t port = 0;
    if (ErrorCode err = RangeArg(L, 4, 0, 1, 65535, &port)) return err;
    if (length == 0 || length > net::kMaxDatagram) return ERR_WRONGUSAGE;
    net::UDPNode* node = nullptr;
    if (ErrorCode err = net::FindUDPObject(id, &node)) return err;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    if (!net::IsDottedQuad(address) || inet_pton(AF_INET, address, &to.sin_addr) != 1) return ERR_BADIP;
    size_t sent = 0;
    const int r = net::SendToSocket(node->socket->fd, data, length, &sent, to, kNoWait);
    if (r == net::kClosed) {
        kernel::SetErrorArg("connection refused");
        return ERR_SOCKET;
    }
    if (r) return SocketError(r);
    vm::PushNumber(L, double(sent));
    return 1;
}

uint32_t CmdReceiveUDPData(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    const kernel::ObjectID id = IdArg(L, 1);
    double maxLength = vm::GetValueType(L, 2) <= vm::TYPE_NIL ? double(net::kMaxDatagram) : vm::CheckNumber(L, 2);
    if (!(maxLength >= 1)) return ERR_WRONGUSAGE;
    if (maxLength > double(net::kMaxDatagram)) maxLength = double(net::kMaxDatagram);
    net::UDPNode* node = nullptr;
    if (ErrorCode err = net::FindUDPObject(id, &node)) return err;
    node->dataPending = 0;
    size_t got = 0;
    sockaddr_in from{};
    const int r = net::RecvFromSocket(node->socket->fd, node->socket->datagram, size_t(maxLength), &got, &from,
                                      kNoWait);
    if (r == net::kTimedOut) {
        vm::PushString(L, "");
        vm::PushString(L, "");
        vm::PushNumber(L, 0);
        return 3;
    }
    if (r == net::kClosed) {
        kernel::SetErrorArg("connection refused");
        return ERR_SOCKET;
    }
    if (r) return SocketError(r);
    // An empty datagram reads as an empty string with its sender.
    vm::PushBytes(L, node->socket->datagram, got);
    vm::PushString(L, net::AddressText(from.sin_addr).c_str());
    vm::PushNumber(L, ntohs(from.sin_port));
    return 3;
}

uint32_t CmdIsOnline(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    net::OpenSocketLayer();
    const net::NetworkState& n = net::Network();
    std::unique_ptr<net::SocketObject> s;
    const ErrorCode err = net::ConnectToHost(NetworkLoopEnv(L), n.onlineHost.c_str(), n.onlinePort, &s);
    vm::PushNumber(L, err == 0 ? 1 : 0);
    return 1;
}

}  // namespace tb::libs
