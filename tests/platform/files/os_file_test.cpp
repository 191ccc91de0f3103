#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/files/chunk_name.h"
#include "platform/files/os_file.h"
#include "platform/files/whole_file.h"
#include "support/scratch_fs.h"
#include "support/test_support.h"

using namespace tb::platform;
using tb::kernel::MakeFileChunkName;
using tb::test::ReadFile;
using tb::test::TempDir;
using tb::test::WriteFile;

namespace {

std::string Pattern(size_t n) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i) s[i] = char(i * 7 + (i >> 8));
    return s;
}

int64_t Tell(OSFile* f) { return OSSeekFile(f, 0, kSeekCurrent); }

struct FileCloser {
    void operator()(OSFile* f) const { OSCloseFile(f); }
};
using FilePtr = std::unique_ptr<OSFile, FileCloser>;

}  // namespace

TEST(OSFile, ReadWriteModeCreatesMissingFileAndKnowsItsEnd) {
    TempDir dir;
    std::string path = dir.file("new.bin");
    FilePtr f(OSOpenFile(path.c_str(), kOpenReadWrite));
    ASSERT_TRUE(f);
    EXPECT_EQ(Tell(f.get()), 0);
    EXPECT_EQ(OSFileEOF(f.get()), 1);  // empty
    ASSERT_EQ(OSWriteFile(f.get(), "abcdef", 6), 6u);
    OSSeekFile(f.get(), 0, kSeekStart);
    EXPECT_EQ(OSFileEOF(f.get()), 0);  // data lies ahead although the size was never determined
    char buf[4];
    EXPECT_EQ(OSReadFile(f.get(), buf, 4), 4u);
    EXPECT_EQ(OSFileEOF(f.get()), 0);
    EXPECT_EQ(OSReadChar(f.get()), 'e');
    EXPECT_EQ(OSReadChar(f.get()), 'f');
    EXPECT_EQ(OSFileEOF(f.get()), 1);
    EXPECT_EQ(OSReadChar(f.get()), -1);
}

TEST(OSFile, UpdateOfExistingFileReadsThenWritesInPlace) {
    TempDir dir;
    std::string path = dir.file("u.bin");
    WriteFile(path, "0123456789");
    FilePtr f(OSOpenFile(path.c_str(), kOpenReadWrite));
    ASSERT_TRUE(f);
    EXPECT_EQ(OSFileEOF(f.get()), 0);
    EXPECT_EQ(OSReadChar(f.get()), '0');
    EXPECT_EQ(OSWriteChar(f.get(), 'X'), 1);
    EXPECT_EQ(OSReadChar(f.get()), '2');
    OSSeekFile(f.get(), 0, kSeekEnd);
    EXPECT_EQ(Tell(f.get()), 10);
    EXPECT_EQ(OSFileEOF(f.get()), 1);
    f.reset();
    EXPECT_EQ(ReadFile(path), "0X23456789");
}

TEST(OSFile, WriteModeTruncatesAndReportsEnd) {
    TempDir dir;
    std::string path = dir.file("w.bin");
    WriteFile(path, "old contents");
    FilePtr f(OSOpenFile(path.c_str(), kOpenWrite));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->size, kSizeUnknown);
    EXPECT_EQ(OSWriteFile(f.get(), "new", 3), 3u);
    EXPECT_EQ(OSFileEOF(f.get()), 1);
    // From the end with an unknown size: the stream's own end.
    OSSeekFile(f.get(), 0, kSeekStart);
    EXPECT_EQ(OSSeekFile(f.get(), 0, kSeekEnd), 0);
    EXPECT_EQ(Tell(f.get()), 3);
    f.reset();
    EXPECT_EQ(ReadFile(path), "new");
}

TEST(OSFile, MissingFileForReadingFails) {
    TempDir dir;
    EXPECT_EQ(OSOpenFile(dir.file("none").c_str(), kOpenRead), nullptr);
}

TEST(OSFile, ReadModeKnowsSizeAndSeekReturnsPreviousPosition) {
    TempDir dir;
    std::string path = dir.file("r.bin");
    WriteFile(path, Pattern(1000));
    FilePtr f(OSOpenFile(path.c_str(), kOpenRead));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->size, 1000u);
    EXPECT_EQ(OSSeekFile(f.get(), 100, kSeekStart), 0);
    EXPECT_EQ(OSSeekFile(f.get(), -10, kSeekCurrent), 100);
    EXPECT_EQ(OSSeekFile(f.get(), -1, kSeekEnd), 90);
    EXPECT_EQ(OSReadChar(f.get()), (unsigned char)Pattern(1000)[999]);
    EXPECT_EQ(OSSeekFile(f.get(), -5000, kSeekCurrent), -1);  // before the start
    EXPECT_EQ(Tell(f.get()), 1000);
    EXPECT_EQ(OSSeekFile(f.get(), 0, 7), -1);
    // Offsets that overflow the arithmetic fail and leave the position alone.
    EXPECT_EQ(OSSeekFile(f.get(), INT64_MIN, kSeekCurrent), -1);
    EXPECT_EQ(OSSeekFile(f.get(), INT64_MAX, kSeekEnd), -1);
    EXPECT_EQ(OSSeekFile(f.get(), INT64_MIN, kSeekEnd), -1);
    EXPECT_EQ(Tell(f.get()), 1000);
}

TEST(OSFile, BackslashesAreSlashesButNotInChunkNames) {
    TempDir dir;
    WriteFile(dir.file("b.txt"), "hello");
    std::string withBackslashes = dir.path();
    for (char& c : withBackslashes)
        if (c == '/') c = '\\';
    withBackslashes += "\\b.txt";
    FilePtr f(OSOpenFile(withBackslashes.c_str(), kOpenRead));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->size, 5u);
    std::string chunk = ":::chunk0:1*a\\b?x\\y";
    EXPECT_EQ(ToPlatformPath(chunk.c_str()), chunk);
    std::string longName(1024, '\\');
    EXPECT_EQ(ToPlatformPath(longName.c_str()), longName);
}

