/*
 * Starts a child process with its standard output on a pipe, reads the port it announces and ends
 * it again. The constructor consumes the first line one byte at a time; what follows stays in the
 * pipe until Wait or Stop moves it to rest_. Wait finishes by calling Stop, as does the
 * destructor, so pid_ and out_ drop to -1 once dealt with and a second Stop just returns the
 * collected text.
 */
#include "support/peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "support/test_support.h"

namespace tb::test {

namespace {

// The monotonic clock, so that setting the system time cannot stretch or cut a deadline.
double Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

}  // namespace

PeerProcess::PeerProcess(const std::vector<std::string>& argv, int startSeconds) {
    int fds[2];
    // Close-on-exec keeps the pipe out of other programs started later; the dup2 copy on
    // descriptor 1 does not inherit the flag and survives the exec.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    if (pid == 0) {
        setpgid(0, 0);
        dup2(fds[1], 1);
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, 0);
        execv(args[0], args.data());
        _exit(127);
    }
    // If this copy of the write end stayed open, read would never report the end of the output.
    close(fds[1]);
    pid_ = pid;
    out_ = fds[0];
    std::string line;
    const double deadline = Now() + startSeconds;
    while (Now() < deadline) {
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char c;
        const ssize_t n = read(out_, &c, 1);
        if (n <= 0) break;
        if (c == '\n') {
            // A first line without PORT also ends the waiting, and port_ stays 0, so ok() is
            // false.
            if (line.rfind("PORT ", 0) == 0) port_ = std::atoi(line.c_str() + 5);
            break;
        }
        line += c;
    }
}

std::string PeerProcess::Stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        const double deadline = Now() + 5;
        int status = 0;
        bool gone = false;
        while (Now() < deadline) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                gone = true;
                break;
            }
            usleep(10000);
        }
        if (!gone) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    if (out_ >= 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(out_, buffer, sizeof buffer)) > 0) rest_.append(buffer, size_t(n));
        close(out_);
        out_ = -1;
    }
    return rest_;
}

std::string PeerProcess::Wait(int seconds, bool* endedInTime, int* exitCode) {
    const double deadline = Now() + seconds;
    bool ended = false;
    while (pid_ > 0 && Now() < deadline) {
        // Keep the pipe drained so that a talkative process cannot block.
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) {
            char buffer[4096];
            const ssize_t n = read(out_, buffer, sizeof buffer);
            if (n > 0) rest_.append(buffer, size_t(n));
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            ended = true;
            // Written just when the process ended in time; a signal counts as 128 plus its number,
            // so SIGTERM (15) gives 143.
            if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            pid_ = -1;
        }
    }
    if (endedInTime) *endedInTime = ended;
    return Stop();
}

PeerProcess::~PeerProcess() { Stop(); }

std::string NetPeerScript(const std::string& name) { return SourceDir() + "/tests/net/peers/" + name; }

}  // namespace tb::test
