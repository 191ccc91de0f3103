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

// out without the lines printed by the test player's createdisplay stand-in:
// each "createdisplay" and the rest of its line, newline included.
std::string WithoutDisplayLines(const std::string& out);

// The lines of `text` (a program's standard error) in which GLib's logging
// reports a warning or a failed assertion of GTK or a library under it
// ("Gtk-CRITICAL **: ...", "Gtk-WARNING **: ...", "GLib-GObject-CRITICAL
// **: ..."), joined; empty when there are none.
std::string GtkComplaints(const std::string& text);

struct RunResult {
    int exitCode = -1;      // exit status, or 128 + signal number
    std::string out;        // standard output
    std::string err;        // standard error
    bool timedOut = false;
};

// Runs argv[0] with the given arguments (no shell), standard input from
// /dev/null, extra environment entries "NAME=value" added to ours; our
// DISPLAY is left out (pass one in env for a program that needs X).
RunResult RunProgram(const std::vector<std::string>& argv,
                     const std::vector<std::string>& env = {},
                     int timeoutSeconds = 60);

// Whether an Xvfb is on PATH. Tests that need a real X server (the X11
// back-end's own, and the few input, clipboard, requester and window tests)
// skip without one: TB_SKIP_WITHOUT_XVFB() at their start (or in SetUp).
bool XvfbAvailable();
#define TB_SKIP_WITHOUT_XVFB()                                                                      \
    do {                                                                                             \
        if (!::tb::test::XvfbAvailable()) GTEST_SKIP() << "Xvfb is not on PATH: this test needs an X server"; \
    } while (0)

// The screen of the headless window back-end (which the test build makes
// every test use) for the players a test runs: sets TB_HEADLESS_SCREEN to
// `screen` ("WIDTHxHEIGHT" or "WIDTHxHEIGHTxDEPTH", as Xvfb's -screen) for as
// long as it lives, and the players inherit it. display() is empty: no X
// server is involved, and a player handed it finds none.
class HeadlessScreen {
public:
    explicit HeadlessScreen(const std::string& screen = "640x480x24");
    ~HeadlessScreen();
    HeadlessScreen(const HeadlessScreen&) = delete;
    HeadlessScreen& operator=(const HeadlessScreen&) = delete;
    bool ok() const { return true; }
    const std::string& display() const { return display_; }

private:
    bool hadSaved_ = false;
    std::string saved_;
    std::string display_;
};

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