TEST(OSFile, ProgDirResolvesBesideTheExecutable) {
    TempDir dir;
    WriteFile(dir.file("p.txt"), "progdir");
    // Climb from the executable's directory to the root, then down into the
    // temporary folder: the name still starts at PROGDIR:.
    std::string exeDir = OSProgramPath().substr(0, OSProgramPath().rfind('/'));
    std::string up;
    for (char c : exeDir)
        if (c == '/') up += "../";
    std::string name = "PROGDIR:" + up + dir.file("p.txt").substr(1);
    FilePtr f(OSOpenFile(name.c_str(), kOpenRead));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->size, 7u);
    EXPECT_EQ(ResolveProgDir("PROGDIR:x.tbp"), exeDir + "/x.tbp");
    EXPECT_EQ(ResolveProgDir("other:x"), "other:x");
}

// A window of 100 bytes at 5000 in a larger file.
class ChunkWindow : public ::testing::Test {
protected:
    void SetUp() override {
        data = Pattern(6000);
        path = dir.file("backing.bin");
        WriteFile(path, data);
        name = MakeFileChunkName("inner.png", 5000, 100, 0, path.c_str());
    }
    TempDir dir;
    std::string data, path, name;
};

TEST_F(ChunkWindow, SeeksAreClampedAtBothEnds) {
    FilePtr f(OSOpenFile(name.c_str(), kOpenRead));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->size, 100u);
    EXPECT_EQ(OSSeekFile(f.get(), 150, kSeekStart), 0);
    EXPECT_EQ(Tell(f.get()), 100);
    EXPECT_EQ(OSSeekFile(f.get(), -30, kSeekStart), 100);
    EXPECT_EQ(Tell(f.get()), 0);
    OSSeekFile(f.get(), -1000, kSeekEnd);
    EXPECT_EQ(Tell(f.get()), 0);
    OSSeekFile(f.get(), INT64_MAX, kSeekCurrent);
    EXPECT_EQ(Tell(f.get()), 100);
    OSSeekFile(f.get(), INT64_MIN, kSeekCurrent);
    EXPECT_EQ(Tell(f.get()), 0);
    EXPECT_EQ(OSReadChar(f.get()), (unsigned char)data[5000]);
}

TEST_F(ChunkWindow, ReadsStopAtTheWindowEnd) {
    FilePtr f(OSOpenFile(name.c_str(), kOpenRead));
    ASSERT_TRUE(f);
    OSSeekFile(f.get(), 90, kSeekStart);
    char buf[30];
    EXPECT_EQ(OSReadFile(f.get(), buf, 30), 10u);
    EXPECT_EQ(std::string(buf, 10), data.substr(5090, 10));
    EXPECT_EQ(OSReadChar(f.get()), -1);
    EXPECT_EQ(Tell(f.get()), 100);
    EXPECT_EQ(OSFileEOF(f.get()), 1);
    OSSeekFile(f.get(), -1, kSeekEnd);
    EXPECT_EQ(OSFileEOF(f.get()), 0);
}

TEST_F(ChunkWindow, WritesNeverLeaveTheWindowNorTruncateTheFile) {
    {
        FilePtr f(OSOpenFile(name.c_str(), kOpenWrite));
        ASSERT_TRUE(f);
        OSSeekFile(f.get(), 95, kSeekStart);
        EXPECT_EQ(OSWriteFile(f.get(), "ABCDEFGHIJ", 10), 5u);
        EXPECT_EQ(OSWriteChar(f.get(), 'Z'), 0);
    }
    std::string after = ReadFile(path);
    ASSERT_EQ(after.size(), data.size());
    EXPECT_EQ(after.substr(5095, 5), "ABCDE");
    EXPECT_EQ(after.substr(5100), data.substr(5100));
    EXPECT_EQ(after.substr(0, 5095), data.substr(0, 5095));
}

TEST_F(ChunkWindow, MalformedNamesFailToOpen) {
    for (const char* bad : {":::chunk", ":::chunk5", ":::chunk5:10", ":::chunk5:10*x",
                            ":::chunk:10*x?/tmp", ":::chunk5:*x?/tmp", ":::chunk-5:10*x?/tmp",
                            ":::chunk99999999999999999999:1*x?/tmp", ":::chunk9223372036854775807:9*x?/tmp",
                            ":::chunk5:10*x?"}) {
        EXPECT_EQ(OSOpenFile(bad, kOpenRead), nullptr) << bad;
    }
}

TEST(OSFile, MemoryChunksOpenOnlyThroughTheRegistry) {
    static const char block[] = "memory window data";
    int32_t index = -1;
    std::string name = tb::kernel::MakeRegisteredMemoryChunkName("m.bin", block, 18, &index);
    ASSERT_GE(index, 0);
    {
        FilePtr f(OSOpenFile(name.c_str(), kOpenRead));
        ASSERT_TRUE(f);
        char buf[32];
        EXPECT_EQ(OSReadFile(f.get(), buf, sizeof buf), 18u);
        EXPECT_EQ(std::string(buf, 18), "memory window data");
        EXPECT_EQ(OSWriteFile(f.get(), "x", 1), 0u);
        FileInfo info;
        EXPECT_EQ(OSExamineFile(f.get(), &info), 1);
        EXPECT_EQ(info.size, 18u);
    }
    static const char secret[] = "not handed out";
    // Same index, another address; a larger size; an index never registered.
    std::string forged = tb::kernel::MakeMemoryChunkName("m.bin", index, 14, secret);
    EXPECT_EQ(OSOpenFile(forged.c_str(), kOpenRead), nullptr);
    std::string tooLong = tb::kernel::MakeMemoryChunkName("m.bin", index, 19, block);
    EXPECT_EQ(OSOpenFile(tooLong.c_str(), kOpenRead), nullptr);
    std::string unknown = tb::kernel::MakeMemoryChunkName("m.bin", index + 1000, 14, secret);
    EXPECT_EQ(OSOpenFile(unknown.c_str(), kOpenRead), nullptr);
    EXPECT_EQ(OSOpenFile(":::chunkS0:4096*x?7f00deadbeef", kOpenRead), nullptr);
    tb::kernel::UnregisterMemoryChunk(index);
    EXPECT_EQ(OSOpenFile(name.c_str(), kOpenRead), nullptr);
}

