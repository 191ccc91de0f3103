// Helpers for tests: scratch folders, running programs, a private X server.
#pragma once

#include <string>
#include <vector>

namespace tb::test {

// Root of the source tree and of the build tree this test was built in.
std::string SourceDir();
std::string BinaryDir();

// A fresh folder under /tmp, removed with its contents when the object dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

struct RunResult {
    int exitCode = -1;      // exit status, or 128 + signal number
    std::string out;        // standard output
    std::string err;        // standard error
    bool timedOut = false;
};

// Runs argv[0] with the given arguments (no shell), standard input from
// /dev/null, extra environment entries "NAME=value" added to ours.
RunResult RunProgram(const std::vector<std::string>& argv,
                     const std::vector<std::string>& env = {},
                     int timeoutSeconds = 60);

// A private Xvfb server on a free display number, stopped by its process id.
// Xvfb names the number once it listens; that is waited for generously, as a
// loaded machine can take many seconds to start one. `extra` are more arguments.
class XvfbServer {
public:
    explicit XvfbServer(const std::string& screen = "640x480x24", const std::vector<std::string>& extra = {});
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;
    bool ok() const { return pid_ > 0; }
    const std::string& display() const { return display_; }  // ":N"

private:
    int pid_ = -1;
    std::string display_;
};

}  // namespace tb::test
