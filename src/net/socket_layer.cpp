/*
 * Runs each socket operation as a loop that tries the call first and waits only when the kernel
 * reports that it would block. The data calls and AcceptSocket repeat at once on EINTR, go through
 * WaitSocket on a would-block error and then try again, until they finish or the wait returns a
 * nonzero result. This needs non-blocking descriptors, as CreateSocket and AcceptSocket make them;
 * on a blocking one the Timeout would not hold. Host lookups take no Timeout and last as long as
 * the resolver does.
 */
#include "net/socket_layer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace tb::net {

// The monotonic clock does not jump when the system time is set. Its origin is arbitrary, so only
// differences between two readings mean anything.
double NowSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// With both limits set, the smaller of the block limit and the remaining total wins: block 5,
// total 10 and 8 seconds used leave 2. A spent limit gives 0, never a negative value, because
// negative means no limit.
double GetRetryTime(const Timeout& t, double now) {
    const double used = now - t.start;
    if (t.block < 0 && t.total < 0) return -1;
    if (t.total < 0) return std::max(t.block - used, 0.0);
    if (t.block < 0) return std::max(t.total - used, 0.0);
    return std::min(t.block, std::max(t.total - used, 0.0));
}

void OpenSocketLayer() {
    static bool opened = false;
    if (opened) return;
    // This setting applies to the whole process, not just to the sockets made here.
    signal(SIGPIPE, SIG_IGN);
    opened = true;
}

namespace {

// poll() with the remaining time of `t`, restarted on EINTR. 1 ready, 0 none,
// else -errno.
int PollFor(int fd, short events, const Timeout& t, short* revents) {
    for (;;) {
        const double wait = GetRetryTime(t);
        // Rounding up turns 0.0004 seconds into 1 ms; rounding down would give 0 and make callers
        // spin through the last fraction. The cap of a day keeps the product inside an int.
        const int ms = wait < 0 ? -1 : int(std::ceil(std::min(wait, 86400.0) * 1000.0));
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, ms);
        if (r < 0) {
            if (errno == EINTR) continue;
            // Negated so that an error number of 1 cannot be mistaken for the result 1, which
            // means ready. Callers turn the sign back.
            return -errno;
        }
        if (revents) *revents = p.revents;
        return r;
    }
}

bool WouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

}  // namespace

int WaitSocket(int fd, int mode, const Timeout& t) {
    // A zero block limit means try once: the calls that end up here have already tried, so no poll
    // is made. This comes before the descriptor test, so a closed socket also gives kTimedOut in
    // that case.
    if (t.block == 0) return kTimedOut;
    if (fd < 0) return kClosed;
    short events = 0;
    if (mode == kWaitRead || mode == kWaitConnect) events |= POLLIN;
    if (mode == kWaitWrite || mode == kWaitConnect) events |= POLLOUT;
    short revents = 0;
    const int r = PollFor(fd, events, t, &revents);
    if (r < 0) return -r;
    if (r == 0) return kTimedOut;
    if (mode == kWaitConnect) {
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
        return err ? kClosed : 0;
    }
    return 0;
}