TEST(OSFile, ExamineReportsTypeSizeAndProtection) {
    TempDir dir;
    std::string path = dir.file("e.bin");
    WriteFile(path, "12345");
    chmod(path.c_str(), 0640);
    FilePtr f(OSOpenFile(path.c_str(), kOpenRead));
    ASSERT_TRUE(f);
    FileInfo info;
    EXPECT_EQ(OSExamineFile(f.get(), &info), 1);
    EXPECT_EQ(info.type, 0u);
    EXPECT_EQ(info.size, 5u);
    EXPECT_EQ(info.protection, FILEATTR_READ_USR | FILEATTR_WRITE_USR | FILEATTR_READ_GRP);
    EXPECT_STREQ(info.path, f->fullPath.c_str());
    EXPECT_EQ(f->fullPath[0], '/');
}

TEST(Protection, FlagsAndModesMapBothWays) {
    struct { uint32_t flags, mode; } cases[] = {
        {FILEATTR_NORMAL | FILEATTR_EXECUTE_USR | FILEATTR_WRITE_OTH, 0644},
        {FILEATTR_READ_USR | FILEATTR_WRITE_USR | FILEATTR_READ_GRP | FILEATTR_READ_OTH, 0644},
        {FILEATTR_READ_USR | FILEATTR_EXECUTE_USR, 0500},
        {FILEATTR_DELETE_USR, 0},
        {0x7E0B & ~FILEATTR_DELETE_USR, 0777},
    };
    for (auto& c : cases) EXPECT_EQ(ProtectionToMode(c.flags), c.mode) << std::hex << c.flags;
    EXPECT_EQ(ModeToProtection(0777), 0x7E0Bu);
    EXPECT_EQ(ModeToProtection(0644), 0x1203u);
}

namespace {

// Names in `dir` other than "." and "..".
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// A whole-file output reaches its target only when committed: while it is
// written, and after a close without commit, the old file is all there is.
TEST(OSFileReplace, TargetChangesOnlyOnCommit) {
    TempDir dir;
    const std::string path = dir.file("t.bin");
    WriteFile(path, "old");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    const std::string data = Pattern(300000);

    OSFile* f = OSOpenFile(path.c_str(), kOpenWrite | kOpenReplace);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(OSWriteFile(f, data.data(), data.size()), data.size());
    OSFlushFile(f);
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_EQ(Entries(dir.path()).size(), 2u);  // the target and the temporary beside it
    EXPECT_EQ(OSCloseFile(f), 1);
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"t.bin"});

    f = OSOpenFile(path.c_str(), kOpenWrite | kOpenReplace);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(OSWriteFile(f, data.data(), data.size()), data.size());
    // Headers are patched by seeking back.
    OSSeekFile(f, 1, kSeekStart);
    ASSERT_EQ(OSWriteFile(f, "XY", 2), 2u);
    EXPECT_EQ(OSCommitFile(f), 1);
    std::string expected = data;
    expected.replace(1, 2, "XY");
    EXPECT_EQ(ReadFile(path), expected);
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"t.bin"});
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the old file's permissions

    // A new file is made the same way.
    f = OSOpenFile(dir.file("new.bin").c_str(), kOpenWrite | kOpenReplace);
    ASSERT_NE(f, nullptr);
    OSWriteFile(f, "n", 1);
    EXPECT_EQ(OSCommitFile(f), 1);
    EXPECT_EQ(ReadFile(dir.file("new.bin")), "n");
}

// Users and groups no account has: the saves below run as them.
constexpr uid_t kUserA = 54321, kUserB = 54322;
constexpr gid_t kGroupA = 54321, kGroupB = 54322, kShared = 54320;

struct Ids {
    uid_t uid;
    gid_t gid;
};

