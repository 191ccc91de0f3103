// Whole-file writers of the real player cut off: a player killed at random
// moments while it saves over an existing file leaves either the old file or
// the complete new one, never a part, and the next save removes what the
// killed one left; a save whose final rename fails leaves no temporary file;
// on a full file system a failed save leaves the old file as it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "e2e_helpers.h"
#include "support/peer_process.h"
#include "support/scratch_fs.h"
#include "support/test_support.h"

namespace {

using tb::test::FreeBytes;
using tb::test::LeaveFree;
using tb::test::ReadFile;
using tb::test::RunProgram;
using tb::test::RunResult;
using tb::test::ScratchFileSystem;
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
                                   {"TB_WINDOW_BACKEND=headless", std::string("LD_PRELOAD=") + TB_SAVE_FAULTS,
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

TEST(WholeFileWritesFullDisk, AFailedSaveLeavesTheOldFile) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    const Fixtures& fx = Fixtures::Get();
    ASSERT_TRUE(fx.ok);
    TempDir dir;
    const std::string mnt = dir.file("small");
    ScratchFileSystem fs("tmpfs", "1m", mnt, "");
    if (!fs.mounted()) GTEST_SKIP() << fs.why();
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

// Users and a group no account has; the saves below run as them.
constexpr uid_t kOwner = 54321, kMember = 54322;
constexpr gid_t kGroup = 54320;

// argv run as `uid` (its own group, and kGroup besides).
std::vector<std::string> As(uid_t uid, const std::vector<std::string>& argv) {
    std::vector<std::string> as = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                                   "--regid=" + std::to_string(uid), "--groups=" + std::to_string(kGroup)};
    as.insert(as.end(), argv.begin(), argv.end());
    return as;
}

// Who may use a file.
struct FileState {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    bool operator==(const FileState&) const = default;
};
FileState StateOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return {};
    return {st.st_uid, st.st_gid, mode_t(st.st_mode & 07777)};
}

// A group member's save over another user's file goes into that file in
// place. It changes no byte of it before the new contents are complete
// beside it (or, in a folder the member may not write, in an unnamed file
// elsewhere) and the room for them is held: the file system reserves it, or
// zeros past the old end take it where it reserves nothing (ext2), or the
// new contents' blocks are shared with the file on a copy-on-write file
// system (btrfs), where a save that cannot share them needs free space for
// all of them. A save that fails keeps the old contents, owner and mode,
// gives back any room it took and leaves nothing beside the file. Where the
// new contents fit once beside the old file but not twice, the owner's own
// save (a new file renamed over the old) fits.
TEST(WholeFileWritesFullDisk, AnInPlaceSaveWithoutRoomLeavesTheOldFile) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting small file systems and saving as other users need root";
    struct Row {
        const char* what;
        const char* type;
        const char* size;
        mode_t folderMode;  // 0775: the member may make files in it; 0755: not
        size_t oldBytes, newBytes;
        uint64_t leave;  // bytes left free before the save; 0: the file system as made
        bool saved;
    };
    const Row rows[] = {
        {"tmpfs, room for the new contents once", "tmpfs", "1m", 0775, 200000, 600000, 0, false},
        {"tmpfs, a folder the member may not write", "tmpfs", "1m", 0755, 200000, 400000, 150000, false},
        {"ext2, which reserves no room", "ext2", "4m", 0775, 200000, 600000, 820000, false},
        {"ext2, a folder the member may not write", "ext2", "4m", 0755, 200000, 600000, 300000, false},
        {"ext4, whose reservation is given back", "ext4", "4m", 0775, 200000, 600000, 820000, false},
        {"btrfs, the new blocks shared with the file", "btrfs", "110m", 0775, 200000, 480000, 820000, true},
        {"btrfs, a shorter save ending inside a block", "btrfs", "110m", 0775, 480000, 200001, 300000, true},
        {"btrfs, a folder the member may not write", "btrfs", "110m", 0755, 200000, 480000, 300000, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        ScratchFileSystem fs(row.type, row.size, dir.file("small"), dir.file("image"));
        if (!fs.mounted()) {
            std::printf("%s: skipped, %s\n", row.what, fs.why().c_str());
            continue;
        }
        const std::string folder = dir.file("small/group"), target = folder + "/t.bin";
        ASSERT_EQ(mkdir(folder.c_str(), row.folderMode), 0);
        ASSERT_EQ(chown(folder.c_str(), kOwner, kGroup), 0);
        ASSERT_EQ(chmod(folder.c_str(), row.folderMode), 0);
        std::string old(row.oldBytes, 'o'), fresh(row.newBytes, 'n');
        for (size_t i = 0; i < old.size(); i += 4096) old[i] = char('A' + i / 4096 % 26);
        WriteFile(target, old);
        ASSERT_EQ(chown(target.c_str(), kOwner, kGroup), 0);
        ASSERT_EQ(chmod(target.c_str(), 0660), 0);
        if (row.leave) {
            ASSERT_TRUE(LeaveFree(dir.file("small"), row.leave)) << "the file system is too small for the case";
        }
        WriteFile(dir.file("new.bin"), fresh);
        const std::string applet = BuildStatements(dir, "save",
                                                   "ExitOnError(0)\n"
                                                   "$s = FileToString(\"%DIR%/new.bin\")\n"
                                                   "StringToFile($s, \"%DIR%/small/group/t.bin\")\n"
                                                   "DebugPrint(GetLastError())\n");
        ASSERT_FALSE(applet.empty());
        const uint64_t freeBefore = FreeBytes(folder);
        RunResult r = RunProgram(As(kMember, PlayerArgv(applet)), kHeadless, 120);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_FALSE(r.out.empty()) << r.err;
        EXPECT_EQ(r.out == "0\n", row.saved) << r.out << r.err;
        EXPECT_EQ(StateOf(target), (FileState{kOwner, kGroup, 0660}));
        const std::string now = ReadFile(target);
        if (row.saved) {
            EXPECT_TRUE(now == fresh) << "the file holds " << now.size() << " bytes, not the new contents";
        } else {
            EXPECT_TRUE(now == old) << "the file holds " << now.size() << " bytes, not the old contents";
            EXPECT_EQ(FreeBytes(folder), freeBefore) << "the failed save kept room it took";
        }
        EXPECT_EQ(Entries(folder), std::vector<std::string>{"t.bin"});
        if (!row.saved && row.folderMode == 0775) {
            r = RunProgram(As(kOwner, PlayerArgv(applet)), kHeadless, 120);
            EXPECT_EQ(r.out, "0\n") << r.err;
            EXPECT_TRUE(ReadFile(target) == fresh) << "the owner's save did not fit: the file system is too small";
        }
    }
}

