// Shared pieces of the network engine tests: a loop environment without an
// event pump, Python peers on loopback, and a string sink.
#pragma once

#include <string>
#include <vector>

#include "net/connections.h"
#include "support/peer_process.h"

namespace tb::test::net {

inline tb::net::LoopEnv TestEnv(int timeoutMs = 5000) {
    tb::net::LoopEnv env;
    env.timeoutMs = timeoutMs;
    return env;
}

inline std::vector<std::string> Peer(const std::string& script, std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/python3", NetPeerScript(script)});
    return args;
}

class Collect : public tb::net::ReceiveSink {
public:
    std::string text;
    uint32_t stopAfter = 0;  // pieces before answering stop; 0: never
    uint32_t pieces = 0;
    ErrorCode Take(const char* data, size_t length) override {
        text.append(data, length);
        return stopAfter && ++pieces >= stopAfter ? ERR_USERABORT : ERR_NONE;
    }
};

}  // namespace tb::test::net