// A writer in a child process: it starts a whole-file output onto `target`,
// writes `first` (part of a save), says so on a pipe, and waits. Go() lets
// it write `last` over the start, commit and end; Kill() ends it mid-write.
// It writes as root, or as the user `saver` in the groups `groups`.
class ChildWriter {
public:
    ChildWriter(const std::string& target, const std::string& last, const std::string& first = Pattern(200000),
                Ids saver = {0, 0}, const std::vector<gid_t>& groups = {}) {
        int ready[2], go[2];
        if (pipe(ready) != 0 || pipe(go) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(go[1]);
            if (saver.uid != 0 &&
                (setgroups(groups.size(), groups.data()) != 0 || setresgid(saver.gid, saver.gid, saver.gid) != 0 ||
                 setresuid(saver.uid, saver.uid, saver.uid) != 0))
                _exit(10);
            umask(022);
            OSFile* f = OSOpenFile(target.c_str(), kOpenWrite | kOpenReplace);
            if (!f || OSWriteFile(f, first.data(), first.size()) != first.size()) _exit(2);
            OSFlushFile(f);
            if (write(ready[1], "r", 1) != 1) _exit(3);
            char c;
            if (read(go[0], &c, 1) != 1) _exit(4);
            if (!last.empty()) {
                OSSeekFile(f, 0, kSeekStart);
                OSWriteFile(f, last.data(), last.size());
            }
            _exit(OSCommitFile(f) == 1 ? 0 : 5);
        }
        close(ready[1]);
        close(go[0]);
        go_ = go[1];
        char c;
        started_ = pid_ > 0 && read(ready[0], &c, 1) == 1;
        close(ready[0]);
    }
    ~ChildWriter() {
        if (pid_ > 0) Kill();
        if (go_ >= 0) close(go_);
    }
    bool started() const { return started_; }
    // Ends the writer at once and reaps it.
    void Kill() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Ends the writer at once and waits until it has ended, without
    // reaping it: it stays a zombie until Reap().
    void KillLeavingZombie() {
        kill(pid_, SIGKILL);
        siginfo_t info = {};
        waitid(P_PID, id_t(pid_), &info, WEXITED | WNOWAIT);
    }
    void Reap() {
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t pid() const { return pid_; }
    // Lets the writer commit; its exit status.
    int Finish() {
        int status = -1;
        if (write(go_, "g", 1) == 1) waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    int go_ = -1;
    bool started_ = false;
};

// Writers killed mid-write leave their temporary file; the next save of the
// same target removes those, and only those: a live writer's file, another
// target's and a file left by an earlier process that had this process's
// number are told apart.
TEST(OSFileReplace, TheNextSaveRemovesWhatKilledWritersLeft) {
    TempDir dir;
    const std::string target = dir.file("t.bin");
    WriteFile(target, "old");
    // A writer that is still at work when the others start and end.
    ChildWriter live(target, "live");
    ASSERT_TRUE(live.started());
    const std::vector<std::string> liveOnly = Entries(dir.path());
    ASSERT_EQ(liveOnly.size(), 2u);
    const std::string liveName = liveOnly[0] == "t.bin" ? liveOnly[1] : liveOnly[0];
    std::string killedName;
    {
        ChildWriter killed(target, "");
        ASSERT_TRUE(killed.started());
        killed.Kill();
        std::vector<std::string> left = Entries(dir.path());
        std::erase(left, "t.bin");
        std::erase(left, liveName);
        ASSERT_EQ(left.size(), 1u) << "the live writer's file must survive another writer's start";
        killedName = left[0];
        ASSERT_EQ(killedName.rfind(".tbsave-", 0), 0u) << killedName;
    }
    std::string otherName;
    {
        ChildWriter killedOther(dir.file("other.bin"), "");
        ASSERT_TRUE(killedOther.started());
        killedOther.Kill();
        std::vector<std::string> left = Entries(dir.path());
        for (const std::string& known : {std::string("t.bin"), liveName, killedName}) std::erase(left, known);
        ASSERT_EQ(left.size(), 1u);
        otherName = left[0];
    }
    // ".tbsave-TAG-PID-XXXXXXXX": the same target and this process's number,
    // but no writer of this process has it open.
    const std::string tag = killedName.substr(0, killedName.find('-', 8) + 1);
    const std::string earlierSelf = tag + std::to_string(getpid()) + "-zzzzzzzz";
    WriteFile(dir.file(earlierSelf), "left by an earlier process");
    ASSERT_EQ(Entries(dir.path()).size(), 5u);

    OSFile* f = OSOpenFile(target.c_str(), kOpenWrite | kOpenReplace);
    ASSERT_NE(f, nullptr);
    // The dead writers' files of this target went; the live writer's, the
    // other target's and this save's own are there.
    std::vector<std::string> during = Entries(dir.path());
    EXPECT_EQ(std::count(during.begin(), during.end(), killedName), 0) << "a dead writer's file stayed";
    EXPECT_EQ(std::count(during.begin(), during.end(), earlierSelf), 0) << "an earlier process's file stayed";
    EXPECT_EQ(std::count(during.begin(), during.end(), otherName), 1) << "another target's file went";
    EXPECT_EQ(std::count(during.begin(), during.end(), liveName), 1) << "a live writer's file went";
    EXPECT_EQ(during.size(), 4u);
    OSWriteFile(f, "new", 3);
    ASSERT_EQ(OSCommitFile(f), 1);
    EXPECT_EQ(ReadFile(target), "new");

    // The live writer was left alone: it still completes its save.
    const int status = live.Finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadFile(target).substr(0, 4), "live");
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{otherName, "t.bin"}));
}

// The name of the one temporary file in `dir` (beside `target`).
std::string TemporaryIn(const std::string& dir, const std::string& target) {
    std::vector<std::string> names = Entries(dir);
    std::erase(names, target);
    return names.size() == 1 ? names[0] : "";
}

// A killed writer not yet reaped (a zombie) holds no file: the next save
// removes its temporary file.
TEST(OSFileReplace, AKilledWriterNotYetReapedCountsAsGone) {
    TempDir dir;
    const std::string target = dir.file("t.bin");
    WriteFile(target, "old");
    ChildWriter killed(target, "");
    ASSERT_TRUE(killed.started());
    killed.KillLeavingZombie();
    const std::string left = TemporaryIn(dir.path(), "t.bin");
    ASSERT_NE(left, "");
    char state[64];
    std::snprintf(state, sizeof state, "/proc/%d/stat", int(killed.pid()));
    const std::string stat = ReadFile(state);
    ASSERT_EQ(stat.substr(stat.rfind(')') + 1, 3), " Z ") << stat;

    OSFile* f = OSOpenFile(target.c_str(), kOpenWrite | kOpenReplace);
    ASSERT_NE(f, nullptr);
    const std::vector<std::string> during = Entries(dir.path());
    EXPECT_EQ(std::count(during.begin(), during.end(), left), 0) << "the zombie's file stayed";
    EXPECT_EQ(during.size(), 2u);
    EXPECT_EQ(OSCommitFile(f), 1);
    killed.Reap();
}

