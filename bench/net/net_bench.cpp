// Network throughput on loopback, each side by side with its peer in the
// same run:
//   BM_LoopbackPlain     1 GiB through a plain blocking send/recv loop
//   BM_LoopbackEngine    1 GiB through the send and receive engines of
//                        SendData and ReceiveData (event pump included)
//   BM_DownloadCurl      curl fetching a 1 GiB file from lighttpd to /dev/null
//   BM_DownloadEngine    the DownloadFile engine fetching it into /dev/null
// The ratio engine/peer of the bytes per second is the figure of merit.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "net/connections.h"
#include "net/transfer.h"

namespace {

using namespace tb;

// Moves the same number of bytes along four paths and reports each as bytes per second. The
// loopback pair of benchmarks opens a fresh connection per iteration, sends from a second thread
// and receives on the benchmark's own. The download pair shares one local web server, started on
// first use and kept until the program exits. The rate is computed from this constant and not from
// a measured count, so every iteration also checks that its transfer succeeded.
constexpr size_t kTotal = size_t(1) << 30;

// A connected pair of loopback TCP sockets (blocking).
bool LoopbackPair(int* a, int* b) {
    const int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port is still 0 here, so the kernel picks a free one; getsockname then writes the chosen
    // port into addr for the connect below.
    if (bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(l, 1) != 0) return false;
    getsockname(l, reinterpret_cast<sockaddr*>(&addr), &len);
    *a = socket(AF_INET, SOCK_STREAM, 0);
    // One thread can do both ends: the kernel completes the connection into the listen queue, so
    // connect returns before accept is called.
    if (connect(*a, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    *b = accept(l, nullptr, nullptr);
    close(l);
    return *b >= 0;
}

void BM_LoopbackPlain(benchmark::State& state) {
    std::vector<char> out(1 << 20, 'x');
    for (auto _ : state) {
        int a, b;
        if (!LoopbackPair(&a, &b)) state.SkipWithError("no loopback");
        std::thread sender([&] {
            for (size_t sent = 0; sent < kTotal;) {
                // send may take less than offered, so the offset is not tied to the buffer size;
                // the minimum keeps the last call from passing kTotal.
                const ssize_t n = send(a, out.data(), std::min(out.size(), kTotal - sent), 0);
                if (n <= 0) break;
                sent += size_t(n);
            }
            // Closing ends the stream: recv then returns 0, and without that the receiving loop
            // would block for ever.
            close(a);
        });
        std::vector<char> in(1 << 16);
        size_t got = 0;
        for (;;) {
            const ssize_t n = recv(b, in.data(), in.size(), 0);
            if (n <= 0) break;
            got += size_t(n);
        }
        sender.join();
        close(b);
        if (got != kTotal) state.SkipWithError("short transfer");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTotal));
}
// Wall-clock time is needed because part of the work runs on the sender thread, which the main
// thread's CPU time leaves out.
BENCHMARK(BM_LoopbackPlain)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

class Count : public net::ReceiveSink {
public:
    uint64_t bytes = 0;
    // Drops the data and only counts it, so storing the bytes adds nothing to the engine's time.
    ErrorCode Take(const char*, size_t n) override {
        bytes += n;
        return ERR_NONE;
    }
};

// What the commands get from the player: the pump, at most once a ms.
net::LoopEnv PumpingEnv() {
    net::LoopEnv env;
    env.timeoutMs = 10000;
    // Shared ownership lets the stamp outlive this function and stay common to copies of the pump.
    // Each PumpingEnv call makes its own, so the sender and receiver threads do not share one.
    auto last = std::make_shared<double>(0);
    env.pump = [last](ErrorCode* error) {
        *error = ERR_NONE;
        const double now = net::NowSeconds();
        // Each call pays for a clock read, but the stamp moves only after a millisecond: from
        // 5.0000 s, a call at 5.0004 leaves it and one at 5.0012 moves it.
        if (now - *last >= 0.001) *last = now;
        return false;
    };
    return env;
}

void BM_LoopbackEngine(benchmark::State& state) {
    std::vector<char> out(1 << 20, 'x');
    net::OpenSocketLayer();
    for (auto _ : state) {
        int a, b;
        if (!LoopbackPair(&a, &b)) state.SkipWithError("no loopback");
        fcntl(a, F_SETFL, O_NONBLOCK);
        fcntl(b, F_SETFL, O_NONBLOCK);
        std::unique_ptr<net::SocketObject> sa, sb;
        (void)net::WrapSocket(a, &sa);
        (void)net::WrapSocket(b, &sb);
        std::thread sender([&] {
            const net::LoopEnv env = PumpingEnv();
            // Whole buffers suffice because 1 GiB is exactly 1024 times 1 MiB; a buffer size that
            // does not divide kTotal would send too much.
            for (size_t sent = 0; sent < kTotal; sent += out.size())
                if (net::SendBuffer(*sa, out.data(), out.size(), env, nullptr).sent != out.size()) break;
            sa.reset();
        });
        Count count;
        net::ReceiveRequest all;
        all.pieceSize = net::kLargePiece;  // as ReceiveData into a string
        const net::ReceiveOutcome o = net::ReceiveInto(*sb, all, count, PumpingEnv());
        sender.join();
        if (count.bytes != kTotal || !o.done) state.SkipWithError("short transfer");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTotal));
}
BENCHMARK(BM_LoopbackEngine)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// lighttpd serving a 1 GiB (sparse) file on 127.0.0.1, stopped by its pid.
struct Lighttpd {
    std::string dir, url;
    // Stays -1 when setup stops before the fork, which is how the download benchmarks learn that
    // there is no server.
    pid_t pid = -1;
    Lighttpd() {
        char tmpl[] = "/tmp/tb-bench-net-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir = tmpl;
        const int f = open((dir + "/big.bin").c_str(), O_CREAT | O_WRONLY, 0644);
        if (f < 0 || ftruncate(f, off_t(kTotal)) != 0) return;
        close(f);
        int port = 0;
        {
            const int s = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof a;
            bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
            getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
            port = ntohs(a.sin_port);
            // Released so that lighttpd can bind the same port itself.
            close(s);
        }
        FILE* conf = std::fopen((dir + "/lighttpd.conf").c_str(), "w");
        if (!conf) return;
        std::fprintf(conf, "server.document-root = \"%s\"\nserver.bind = \"127.0.0.1\"\nserver.port = %d\n"
                           "server.errorlog = \"%s/error.log\"\n", dir.c_str(), port, dir.c_str());
        std::fclose(conf);
        pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            // -D keeps lighttpd in the foreground, so the forked pid is the server itself and the
            // destructor's signal reaches it.
            execl("/usr/sbin/lighttpd", "lighttpd", "-D", "-f", (dir + "/lighttpd.conf").c_str(), nullptr);
            // Reached only if execl fails; _exit skips the exit handlers and stdio buffers copied
            // from the parent.
            _exit(127);
        }
        url = "http://127.0.0.1:" + std::to_string(port) + "/big.bin";
        // Wait until it answers.
        for (int i = 0; i < 200; ++i) {
            const int s = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool up = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(s);
            if (up) break;
            // 200 tries with 20 ms between them wait about 4 seconds at most.
            usleep(20000);
        }
    }
    ~Lighttpd() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            // Reaps the server and makes sure it has ended before its directory is deleted.
            waitpid(pid, nullptr, 0);
        }
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }
};

Lighttpd& Server() {
    static Lighttpd server;
    return server;
}

void BM_DownloadCurl(benchmark::State& state) {
    Lighttpd& s = Server();
    if (s.pid <= 0) state.SkipWithError("no lighttpd");
    for (auto _ : state) {
        // Process creation and curl's start-up fall inside the timed loop, spread over a 1 GiB
        // transfer.
        const pid_t pid = fork();
        if (pid == 0) {
            execl("/usr/bin/curl", "curl", "-s", "-o", "/dev/null", s.url.c_str(), nullptr);
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // A failed execl shows up here too, as exit status 127.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTotal));
}
BENCHMARK(BM_DownloadCurl)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_DownloadEngine(benchmark::State& state) {
    Lighttpd& s = Server();
    if (s.pid <= 0) state.SkipWithError("no lighttpd");
    net::TransferOptions o;
    o.hasFile = true;
    o.file = "/dev/null";
    for (auto _ : state) {
        net::TransferResult r;
        if (net::TransferUrl(s.url, o, PumpingEnv(), nullptr, &r) != 0 || r.count != kTotal)
            state.SkipWithError("download failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTotal));
}
BENCHMARK(BM_DownloadEngine)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
