// The "ask" and "moderequester" display modes answered on the console
// (scripted through a pipe) while the display opens on a real X server
// (one screen mode, 1024 x 768).
#include "screen/screen_fixture.h"

#include <unistd.h>

#include <functional>

#include "kernel/errors.h"
#include "platform/requesters/requesters.h"
#include "scene/requesters/dispatch.h"

namespace tb::test {
namespace {

using display::DisplayRecord;

// Opens displays whose mode is chosen by a question, with the answers fed in as console text. A
// test creates the display first and opens it inside Converse, because the question is asked
// during opening. Converse returns the printed prompts, and the test compares them and the
// display's resulting mode with what it expects. The last test needs no display and calls the
// string requester directly.
class AskModeTest : public ScreenX11Fixture {
protected:
    // Runs body with the console requesters reading `input`; returns what
    // they printed.
    std::string Converse(const std::string& input, const std::function<void()>& body) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        EXPECT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        // With the write end closed, a reader that runs out of answers gets end of input instead
        // of blocking. All input is written before anything reads, so it has to fit in the pipe's
        // buffer.
        close(fds[1]);
        std::FILE* in = fdopen(fds[0], "r");
        char* text = nullptr;
        size_t length = 0;
        std::FILE* out = open_memstream(&text, &length);
        platform::SetRequesterConsole(in, out);
        platform::ForceConsoleRequesters(true);
        body();
        platform::ForceConsoleRequesters(false);
        // Detaches the streams before they are closed, so the requesters keep no pointer to a
        // closed FILE.
        platform::SetRequesterConsole(nullptr, nullptr);
        std::fclose(in);
        // open_memstream settles text and length only on a flush or close, so the string is built
        // after this; the buffer is then the caller's to free.
        std::fclose(out);
        std::string s(text, length);
        std::free(text);
        return s;
    }
};

TEST_F(AskModeTest, AskAnswersPickTheMode) {
    // The input is the button number, not the mode: button 2 (windowed) gives mode 1, button 1
    // (full screen) gives mode 2. Aborted rows end with mode 3 and no full screen.
    struct Case {
        const char* input;
        uint32_t err;
        int32_t mode;
        int32_t fullScreen;
    } cases[] = {
        {"2\n", 0, 1, 0},       // windowed
        {"1\n", 0, 2, 1},       // full screen, best fit
        {"3\n1\n", 0, 2, 1},    // manual select: the only mode
        {"3\n", ERR_USERABORT, 3, 0},  // mode list left unanswered
        {"", ERR_USERABORT, 3, 0},     // end of input: last button, then no mode
    };
    int32_t id = 1;
    for (const Case& c : cases) {
        ASSERT_EQ(Create(id, {{"width", 320.0}, {"height", 200.0}, {"mode", std::string("ask")},
                              {"title", std::string("Pick")}}),
                  0u);
        // A value no row expects, so an Open that never ran would show.
        uint32_t err = 99;
        const std::string out = Converse(c.input, [&] { err = Open(id); });
        DisplayRecord* d = Find(id);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(err, c.err) << c.input;
        EXPECT_EQ(d->win.screen.mode, c.mode) << c.input;
        EXPECT_EQ(d->win.fullScreen, c.fullScreen) << c.input;
        // rfind from position 0 is a prefix test; a second question may follow the first.
        EXPECT_EQ(out.rfind("Please select desired display mode!\n(1) Full screen (best fit)\n(2) Windowed\n"
                            "(3) Full screen (manual select)\nYour choice: ",
                            0),
                  0u)
            << out;
        // Only button 3 leads to the mode list, and empty input counts as button 3, so both kinds
        // of row must print it.
        if (std::string(c.input).rfind("3", 0) == 0 || !*c.input) {
            EXPECT_NE(out.find("Please select desired display mode!\n(1) 1024x768\n"), std::string::npos) << out;
        }
        // Aborted rows never opened. The others are closed so that a full-screen display is off
        // the monitor before the next row opens.
        if (c.err == 0) {
            ASSERT_EQ(Call(libs::CmdCloseDisplay, [&] { vm::PushNumber(L, id); }), 0u);
        }
        // Displays are not deleted between rows, so each row takes a fresh id.
        ++id;
    }
    EXPECT_EQ(kernel::ErrorText(ERR_USERABORT), "User abort!");
}

TEST_F(AskModeTest, ModeRequesterChoosesTheScreenSize) {
    ASSERT_EQ(Create(1, {{"width", 320.0}, {"height", 200.0}, {"mode", std::string("moderequester")}}), 0u);
    uint32_t err = 99;
    const std::string out = Converse("1\n", [&] { err = Open(1); });
    ASSERT_EQ(err, 0u) << out;
    DisplayRecord* d = Find(1);
    // The mode list is the very first prompt: this mode skips the three-button question, and one
    // answer is enough.
    EXPECT_EQ(out.rfind("Please select desired display mode!\n(1) 1024x768\nYour choice: ", 0), 0u) << out;
    EXPECT_EQ(d->win.screen.mode, 2);
    EXPECT_EQ(d->win.screen.width, 1024);
    EXPECT_EQ(d->win.screen.height, 768);
    EXPECT_EQ(d->win.fullScreen, 1);
}

TEST(RequesterDispatch, StringAnswerIsBoundedAndCancelEmptiesTheBuffer) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string input = std::string(4096, 'x') + "\n";
    ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fds[1]);
    std::FILE* in = fdopen(fds[0], "r");
    std::FILE* out = std::fopen("/dev/null", "w");
    platform::SetRequesterConsole(in, out);
    platform::ForceConsoleRequesters(true);
    // One byte more than the size passed on; the '#' at index 256 shows whether the requester
    // writes past its 256.
    char buffer[257];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(display::ShowStringRequester(nullptr, "T", "Name?", "", 0, 0, 0, 0, buffer, 256), 0u);
    // 255 characters plus the terminator fill the 256 bytes. The other 3841 of the 4096 must be
    // consumed too, or the next call would read them as its answer instead of end of input.
    EXPECT_EQ(std::strlen(buffer), 255u);
    EXPECT_EQ(buffer[256], '#');
    // End of input: cancelled.
    EXPECT_EQ(display::ShowStringRequester(nullptr, "T", "Name?", "", 0, 0, 0, 0, buffer, 256),
              ERR_USERABORT);
    // The buffer still held the first answer, so the empty string comes from the cancel.
    EXPECT_EQ(buffer[0], 0);
    platform::ForceConsoleRequesters(false);
    platform::SetRequesterConsole(nullptr, nullptr);
    std::fclose(in);
    std::fclose(out);
}

}  // namespace
}  // namespace tb::test