// The next save removes only what a writer made: a regular file of this
// user whose whole name is ".tbsave-TAG-PID-XXXXXXXX". Names that only
// begin like that, and another user's file, stay.
TEST(OSFileReplace, TheCleanupTakesOnlyTheWritersOwnNames) {
    TempDir dir;
    const std::string target = dir.file("t.bin");
    WriteFile(target, "old");
    OSFile* f = OSOpenFile(target.c_str(), kOpenWrite | kOpenReplace);
    ASSERT_NE(f, nullptr);
    const std::string made = TemporaryIn(dir.path(), "t.bin");
    OSCloseFile(f);
    // ".tbsave-TAG-": this target's tag. The files name this process, which
    // has none of them open: what they are decides.
    const std::string tag = made.substr(0, made.find('-', 8) + 1);
    const std::string pid = std::to_string(getpid());
    const std::string gone = tag + pid + "-abcdefgh";
    std::vector<std::string> stay = {
        tag + pid + "-my notes.txt", tag + pid + "-abcdefgh.bak", tag + pid + "-abcdefg",
        tag + pid + "-abcdefghi",    tag + pid + "-ABCDEFGH",     tag + "0" + pid + "-abcdefgh",
        tag + "x-" + pid + "-abcdefgh", tag + pid + "-",
    };
    for (const std::string& name : stay) WriteFile(dir.file(name), "a user's file");
    WriteFile(dir.file(gone), "left by a writer");
    ASSERT_EQ(mkdir(dir.file(tag + pid + "-directory").c_str(), 0755), 0);
    if (geteuid() == 0) {
        // Only root can give a file to another user.
        const std::string other = tag + pid + "-otheruse";
        WriteFile(dir.file(other), "another user's file");
        ASSERT_EQ(chown(dir.file(other).c_str(), 65534, 65534), 0);
        stay.push_back(other);
    }

    f = OSOpenFile(target.c_str(), kOpenWrite | kOpenReplace);
    ASSERT_NE(f, nullptr);
    const std::vector<std::string> during = Entries(dir.path());
    EXPECT_EQ(std::count(during.begin(), during.end(), gone), 0) << "the writer's file stayed";
    for (const std::string& name : stay) EXPECT_EQ(std::count(during.begin(), during.end(), name), 1) << name;
    EXPECT_EQ(OSCommitFile(f), 1);
}

// The temporary file over a target is readable by its owner only while it
// is written, whatever the target's mode: another user who opens it then
// would read the new contents. It takes the target's mode, and its owner,
// only at the commit. A new file is created as a plain create makes it (what
// the creation mask leaves of 0666): there was nothing to keep private.
TEST(OSFileReplace, TheTemporaryFileIsPrivateUntilTheRename) {
    struct Row {
        int mode;  // the target's; -1: no target yet
        bool otherOwner;
    };
    std::vector<Row> rows = {{-1, false}, {0600, false}, {0644, false}, {0640, false}, {0200, false}, {0666, false}};
    if (geteuid() == 0) rows.insert(rows.end(), {{0640, true}, {04755, true}});
    struct MaskGuard {
        mode_t old = umask(027);
        ~MaskGuard() { umask(old); }
    } mask;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode < 0 ? ::testing::Message() << "a new file"
                                  : ::testing::Message() << std::oct << row.mode
                                                         << (row.otherOwner ? " of another user" : ""));
        TempDir dir;
        const std::string target = dir.file("t.bin");
        if (row.mode >= 0) {
            WriteFile(target, "old");
            if (row.otherOwner) {
                ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
            }
            ASSERT_EQ(chmod(target.c_str(), mode_t(row.mode)), 0);
        }
        OSFile* f = OSOpenFile(target.c_str(), kOpenWrite | kOpenReplace);
        ASSERT_NE(f, nullptr);
        const std::string data = Pattern(100000);
        ASSERT_EQ(OSWriteFile(f, data.data(), data.size()), data.size());
        OSFlushFile(f);
        struct stat st;
        ASSERT_EQ(stat(dir.file(TemporaryIn(dir.path(), "t.bin")).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, row.mode >= 0 ? 0600u : 0640u);
        EXPECT_EQ(st.st_uid, geteuid());
        ASSERT_EQ(OSCommitFile(f), 1);
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, row.mode >= 0 ? mode_t(row.mode) : 0640u);
        EXPECT_EQ(st.st_uid, row.otherOwner ? 65534u : geteuid());
        EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"t.bin"});
    }
}

// A writer killed while it saved over a write-only file left a temporary
// file its user can open: the next save of that user removes it. (Run as
// another user than root, who may open any file.)
TEST(OSFileReplace, AKilledWritersFileOfAWriteOnlyTargetIsRemoved) {
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string sub = dir.file("sub");
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(sub.c_str(), 65534, 65534), 0);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
        const std::string target = sub + "/t.bin";
        WriteFile(target, "old");
        if (chmod(target.c_str(), 0200) != 0) _exit(11);
        std::string left;
        {
            ChildWriter killed(target, "");
            if (!killed.started()) _exit(12);
            killed.Kill();
            left = TemporaryIn(sub, "t.bin");
            if (left.empty()) _exit(13);
        }
        OSFile* f = OSOpenFile(target.c_str(), kOpenWrite | kOpenReplace);
        if (!f) _exit(14);
        const std::vector<std::string> during = Entries(sub);
        OSCommitFile(f);
        _exit(std::count(during.begin(), during.end(), left) == 0 ? 0 : 15);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10..14: the set-up failed, 15: the killed writer's file stayed";
}

