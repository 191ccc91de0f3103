// Whole-file writers of the real player cut off: a player killed at random
// moments while it saves over an existing file leaves either the old file or
// the complete new one, never a part, and the next save removes what the
// killed one left; a save whose final rename fails leaves no temporary file;
// on a full file system a failed save leaves the old file as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e_helpers.h"
#include "support/test_support.h"

namespace {

using tb::test::ReadFile;
using tb::test::RunProgram;
using tb::test::RunResult;
using tb::test::TempDir;
using tb::test::WriteFile;

// Statements compiled into an applet; "%DIR%" is the scratch folder.
std::string BuildStatements(const TempDir& dir, const std::string& name, const std::string& statements) {
    WriteFile(dir.file(name + ".txt"), statements);
    const RunResult r = RunProgram({"/usr/bin/python3", std::string(TB_SOURCE_DIR) + "/tools/tbscript/tbscript.py",
                                    dir.file(name + ".txt"), dir.file(name + ".tbs"), "-c",
                                    std::string(TB_BINARY_DIR) + "/tools/tbscript/constants.txt", "-D",
                                    "DIR=" + dir.path()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    if (r.exitCode != 0) return {};
    return tb::test::e2e::AssembleApplet(dir, name, dir.file(name + ".tbs"));
}

std::vector<std::string> PlayerArgv(const std::string& applet) {
    return {TB_PLAYER, "-QUIET", "-DEBUGDEVICE", "console", applet};
}

const std::vector<std::string> kHeadless = {"TB_WINDOW_BACKEND=headless"};

// The player running an applet whose script prints "go" once its setup is
// done; standard output comes through a pipe.
class Player {
public:
    explicit Player(const std::string& applet) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            setenv("TB_WINDOW_BACKEND", "headless", 1);
            if (!freopen("/dev/null", "r", stdin)) _exit(126);
            const std::vector<std::string> argv = PlayerArgv(applet);
            std::vector<char*> raw;
            for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
            raw.push_back(nullptr);
            execv(raw[0], raw.data());
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
    }
    ~Player() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
        if (out_ >= 0) close(out_);
    }
    // Reads the output up to the "go" line (false: the player ended first).
    bool WaitForGo() {
        std::string seen;
        char c;
        while (read(out_, &c, 1) == 1) {
            if (c == '\n') {
                if (seen == "go") return true;
                seen.clear();
            } else {
                seen += c;
            }
        }
        return false;
    }
    void Kill() { kill(pid_, SIGKILL); }
    int Wait() {
        int status = 0;
        if (pid_ > 0) waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// Names of the files in `dir` (without "." and "..").
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// The fixtures every writer takes its data from, made once.
class Fixtures {
public:
    static const Fixtures& Get() {
        static Fixtures f;
        return f;
    }
    std::string path(const std::string& name) const { return dir_.file(name); }
    bool ok = true;

private:
    Fixtures() {
        auto run = [this](const std::vector<std::string>& argv) {
            const RunResult r = RunProgram(argv, {}, 120);
            if (r.exitCode != 0) {
                ok = false;
                ADD_FAILURE() << argv[0] << ": " << r.err;
            }
        };
        run({"/usr/local/bin/convert", "-size", "600x600", "xc:", "+noise", "Random", dir_.file("noise.png")});
        run({"/usr/local/bin/convert", "-size", "320x240", "xc:", "+noise", "Random", "xc:", "+noise", "Random", "xc:",
             "+noise", "Random", "xc:", "+noise", "Random", "-loop", "0", dir_.file("anim.gif")});
        run({"/usr/bin/sox", "-n", "-r", "44100", "-c", "2", "-b", "16", dir_.file("big.wav"), "synth", "12",
             "whitenoise"});
        std::mt19937 gen(65);
        std::string bytes(4 << 20, '\0');
        for (char& c : bytes) c = char(gen());
        WriteFile(dir_.file("big.bin"), bytes);
    }
    TempDir dir_;
};

struct Writer {
    const char* name;
    const char* target;  // in %DIR%/out
    const char* setup;   // statements before the saves
    const char* save;    // one save onto %DIR%/out/<target>
};

// The writer's set-up and save statements with the fixtures' folder put in.
std::pair<std::string, std::string> Statements(const Writer& w, const Fixtures& fx) {
    std::string setup = w.setup, save = w.save;
    for (std::string* s : {&setup, &save})
        for (size_t at; (at = s->find("%FX%")) != std::string::npos;) s->replace(at, 4, fx.path(""));
    return {setup, save};
}

class WholeFileWrites : public ::testing::TestWithParam<Writer> {};

// The old file, 900 bytes of text.
const std::string kOld = std::string(899, 'o') + "\n";

TEST_P(WholeFileWrites, KilledMidWriteLeavesTheOldOrTheNewFile) {
    const Writer& w = GetParam();
    const Fixtures& fx = Fixtures::Get();
    ASSERT_TRUE(fx.ok);
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    std::string statements = "ExitOnError(0)\n";
    const auto [setup, save] = Statements(w, fx);
    statements += setup + "\nDebugPrint(\"go\")\n";
    // The same save over and over: a kill lands inside one of them.
    for (int i = 0; i < 8; i++) statements += save + "\n";
    const std::string applet = BuildStatements(dir, "writer", statements);
    ASSERT_FALSE(applet.empty());
    const std::string target = dir.file("out/") + w.target;

    // A complete run: the new file, and how long the saves take.
    std::chrono::microseconds took{};
    {
        Player player(applet);
        ASSERT_TRUE(player.WaitForGo());
        const auto start = std::chrono::steady_clock::now();
        const int status = player.Wait();
        took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const std::string fresh = ReadFile(target);
    ASSERT_GT(fresh.size(), kOld.size());
    EXPECT_EQ(Entries(dir.file("out")), std::vector<std::string>{w.target}) << "a temporary file was left";

    std::mt19937 gen(std::random_device{}());
    std::uniform_int_distribution<int64_t> when(0, took.count());
    int sawOld = 0, sawNew = 0;
    for (int k = 0; k < 16; k++) {
        WriteFile(target, kOld);
        const auto delay = std::chrono::microseconds(when(gen));
        Player player(applet);
        ASSERT_TRUE(player.WaitForGo());
        std::this_thread::sleep_for(delay);
        player.Kill();
        player.Wait();
        const std::string now = ReadFile(target);
        if (now == kOld) {
            sawOld++;
        } else if (now == fresh) {
            sawNew++;
        } else {
            ADD_FAILURE() << w.name << ": killed " << delay.count() << " us into the saves, the file holds "
                          << now.size() << " bytes, neither the old " << kOld.size() << " nor the new " << fresh.size();
        }
    }
    // Kills land before the first save, between saves and inside them.
    RecordProperty("old", sawOld);
    RecordProperty("new", sawNew);
    // What killed writers left beside the target goes with the next save.
    const RunResult again = RunProgram(PlayerArgv(applet), kHeadless, 120);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(ReadFile(target), fresh);
    EXPECT_EQ(Entries(dir.file("out")), std::vector<std::string>{w.target}) << "a killed writer's file was left";
}

// The final rename fails (the target became a directory meanwhile): the save
// reports an error and its temporary file goes.
TEST_P(WholeFileWrites, AFailedRenameLeavesNoTemporaryFile) {
    const Writer& w = GetParam();
    const Fixtures& fx = Fixtures::Get();
    ASSERT_TRUE(fx.ok);
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    const auto [setup, save] = Statements(w, fx);
    const std::string applet = BuildStatements(
        dir, "writer", "ExitOnError(0)\n" + setup + "\n" + save + "\nDebugPrint(\"saved\", GetLastError())\n");
    ASSERT_FALSE(applet.empty());
    const RunResult r = RunProgram(PlayerArgv(applet),
                                   {"TB_WINDOW_BACKEND=headless", std::string("LD_PRELOAD=") + TB_RENAME_INTO_DIR,
                                    "TB_TEST_TARGET_BECOMES_DIR=1", "ASAN_OPTIONS=verify_asan_link_order=0"},
                                   120);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out, "saved 0\n") << "the failed rename was reported as success";
    EXPECT_EQ(r.out.rfind("saved ", 0), 0u) << r.out << r.err;
    EXPECT_EQ(Entries(dir.file("out")), std::vector<std::string>{w.target}) << "a temporary file was left";
    struct stat st;
    ASSERT_EQ(stat(dir.file("out/").append(w.target).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << "the preloaded rename did not run";
}

INSTANTIATE_TEST_SUITE_P(
    Writers, WholeFileWrites,
    ::testing::Values(
        Writer{"SaveBrushPNG", "t.png", "LoadBrush(1, \"%FX%noise.png\")",
               "SaveBrush(1, \"%DIR%/out/t.png\", nil, IMGFMT_PNG)"},
        Writer{"SaveBrushBMP", "t.bmp", "LoadBrush(1, \"%FX%noise.png\")",
               "SaveBrush(1, \"%DIR%/out/t.bmp\", nil, IMGFMT_BMP)"},
        Writer{"SaveBrushJPEG", "t.jpg", "LoadBrush(1, \"%FX%noise.png\")",
               "SaveBrush(1, \"%DIR%/out/t.jpg\", nil, IMGFMT_JPEG)"},
        Writer{"SaveBrushGIF", "t.gif", "LoadBrush(1, \"%FX%noise.png\")",
               "SaveBrush(1, \"%DIR%/out/t.gif\", nil, IMGFMT_GIF)"},
        Writer{"SaveBrushILBM", "t.iff", "LoadBrush(1, \"%FX%noise.png\")",
               "SaveBrush(1, \"%DIR%/out/t.iff\", nil, IMGFMT_ILBM)"},
        Writer{"SaveSample", "t.wav", "LoadSample(1, \"%FX%big.wav\")", "SaveSample(1, \"%DIR%/out/t.wav\")"},
        Writer{"SaveAnimGIF", "t.gif", "LoadAnim(1, \"%FX%anim.gif\")", "SaveAnim(1, \"%DIR%/out/t.gif\")"},
        Writer{"SaveAnimAVI", "t.avi", "LoadAnim(1, \"%FX%anim.gif\")",
               "SaveAnim(1, \"%DIR%/out/t.avi\", ANMFMT_MJPEG, {fps=10})"},
        Writer{"StringToFile", "t.bin", "$s = FileToString(\"%FX%big.bin\")", "StringToFile($s, \"%DIR%/out/t.bin\")"},
        Writer{"CopyFile", "t.bin", "", "CopyFile(\"%FX%big.bin\", \"%DIR%/out\", \"t.bin\")"},
        Writer{"SaveSnapshot", "t.bmp", "CreateDisplay(2, {width=640, height=480});; OpenDisplay(2)",
               "SaveSnapshot(\"%DIR%/out/t.bmp\", SNAPDISPLAY, IMGFMT_BMP)"}),
    [](const ::testing::TestParamInfo<Writer>& info) { return std::string(info.param.name); });

// A small tmpfs, mounted for the test and unmounted on every way out.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::string& where) : where_(where) {
        mounted_ = mount("tmpfs", where.c_str(), "tmpfs", 0, "size=1m") == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) umount2(where_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    std::string where_;
    bool mounted_ = false;
};

TEST(WholeFileWritesFullDisk, AFailedSaveLeavesTheOldFile) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    const Fixtures& fx = Fixtures::Get();
    ASSERT_TRUE(fx.ok);
    TempDir dir;
    const std::string mnt = dir.file("small");
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    SmallFileSystem fs(mnt);
    if (!fs.mounted()) GTEST_SKIP() << "no tmpfs mount here";
    const std::string fxDir = fx.path("");
    const std::string statements =
        "ExitOnError(0)\n"
        "$s = FileToString(\"" + fxDir + "big.bin\")\n"
        "LoadBrush(1, \"" + fxDir + "noise.png\")\n"
        "LoadSample(1, \"" + fxDir + "big.wav\")\n"
        "StringToFile($s, \"%DIR%/small/a.txt\")\n"
        "DebugPrint(GetLastError())\n"
        "SaveBrush(1, \"%DIR%/small/b.png\", nil, IMGFMT_PNG)\n"
        "DebugPrint(GetLastError())\n"
        "SaveBrush(1, \"%DIR%/small/c.bmp\", nil, IMGFMT_BMP)\n"
        "DebugPrint(GetLastError())\n"
        "SaveSample(1, \"%DIR%/small/d.wav\")\n"
        "DebugPrint(GetLastError())\n"
        "CopyFile(\"" + fxDir + "big.bin\", \"%DIR%/small\", \"e.bin\")\n"
        "DebugPrint(GetLastError())\n"
        "StringToFile(\"short\", \"%DIR%/small/f.txt\")\n"
        "DebugPrint(GetLastError())\n";
    const std::string applet = BuildStatements(dir, "full", statements);
    ASSERT_FALSE(applet.empty());
    const std::vector<std::string> names = {"a.txt", "b.png", "c.bmp", "d.wav", "e.bin"};
    for (const std::string& n : names) WriteFile(mnt + "/" + n, kOld);
    WriteFile(mnt + "/f.txt", kOld);
    const RunResult r = RunProgram(PlayerArgv(applet), kHeadless, 120);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // Every big save failed with an error; the small one went through.
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(r.out.substr(at, nl - at));
    ASSERT_EQ(lines.size(), 6u) << r.out << r.err;
    for (size_t i = 0; i < 5; i++) EXPECT_NE(lines[i], "0") << names[i];
    EXPECT_EQ(lines[5], "0");
    for (const std::string& n : names) {
        const std::string now = ReadFile(mnt + "/" + n);
        EXPECT_TRUE(now == kOld) << n << " holds " << now.size() << " bytes";
    }
    EXPECT_EQ(ReadFile(mnt + "/f.txt"), "short");
    // No temporary file is left behind.
    std::vector<std::string> left = Entries(mnt);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a.txt", "b.png", "c.bmp", "d.wav", "e.bin", "f.txt"}));
}

// A group member's save over another user's file goes into that file in
// place. The new contents fit on the small file system once beside the old
// file but not twice: the save fails before the file changes, and it keeps
// its old contents, owner and mode. The owner's own save (a new file renamed
// over the old) fits.
TEST(WholeFileWritesFullDisk, AnInPlaceSaveWithoutRoomLeavesTheOldFile) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system and saving as other users need root";
    constexpr uid_t kOwner = 54321, kMember = 54322;
    constexpr gid_t kGroup = 54320;
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string mnt = dir.file("small");
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    SmallFileSystem fs(mnt);
    if (!fs.mounted()) GTEST_SKIP() << "no tmpfs mount here";
    // 1 MiB in all: the old file takes 200,000 bytes of it, the new contents
    // 600,000.
    const std::string folder = mnt + "/group", target = folder + "/t.bin";
    ASSERT_EQ(mkdir(folder.c_str(), 0775), 0);
    ASSERT_EQ(chown(folder.c_str(), kOwner, kGroup), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0775), 0);
    const std::string old(200000, 'o'), fresh(600000, 'n');
    WriteFile(target, old);
    ASSERT_EQ(chown(target.c_str(), kOwner, kGroup), 0);
    ASSERT_EQ(chmod(target.c_str(), 0660), 0);
    WriteFile(dir.file("new.bin"), fresh);
    const std::string applet = BuildStatements(dir, "save",
                                               "ExitOnError(0)\n"
                                               "$s = FileToString(\"%DIR%/new.bin\")\n"
                                               "StringToFile($s, \"%DIR%/small/group/t.bin\")\n"
                                               "DebugPrint(GetLastError())\n");
    ASSERT_FALSE(applet.empty());
    auto runAs = [&](uid_t uid) {
        std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                                         "--regid=" + std::to_string(uid), "--groups=" + std::to_string(kGroup)};
        for (const std::string& a : PlayerArgv(applet)) argv.push_back(a);
        return RunProgram(argv, kHeadless, 120);
    };
    RunResult r = runAs(kMember);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out, "0\n") << "the failed save was reported as success";
    EXPECT_FALSE(r.out.empty()) << r.err;
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOwner);
    EXPECT_EQ(st.st_gid, kGroup);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    const std::string now = ReadFile(target);
    EXPECT_TRUE(now == old) << "the file holds " << now.size() << " bytes";
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"t.bin"});

    r = runAs(kOwner);
    EXPECT_EQ(r.out, "0\n") << r.err;
    EXPECT_TRUE(ReadFile(target) == fresh) << "the owner's save did not fit: the file system is too small";
}

}  // namespace
