// The GTK dialogs under a private X server, answered with xdotool the way a
// user would: find the dialog by its title, focus it, press keys.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/error_codes.h"
#include "platform/memory.h"
#include "platform/optional_libs.h"
#include "platform/requesters/gtk_dialogs.h"
#include "platform/requesters/mailbox.h"
#include "platform/requesters/requesters.h"
#include "platform/x11/connection.h"
#include "platform/display_link.h"
#include "platform/x11/window.h"
#include "platform/described_windows.h"
#include "support/test_support.h"

namespace tb::platform {
namespace {

// While it lives, what this process writes to standard error goes to a
// file. Finish() puts standard error back, passes the text on to it and
// returns it.
class StderrCapture {
public:
    explicit StderrCapture(std::string path) : path_(std::move(path)) {
        std::fflush(stderr);
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            saved_ = fcntl(2, F_DUPFD_CLOEXEC, 3);
            if (saved_ >= 0) dup2(fd, 2);
            close(fd);
        }
    }
    ~StderrCapture() { Finish(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string Finish() {
        if (saved_ < 0) return {};
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
        const std::string text = test::ReadFile(path_);
        std::fputs(text.c_str(), stderr);
        return text;
    }

private:
    std::string path_;
    int saved_ = -1;
};

// The current folder of the process, changed for as long as it lives.
class CurrentFolder {
public:
    explicit CurrentFolder(const std::string& path) : old_(getcwd(nullptr, 0)) {
        EXPECT_EQ(chdir(path.c_str()), 0) << path;
    }
    ~CurrentFolder() {
        if (old_) {
            EXPECT_EQ(chdir(old_), 0);
        }
        std::free(old_);
    }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    char* old_;
};

class GtkRequesters : public ::testing::Test {
protected:
    // GTK can be initialised once per process, on one display: every test
    // of this suite shares one server. GTK keeps the recently used files
    // under XDG_DATA_HOME: a folder of the test's own, which exists.
    static void SetUpTestSuite() {
        if (!test::XvfbAvailable()) return;
        server_ = new test::XvfbServer("800x600x24");
        if (!server_->ok()) return;
        scratch_ = new test::TempDir;
        setenv("DISPLAY", server_->display().c_str(), 1);
        setenv("XDG_DATA_HOME", scratch_->path().c_str(), 1);
        LoadOptionalLibraries();
    }
    static void TearDownTestSuite() {
        StopRequesterThread();
        delete server_;
        server_ = nullptr;
        delete scratch_;
        scratch_ = nullptr;
    }
    void SetUp() override {
        TB_SKIP_WITHOUT_XVFB();
        ASSERT_TRUE(server_ && server_->ok()) << "Xvfb did not start";
        if (!GtkUsable()) GTEST_SKIP() << "GTK 2 is not installed";
        ASSERT_EQ(StartRequesterThread(), 1u);
        stderr_ = std::make_unique<StderrCapture>(scratch_->file("stderr.txt"));
    }
    // A dialog that made GTK warn or fail an assertion fails its test.
    void TearDown() override {
        if (answerer_.joinable()) answerer_.join();
        if (stderr_) {
            EXPECT_EQ(test::GtkComplaints(stderr_->Finish()), "");
        }
        stderr_.reset();
    }

    // Waits for the dialog titled `title`, focuses it and runs the xdotool
    // commands (each a list of arguments) against it, in the background.
    // Keys can be lost while GTK is still settling a fresh dialog on a busy
    // machine: while the dialog stays up, the last command is sent again.
    void Answer(const std::string& title, std::vector<std::vector<std::string>> steps) {
        answerer_ = std::thread([title, steps, display = server_->display()] {
            const std::vector<std::string> env = {"DISPLAY=" + display};
            const std::vector<std::string> search = {"/usr/bin/xdotool", "search", "--onlyvisible", "--name",
                                                     "^" + title + "$"};
            std::vector<std::string> waitFor = search;
            waitFor.insert(waitFor.begin() + 2, "--sync");
            test::RunResult found = test::RunProgram(waitFor, env, 60);
            const std::string id = found.out.substr(0, found.out.find('\n'));
            if (id.empty()) return;
            auto focus = [&] {
                test::RunProgram({"/usr/bin/xdotool", "windowfocus", "--sync", id}, env, 30);
                usleep(300000);  // let GTK see the focus before the keys
            };
            auto run = [&](const std::vector<std::string>& step) {
                std::vector<std::string> argv = {"/usr/bin/xdotool"};
                argv.insert(argv.end(), step.begin(), step.end());
                test::RunProgram(argv, env, 30);
                usleep(100000);
            };
            focus();
            for (const auto& step : steps) run(step);
            for (int retry = 0; retry < 20 && !steps.empty(); ++retry) {
                usleep(1000000);
                if (test::RunProgram(search, env, 30).out.find(id) == std::string::npos) return;
                focus();
                run(steps.back());
            }
            // The steps did not answer it: cancel it, so that the request
            // returns and the test fails on its result instead of waiting.
            for (int retry = 0; retry < 5; ++retry) {
                if (test::RunProgram(search, env, 30).out.find(id) == std::string::npos) return;
                focus();
                run({"key", "Escape"});
                usleep(1000000);
            }
        });
    }

    static test::XvfbServer* server_;
    static test::TempDir* scratch_;
    std::thread answerer_;
    std::unique_ptr<StderrCapture> stderr_;
};

test::XvfbServer* GtkRequesters::server_ = nullptr;
test::TempDir* GtkRequesters::scratch_ = nullptr;

TEST_F(GtkRequesters, MessageYesNoCancel) {
    struct Case {
        const char* key;
        uint32_t result;
    } cases[] = {{"alt+y", 1}, {"alt+n", 2}, {"Escape", 0}};
    for (const Case& c : cases) {
        Answer("Question", {{"key", c.key}});
        uint32_t result = 77;
        EXPECT_EQ(OSSystemRequest(nullptr, "Question", "Save the file?", "yes|no|cancel",
                                  REQICON_QUESTION, 0, &result),
                  0u);
        answerer_.join();
        EXPECT_EQ(result, c.result) << c.key;
    }
}

TEST_F(GtkRequesters, MessageCustomButtons) {
    // Empty parts add no button but keep their number; the last is 0.
    Answer("Custom", {{"key", "Return"}});
    uint32_t result = 77;
    EXPECT_EQ(OSSystemRequest(nullptr, "Custom", "Pick", "First||Third|Last", REQICON_NONE, 0, &result), ERR_NONE);
    answerer_.join();
    EXPECT_EQ(result, 1u);
}

TEST_F(GtkRequesters, NumericStringKeepsDigitsMinusAndDot) {
    Answer("Number", {{"type", "a-1b.5c"}, {"key", "alt+o"}});
    char buffer[32] = "";
    EXPECT_EQ(OSStringRequest(nullptr, "Number", "Enter a number", "", kInputNumerical, 0, 0, 0,
                              buffer, sizeof buffer),
              0u);
    answerer_.join();
    EXPECT_STREQ(buffer, "-1.5");

    // xdotool types letters missing from the keymap by remapping a key for
    // each; the slow pace lets GTK see each new mapping before the key.
    Answer("Text", {{"key", "ctrl+a"}, {"type", "--delay", "150", "Gr\xC3\xBC\xC3\x9F" "e"}, {"key", "alt+o"}});
    char latin1[8] = "";
    EXPECT_EQ(OSStringRequest(nullptr, "Text", "Greeting", "old", 0, 0, 0, 0, latin1, sizeof latin1),
              0u);
    answerer_.join();
    EXPECT_STREQ(latin1, "Gr\xFC\xDF" "e");

    Answer("Cancelled", {{"key", "Escape"}});
    EXPECT_EQ(OSStringRequest(nullptr, "Cancelled", "x", "y", 0, 0, 0, 0, latin1, sizeof latin1),
              uint32_t{ERR_USERABORT});
    answerer_.join();
}

TEST_F(GtkRequesters, ListSelectionAndCancel) {
    const char entries[] = "red\0green <b>\0blue\0";
    int32_t index = 9;
    Answer("List", {{"key", "alt+o"}});
    EXPECT_EQ(OSListRequest(nullptr, "List", "Colours", entries, 1, 0, &index), ERR_NONE);
    answerer_.join();
    EXPECT_EQ(index, 1);

    Answer("List", {{"key", "Escape"}});
    EXPECT_EQ(OSListRequest(nullptr, "List", "Colours", entries, 2, 0, &index), ERR_NONE);
    answerer_.join();
    EXPECT_EQ(index, -1);
}

TEST_F(GtkRequesters, ColourPresetComesBack) {
    int32_t colour = 0;
    Answer("Colour", {{"key", "alt+o"}});
    EXPECT_EQ(OSColorRequest(nullptr, "Colour", 0xFF8000, 0, &colour), ERR_NONE);
    answerer_.join();
    EXPECT_EQ(colour, 0xFF8000);

    Answer("Colour", {{"key", "Escape"}});
    EXPECT_EQ(OSColorRequest(nullptr, "Colour", 0x123456, 0, &colour), ERR_NONE);
    answerer_.join();
    EXPECT_EQ(colour, -1);
}

TEST_F(GtkRequesters, FileAndPath) {
    test::TempDir dir;
    test::WriteFile(dir.file("picture.png"), "x");
    FileRequestResult r;
    Answer("Open", {{"key", "alt+o"}});
    EXPECT_EQ(OSFileRequest(nullptr, "Open", "png|.jpg", 0, dir.path().c_str(), "picture.png", 0, 0, &r), ERR_NONE);
    answerer_.join();
    ASSERT_EQ(r.ok, 1u);
    EXPECT_EQ(r.count, 1u);
    EXPECT_EQ(std::string(r.directory), dir.path());
    EXPECT_STREQ(r.names, "picture.png");
    OSFree(r.directory);
    OSFree(r.names);

    Answer("Open", {{"key", "Escape"}});
    EXPECT_EQ(OSFileRequest(nullptr, "Open", nullptr, 0, dir.path().c_str(), "picture.png", 0, 0, &r), ERR_NONE);
    answerer_.join();
    EXPECT_EQ(r.ok, 0u);

    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    char* path = nullptr;
    Answer("Folder", {{"key", "alt+o"}});
    EXPECT_EQ(OSPathRequest(nullptr, "Folder", 0, dir.file("sub").c_str(), 0, &path), ERR_NONE);
    answerer_.join();
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), dir.file("sub"));
    OSFree(path);
}

TEST_F(GtkRequesters, FontSizeAndFlags) {
    FontRequestResult font;
    Answer("Font", {{"key", "alt+o"}});
    EXPECT_EQ(OSFontRequest(nullptr, "Font", "Sans Bold", 17, 0, &font), ERR_NONE);
    answerer_.join();
    EXPECT_EQ(font.size, 17);
    EXPECT_NE(font.name[0], '\0');
    EXPECT_EQ(font.weight, 200);
    EXPECT_EQ(font.bold, 1);
}

// Without an initial folder or file the file chooser opens in the current
// folder, showing the files of the pattern: the first row is the picture,
// not the text file that sorts before it. A name typed into the location
// field is taken in that folder (and GTK's completion of it has a folder to
// complete in). The folder chooser opens there too.
TEST_F(GtkRequesters, ChoosersStartInTheCurrentFolder) {
    test::TempDir dir;
    test::WriteFile(dir.file("a-notes.txt"), "x");
    test::WriteFile(dir.file("picture.png"), "x");
    CurrentFolder here(dir.path());
    const struct {
        const char* how;
        std::vector<std::vector<std::string>> steps;
    } cases[] = {
        {"the first row", {{"key", "Home", "Return"}}},
        {"typed", {{"key", "ctrl+l"}, {"type", "--delay", "100", "picture.png"}, {"key", "Return"}}},
    };
    for (const auto& c : cases) {
        FileRequestResult r;
        Answer("Open", c.steps);
        EXPECT_EQ(OSFileRequest(nullptr, "Open", "png", 0, nullptr, nullptr, 0, 0, &r), ERR_NONE) << c.how;
        answerer_.join();
        ASSERT_EQ(r.ok, 1u) << c.how;
        EXPECT_EQ(std::string(r.directory), dir.path()) << c.how;
        EXPECT_STREQ(r.names, "picture.png") << c.how;
        OSFree(r.directory);
        OSFree(r.names);
    }

    char* path = nullptr;
    Answer("Folder", {{"key", "alt+o"}});
    EXPECT_EQ(OSPathRequest(nullptr, "Folder", 0, nullptr, 0, &path), ERR_NONE);
    answerer_.join();
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), dir.path());
    OSFree(path);
}