// The final rename fails when the target has become a directory meanwhile
// (a new file or one replacing an old one): the commit fails and its
// temporary file goes; what now holds the name stays.
TEST(OSFileReplace, AFailedRenameRemovesTheTemporaryFile) {
    for (bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "over an old file" : "a new file");
        TempDir dir;
        const std::string path = dir.file("t.bin");
        if (existed) WriteFile(path, "old");
        OSFile* f = OSOpenFile(path.c_str(), kOpenWrite | kOpenReplace);
        ASSERT_NE(f, nullptr);
        const std::string data = Pattern(100000);
        ASSERT_EQ(OSWriteFile(f, data.data(), data.size()), data.size());
        if (existed) {
            ASSERT_EQ(unlink(path.c_str()), 0);
        }
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        WriteFile(dir.file("t.bin/inside"), "x");
        EXPECT_EQ(OSCommitFile(f), 0);
        EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"t.bin"});
        EXPECT_EQ(ReadFile(dir.file("t.bin/inside")), "x");
    }
}

namespace {

constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr char kDefaultAcl[] = "system.posix_acl_default";

struct AclEntry {
    uint16_t tag, perm;
    uint32_t id;
};
constexpr uint16_t kAclUserObj = 1, kAclUser = 2, kAclGroupObj = 4, kAclMask = 0x10, kAclOther = 0x20;
constexpr uint32_t kNoId = 0xFFFFFFFF;

// An access list as the system keeps it in an attribute: version 2, then
// each entry's kind, permissions and user or group, little-endian.
std::string AclValue(std::initializer_list<AclEntry> entries) {
    std::string v;
    auto put = [&v](uint32_t x, int bytes) {
        for (int i = 0; i < bytes; i++) v += char(x >> (8 * i));
    };
    put(2, 4);
    for (const AclEntry& e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    return v;
}

// Who may use a file: owner, group, mode and access list ("" for none).
struct Access {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    std::string acl;
    bool operator==(const Access&) const = default;
};

void PrintTo(const Access& a, std::ostream* os) {
    *os << a.uid << ":" << a.gid << " " << std::oct << a.mode << std::dec << " acl of " << a.acl.size() << " bytes";
}

Access AccessOf(const std::string& path) {
    Access a;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return a;
    a.uid = st.st_uid;
    a.gid = st.st_gid;
    a.mode = st.st_mode & 07777;
    char value[4096];
    const ssize_t n = getxattr(path.c_str(), kAccessAcl, value, sizeof value);
    if (n > 0) a.acl.assign(value, size_t(n));
    return a;
}

}  // namespace

// A save leaves the file with the owner, group, mode and access list it has
// at the commit, whoever saves it: where the new file cannot be given them,
// or cannot take the target's name, the target is written in place, which
// leaves nothing of longer old contents. Written in place goes only the file
// the save began with: a link or another user's file put in its place
// meanwhile makes the save fail with nothing written anywhere. A new file
// gets what a plain create beside it gets.
TEST(OSFileReplace, ASaveKeepsWhoMayUseTheFile) {
    if (geteuid() != 0) GTEST_SKIP() << "saving as other users needs root";
    // Named user B and the owning group may read and write, others nothing.
    const std::string fileAcl = AclValue({{kAclUserObj, 6, kNoId},
                                          {kAclUser, 6, kUserB},
                                          {kAclGroupObj, 0, kNoId},
                                          {kAclMask, 6, kNoId},
                                          {kAclOther, 0, kNoId}});
    const std::string folderAcl = AclValue({{kAclUserObj, 7, kNoId},
                                            {kAclUser, 7, kUserB},
                                            {kAclGroupObj, 7, kNoId},
                                            {kAclMask, 7, kNoId},
                                            {kAclOther, 5, kNoId}});
    bool aclsKept;
    {
        TempDir probe;
        aclsKept = setxattr(probe.path().c_str(), kDefaultAcl, folderAcl.data(), folderAcl.size(), 0) == 0;
        ASSERT_TRUE(aclsKept || errno == ENOTSUP) << std::strerror(errno);
    }
    const Ids root{0, 0}, a{kUserA, kGroupA}, aShared{kUserA, kShared};
    const Ids b{kUserB, kGroupB}, bShared{kUserB, kShared};
    // What happens to the target while the save is open.
    enum class Meanwhile {
        kNothing,
        kOthersFile,   // another user's file takes its name
        kLinkToOwn,    // a link to the saver's private file takes its name
        kMadePrivate,  // its owner makes it 0600
        kAclGiven,     // its owner gives it an access list
        kAclTaken,     // its owner takes its access list away
        kGroupChanged, // its owner gives it another group
    };
    // How the save ends: the new file takes the target's name, the target is
    // written in place (its second hard link reads the new data), or the save
    // fails and nothing is written anywhere.
    enum class Outcome { kRenamed, kInPlace, kRefused };
    struct Row {
        const char* what;
        Ids folder;
        mode_t folderMode;
        bool folderAcl;  // a default access list
        bool exists;
        Ids owner;
        mode_t mode;
        bool acl;  // an access list beyond the mode
        Ids saver;
        std::vector<gid_t> saverGroups;
        Meanwhile meanwhile;
        Outcome outcome;
        mode_t dropped = 0;  // set-id bits the system takes from a file its saver may not give them
        bool empty = false;  // nothing is saved
    };
    using enum Meanwhile;
    using enum Outcome;
    // The folder's owner, mode and default list; the target's owner, mode and
    // access list; who saves.
    const Row rows[] = {
        {"a group member saves another user's file",
         aShared, 0775, false, true, aShared, 0660, false, b, {kShared}, kNothing, kInPlace},
        {"the owner saves its file of a group it left",
         b, 0755, false, true, bShared, 0660, false, b, {}, kNothing, kInPlace},
        {"the owner saves a file with an access list",
         a, 0755, false, true, a, 0660, true, a, {}, kNothing, kRenamed},
        {"a file without an access list in a folder with a default one",
         root, 0755, true, true, a, 0640, false, root, {}, kNothing, kRenamed},
        {"a new file in a folder with a default access list",
         root, 0755, true, false, root, 0, false, root, {}, kNothing, kRenamed},
        {"another user's writable file in a sticky folder",
         root, 01777, false, true, a, 0666, false, b, {}, kNothing, kInPlace},
        {"a sticky folder's file that another user's replaces meanwhile",
         root, 01777, false, true, b, 0644, false, b, {}, kOthersFile, kRefused},
        {"a group folder's file that a link to the saver's private file replaces meanwhile",
         aShared, 0775, false, true, aShared, 0660, false, b, {kShared}, kLinkToOwn, kRefused},
        {"a sticky folder's file that a link to the saver's private file replaces meanwhile",
         root, 01777, false, true, a, 0666, false, b, {}, kLinkToOwn, kRefused},
        {"the owner makes its file private while it is saved",
         a, 0755, false, true, a, 0664, false, a, {}, kMadePrivate, kRenamed},
        {"the owner gives its file an access list while it is saved",
         a, 0755, false, true, a, 0660, false, a, {}, kAclGiven, kRenamed},
        {"the owner takes its file's access list away while it is saved",
         a, 0755, false, true, a, 0660, true, a, {}, kAclTaken, kRenamed},
        {"the owner gives its file another of its groups while it is saved",
         a, 0755, false, true, a, 0664, false, a, {kShared}, kGroupChanged, kRenamed},
        {"a group member saves a file in a folder it may not write",
         aShared, 0755, false, true, aShared, 0660, false, b, {kShared}, kNothing, kInPlace},
        {"another user's writable file in a sticky folder, saved empty",
         root, 01777, false, true, a, 0666, false, b, {}, kNothing, kInPlace, 0, true},
        {"the owner saves its set-group file in a folder of a group it is not in",
         {kUserB, kShared}, 02775, false, true, bShared, 02775, false, b, {}, kNothing, kInPlace, 02000},
        {"root saves another user's set-user file",
         root, 0755, false, true, a, 04755, false, root, {}, kNothing, kRenamed},
        {"root saves another user's set-group file",
         root, 0755, false, true, aShared, 02775, false, root, {}, kNothing, kRenamed},
    };
    const std::string data = Pattern(100000);
    // Longer than the new contents: an in-place save must leave no tail.
    const std::string old(150000, 'o');
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if ((row.acl || row.folderAcl) && !aclsKept) {
            std::printf("%s: skipped, the file system keeps no access lists\n", row.what);
            continue;
        }
        TempDir top;
        ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
        const std::string folder = top.file("f");
        const std::string target = folder + "/t.bin";
        const std::string secondLink = top.file("link");
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(chown(folder.c_str(), row.folder.uid, row.folder.gid), 0);
        ASSERT_EQ(chmod(folder.c_str(), row.folderMode), 0);
        if (row.exists) {
            WriteFile(target, old);
            ASSERT_EQ(chown(target.c_str(), row.owner.uid, row.owner.gid), 0);
            ASSERT_EQ(chmod(target.c_str(), row.mode), 0);
            if (row.acl) {
                ASSERT_EQ(setxattr(target.c_str(), kAccessAcl, fileAcl.data(), fileAcl.size(), 0), 0);
            }
            ASSERT_EQ(link(target.c_str(), secondLink.c_str()), 0);
        }
        if (row.folderAcl) {
            ASSERT_EQ(setxattr(folder.c_str(), kDefaultAcl, folderAcl.data(), folderAcl.size(), 0), 0);
        }
        // The saver's private file, in its private folder.
        const std::string own = top.file("own"), secret = own + "/secret";
        ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
        WriteFile(secret, "private");
        ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
        ASSERT_EQ(chown(secret.c_str(), row.saver.uid, row.saver.gid), 0);
        ASSERT_EQ(chown(own.c_str(), row.saver.uid, row.saver.gid), 0);

        const std::string& saved = row.empty ? std::string() : data;
        ChildWriter save(target, "", saved, row.saver, row.saverGroups);
        const bool started = save.started();
        if (started && row.meanwhile == kOthersFile) {
            const std::string other = folder + "/other";
            WriteFile(other, "another user's file");
            EXPECT_EQ(chown(other.c_str(), kUserA, kGroupA), 0);
            EXPECT_EQ(chmod(other.c_str(), 0666), 0);
            EXPECT_EQ(rename(other.c_str(), target.c_str()), 0);
        } else if (started && row.meanwhile == kLinkToOwn) {
            const std::string other = folder + "/other";
            EXPECT_EQ(symlink(secret.c_str(), other.c_str()), 0);
            EXPECT_EQ(rename(other.c_str(), target.c_str()), 0);
        } else if (started && row.meanwhile == kMadePrivate) {
            EXPECT_EQ(chmod(target.c_str(), 0600), 0);
        } else if (started && row.meanwhile == kAclGiven) {
            EXPECT_EQ(setxattr(target.c_str(), kAccessAcl, fileAcl.data(), fileAcl.size(), 0), 0);
        } else if (started && row.meanwhile == kAclTaken) {
            EXPECT_EQ(removexattr(target.c_str(), kAccessAcl), 0);
            EXPECT_EQ(chmod(target.c_str(), 0640), 0);
        } else if (started && row.meanwhile == kGroupChanged) {
            EXPECT_EQ(chown(target.c_str(), uid_t(-1), kShared), 0);
        }
        Access before = AccessOf(target);
        before.mode &= ~row.dropped;
        const std::string held = ReadFile(target);
        const Access secretAccess = AccessOf(secret);
        EXPECT_TRUE(started);
        const int status = save.Finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == (row.outcome == kRefused ? 5 : 0))
            << status << " (10: setting the user failed, 2: the open or the write, 5: the commit)";
        if (row.outcome == kRefused) {
            EXPECT_TRUE(ReadFile(target) == held) << "the file put in the target's place was written";
        } else {
            EXPECT_TRUE(ReadFile(target) == saved) << "the file does not hold the saved data";
        }
        EXPECT_EQ(ReadFile(secret), "private");
        EXPECT_EQ(AccessOf(secret), secretAccess);
        EXPECT_EQ(Entries(folder), std::vector<std::string>{"t.bin"});
        if (row.exists) {
            EXPECT_EQ(AccessOf(target), before);
            EXPECT_TRUE(ReadFile(secondLink) == (row.outcome == kInPlace ? saved : old))
                << "the file the save began with was " << (row.outcome == kInPlace ? "not " : "")
                << "written in place";
        } else {
            // A file created the plain way beside it.
            const std::string plain = folder + "/plain";
            const int fd = open(plain.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            ASSERT_GE(fd, 0);
            close(fd);
            const Access made = AccessOf(target), expected = AccessOf(plain);
            EXPECT_EQ(made.mode, expected.mode) << std::oct << made.mode << " " << expected.mode;
            EXPECT_EQ(made.acl, expected.acl);
            EXPECT_FALSE(made.acl.empty());
        }
    }
}

