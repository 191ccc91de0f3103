// A helper process for network tests: a loopback server or peer started by
// the test, which announces its port on its first output line
// ("PORT <n>"), and is stopped by its process id when the object dies.
#pragma once

#include <string>
#include <vector>

namespace tb::test {

class PeerProcess {
public:
    // Starts argv; waits at most `startSeconds` for the "PORT" line.
    explicit PeerProcess(const std::vector<std::string>& argv, int startSeconds = 20);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool ok() const { return pid_ > 0 && port_ > 0; }
    int port() const { return port_; }
    int pid() const { return pid_; }
    // Stops the process (SIGTERM, then SIGKILL after a grace period) and
    // returns what it wrote to standard output after the port line.
    std::string Stop();
    // Waits at most `seconds` for the process to end by itself, then stops
    // it; its output after the port line, and whether it ended in time.
    std::string Wait(int seconds, bool* endedInTime = nullptr, int* exitCode = nullptr);

private:
    int pid_ = -1;
    int out_ = -1;
    int port_ = 0;
    std::string rest_;
};

// The Python peers of the network tests (tests/net/peers/<name>).
std::string NetPeerScript(const std::string& name);

}  // namespace tb::test