PlatformDisplay* g_parent = nullptr;

// With a player window open, the dialog is made transient for it (through
// the requester thread's own connection).
TEST_F(GtkRequesters, DialogIsTransientForThePlayerWindow) {
    PlatformDisplay d;
    described::TestDescription& t = described::Desc(&d);
    t.width = 120;
    t.height = 90;
    t.title = "Player";
    t.server = server_->display();
    ASSERT_EQ(AllocX11WindowRecord(&d), 0u);
    g_parent = &d;
    DisplayServices s;
    s.FirstDisplay = [] { return g_parent; };
    s.Describe = described::DescribeFromStore;
    SetDisplayServices(s);
    ASSERT_EQ(OpenX11Window(&d, true, nullptr, nullptr), 0u);
    char expected[32];
    std::snprintf(expected, sizeof expected, "0x%lx", static_cast<unsigned long>(d.window->window));

    std::string transient;
    std::thread answer([&, display = server_->display()] {
        const std::vector<std::string> env = {"DISPLAY=" + display};
        test::RunResult found = test::RunProgram(
            {"/usr/bin/xdotool", "search", "--sync", "--onlyvisible", "--name", "^Transient$"}, env, 60);
        const std::string id = found.out.substr(0, found.out.find('\n'));
        usleep(300000);
        transient = test::RunProgram({"/usr/bin/xprop", "-id", id, "WM_TRANSIENT_FOR"}, env, 30).out;
        test::RunProgram({"/usr/bin/xdotool", "windowfocus", "--sync", id}, env, 30);
        usleep(300000);
        test::RunProgram({"/usr/bin/xdotool", "key", "Return"}, env, 30);
    });
    uint32_t result = 9;
    EXPECT_EQ(OSSystemRequest(nullptr, "Transient", "Child of the player", "OK", 0, 0, &result), ERR_NONE);
    answer.join();
    EXPECT_EQ(result, 0u);
    EXPECT_NE(transient.find(expected), std::string::npos) << transient << " / " << expected;
    CloseX11Window(&d);
    FreeX11WindowRecord(&d);
    SetDisplayServices(DisplayServices{});
    described::ForgetDescriptions();
    CloseAllDisplayConnections();
    g_parent = nullptr;
}

TEST(GtkFontWeights, PangoWeightMap) {
    const int32_t table[][2] = {{100, 0},   {200, 40},  {300, 50},  {380, 75},  {400, 80},  {500, 100},
                                {600, 180}, {700, 200}, {800, 205}, {900, 210}, {1000, 215}, {450, 80}};
    for (const auto& row : table) EXPECT_EQ(MapPangoWeight(row[0]), row[1]) << row[0];
    EXPECT_TRUE(NumericEntryChar('-'));
    EXPECT_TRUE(NumericEntryChar('.'));
    EXPECT_TRUE(NumericEntryChar('7'));
    EXPECT_FALSE(NumericEntryChar('e'));
    EXPECT_FALSE(NumericEntryChar('+'));
}

}  // namespace
}  // namespace tb::platform

// GTK, GLib and fontconfig keep caches for the life of the process; under
// LeakSanitizer those are reported at exit. They are not ours.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgtk-x11-2.0.so\n"
           "leak:libgdk-x11-2.0.so\n"
           "leak:libpango\n"
           "leak:libcairo.so\n";
}
