/*
 * Creates, links, finds and frees the network library's socket objects, and moves bytes through
 * them in loops that keep running the caller's event pump. A TCP object starts as a unique_ptr and
 * passes into a list node through the Add functions; freeing the node closes its socket.
 * ReceiveInto and SendBuffer record how a transfer ended, and ReceiveError and SendAll turn that
 * outcome into one error code by a fixed order of tests. Bytes read ahead of need stay in the
 * SocketObject between first and last, so the next receive starts there before it reads the socket
 * again.
 */
#include "net/connections.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "common/error_codes.h"
#include "kernel/errors.h"

namespace tb::net {

// The state is built on the first call and lives until the program exits, so list head addresses
// taken from it stay valid.
NetworkState& Network() {
    static NetworkState state;
    return state;
}

// With the default time-out of 10000 ms the deadline lies 10000 * 30 / 1000 = 300 seconds ahead.
// The result is a point on the NowSeconds() clock, not a duration; computing it again in the
// middle of a call would push the end further away.
double CallDeadline(int32_t timeoutMs) {
    if (timeoutMs <= 0) return 0;
    return NowSeconds() + double(timeoutMs) * kCallDeadlineTimeouts / 1000.0;
}

// On failure *out keeps its old value and the half-built object is destroyed on return.
ErrorCode NewSocketObject(std::unique_ptr<SocketObject>* out) {
    std::unique_ptr<SocketObject> s(new (std::nothrow) SocketObject);
    if (!s) return ERR_MEM;
    if (int r = CreateSocket(&s->fd, AF_INET, SOCK_STREAM, 0)) {
        kernel::SetErrorArg(SocketErrorText(r).c_str());
        return ERR_SOCKET;
    }
    s->created = NowSeconds();
    *out = std::move(s);
    return ERR_NONE;
}

// On ERR_MEM the descriptor has not been taken over and the caller must still close it. On success
// it belongs to the object, whose destructor closes it.
ErrorCode WrapSocket(int fd, std::unique_ptr<SocketObject>* out) {
    std::unique_ptr<SocketObject> s(new (std::nothrow) SocketObject);
    if (!s) return ERR_MEM;
    s->fd = fd;
    s->created = NowSeconds();
    *out = std::move(s);
    return ERR_NONE;
}

namespace {

template <typename Node>
void Append(kernel::ObjectHeader** head, Node* node, uint32_t type, kernel::ObjectID* id) {
    // An id that has a handle, or whose number is 0, counts as automatic and is passed on as 0; a
    // plain number such as 7 is passed as 7.
    kernel::SetObjectIdentity(&node->header, type, id->handle || id->id == 0 ? 0 : id->id);
    if (node->header.handle) id->handle = node->header.handle;
    kernel::LinkObject(head, &node->header);
}

// The cast from header to node holds only because the header is the first member of the node
// types, so it has to stay first. After an error *out is null.
template <typename Node>
ErrorCode Find(kernel::ObjectHeader** list, uint32_t type, const kernel::ObjectID& id, ErrorCode code, Node** out) {
    kernel::ObjectHeader* h = nullptr;
    const ErrorCode err = kernel::FindObjectInList(list, type, &id, 0, code, nullptr, &h);
    *out = err ? nullptr : reinterpret_cast<Node*>(h);
    return err;
}

bool QuitNow(const LoopEnv& env) { return env.quit && env.quit(); }

bool PastDeadline(const LoopEnv& env) { return env.deadline > 0 && NowSeconds() > env.deadline; }

// Milliseconds since `since`, compared with the network time-out, or the
// call's deadline passed.
bool TimedOut(const LoopEnv& env, double since) {
    return (env.timeoutMs != 0 && (NowSeconds() - since) * 1000.0 > double(env.timeoutMs)) || PastDeadline(env);
}

}  // namespace

namespace {

// A new node of one object list owning the socket, with no time-out set.
template <typename Node, typename Socket>
ErrorCode AddNode(kernel::ObjectHeader** head, uint32_t type, kernel::ObjectID* id, std::unique_ptr<Socket> socket,
                 Node** out) {
    // The socket was passed by value, so if the node cannot be allocated it is destroyed on
    // return, closing the descriptor. The caller has nothing left to clean up.
    auto* node = new (std::nothrow) Node;
    if (!node) return ERR_MEM;
    socket->timeout = Timeout{0, 0, 0};
    node->socket = std::move(socket);
    Append(head, node, type, id);
    if (out) *out = node;
    return ERR_NONE;
}

}  // namespace

ErrorCode AddConnectionNode(kernel::ObjectID* id, std::unique_ptr<SocketObject> socket, ConnectionNode** out) {
    return AddNode(&Network().connections, kernel::OBJ_CLIENT, id, std::move(socket), out);
}

ErrorCode AddServerNode(kernel::ObjectID* id, std::unique_ptr<SocketObject> socket, ServerNode** out) {
    return AddNode(&Network().servers, kernel::OBJ_SERVER, id, std::move(socket), out);
}

ErrorCode AddUDPNode(kernel::ObjectID* id, std::unique_ptr<UDPSocketObject> socket, UDPNode** out) {
    return AddNode(&Network().udpObjects, kernel::OBJ_UDPOBJECT, id, std::move(socket), out);
}

ErrorCode FindConnection(const kernel::ObjectID& id, ConnectionNode** out) {
    return Find(&Network().connections, kernel::OBJ_CLIENT, id, ERR_FINDCLIENT, out);
}
ErrorCode FindServer(const kernel::ObjectID& id, ServerNode** out) {
    return Find(&Network().servers, kernel::OBJ_SERVER, id, ERR_FINDSERVER, out);
}
ErrorCode FindUDPObject(const kernel::ObjectID& id, UDPNode** out) {
    return Find(&Network().udpObjects, kernel::OBJ_UDPOBJECT, id, ERR_FINDUDPOBJECT, out);
}

// Unlinking comes first because the list still points at the header, which lies inside the memory
// that delete gives back.
void FreeConnectionNode(ConnectionNode* node) {
    kernel::UnlinkObject(&Network().connections, &node->header);
    delete node;
}
void FreeServerNode(ServerNode* node) {
    kernel::UnlinkObject(&Network().servers, &node->header);
    delete node;
}
void FreeUDPNode(UDPNode* node) {
    kernel::UnlinkObject(&Network().udpObjects, &node->header);
    delete node;
}

// Each free takes the head node off its list, which is what ends the loops. Object data attached
// to the headers is not released here, so CloseNetworkObjects does that beforehand.
void FreeAllNetworkObjects() {
    NetworkState& n = Network();
    while (n.connections) FreeConnectionNode(reinterpret_cast<ConnectionNode*>(n.connections));
    while (n.servers) FreeServerNode(reinterpret_cast<ServerNode*>(n.servers));
    while (n.udpObjects) FreeUDPNode(reinterpret_cast<UDPNode*>(n.udpObjects));
}

int ConnectSocketPumping(const LoopEnv& env, int fd, const sockaddr_in& address, bool* pumpStop,
                         ErrorCode* pumpError) {
    *pumpStop = false;
    *pumpError = ERR_NONE;
    int r = StartConnect(fd, address);
    // kTimedOut from StartConnect means the connect is still under way. Any other result is final,
    // and the pump is then not run at all.
    if (r != kTimedOut) return r;
    const double start = NowSeconds();
    for (;;) {
        // A pump stop also returns kTimedOut, so the caller has to look at *pumpStop before taking
        // the result for a real time-out.
        if (env.pump && env.pump(pumpError)) {
            *pumpStop = true;
            return kTimedOut;
        }
        r = PollConnect(fd, 10);
        if (r != kTimedOut) return r;
        // Unlike TimedOut, this test makes no exception for a time-out of 0: the connect then
        // gives up after its first unfinished poll. With 10000 it keeps polling for about 10
        // seconds.
        if ((NowSeconds() - start) * 1000.0 >= double(env.timeoutMs) || PastDeadline(env)) return kTimedOut;
    }
}

// The local pointer owns the socket until the connect succeeds, so every error return closes it
// and leaves *out as it was.
ErrorCode ConnectToHost(const LoopEnv& env, const char* host, uint16_t port, std::unique_ptr<SocketObject>* out) {
    OpenSocketLayer();
    std::unique_ptr<SocketObject> s;
    if (ErrorCode err = NewSocketObject(&s)) return err;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    std::string text;
    int r = ResolveIPv4(host, &addr.sin_addr, &text);
    bool pumpStop = false;
    ErrorCode pumpError = ERR_NONE;
    if (r == 0) {
        r = ConnectSocketPumping(env, s->fd, addr, &pumpStop, &pumpError);
        text = r == kTimedOut ? "Connection timed out" : SocketErrorText(r);
    }
    if (r == 0) {
        *out = std::move(s);
        return ERR_NONE;
    }
    // When the pump ended with an error of its own, the connect's text is not stored as the
    // argument of that error. A quit request is tested next and outranks both the pump's error and
    // the socket's.
    if (!pumpError) kernel::SetErrorArg(text.c_str());
    if (QuitNow(env)) return ERR_USERABORT;
    if (pumpStop) return pumpError ? pumpError : ERR_USERABORT;
    return ERR_SOCKET;
}

// ------------------------------------------------------------ receive engine

ReceiveOutcome ReceiveInto(SocketObject& s, const ReceiveRequest& req, ReceiveSink& sink, const LoopEnv& env) {
    ReceiveOutcome out;
    const Timeout zero{0, 0, 0};
    double progress = NowSeconds();
    for (;;) {
        if (env.pump && env.pump(&out.pumpError)) {
            out.pumpStopped = true;
            out.last = 0;
            break;
        }
        // A peer that trickles bytes renews the time-out for ever; the
        // call's deadline ends it all the same.
        if (PastDeadline(env)) {
            out.last = kTimedOut;
            break;
        }
        // The min keeps the unsigned subtraction from wrapping round. With a limit of 10 and 4
        // bytes counted, room is 6; once the limit is met it stays 0.
        const uint64_t room = req.limit - std::min(req.limit, out.count);
        // The direct path needs an empty socket buffer: bytes still in it came earlier in the
        // stream and would otherwise be overtaken.
        if (s.Buffered() == 0 && req.mode != RECEIVE_LINE && req.pieceSize > kSocketBufferSize) {
            // Large pieces go straight to the sink; a bytes read never asks
            // for more than it needs, so nothing is left over.
            uint64_t want = std::min<uint64_t>(req.pieceSize, room);
            // With 70000 bytes wanted and a piece size of 65536, a full first read leaves 4464.
            // That is not above 8192, so the rest goes through the socket buffer below.
            if (req.mode == RECEIVE_BYTES) want = std::min(want, req.count - out.count);
            if (want > kSocketBufferSize) {
                // Allocated once per thread and reused by later reads, so a sink must be finished
                // with the bytes, or have copied them, when Take returns.
                thread_local std::unique_ptr<char[]> big(new char[kLargePiece]);
                size_t got = 0;
                const int r = RecvSocket(s.fd, big.get(), size_t(std::min<uint64_t>(want, kLargePiece)), &got, zero);
                if (r != 0) {
                    out.last = r;
                    // Without keepWaiting an empty socket ends the call at once with last at
                    // kTimedOut; bytes handed over before that remain counted.
                    if (r == kTimedOut && req.keepWaiting && !TimedOut(env, progress)) {
                        // Without this short wait the loop would spin at full speed while the peer
                        // is silent.
                        WaitReady(s.fd, kWaitRead, 1);
                        continue;
                    }
                    break;
                }
                out.last = 0;
                progress = NowSeconds();
                s.received += got;
                out.count += got;
                out.sinkError = sink.Take(big.get(), got);
                if (out.sinkError) break;
                if (req.mode == RECEIVE_BYTES && out.count == req.count) {
                    out.done = true;
                    break;
                }
                if (out.count >= req.limit) {
                    out.limitReached = true;
                    break;
                }
                continue;
            }
        }
        if (s.Buffered() == 0) {
            size_t got = 0;
            // This may fetch more than the request needs; the surplus stays buffered for the next
            // receive on the same object. It writes from the start of data, so it must run only
            // when nothing unread is left there.
            const int r = RecvSocket(s.fd, s.data, kSocketBufferSize, &got, zero);
            if (r != 0) {
                out.last = r;
                if (r == kTimedOut && req.keepWaiting && !TimedOut(env, progress)) {
                    WaitReady(s.fd, kWaitRead, 1);
                    continue;
                }
                break;
            }
            s.first = 0;
            s.last = got;
        }
        out.last = 0;
        progress = NowSeconds();
        const char* p = s.data + s.first;
        const size_t avail = s.Buffered();
        size_t take = avail, consume = avail;
        bool finished = false;
        switch (req.mode) {
        case RECEIVE_BYTES:
            // With 100 bytes wanted, 40 already counted and 90 buffered, 60 are taken and 30 stay
            // for the next call.
            take = consume = size_t(std::min<uint64_t>(avail, req.count - out.count));
            finished = out.count + take == req.count;
            break;
        case RECEIVE_LINE: {
            // For "ab\r\ncd" the LF is at index 3: take is 3, consume is 4, the sink gets "ab" and
            // the next receive starts at "cd". Without an LF the whole chunk is taken and the loop
            // reads on.
            const void* lf = std::memchr(p, '\n', avail);
            take = consume = lf ? size_t(static_cast<const char*>(lf) - p) : avail;
            if (lf) {
                ++consume;
                finished = true;
            }
            break;
        }
        default:
            break;
        }
        // With a limit of 10 and 8 bytes counted, a 5-byte chunk hands over 2 and leaves 3
        // buffered. A line that exactly fills the room is not cut: its LF is part of consume but
        // not of take, so it still finishes.
        if (take > room) {
            take = consume = size_t(room);
            finished = false;
            out.limitReached = true;
        }
        if (req.mode == RECEIVE_LINE) {
            // CR bytes are dropped; the rest goes in runs of at most the
            // piece size.
            const size_t piece = std::max<size_t>(req.pieceSize, 1);
            size_t i = 0;
            while (i < take && !out.sinkError) {
                // For "a\rbc" and a large piece size the runs are 1 and 2 bytes long, so the sink
                // gets "a" and "bc" in separate calls. A line of nothing but CR bytes reaches the
                // sink not at all.
                const void* cr = std::memchr(p + i, '\r', take - i);
                const size_t run = cr ? size_t(static_cast<const char*>(cr) - (p + i)) : take - i;
                size_t done = 0;
                while (done < run && !out.sinkError) {
                    const size_t n = std::min(piece, run - done);
                    out.sinkError = sink.Take(p + i + done, n);
                    out.count += n;
                    done += n;
                }
                i += run + (cr ? 1 : 0);
            }
        } else if (take) {
            out.sinkError = sink.Take(p, take);
            out.count += take;
        }
        // The chunk counts as consumed even if the sink refused part of it, so those bytes are not
        // offered again. For the line "ab\r\n", received grows by 4 while the outcome's count
        // grows by 2.
        s.first += consume;
        s.received += consume;
        if (s.first == s.last) s.first = s.last = 0;
        // Tested before finished, so an error on the very last piece is not reported as done.
        if (out.sinkError) break;
        if (finished) {
            out.done = true;
            break;
        }
        if (out.limitReached) break;
    }
    // In this mode the peer's close is the normal end, so after at least one byte it becomes 0 and
    // done. A close before the first byte stays kClosed, which ReceiveError reports as
    // ERR_RECVCLOSED.
    if (req.mode == RECEIVE_ALL) {
        if (out.last == kClosed && out.count > 0) out.last = 0;
        out.done = out.last == 0 && !out.sinkError && !out.limitReached;
    }
    return out;
}

// The order of the tests matters. A pump stop leaves last at 0, so a RECEIVE_ALL outcome can have
// done set as well; testing pumpStopped first keeps a cut-off stream from passing as complete. A
// quit request turns even a finished receive into ERR_USERABORT.
ErrorCode ReceiveError(const ReceiveOutcome& o, const LoopEnv& env) {
    if (o.sinkError) return o.sinkError;
    if (QuitNow(env)) return ERR_USERABORT;
    if (o.pumpStopped) return o.pumpError ? o.pumpError : ERR_USERABORT;
    if (o.done) return ERR_NONE;
    if (o.limitReached) return ERR_MEM;
    if (o.last == kTimedOut) return ERR_RECVTIMEOUT;
    if (o.last == kClosed) return ERR_RECVCLOSED;
    if (o.last != 0) {
        kernel::SetErrorArg(SocketErrorText(o.last).c_str());
        return ERR_SOCKET;
    }
    return ERR_NONE;
}

// ------------------------------------------------------------ send engine

SendOutcome SendBuffer(SocketObject& s, const char* data, size_t length, const LoopEnv& env,
                       const SendProgress& progress) {
    SendOutcome out;
    const Timeout zero{0, 0, 0};
    double last = NowSeconds();
    while (out.sent < length) {
        if (env.pump && env.pump(&out.pumpError)) {
            out.pumpStopped = true;
            break;
        }
        if (PastDeadline(env)) {
            out.last = kTimedOut;
            break;
        }
        // With a callback, 20000 bytes go out as 8192, 8192 and 3616 if the socket takes all it is
        // offered. It may take less, so the position moves on by n and not by piece.
        const size_t piece = std::min<size_t>(length - size_t(out.sent), progress ? kSocketBufferSize : kLargePiece);
        size_t n = 0;
        out.last = SendSocket(s.fd, data + out.sent, piece, &n, zero);
        if (out.last == 0) {
            out.sent += n;
            s.sent += n;
            last = NowSeconds();
            if (progress && n) {
                // Both counters are updated before the callback runs, so a stop from it still
                // leaves the piece that went out counted.
                out.callbackError = progress(n);
                if (out.callbackError) break;
            }
            continue;
        }
        // kTimedOut only means the socket has no room right now and is worth another try; other
        // errors are final.
        if (out.last != kTimedOut) break;
        if (TimedOut(env, last)) break;
        WaitReady(s.fd, kWaitWrite, 1);
    }
    return out;
}

// An empty send succeeds before anything else is looked at. Otherwise a quit request wins even if
// all bytes went out, and the callback's error comes before a pump stop.
ErrorCode SendAll(SocketObject& s, const char* data, size_t length, const LoopEnv& env, const SendProgress& progress) {
    if (length == 0) return ERR_NONE;
    const SendOutcome o = SendBuffer(s, data, length, env, progress);
    if (QuitNow(env)) return ERR_USERABORT;
    if (o.callbackError) return o.callbackError;
    if (o.pumpStopped) return o.pumpError ? o.pumpError : ERR_USERABORT;
    if (o.last != 0 && o.sent < length) {
        kernel::SetErrorArg(SocketErrorText(o.last).c_str());
        return o.last == kTimedOut ? ERR_SENDDATA : ERR_SOCKET;
    }
    return o.sent < length ? ERR_SENDDATA : ERR_NONE;
}

// Reads from the descriptor's current position and leaves it open. The time-out without progress
// starts afresh with each piece, while env.deadline bounds the whole file.
ErrorCode SendFile(SocketObject& s, int fileFd, uint64_t expectedSize, const LoopEnv& env,
                  const SendProgress& progress) {
    char piece[kSocketBufferSize];
    uint64_t total = 0;
    for (;;) {
        ssize_t n = read(fileFd, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ERR_SENDDATA;
        if (n == 0) break;
        if (ErrorCode err = SendAll(s, piece, size_t(n), env, progress)) return err;
        total += uint64_t(n);
        if (total > expectedSize) return ERR_SENDDATA;
    }
    // Catches a file that turned out shorter than announced: with 20000 expected and 18000 read,
    // all 18000 bytes have gone out but the result is ERR_SENDDATA.
    return total == expectedSize ? ERR_NONE : ERR_SENDDATA;
}

}  // namespace tb::net