// ext4 gives a freed file's number to the next new file at once. While a
// group member's save over another user's file is open, a third user
// removes the file and makes its own under the name: the saver still holds
// the first file, whose number the new one cannot have, and its save writes
// nothing into the third user's file.
TEST(OSFileReplace, AFileMadeUnderTheNameMeanwhileIsNotWrittenOnExt4) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a file system and saving as other users need root";
    constexpr uid_t kUserC = 54323;
    TempDir top;
    ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
    tb::test::ScratchFileSystem fs("ext4", "4m", top.file("ext4"), top.file("image"));
    if (!fs.mounted()) GTEST_SKIP() << fs.why();
    const std::string folder = top.file("ext4/f"), target = folder + "/t.bin";
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    WriteFile(target, std::string(150000, 'o'));
    ASSERT_EQ(chown(target.c_str(), kUserA, kShared), 0);
    ASSERT_EQ(chmod(target.c_str(), 0660), 0);
    struct stat first;
    ASSERT_EQ(stat(target.c_str(), &first), 0);

    ChildWriter save(target, "", Pattern(100000), {kUserB, kGroupB}, {kShared});
    ASSERT_TRUE(save.started());
    ASSERT_EQ(unlink(target.c_str()), 0);
    const std::string theirs = "the third user's own file";
    WriteFile(target, theirs);
    ASSERT_EQ(chown(target.c_str(), kUserC, kUserC), 0);
    ASSERT_EQ(chmod(target.c_str(), 0666), 0);
    struct stat second;
    ASSERT_EQ(stat(target.c_str(), &second), 0);
    EXPECT_NE(second.st_ino, first.st_ino) << "the new file got the number of the file the save holds";
    const int status = save.Finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5)
        << status << ": the save into a file made meanwhile did not fail at its commit";
    const std::string now = ReadFile(target);
    EXPECT_TRUE(now == theirs) << "the third user's file holds " << now.size() << " bytes";
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"t.bin"});
}