// A download cut short by its server, into a file in a folder its saver may
// not write, leaves the file as it was.
TEST(WholeFileWritesFullDisk, ACutDownloadLeavesTheFileInAFolderTheSaverMayNotWrite) {
    if (geteuid() != 0) GTEST_SKIP() << "saving as another user needs root";
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string folder = dir.file("group"), target = folder + "/t.bin";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(chown(folder.c_str(), kOwner, kGroup), 0);
    const std::string old(5000, 'o');
    WriteFile(target, old);
    ASSERT_EQ(chown(target.c_str(), kOwner, kGroup), 0);
    ASSERT_EQ(chmod(target.c_str(), 0660), 0);
    // The answer promises 100,000 bytes and the server closes after 1,000.
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n" + std::string(1000, 'n');
    std::string hex;
    for (unsigned char c : answer) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", c);
        hex += two;
    }
    tb::test::PeerProcess server({"/usr/bin/python3", tb::test::NetPeerScript("tcp_peer.py"), "send", hex});
    ASSERT_TRUE(server.ok());
    const std::string applet =
        BuildStatements(dir, "download",
                        "ExitOnError(0)\n"
                        "DownloadFile(\"http://127.0.0.1:" + std::to_string(server.port()) +
                            "/f\", {file = \"%DIR%/group/t.bin\"})\n"
                            "DebugPrint(GetLastError())\n");
    ASSERT_FALSE(applet.empty());
    const RunResult r = RunProgram(As(kMember, PlayerArgv(applet)), kHeadless, 120);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_FALSE(r.out.empty()) << r.err;
    EXPECT_NE(r.out, "0\n") << "the cut download was reported as complete";
    EXPECT_TRUE(ReadFile(target) == old) << "the file holds " << ReadFile(target).size() << " bytes";
    EXPECT_EQ(StateOf(target), (FileState{kOwner, kGroup, 0660}));
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"t.bin"});
}

// The owner makes its file private while the new contents are flushed to
// the disk: the saved file keeps the change, whose permissions are read
// after the flush.
TEST(WholeFileWritesPermissions, AChangeDuringTheFlushIsKept) {
    TempDir dir;
    const std::string target = dir.file("t.bin");
    WriteFile(target, kOld);
    ASSERT_EQ(chmod(target.c_str(), 0664), 0);
    const std::string applet = BuildStatements(
        dir, "save", "ExitOnError(0)\nStringToFile(\"new contents\", \"%DIR%/t.bin\")\nDebugPrint(GetLastError())\n");
    ASSERT_FALSE(applet.empty());
    const RunResult r = RunProgram(PlayerArgv(applet),
                                   {"TB_WINDOW_BACKEND=headless", std::string("LD_PRELOAD=") + TB_SAVE_FAULTS,
                                    "TB_TEST_CHMOD_DURING_FLUSH=0600:" + target, "ASAN_OPTIONS=verify_asan_link_order=0"},
                                   120);
    EXPECT_EQ(r.out, "0\n") << r.err;
    EXPECT_EQ(ReadFile(target), "new contents");
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << std::oct << (st.st_mode & 07777);
}

