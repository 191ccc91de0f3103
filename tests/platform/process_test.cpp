/*
 * Covers the splitting of argument strings, the starting of programs and documents, and the making
 * of temporary names. The Programs fixture puts a folder with a fake xdg-open first on PATH; its
 * shell scripts write the arguments they receive to a record file, which the tests read back. With
 * a last argument of 0 the start waits for the program, so the record can be read at once; with 1
 * it returns early and the test has to wait for the file.
 */
#include "platform/process.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/error_codes.h"
#include "kernel/errors.h"
#include "support/test_support.h"

namespace tb::platform {
namespace {

// One row for the splitter. The args and output fields are compared only when error is ERR_NONE,
// so they stay empty in failing rows.
struct SplitCase {
    const char* text;
    ErrorCode error;
    std::vector<std::string> args;
    std::string output;
};

// ManyArgs(3) gives "a a a ". The space at the end lets a caller append a redirection as a
// separate word.
std::string ManyArgs(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "a ";
    return s;
}

TEST(ArgumentSplitter, Table) {
    // Quotes decide the less obvious rows: a closing quote ends an argument, so "ab"cd becomes ab
    // and cd; a '>' inside quotes is plain text; and "" is an argument of its own. A '>' with
    // nothing after it names no output file and is no error.
    const SplitCase cases[] = {
        {nullptr, ERR_NONE, {}, ""},
        {"", ERR_NONE, {}, ""},
        {"   ", ERR_NONE, {}, ""},
        {"one", ERR_NONE, {"one"}, ""},
        {"  one   two  ", ERR_NONE, {"one", "two"}, ""},
        {"word \"a phrase\" >out.txt", ERR_NONE, {"word", "a phrase"}, "out.txt"},
        {"word \"a phrase\" > out.txt", ERR_NONE, {"word", "a phrase"}, "out.txt"},
        {"> \"my out.txt\" x", ERR_NONE, {"x"}, "my out.txt"},
        {"\"\" x", ERR_NONE, {"", "x"}, ""},
        {"\">not redirect\"", ERR_NONE, {">not redirect"}, ""},
        {"\"ab\"cd", ERR_NONE, {"ab", "cd"}, ""},
        {"a >", ERR_NONE, {"a"}, ""},
        {"\"unterminated", ERR_WRONGUSAGE, {}, ""},
        {"ok \"unterminated", ERR_WRONGUSAGE, {}, ""},
    };
    for (const SplitCase& c : cases) {
        ProgramArguments out;
        const char* shown = c.text ? c.text : "(null)";
        EXPECT_EQ(SplitProgramArguments(c.text, &out), c.error) << shown;
        if (c.error) continue;
        EXPECT_EQ(out.args, c.args) << shown;
        EXPECT_EQ(out.outputFile, c.output) << shown;
    }
    ProgramArguments out;
    // The limit is 126 arguments, so both sides of it are tried.
    const std::string limit = ManyArgs(126), over = ManyArgs(127);
    EXPECT_EQ(SplitProgramArguments(limit.c_str(), &out), ERR_NONE);
    EXPECT_EQ(out.args.size(), 126u);
    EXPECT_EQ(SplitProgramArguments(over.c_str(), &out), ERR_WRONGUSAGE);
    EXPECT_EQ(SplitProgramArguments((limit + ">f").c_str(), &out), ERR_NONE);  // a redirection is no argument
}

// A folder first on PATH with a fake "xdg-open" that records its arguments
// one per line.
class Programs : public ::testing::Test {
protected:
    void SetUp() override {
        // The value is copied because setenv below may invalidate the pointer that getenv
        // returned.
        savedPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        recorder_ = dir_.file("recorder.sh");
        MakeRecorder(dir_.file("xdg-open"), dir_.file("xdg-open.args"));
        // The old path stays behind the test folder, since the scripts still need to find mv.
        setenv("PATH", (dir_.path() + ":" + savedPath_).c_str(), 1);
    }
    void TearDown() override { setenv("PATH", savedPath_.c_str(), 1); }

    // The script writes to a ".tmp" file and renames it as its last step, so a waiting test never
    // sees a half-written record. Its two echo lines serve the redirection test.
    static void MakeRecorder(const std::string& path, const std::string& record) {
        test::WriteFile(path,
                        "#!/bin/sh\n"
                        "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record + ".tmp'\n"
                        "echo 'on stdout'\n"
                        "echo 'on stderr' >&2\n"
                        "mv '" + record + ".tmp' '" + record + "'\n");
        chmod(path.c_str(), 0755);
    }