// A symbolic link keeps naming the file it named, which gets the new data.
TEST(OSFileReplace, LinkStaysALinkToTheNewFile) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
    WriteFile(dir.file("real/data"), "old");
    ASSERT_EQ(symlink("real/data", dir.file("link").c_str()), 0);
    OSFile* f = OSOpenFile(dir.file("link").c_str(), kOpenWrite | kOpenReplace);
    ASSERT_NE(f, nullptr);
    OSWriteFile(f, "new", 3);
    EXPECT_EQ(OSCommitFile(f), 1);
    struct stat st;
    ASSERT_EQ(lstat(dir.file("link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(dir.file("real/data")), "new");
    EXPECT_EQ(Entries(dir.file("real")), std::vector<std::string>{"data"});
}

// What cannot take a whole file is refused at the open; a character device
// is written in place, and a write it refuses fails the commit.
TEST(OSFileReplace, TargetsThatCannotBeReplaced) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
    EXPECT_EQ(OSOpenFile(dir.file("sub").c_str(), kOpenWrite | kOpenReplace), nullptr);
    EXPECT_EQ(OSOpenFile(dir.file("fifo").c_str(), kOpenWrite | kOpenReplace), nullptr);
    EXPECT_EQ(OSOpenFile(dir.file("missing/x").c_str(), kOpenWrite | kOpenReplace), nullptr);
    EXPECT_EQ(OSOpenFile("", kOpenWrite | kOpenReplace), nullptr);
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"fifo", "sub"}));

    OSFile* f = OSOpenFile("/dev/null", kOpenWrite | kOpenReplace);
    ASSERT_NE(f, nullptr);
    OSWriteFile(f, "x", 1);
    EXPECT_EQ(OSCommitFile(f), 1);
    f = OSOpenFile("/dev/full", kOpenWrite | kOpenReplace);
    ASSERT_NE(f, nullptr);
    OSWriteFile(f, "x", 1);
    EXPECT_EQ(OSCommitFile(f), 0);
}

// A FIFO (nobody writing to it), a socket or a device never blocks an open:
// only regular files open, directories for reading, character devices for
// writing.
TEST(OSFile, NonRegularFilesAreRefusedWithoutWaiting) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
    for (uint32_t mode : {uint32_t(kOpenRead), uint32_t(kOpenWrite), uint32_t(kOpenReadWrite), kOpenWrite | kOpenReplace})
        EXPECT_EQ(OSOpenFile(dir.file("fifo").c_str(), mode), nullptr) << mode;
    EXPECT_EQ(OSOpenFile("/dev/zero", kOpenRead), nullptr);
    OSFile* f = OSOpenFile("/dev/null", kOpenWrite);
    EXPECT_NE(f, nullptr);
    OSCloseFile(f);
    f = OSOpenFile(dir.path().c_str(), kOpenRead);
    EXPECT_NE(f, nullptr);
    OSCloseFile(f);
}
