/*
 * Plays through the text versions of the message, string, colour, list, font, path and file
 * requesters. Converse feeds prepared input lines through a pipe, runs one requester call and
 * returns what was printed; the tests compare that text, the result and the number of times an
 * error line appeared. The console streams and the forced console mode are process-wide, so
 * Converse sets them up before the call and puts them back after it. Input that runs out counts as
 * cancelling, which also keeps a repeated question from looping for ever.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "common/error_codes.h"
#include "platform/memory.h"
#include "platform/requesters/requesters.h"
#include "support/test_support.h"

namespace tb::platform {
namespace {

// Runs body with the console requesters reading `input` through a pipe
// (closed after the input, so reading on meets end of input) and returns
// what they printed.
std::string Converse(const std::string& input, const std::function<void()>& body) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // The whole input is written before anyone reads, so it must fit into the pipe's buffer;
    // longer input would block here.
    EXPECT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fds[1]);
    std::FILE* in = fdopen(fds[0], "r");
    char* text = nullptr;
    size_t length = 0;
    std::FILE* out = open_memstream(&text, &length);
    SetRequesterConsole(in, out);
    ForceConsoleRequesters(true);
    body();
    ForceConsoleRequesters(false);
    // The requesters let go of both streams before these are closed, so no later call can reach a
    // closed one.
    SetRequesterConsole(nullptr, nullptr);
    std::fclose(in);
    std::fclose(out);
    std::string s(text, length);
    std::free(text);
    return s;
}

// The search goes on one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
int Count(const std::string& haystack, const std::string& needle) {
    int n = 0;
    for (size_t p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + 1)) ++n;
    return n;
}

TEST(RequesterButtons, StandardSetsAndCustom) {
    // A string is a standard set only if all of it matches, in upper or lower case: "OK|cancel" is
    // type 0, but "OK|Later" is custom, type 4. For a standard set the pointer is cleared; for a
    // custom one it is kept, as the text is still needed.
    struct Case {
        const char* in;
        uint32_t type;
        bool cleared;
    } cases[] = {
        {nullptr, 3, true},       {"ok", 3, true},          {"OK|cancel", 0, true},
        {"yes|NO", 1, true},      {"Yes|No|Cancel", 2, true}, {"A|B|C", 4, false},
        {"OK|Later", 4, false},   {"", 4, false},
    };
    for (const Case& c : cases) {
        const char* buttons = c.in;
        uint32_t type = 99;
        ParseRequesterButtons(&buttons, &type);
        EXPECT_EQ(type, c.type) << (c.in ? c.in : "(null)");
        EXPECT_EQ(buttons == nullptr, c.cleared) << (c.in ? c.in : "(null)");
    }
}

TEST(ConsoleRequesters, MessageChoices) {
    // The last button answers 0 and the others their number: with three buttons, 1 gives 1, 2
    // gives 2 and 3 gives 0. End of input also gives 0, so "9" is refused once and then ends as if
    // the last button had been chosen.
    struct Case {
        const char* input;
        uint32_t result;
        int invalid;
    } cases[] = {
        {"3\n", 0, 0}, {"1\n", 1, 0}, {"4\n2\n", 2, 1}, {"x\n0\n3\n", 0, 2}, {"", 0, 0}, {"9\n", 0, 1},
    };
    for (const Case& c : cases) {
        uint32_t result = 77;
        const std::string out = Converse(c.input, [&] {
            EXPECT_EQ(OSSystemRequest(nullptr, "Title", "Proceed?", "A|B|C", 0, 0, &result), 0u);
        });
        EXPECT_EQ(result, c.result) << c.input;
        EXPECT_EQ(out.rfind("Proceed?\n(1) A\n(2) B\n(3) C\nYour choice: ", 0), 0u) << out;
        EXPECT_EQ(Count(out, "Invalid choice. Valid choices between 1 and 3, try again.\n"), c.invalid) << out;
    }
    // A single button or none: no question.
    for (const char* buttons : {static_cast<const char*>(nullptr), "Fine"}) {
        uint32_t result = 77;
        const std::string out =
            Converse("1\n", [&] { EXPECT_EQ(ConsoleSystemRequest("Note", buttons, &result), ERR_NONE); });
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(out, "Note\n");
    }
}

TEST(ConsoleRequesters, StringStripsOnlyTheLineEnd) {
    // A max of 0 sets no limit. Numerical input takes digits only, so "-5", "1.5" and "12a" are
    // refused in turn, while an empty line is accepted. End of input gives ERR_USERABORT, even
    // after a refused line.
    struct Case {
        const char* input;
        uint32_t type, max;
        uint32_t error;
        const char* text;
        int tooLong, notNumber;
    } cases[] = {
        {"hello world\n", 0, 0, 0, "hello world", 0, 0},
        {"crlf\r\n", 0, 0, 0, "crlf", 0, 0},
        {"no line end", 0, 0, 0, "no line end", 0, 0},
        {"\n", 0, 0, 0, "", 0, 0},
        {"-5\n1.5\n12a\n42\n", kInputNumerical, 0, 0, "42", 0, 3},
        {"\n", kInputNumerical, 0, 0, "", 0, 0},
        {"toolong\nok\n", 0, 3, 0, "ok", 1, 0},
        {"", 0, 0, ERR_USERABORT, "", 0, 0},
        {"-1\n", kInputNumerical, 0, ERR_USERABORT, "", 0, 1},
    };
    for (const Case& c : cases) {
        char buffer[64] = "";
        uint32_t err = 1;
        const std::string out = Converse(c.input, [&] {
            // The default text "dflt" plays no part on the console: an empty line gives an empty
            // string, and the prompt does not show it.
            err = OSStringRequest(nullptr, "T", "Your name", "dflt", c.type, c.max, 0, 0, buffer,
                                  sizeof buffer);
        });
        EXPECT_EQ(err, c.error) << c.input;
        if (!c.error) {
            EXPECT_STREQ(buffer, c.text) << c.input;
        }
        EXPECT_EQ(out.rfind("Your name: ", 0), 0u);
        EXPECT_EQ(Count(out, "String too long, 3 characters max. Try again.\n"), c.tooLong);
        EXPECT_EQ(Count(out, "Only numbers accepted, try again."), c.notNumber);
    }
    // The caller's buffer bounds the copy.
    char small[4] = "xxx";
    // Four bytes hold three characters and the terminator, so the text is cut without an error or
    // a new question.
    Converse("abcdefgh\n", [&] { EXPECT_EQ(ConsoleStringRequest("t", 0, 0, small, sizeof small), ERR_NONE); });
    EXPECT_STREQ(small, "abc");
}

TEST(ConsoleRequesters, Colour) {
    // A colour of -1 means that none was chosen, by an empty line or by end of input. In the
    // second row "ff8000" fails for its missing '#', "#fff" for its length, and "#00FF7f" is taken
    // with its mixed case. The "\r" has to go before the length is checked.
    struct Case {
        const char* input;
        int32_t colour;
        int noHash, badLength;
    } cases[] = {
        {"#ff8000\n", 0xFF8000, 0, 0},
        {"ff8000\n#fff\n#00FF7f\n", 0x00FF7F, 1, 1},
        {"#ff8000\r\n", 0xFF8000, 0, 0},
        {"\n", -1, 0, 0},
        {"", -1, 0, 0},
        {"#12345678\n", -1, 0, 1},
    };
    for (const Case& c : cases) {
        int32_t colour = 5;
        const std::string out = Converse(c.input, [&] {
            EXPECT_EQ(OSColorRequest(nullptr, "Colour", 0, 0, &colour), 0u);
        });
        EXPECT_EQ(colour, c.colour) << c.input;
        EXPECT_EQ(Count(out, "Error. Color must be prefixed with a '#' character."), c.noHash);
        EXPECT_EQ(Count(out, "Error. Color must use be 6 characters (two per red, green, blue)."), c.badLength);
    }
}

TEST(ConsoleRequesters, List) {
    // Each entry ends with a zero byte, and the zero that the compiler adds to the literal makes
    // the empty entry that ends the list.
    const char entries[] = "one\0two\0three\0";
    struct Case {
        const char* input;
        int32_t index;
        int invalid;
    } cases[] = {{"2\n", 1, 0}, {"\n", -1, 0}, {"9\n3\n", 2, 1}, {"", -1, 0}, {"0\n", -1, 1}};
    // The user counts from 1 but the result counts from 0, so "2" gives index 1; -1 means no
    // choice. A "0" is out of range, and the end of input that follows cancels.
    for (const Case& c : cases) {
        int32_t index = 5;
        const std::string out = Converse(c.input, [&] {
            EXPECT_EQ(OSListRequest(nullptr, "T", "Pick one", entries, 0, 0, &index), 0u);
        });
        EXPECT_EQ(index, c.index) << c.input;
        EXPECT_EQ(out.rfind("Pick one\n(1) one\n(2) two\n(3) three\nYour choice: ", 0), 0u) << out;
        EXPECT_EQ(Count(out, "Invalid choice. Valid choices between 1 and 3, try again.\n"), c.invalid);
    }
}

TEST(ConsoleRequesters, Font) {
    FontRequestResult font;
    // "big" has no number in it, so only the size is asked for again and the name is kept. From
    // "14pt" the leading 14 is taken.
    std::string out = Converse("Vera Sans\nbig\n14pt\n", [&] {
        EXPECT_EQ(OSFontRequest(nullptr, "Font", "x", 10, 0, &font), 0u);
    });
    EXPECT_STREQ(font.name, "Vera Sans");
    EXPECT_EQ(font.size, 14);
    EXPECT_EQ(Count(out, "Error. Invalid size specified."), 1);
    EXPECT_EQ(Count(out, "Enter font size: "), 2);

    FontRequestResult cancelled;
    // An old name is planted to show that cancelling clears it; the empty name is the sign of a
    // cancelled request.
    std::strcpy(cancelled.name, "old");
    Converse("\n", [&] { EXPECT_EQ(ConsoleFontRequest(&cancelled), ERR_NONE); });
    EXPECT_STREQ(cancelled.name, "");
    FontRequestResult eof;
    // Input ends at the size question, and the name already given is discarded with it.
    Converse("Vera\n", [&] { EXPECT_EQ(ConsoleFontRequest(&eof), ERR_NONE); });
    EXPECT_STREQ(eof.name, "");
}

class ConsolePaths : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = tmp_.file("folder");
        file_ = tmp_.file("file.txt");
        ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
        test::WriteFile(file_, "x");
    }
    test::TempDir tmp_;
    std::string dir_, file_;
};

TEST_F(ConsolePaths, PathRequester) {
    char* path = nullptr;
    // Three answers are given in turn: a file and a missing path, each refused with its own
    // message, and then the folder, which is accepted.
    std::string out = Converse(file_ + "\n" + tmp_.file("missing") + "\n" + dir_ + "\n", [&] {
        EXPECT_EQ(OSPathRequest(nullptr, "Choose", 0, "/", 0, &path), 0u);
    });
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), dir_);
    // The path is allocated for the caller, who must release it with OSFree.
    OSFree(path);
    EXPECT_EQ(out.rfind("Choose: ", 0), 0u);
    EXPECT_EQ(Count(out, file_ + " is not a directory, try again.\n"), 1);
    EXPECT_EQ(Count(out, tmp_.file("missing") + " does not exist, try again.\n"), 1);

    // Save mode: an existing folder needs a yes; a new name is taken as it is.
    out = Converse(dir_ + "\nn\n" + dir_ + "\nY\n", [&] {
        EXPECT_EQ(OSPathRequest(nullptr, "Save", REQ_SAVEMODE, nullptr, 0, &path), ERR_NONE);
    });
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), dir_);
    OSFree(path);
    EXPECT_EQ(Count(out, dir_ + " does already exist. Overwrite? (y/n) "), 2);
    Converse(tmp_.file("new") + "\n",
             [&] { EXPECT_EQ(OSPathRequest(nullptr, "Save", REQ_SAVEMODE, nullptr, 0, &path), ERR_NONE); });
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), tmp_.file("new"));
    OSFree(path);

    // Cancelled by an empty line, by end of input, and by end of input at
    // the overwrite question.
    for (std::string input : {std::string("\n"), std::string(""), dir_ + "\n"}) {
        // A non-null marker that is never followed: it shows that a cancelled request really
        // writes null.
        path = reinterpret_cast<char*>(1);
        Converse(input, [&] { EXPECT_EQ(OSPathRequest(nullptr, "P", REQ_SAVEMODE, nullptr, 0, &path), ERR_NONE); });
        EXPECT_EQ(path, nullptr);
    }
}

TEST_F(ConsolePaths, FileRequester) {
    FileRequestResult r;
    std::string out = Converse(dir_ + "\n" + file_ + "\n", [&] {
        EXPECT_EQ(OSFileRequest(nullptr, "Open", "txt", 0, nullptr, nullptr, 0, 0, &r), 0u);
    });
    ASSERT_EQ(r.ok, 1u);
    EXPECT_EQ(r.count, 1u);
    // The chosen path is split at its last slash: the folder comes back without the slash, and
    // names holds the bare file name.
    EXPECT_EQ(std::string(r.directory), tmp_.path());
    EXPECT_STREQ(r.names, "file.txt");
    // The two strings are separate allocations, each released with OSFree.
    OSFree(r.directory);
    OSFree(r.names);
    EXPECT_EQ(Count(out, dir_ + " is a directory, try again.\n"), 1);

    for (const char* input : {"\n", ""}) {
        Converse(input,
                 [&] { EXPECT_EQ(OSFileRequest(nullptr, "Open", nullptr, 0, nullptr, nullptr, 0, 0, &r), ERR_NONE); });
        // The result is reused after its strings were freed, so only ok is looked at when the
        // request is cancelled.
        EXPECT_EQ(r.ok, 0u);
    }
}

}  // namespace
}  // namespace tb::platform
