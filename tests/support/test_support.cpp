/*
 * Gives the tests their paths, temporary directories, file access, output filters, child programs
 * and virtual screens. RunProgram prepares arguments and environment before it forks, then reads
 * both output pipes until they close or time runs out, and reaps the child. The classes undo their
 * effect in the destructor: TempDir deletes its tree, HeadlessScreen puts the old variable back
 * and XvfbServer stops its server.
 */
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tb::test {

// The environment variable wins over the path built in through the macro of the same name.
std::string SourceDir() {
    const char* e = std::getenv("TB_SOURCE_DIR");
    return e ? e : TB_SOURCE_DIR;
}

std::string BinaryDir() {
    const char* e = std::getenv("TB_BINARY_DIR");
    return e ? e : TB_BINARY_DIR;
}

TempDir::TempDir() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/tbtest-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form does not throw on a failed removal, which in a destructor would end the
    // program.
    std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as empty text, without an error.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Cuts from the word through the end of its line; text before it on that line stays. For x,
// newline, createdisplay 0, newline, y the word is at 2 and its newline at 17, so x, newline and y
// remain. Without a newline after it the word is kept.
std::string WithoutDisplayLines(const std::string& out) {
    static constexpr std::string_view kWord = "createdisplay";
    std::string kept;
    size_t from = 0;
    for (;;) {
        const size_t at = out.find(kWord, from);
        const size_t end = at == std::string::npos ? at : out.find('\n', at + kWord.size());
        if (end == std::string::npos) break;
        kept.append(out, from, at - from);
        from = end + 1;
    }
    kept.append(out, from, std::string::npos);
    return kept;
}

std::string GtkComplaints(const std::string& text) {
    std::string found;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + from, end - from);
        if (line.find("-CRITICAL **") != std::string_view::npos || line.find("-WARNING **") != std::string_view::npos)
            found.append(line).push_back('\n');
        from = end + 1;
    }
    return found;
}

RunResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     int timeoutSeconds) {
    RunResult r;
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) return r;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return r;
    }
    std::vector<std::string> envStore;
    // An extra entry replaces the inherited one of the same name. The
    // caller's DISPLAY is not passed on: a program runs headless unless the
    // test gives it a display of its own, so a test run from a desktop
    // session never opens a requester there that waits for a click.
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = nameOf(entry) == "DISPLAY";
        for (const auto& extra : env) replaced = replaced || nameOf(extra) == nameOf(entry);
        if (!replaced) envStore.push_back(entry);
    }
    for (const auto& e : env) envStore.push_back(e);
    std::vector<char*> envp, args;
    // The pointers go into envStore's strings, so they are taken after its last push_back; growing
    // it later could move them.
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore(argv);
    for (auto& a : argStore) args.push_back(a.data());
    args.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // Its own process group, so that kill(-pid) on a timeout also reaches the programs it
        // started.
        setpgid(0, 0);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return r;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open_ = 2;
    char buf[65536];
    // The loop ends when both pipes are closed, not when the child exits: a descendant that still
    // holds one keeps it running until the deadline.
    while (open_ > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            r.timedOut = true;
            kill(-pid, SIGKILL);
            break;
        }
        int n = poll(fds, 2, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got <= 0) {
                close(fds[i].fd);
                // poll skips negative descriptors, so a finished pipe can stay in the array
                // without waking it.
                fds[i].fd = -1;
                --open_;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(got));
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal reports 128 plus its number: SIGKILL (9) reads as 137.
    if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) r.exitCode = 128 + WTERMSIG(status);
    return r;
}

bool XvfbAvailable() {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string dirs = path;
    size_t start = 0;
    // The <= lets an empty entry at the end count: in /usr/bin: the second round starts at 9, the
    // length, and looks in the current directory, which is what an empty PATH entry means.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        if (access((dir + "/Xvfb").c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

HeadlessScreen::HeadlessScreen(const std::string& screen) {
    // hadSaved_ tells an unset variable from an empty one, so the destructor can restore either.
    if (const char* old = std::getenv("TB_HEADLESS_SCREEN")) {
        hadSaved_ = true;
        saved_ = old;
    }
    setenv("TB_HEADLESS_SCREEN", screen.c_str(), 1);
}

HeadlessScreen::~HeadlessScreen() {
    if (hadSaved_) setenv("TB_HEADLESS_SCREEN", saved_.c_str(), 1);
    else unsetenv("TB_HEADLESS_SCREEN");
}

XvfbServer::XvfbServer(const std::string& screen, const std::vector<std::string>& extra) {
    // Let Xvfb pick a free display number itself and tell us which one.
    int fds[2];
    // A plain pipe, without close-on-exec: Xvfb has to inherit the write end, whose number it gets
    // as -displayfd.
    if (pipe(fds) != 0) return;
    // -noreset: like a desktop's server, it keeps running (and taking
    // connections) when its last client leaves, instead of starting over.
    std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen",    "0",    screen,
                                     "-nolisten", "tcp",   "-noreset",             "+extension", "RANDR"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // A test that dies without its destructors (killed on a timeout, or
        // a library calling exit) must not leave its server running.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no signal would come; the changed parent id
        // reveals that.
        if (getppid() != parent) _exit(127);
        close(fds[0]);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execvp("Xvfb", argv.data());
        _exit(127);
    }
    // With the write end closed here, a server that fails to start shows as end of file, and the
    // loop stops early instead of after 60 seconds.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return;
    }
    std::string num;
    pollfd p{fds[0], POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (poll(&p, 1, 200) > 0) {
            char c;
            ssize_t n = read(fds[0], &c, 1);
            if (n <= 0) break;
            if (c == '\n') break;
            num += c;
        }
    }
    close(fds[0]);
    // Without a display number the server is of no use; it is killed and reaped, and pid_ is not
    // set, so the destructor leaves it alone.
    if (num.empty()) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return;
    }
    pid_ = pid;
    display_ = ":" + num;
}

XvfbServer::~XvfbServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Waits until the server is really gone and leaves no zombie behind.
        waitpid(pid_, nullptr, 0);
    }
}

}  // namespace tb::test
