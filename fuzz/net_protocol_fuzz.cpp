// Fuzz target for what HTTP and FTP servers send: the input is written to
// one end of a socket pair, which is then closed, and read back through the
// HTTP answer reader (status, headers, chunked, sized and close-delimited
// bodies) and the FTP reply reader; the text parsers (URLs, redirect
// targets, PASV and size announcements) get the same bytes.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "net/connections.h"
#include "net/protocol.h"
#include "net/transfer.h"

using namespace tb;

namespace {

// A connection whose peer sent `data` and closed.
std::unique_ptr<net::SocketObject> Feed(const uint8_t* data, size_t size) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) return nullptr;
    size_t off = 0;
    while (off < size) {
        const ssize_t n = write(fds[1], data + off, size - off);
        if (n <= 0) break;
        off += size_t(n);
    }
    close(fds[1]);
    std::unique_ptr<net::SocketObject> s;
    if (net::WrapSocket(fds[0], &s) != 0) close(fds[0]);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 100000) return 0;  // the socket pair's buffer holds it whole
    net::Network().memoryLimit = 1 << 20;
    net::LoopEnv env;
    env.timeoutMs = 50;
    const std::string text(reinterpret_cast<const char*>(data), size);

    if (auto s = Feed(data, size)) {
        net::HttpResponseRules rules;
        rules.follow = size && (data[0] & 1);
        rules.path = "/";
        net::TransferResult result;
        bool redirected = false;
        std::string location;
        uint64_t last = 0;
        const net::TransferCallback cb = [&](uint32_t, uint64_t count, uint64_t) -> ErrorCode {
            if (count < last) __builtin_trap();
            last = count;
            return ERR_NONE;
        };
        (void)net::ReadHttpResponse(*s, env, rules, nullptr, cb, &result, &redirected, &location);
        if (result.body.size() > (1u << 20)) __builtin_trap();
        if (redirected) (void)net::ResolveLocation("http://h:1/a/b", location);
    }
    if (auto s = Feed(data, size)) {
        int32_t code = 0;
        std::string line;
        for (int i = 0; i < 4; ++i)
            if (net::ReadFtpReply(*s, env, &code, &line) != 0) break;
        uint8_t numbers[6];
        (void)net::ParsePasvReply(line, numbers);
        (void)net::ParseFtpSize(line);
    }
    net::ParsedUrl url;
    (void)net::ParseUrl(text, &url);
    (void)net::EscapeUrl(text);
    (void)net::ResolveLocation("http://host/dir/page", text);
    return 0;
}