    // Polls every 5 ms and gives up after 10 seconds, so a program that never starts cannot hang
    // the test.
    static std::string WaitForFile(const std::string& path) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (access(path.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return test::ReadFile(path);
    }

    test::TempDir dir_;
    std::string savedPath_;
    std::string recorder_;
};

TEST_F(Programs, DocumentGoesToXdgOpenAsOneArgumentAndTheChildIsReaped) {
    const std::string doc = dir_.file("My Report >x.txt");
    // The name ends in .txt, so it is a document: the argument string is dropped and its
    // redirection is not carried out. The '>' within the name is no redirection either.
    EXPECT_EQ(RunProgram(doc.c_str(), "--dropped \"args\" >ignored.txt", 1), ERR_NONE);
    EXPECT_EQ(WaitForFile(dir_.file("xdg-open.args")), doc + "\n");
    EXPECT_NE(access(dir_.file("ignored.txt").c_str(), F_OK), 0);
    EXPECT_NE(access(dir_.file("x.txt").c_str(), F_OK), 0);
    // Nothing is left for the player to reap: no zombie child.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(Programs, UrlIsHandedOverUnsplitSynchronously) {
    const char* url = "http://example.org/a b?q=1&r=\"2\" >/tmp/evil";
    EXPECT_EQ(OpenWithDesktop(url, 0), ERR_NONE);
    // The single line in the record shows that the spaces, quotes and '>' did not split the URL.
    EXPECT_EQ(test::ReadFile(dir_.file("xdg-open.args")), std::string(url) + "\n");  // synchronous: already there
}

TEST_F(Programs, ExeAndDotlessNamesRunThemselvesWithSplitArgumentsAndRedirection) {
    struct Case {
        std::string program;
        std::string args;
        std::string output;
    };
    const Case cases[] = {
        {"tool", "word \"a phrase\" >" + dir_.file("out1.txt"), dir_.file("out1.txt")},
        {"tool.EXE", "word \"a phrase\" > " + dir_.file("out2.txt"), dir_.file("out2.txt")},
        {"tool.exe", "word \"a phrase\" >" + dir_.file("out3.txt"), dir_.file("out3.txt")},
    };
    for (const Case& c : cases) {
        const std::string program = dir_.file(c.program);
        const std::string record = program + ".args";
        MakeRecorder(program, record);
        EXPECT_EQ(RunProgram(program.c_str(), c.args.c_str(), 0), ERR_NONE) << c.program;
        EXPECT_EQ(test::ReadFile(record), "word\na phrase\n") << c.program;
        // Both output streams go to the redirected file, in the order in which the script wrote
        // them.
        EXPECT_EQ(test::ReadFile(c.output), "on stdout\non stderr\n") << c.program;
    }
}

TEST_F(Programs, BackslashesBecomeSlashes) {
    const std::string program = dir_.file("sub/tool");
    mkdir(dir_.file("sub").c_str(), 0755);
    MakeRecorder(program, program + ".args");
    std::string windowsStyle = dir_.path() + "\\sub\\tool";
    EXPECT_EQ(RunProgram(windowsStyle.c_str(), "x", 0), ERR_NONE);
    EXPECT_EQ(test::ReadFile(program + ".args"), "x\n");
}

TEST_F(Programs, BadArgumentsStartNothing) {
    const std::string program = dir_.file("tool");
    // The program itself could run, so a missing record means that the splitting error stopped the
    // start.
    MakeRecorder(program, program + ".args");
    EXPECT_EQ(RunProgram(program.c_str(), "\"open", 0), ERR_WRONGUSAGE);
    EXPECT_EQ(RunProgram(program.c_str(), ManyArgs(127).c_str(), 0), ERR_WRONGUSAGE);
    EXPECT_NE(access((program + ".args").c_str(), F_OK), 0);
}

TEST_F(Programs, FailedStartEndsTheChildQuietly) {
    // The child must end with _exit and never come back into this process's
    // code (a returning child would run the rest of the tests twice).
    const pid_t self = getpid();
    // The caller gets ERR_NONE even for a missing program, whether it waits or not: a failed start
    // is not reported back.
    EXPECT_EQ(RunProgram(dir_.file("no-such-program").c_str(), "a", 0), ERR_NONE);
    EXPECT_EQ(RunProgram(dir_.file("no-such-program").c_str(), "a", 1), ERR_NONE);
    EXPECT_EQ(getpid(), self);
}

TEST(TempNames, DirectoryEndingInSlashAndFailure) {
    test::TempDir dir;
    SetTempDir((dir.path() + "/").c_str());
    char name[1024];
    ASSERT_EQ(MakeTempName(name), ERR_NONE);
    // The prefix has one slash, so the slash at the end of the folder set above must not be
    // doubled.
    const std::string prefix = dir.path() + "/tamberlyn.";
    ASSERT_EQ(std::string(name).rfind(prefix, 0), 0u) << name;
    EXPECT_EQ(std::string(name).size(), prefix.size() + 6);
    struct stat st;
    // The name is more than text: an empty file of that name already exists when the call returns.
    ASSERT_EQ(stat(name, &st), 0);
    EXPECT_EQ(st.st_size, 0);

    SetTempDir(dir.file("missing").c_str());
    EXPECT_EQ(MakeTempName(name), ERR_WRITEFILE);
    // On failure the buffer is emptied, so the earlier name does not linger in it.
    EXPECT_STREQ(name, "");
    SetTempDir("/tmp");
}

}  // namespace
}  // namespace tb::platform
