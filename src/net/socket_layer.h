// The socket layer under the network library: non-blocking BSD sockets
// (IPv4), bounded waits, and the layer's result convention:
//   0            done
//   kTimedOut    (-1) nothing happened within the wait (would block)
//   kClosed      (-2) the peer closed (for a connect: refused)
//   kNoHost      (-3) a host lookup failed without a system error number
//   above 0      a system error number
//
// Main thread only; nothing here touches the script machine.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tb::net {

inline constexpr int kTimedOut = -1;
inline constexpr int kClosed = -2;
inline constexpr int kNoHost = -3;

// Seconds of the monotonic clock.
double NowSeconds();

// Waiting limits of one operation in seconds; negative means no limit.
struct Timeout {
    double block = -1;  // longest single wait
    double total = -1;  // longest time for the whole operation
    double start = 0;   // NowSeconds() when the operation began
};

// Seconds the next wait may take, -1 for no limit.
double GetRetryTime(const Timeout& t, double now);
inline double GetRetryTime(const Timeout& t) { return GetRetryTime(t, NowSeconds()); }

// Ignores SIGPIPE (a send to a closed peer gives EPIPE instead). Idempotent.
void OpenSocketLayer();

enum WaitMode : int { kWaitRead = 1, kWaitWrite = 2, kWaitConnect = 3 };
// Waits until the socket is ready for `mode`. Mode kWaitConnect answers
// kClosed when the connect failed (its error is then in SO_ERROR).
[[nodiscard]] int WaitSocket(int fd, int mode, const Timeout& t);

// A non-blocking, close-on-exec socket; 0 or the error number.
[[nodiscard]] int CreateSocket(int* fd, int domain, int type, int protocol);
// Closes the descriptor and sets it to -1.
void DestroySocket(int* fd);

// A connect that waits within `t`. The outcome of a pending connect is read
// with SO_ERROR once the socket is writable: 0, kTimedOut, or the error
// number (ECONNREFUSED for a closed port).
[[nodiscard]] int ConnectSocket(int fd, const sockaddr_in& address, const Timeout& t);
// Starts a connect without waiting: 0 when connected at once, kTimedOut when
// it is under way, else the error number.
[[nodiscard]] int StartConnect(int fd, const sockaddr_in& address);
// The outcome of a connect under way: 0 connected, kTimedOut still pending,
// else the error number. Waits at most waitMs milliseconds.
[[nodiscard]] int PollConnect(int fd, int waitMs);

[[nodiscard]] int AcceptSocket(int fd, int* newFd, sockaddr_in* peer, const Timeout& t);
[[nodiscard]] int SendSocket(int fd, const void* data, size_t length, size_t* sent, const Timeout& t);
[[nodiscard]] int RecvSocket(int fd, void* buffer, size_t length, size_t* received, const Timeout& t);
// Datagrams: a datagram of 0 bytes is a datagram (result 0, *received 0).
[[nodiscard]] int SendToSocket(int fd, const void* data, size_t length, size_t* sent,
                               const sockaddr_in& to, const Timeout& t);
[[nodiscard]] int RecvFromSocket(int fd, void* buffer, size_t length, size_t* received,
                                 sockaddr_in* from, const Timeout& t);
// 0 when data (for UDP: a datagram, also an empty one) is waiting, kClosed
// when a TCP peer closed and nothing is left, kTimedOut, or an error number.
[[nodiscard]] int PeekSocket(int fd, const Timeout& t, bool udp);

[[nodiscard]] int BindSocket(int fd, const sockaddr_in& address);
[[nodiscard]] int ListenSocket(int fd, int backlog);
[[nodiscard]] int ShutdownSocket(int fd, int how);

// Waits at most waitMs for the socket to become readable (mode 1) or
// writable (mode 2); returns nothing: the caller tries again either way.
void WaitReady(int fd, int mode, int waitMs);

// IPv4 address of a host: "*" is the any-address, a dotted quad is taken as
// it is, anything else is looked up. 0 or a lookup error (kNoHost or an
// error number); *errorText receives the resolver's text on failure.
[[nodiscard]] int ResolveIPv4(const char* host, in_addr* out, std::string* errorText);
// True for a dotted quad a.b.c.d.
bool IsDottedQuad(const char* text);

// A host entry: official name, aliases and addresses in dotted form.
struct HostEntry {
    std::string name;
    std::vector<std::string> aliases;
    std::vector<std::string> addresses;
};
[[nodiscard]] int GetHostByName(const char* name, HostEntry* out, std::string* errorText);
[[nodiscard]] int GetHostByAddress(const char* dotted, HostEntry* out, std::string* errorText);

std::string AddressText(const in_addr& address);

// Texts of results: SocketErrorText gives the system's text above 0;
// SocketIOErrorText "closed", "timeout", "" or "unknown error".
std::string SocketErrorText(int code);
const char* SocketIOErrorText(int code);

}  // namespace tb::net