// The wait status of argv run with the extra environment `env`, its output
// thrown away.
int StatusOf(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Ours, but for the names `env` sets.
    for (char** e = environ; *e; e++) {
        const std::string_view entry = *e;
        const std::string_view name = entry.substr(0, entry.find('=') + 1);
        if (std::none_of(env.begin(), env.end(), [&](const std::string& set) { return set.starts_with(name); }))
            envp.push_back(*e);
    }
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    int status = -1;
    if (pid > 0) waitpid(pid, &status, 0);
    return status;
}

// SIGINT or SIGTERM at a moment of a large save: a save written in place
// finishes its copy first; the process removes its temporary file and ends
// by the signal. The target holds its old or its new contents, whole, and
// nothing is left beside it. The moments are faults of the preloaded
// library: after the first write into the temporary file, as it is flushed,
// just before its rename, and after the first write of an in-place copy.
TEST(WholeFileWritesStopped, ASignalLeavesTheOldOrTheNewFileAndNothingBeside) {
    enum class Saver { kItsOwner, kInPlace, kMkapplet };
    struct Row {
        Saver saver;
        int signal;
        const char* moment;
        bool saved;  // the new contents are in
    };
    using enum Saver;
    const Row rows[] = {
        {kItsOwner, SIGINT, "write", false},     {kItsOwner, SIGTERM, "flush", false},
        {kItsOwner, SIGINT, "rename", false},    {kItsOwner, SIGTERM, "rename", false},
        {kInPlace, SIGINT, "copy", true},     {kInPlace, SIGTERM, "copy", true},
        {kInPlace, SIGTERM, "flush", false},  {kMkapplet, SIGINT, "write", false},
        {kMkapplet, SIGTERM, "flush", false}, {kMkapplet, SIGINT, "rename", false},
    };
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    // 4 MiB, where every saver may read them.
    std::mt19937 gen(66);
    std::string fresh(4 << 20, '\0');
    for (char& c : fresh) c = char(gen());
    WriteFile(dir.file("big.bin"), fresh);
    const std::string applet = BuildStatements(dir, "save",
                                               "$s = FileToString(\"%DIR%/big.bin\")\n"
                                               "StringToFile($s, \"%DIR%/out/t.bin\")\n");
    ASSERT_FALSE(applet.empty());
    // The packed applet mkapplet makes of the same chunk with the big file linked.
    const std::vector<std::string> mkapplet = {TB_MKAPPLET,  "-packed", "-link", "big.bin=" + dir.file("big.bin"),
                                               dir.file("save.tbc"), "-o",      dir.file("out/t.bin")};
    std::string packed;
    {
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
        ASSERT_EQ(RunProgram(mkapplet).exitCode, 0);
        packed = ReadFile(dir.file("out/t.bin"));
        ASSERT_GT(packed.size(), 1000000u);
        ASSERT_EQ(unlink(dir.file("out/t.bin").c_str()), 0);
        ASSERT_EQ(rmdir(dir.file("out").c_str()), 0);
    }
    for (const Row& row : rows) {
        const char* who = row.saver == kItsOwner ? "the owner" : row.saver == kInPlace ? "in place" : "mkapplet -packed";
        SCOPED_TRACE(::testing::Message() << who << ", " << strsignal(row.signal) << " at " << row.moment);
        if (row.saver == kInPlace && geteuid() != 0) {
            std::printf("%s: skipped, saving as another user needs root\n", who);
            continue;
        }
        const std::string folder = dir.file("out"), target = folder + "/t.bin";
        // In place: another user's writable file in a sticky folder.
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        if (row.saver == kInPlace) {
            ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
        }
        WriteFile(target, kOld);
        if (row.saver == kInPlace) {
            ASSERT_EQ(chown(target.c_str(), kOwner, kOwner), 0);
            ASSERT_EQ(chmod(target.c_str(), 0666), 0);
        }
        std::vector<std::string> argv = row.saver == kMkapplet ? mkapplet : PlayerArgv(applet);
        if (row.saver == kInPlace) argv = As(kMember, argv);
        const int status = StatusOf(
            argv, {"TB_WINDOW_BACKEND=headless", std::string("LD_PRELOAD=") + TB_SAVE_FAULTS,
                   "TB_TEST_STOP=" + std::to_string(row.signal) + ":" + row.moment + ":" + target,
                   "ASAN_OPTIONS=verify_asan_link_order=0"});
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.signal)
            << "status " << status << (WIFEXITED(status) ? " (an exit)" : "");
        const std::string now = ReadFile(target);
        const std::string& expected = row.saved ? (row.saver == kMkapplet ? packed : fresh) : kOld;
        EXPECT_TRUE(now == expected) << "the file holds " << now.size() << " bytes, not the "
                                     << (row.saved ? "new " : "old ") << expected.size();
        EXPECT_EQ(Entries(folder), std::vector<std::string>{"t.bin"}) << "something was left beside the file";
        std::filesystem::remove_all(folder);
    }
}

}  // namespace