// Setting both flags in the socket call itself leaves no moment in which another thread's fork and
// exec could inherit the descriptor.
int CreateSocket(int* fd, int domain, int type, int protocol) {
    *fd = socket(domain, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    return *fd < 0 ? errno : 0;
}

// The value -1 makes a repeated call harmless, and the connect, accept and data calls answer it
// with kClosed.
void DestroySocket(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

int StartConnect(int fd, const sockaddr_in& address) {
    if (fd < 0) return kClosed;
    for (;;) {
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
        if (errno == EINTR) continue;
        // For a non-blocking socket EINPROGRESS is the normal start of a connect, not a failure.
        if (errno == EINPROGRESS || WouldBlock(errno)) return kTimedOut;
        return errno;
    }
}

int PollConnect(int fd, int waitMs) {
    pollfd p{fd, POLLOUT, 0};
    int r;
    do {
        r = poll(&p, 1, waitMs);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return errno;
    if (r == 0) return kTimedOut;
    // Writable (or in error): the outcome is in SO_ERROR. A 0-byte receive
    // cannot tell a refused connect from a good one on every kernel.
    int err = 0;
    socklen_t len = sizeof err;
    // Reading SO_ERROR also clears it, so the caller has to keep this result; asking again would
    // not return the same error.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
}

int ConnectSocket(int fd, const sockaddr_in& address, const Timeout& t) {
    int r = StartConnect(fd, address);
    if (r != kTimedOut) return r;
    // The connect goes on in the kernel after this return, and PollConnect can collect its outcome
    // later.
    if (t.block == 0) return kTimedOut;
    short revents = 0;
    r = PollFor(fd, POLLOUT, t, &revents);
    if (r < 0) return -r;
    if (r == 0) return kTimedOut;
    // The socket is already known to be ready, so this call does not wait and only fetches the
    // outcome.
    return PollConnect(fd, 0);
}

int AcceptSocket(int fd, int* newFd, sockaddr_in* peer, const Timeout& t) {
    *newFd = -1;
    if (fd < 0) return kClosed;
    for (;;) {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        // On Linux an accepted socket does not inherit the listener's non-blocking mode, so the
        // flags are given again here.
        const int c = accept4(fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c >= 0) {
            *newFd = c;
            if (peer) *peer = addr;
            return 0;
        }
        if (errno == EINTR) continue;
        // ECONNABORTED means that one client gave up before it was accepted. The listener is still
        // good, so the loop waits for the next one.
        if (WouldBlock(errno) || errno == ECONNABORTED) {
            const int w = WaitSocket(fd, kWaitRead, t);
            if (w) return w;
            continue;
        }
        return errno;
    }
}

int SendSocket(int fd, const void* data, size_t length, size_t* sent, const Timeout& t) {
    *sent = 0;
    if (fd < 0) return kClosed;
    for (;;) {
        // One successful send ends the call even if the kernel took only part of the data. The
        // caller continues from *sent.
        const ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
        if (n > 0) {
            *sent = size_t(n);
            return 0;
        }
        if (n == 0) return length == 0 ? 0 : kClosed;
        if (errno == EINTR) continue;
        // A broken pipe is reported as the peer having closed, while a reset keeps its system
        // error number.
        if (errno == EPIPE || errno == ECONNRESET) return errno == EPIPE ? kClosed : errno;
        if (WouldBlock(errno)) {
            const int w = WaitSocket(fd, kWaitWrite, t);
            if (w) return w;
            continue;
        }
        return errno;
    }
}

int RecvSocket(int fd, void* buffer, size_t length, size_t* received, const Timeout& t) {
    *received = 0;
    if (fd < 0) return kClosed;
    for (;;) {
        const ssize_t n = recv(fd, buffer, length, 0);
        if (n > 0) {
            *received = size_t(n);
            return 0;
        }
        // Zero bytes mark the orderly end of the stream. A zero-length request also returns 0, so
        // length must be above 0 for this result to mean closed.
        if (n == 0) return kClosed;
        if (errno == EINTR) continue;
        if (WouldBlock(errno)) {
            const int w = WaitSocket(fd, kWaitRead, t);
            if (w) return w;
            continue;
        }
        return errno;
    }
}

int SendToSocket(int fd, const void* data, size_t length, size_t* sent, const sockaddr_in& to,
                 const Timeout& t) {
    *sent = 0;
    if (fd < 0) return kClosed;
    for (;;) {
        const ssize_t n =
            sendto(fd, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        // Zero counts as success here, unlike in SendSocket, because an empty datagram can be
        // sent.
        if (n >= 0) {
            *sent = size_t(n);
            return 0;
        }
        if (errno == EINTR) continue;
        if (WouldBlock(errno)) {
            const int w = WaitSocket(fd, kWaitWrite, t);
            if (w) return w;
            continue;
        }
        // On a UDP socket, ECONNREFUSED reports that an earlier datagram met a closed port, not
        // that this one was malformed.
        return errno == ECONNREFUSED ? kClosed : errno;
    }
}

int RecvFromSocket(int fd, void* buffer, size_t length, size_t* received, sockaddr_in* from,
                   const Timeout& t) {
    *received = 0;
    if (fd < 0) return kClosed;
    for (;;) {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        // A datagram longer than the buffer is cut to fit and its remainder is lost, so the buffer
        // must hold the largest one expected.
        const ssize_t n = recvfrom(fd, buffer, length, 0, reinterpret_cast<sockaddr*>(&addr), &len);
        if (n >= 0) {
            // An empty datagram is a datagram: it is taken off the queue.
            *received = size_t(n);
            if (from) *from = addr;
            return 0;
        }
        if (errno == EINTR) continue;
        if (WouldBlock(errno)) {
            const int w = WaitSocket(fd, kWaitRead, t);
            if (w) return w;
            continue;
        }
        return errno == ECONNREFUSED ? kClosed : errno;
    }
}

int PeekSocket(int fd, const Timeout& t, bool udp) {
    if (fd < 0) return kClosed;
    for (;;) {
        char byte;
        // MSG_PEEK leaves the data queued, so the next receive still gets this byte.
        const ssize_t n = recv(fd, &byte, 1, MSG_PEEK | (udp ? MSG_TRUNC : 0));
        if (n > 0) return 0;
        // The same zero has two meanings: an empty datagram waiting on UDP, the end of the stream
        // on TCP.
        if (n == 0) return udp ? 0 : kClosed;
        if (errno == EINTR) continue;
        if (WouldBlock(errno)) {
            const int w = WaitSocket(fd, kWaitRead, t);
            if (w) return w;
            continue;
        }
        if (udp && errno == ECONNREFUSED) return kClosed;
        return errno;
    }
}

int BindSocket(int fd, const sockaddr_in& address) {
    return bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
}

int ListenSocket(int fd, int backlog) { return listen(fd, backlog) == 0 ? 0 : errno; }

int ShutdownSocket(int fd, int how) { return shutdown(fd, how) == 0 ? 0 : errno; }

void WaitReady(int fd, int mode, int waitMs) {
    pollfd p{fd, short(mode == kWaitWrite ? POLLOUT : POLLIN), 0};
    (void)poll(&p, 1, waitMs);
}

bool IsDottedQuad(const char* text) {
    int parts = 0;
    const char* p = text;
    for (;;) {
        int digits = 0, value = 0;
        // A fourth digit is read only so that the length test can refuse it; the limit also keeps
        // value at 9999 or less. "1.2.3" fails at its end with three parts, and "1.2.3.4." at the
        // extra dot.
        while (*p >= '0' && *p <= '9' && digits < 4) {
            value = value * 10 + (*p - '0');
            ++p;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        ++parts;
        if (*p == '\0') return parts == 4;
        if (*p != '.' || parts == 4) return false;
        ++p;
    }
}

int ResolveIPv4(const char* host, in_addr* out, std::string* errorText) {
    if (std::strcmp(host, "*") == 0) {
        out->s_addr = htonl(INADDR_ANY);
        return 0;
    }
    // Text that passes the shape test but is refused by inet_pton still goes to the resolver
    // below.
    if (IsDottedQuad(host) && inet_pton(AF_INET, host, out) == 1) return 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps the resolver from listing the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int r = getaddrinfo(host, nullptr, &hints, &list);
    if (r != 0 || !list) {
        if (errorText) *errorText = r == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(r);
        const int code = r == EAI_SYSTEM && errno > 0 ? errno : kNoHost;
        if (list) freeaddrinfo(list);
        return code;
    }
    *out = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
    // The first address was copied out above, before the list that holds it is released.
    freeaddrinfo(list);
    return 0;
}

namespace {

// Copies everything into owned strings, because the entry's pointers lead into the caller's work
// buffer, which is gone once the lookup returns. Old aliases and addresses are cleared, so an
// entry can be reused.
int FillHostEntry(const hostent* h, HostEntry* out) {
    out->name = h->h_name ? h->h_name : "";
    out->aliases.clear();
    out->addresses.clear();
    for (char** a = h->h_aliases; a && *a; ++a) out->aliases.emplace_back(*a);
    if (h->h_addrtype == AF_INET)
        for (char** a = h->h_addr_list; a && *a; ++a) {
            in_addr addr;
            std::memcpy(&addr, *a, sizeof addr);
            out->addresses.push_back(AddressText(addr));
        }
    return 0;
}

}  // namespace

int GetHostByName(const char* name, HostEntry* out, std::string* errorText) {
    hostent entry{}, *result = nullptr;
    std::vector<char> work(8192);
    int herr = 0;
    for (;;) {
        const int r = gethostbyname2_r(name, AF_INET, &entry, work.data(), work.size(), &result, &herr);
        // ERANGE means that the buffer was too small. It doubles from 8192 bytes up to 1 MiB; if
        // that is still too little, ERANGE itself becomes the result.
        if (r == ERANGE && work.size() < (1u << 20)) {
            work.resize(work.size() * 2);
            continue;
        }
        if (r == 0 && result) return FillHostEntry(result, out);
        if (errorText) *errorText = hstrerror(herr ? herr : HOST_NOT_FOUND);
        return r > 0 ? r : kNoHost;
    }
}

int GetHostByAddress(const char* dotted, HostEntry* out, std::string* errorText) {
    in_addr addr{};
    // Only a numeric address is accepted, so a host name fails here without a query.
    if (inet_pton(AF_INET, dotted, &addr) != 1) {
        if (errorText) *errorText = hstrerror(HOST_NOT_FOUND);
        return kNoHost;
    }
    hostent entry{}, *result = nullptr;
    std::vector<char> work(8192);
    int herr = 0;
    for (;;) {
        const int r = gethostbyaddr_r(&addr, sizeof addr, AF_INET, &entry, work.data(), work.size(), &result,
                                      &herr);
        if (r == ERANGE && work.size() < (1u << 20)) {
            work.resize(work.size() * 2);
            continue;
        }
        if (r == 0 && result) return FillHostEntry(result, out);
        if (errorText) *errorText = hstrerror(herr ? herr : HOST_NOT_FOUND);
        return r > 0 ? r : kNoHost;
    }
}

std::string AddressText(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

std::string SocketErrorText(int code) {
    // System texts exist only for positive numbers; the layer's own codes and 0 take the fixed
    // texts.
    if (code <= 0) return SocketIOErrorText(code);
    return std::strerror(code);
}

// Returns string literals, which the caller must not free. kNoHost has no text of its own here and
// gives "unknown error".
const char* SocketIOErrorText(int code) {
    switch (code) {
    case kClosed: return "closed";
    case kTimedOut: return "timeout";
    case 0: return "";
    default: return "unknown error";
    }
}

}  // namespace tb::net
