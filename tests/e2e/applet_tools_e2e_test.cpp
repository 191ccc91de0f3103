// The documented way to build an applet from a script: tbscript compiles
// it (refusing what it does not understand), tbasm assembles it, mkapplet
// wraps it (checking its arguments) with an include record and linked
// files; the player then names the script's lines and opens the linked
// files from inside the applet.
#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/packed.h"
#include "support/test_support.h"

namespace {

using tb::test::RunProgram;
using tb::test::RunResult;
using tb::test::TempDir;

const std::string kConstants = std::string(TB_BINARY_DIR) + "/tools/tbscript/constants.txt";
const std::string kCompiler = std::string(TB_SOURCE_DIR) + "/tools/tbscript/tbscript.py";

RunResult Compile(const TempDir& dir, const std::string& script) {
    tb::test::WriteFile(dir.file("t.script"), script);
    std::filesystem::remove(dir.file("t.tbs"));
    return RunProgram({"/usr/bin/python3", kCompiler, dir.file("t.script"), dir.file("t.tbs"), "-c", kConstants});
}

// Compiles, assembles and wraps `script` into dir/t.tba with the extra
// mkapplet options.
void BuildApplet(const TempDir& dir, const std::string& script, const std::vector<std::string>& options) {
    RunResult r = Compile(dir, script);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = RunProgram({TB_TBASM, dir.file("t.tbs"), "-o", dir.file("t.tbc")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> argv = {TB_MKAPPLET};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {dir.file("t.tbc"), "-o", dir.file("t.tba")});
    r = RunProgram(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

RunResult RunHeadless(const std::string& applet) {
    return RunProgram({TB_PLAYER, "-QUIET", applet}, {"TB_WINDOW_BACKEND=headless"}, 60);
}

TEST(ScriptCompiler, RefusesWhatItDoesNotUnderstandWithFileAndLine) {
    struct Row {
        const char* script;
        const char* message;  // after "t.script:LINE: "
    };
    const Row rows[] = {
        {"DebugPrint(\"a\")\nDebugPrint(\"x\") garbage (\n", "2: unexpected 'garbage' after the statement"},
        {"$a = GetTimer()\nif $a == 1: DebugPrint(\"y\")\n", "2: \":\" after the condition expected, found '='"},
        {"DebugPrint(1 2)\n", "1: \",\" or \")\" expected in the call of DebugPrint, found '2'"},
        {"DebugPrint(1,)\n", "1: unexpected ')'"},
        {"DebugPrint(NOSUCHCONSTANT)\n", "1: unknown constant NOSUCHCONSTANT"},
        {"DebugPrint(\"open\n", "1: string not closed"},
        {"DebugPrint(1\n", "1: the call of DebugPrint not closed"},
        {"$a = 5\n", "1: only the results of a command call can be assigned"},
        {"# a comment\n\nif $a: \n", "3: a statement expected after \"if ...:\""},
        {"DebugPrint({a = 1 b = 2})\n", "1: \",\" or \"}\" expected in the table, found 'b'"},
        {"DebugPrint($t.)\n", "1: a field name or an index expected after \"$t.\", found ')'"},
        {"DebugPrint(-\"x\")\n", "1: a number or a constant expected after \"-\", found the string \"x\""},
    };
    TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.script);
        const RunResult r = Compile(dir, row.script);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_EQ(r.err, dir.file("t.script") + ":" + row.message + "\n");
        EXPECT_FALSE(std::filesystem::exists(dir.file("t.tbs"))) << "nothing is written";
    }
}

// The constants list comes from the player's own tables: constants of every
// library are there (ENCODING_UTF8 was missing from the hand-kept list),
// string constants too, and comments after statements are allowed.
TEST(ScriptCompiler, KnowsThePlayersConstants) {
    TempDir dir;
    BuildApplet(dir,
                "DebugPrint(ENCODING_UTF8, -CENTER, SANS, ERR_MEM) # trailing comment\n"
                "DebugPrint(\"a;;b # c\") ;; DebugPrint(2)\n",
                {});
    const RunResult r = RunHeadless(dir.file("t.tba"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "1 100000 :::default_sans 1000\na;;b # c\n2\n");
}

// ";;" splits statements only outside strings, and a string ends at its
// first unescaped quote: an escaped quote right before ";;" keeps the string
// open, an escaped backslash right before the closing quote does not; a
// string that is only ";;", an empty one and a "#" inside a string stay.
TEST(ScriptCompiler, SplitsStatementsOnlyOutsideStrings) {
    TempDir dir;
    BuildApplet(dir,
                "DebugPrint(\"q\\\";;r\") ;; DebugPrint(\"s\\\\\") ;; DebugPrint(3)\n"
                "DebugPrint(\";;\", \"\\\"\") ;;DebugPrint(\"\");;DebugPrint(\"#\\\";;\") # ;; DebugPrint(9)\n",
                {});
    const RunResult r = RunHeadless(dir.file("t.tba"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "q\";;r\ns\\\n3\n;; \"\n\n#\";;\n");
}

// Names are written in lower case, as the player reads its commands,
// options and handler keys: a table key, a $global and a .field in any case
// are the same name, while strings keep their case.
TEST(ScriptCompiler, WritesNamesInLowerCase) {
    TempDir dir;
    BuildApplet(dir,
                "$V = GetVersion()\n"
                "DebugPrint($v.Application, $V.VERSION)\n"
                "$Copy = CopyTable({Width = 100, Name = \"Kept As Written\"})\n"
                "DebugPrint($copy.width, $COPY.Name)\n"
                "CreateBrush(1, 200, 50)\n"
                "EnableLayers()\n"
                "DisplayBrush(1, 0, 0, {Width = 100, Name = \"Half\"})\n"
                "DebugPrint(GetAttribute(LAYER, \"Half\", ATTRWIDTH))\n",
                {});
    const RunResult r = RunHeadless(dir.file("t.tba"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "TamberlynPlayer 6.0\n100 Kept As Written\n100\n");
}

// Built with -sourceinclude, an applet names the script file and line of a
// run-time error; without it the position is unknown.
TEST(AppletBuilder, SourceIncludeNamesTheScriptLine) {
    TempDir dir;
    const char* script = "DebugPrint(\"before\")\n\n# the error:\nLoadBrush(1, \"no such picture.png\")\n";
    BuildApplet(dir, script, {"-sourceinclude"});
    RunResult r = RunHeadless(dir.file("t.tba"));
    EXPECT_NE(r.out.find("before\n"), std::string::npos) << r.out;
    EXPECT_NE((r.out + r.err).find("File: t.script (current line: 4 - "), std::string::npos)
        << r.out << r.err;
    BuildApplet(dir, script, {});
    r = RunHeadless(dir.file("t.tba"));
    EXPECT_NE((r.out + r.err).find("File: --- (current line: -1"), std::string::npos) << r.out << r.err;
}

// Files linked into the applet open under their link names wherever the
// applet is, after the original files are gone.
TEST(AppletBuilder, LinkedFilesOpenFromInsideTheApplet) {
    TempDir dir;
    RunResult r = RunProgram({"/usr/bin/convert", "-size", "7x5", "xc:#FF0000", dir.file("red.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    tb::test::WriteFile(dir.file("note.txt"), "linked text\n");
    BuildApplet(dir,
                "LoadBrush(1, \"pictures/Red.PNG\")\n"
                "DebugPrint(GetAttribute(BRUSH, 1, ATTRWIDTH), GetAttribute(BRUSH, 1, ATTRHEIGHT))\n"
                "$f = OpenFile(nil, \"note.txt\")\n"
                "DebugPrint(ReadLine($f))\n",
                {"-link", "pictures/red.png=" + dir.file("red.png"), "-link", "note.txt=" + dir.file("note.txt")});
    TempDir elsewhere;
    std::filesystem::rename(dir.file("t.tba"), elsewhere.file("moved.tba"));
    std::filesystem::remove(dir.file("red.png"));
    std::filesystem::remove(dir.file("note.txt"));
    r = RunHeadless(elsewhere.file("moved.tba"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "7 5\nlinked text\n") << r.err;
}

TEST(AppletBuilder, HelpPrintsTheUsage) {
    const RunResult r = RunProgram({TB_MKAPPLET, "--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("usage: mkapplet [options] CHUNK.tbc -o OUT\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("-sourceinclude"), std::string::npos);
    EXPECT_NE(r.out.find("-link NAME=PATH"), std::string::npos);
}

TEST(AppletBuilder, RefusesBadArgumentsAndWritesNothing) {
    TempDir dir;
    BuildApplet(dir, "DebugPrint(1)\n", {});
    tb::test::WriteFile(dir.file("text.txt"), "not a chunk\n");
    const std::string chunk = dir.file("t.tbc");
    struct Row {
        std::vector<std::string> args;
        std::string message;
    };
    const Row rows[] = {
        {{"-display", "1:x:abc:def", chunk}, "-display wants ID[:TITLE[:WIDTH:HEIGHT[:COLOUR]]]"},
        {{"-display", "0:x", chunk}, "-display wants"},
        {{"-display", "1:x:100:20000", chunk}, "-display wants"},
        {{"-display", "1:x:100:100:0x1000000", chunk}, "-display wants"},
        {{dir.file("text.txt")}, "is not a compiled chunk (tbasm writes them)"},
        {{dir.file("none.tbc")}, "cannot read " + dir.file("none.tbc")},
        {{"-version", "6", chunk}, "-version wants MAJOR.MINOR"},
        {{"-version", "6.x", chunk}, "-version wants MAJOR.MINOR"},
        {{"-label", "A=x", chunk}, "-label wants NAME=NUMBER"},
        {{"-include", "5:1:0:f:s", chunk}, "-include wants FIRST:LAST:OFFSET:FILE:SOURCE"},
        {{"-constant", "A=0x10", chunk}, "-constant wants NAME=NUMBER or NAME=\"TEXT\""},
        {{"-section", "300:00", chunk}, "-section wants TAG[:HEX]"},
        {{"-section", "2:0g", chunk}, "-section wants TAG[:HEX]"},
        {{"-trailer", "abc", chunk}, "-trailer wants HEX of even length"},
        {{"-link", "=x", chunk}, "-link wants NAME=PATH"},
        {{"-link", "a=" + dir.file("none.png"), chunk}, "cannot read " + dir.file("none.png")},
        {{"-preload", "x:1:a", chunk}, "-preload wants TYPE:ID:NAME"},
        {{chunk, chunk}, "one chunk only"},
        {{"-frobnicate", chunk}, "unknown option -frobnicate (mkapplet --help lists them)"},
        {{chunk, "-title"}, "-title needs a value"},
    };
    for (const Row& row : rows) {
        std::string joined;
        for (const std::string& a : row.args) joined += a + " ";
        SCOPED_TRACE(joined);
        std::vector<std::string> argv = {TB_MKAPPLET};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        if (row.args.back() != "-title") argv.insert(argv.end(), {"-o", dir.file("out.tba")});
        const RunResult r = RunProgram(argv);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("mkapplet: ", 0), 0u) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.tba")));
    }
    // Without an output name: the usage text, on standard error.
    const RunResult r = RunProgram({TB_MKAPPLET, chunk});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("usage: mkapplet", 0), 0u) << r.err;
}

// A chunk without a source file name cannot give an include record.
TEST(AppletBuilder, SourceIncludeNeedsASourceName) {
    TempDir dir;
    tb::test::WriteFile(dir.file("anon.tbs"), ".function main maxstack=4 source=\"=anon\"\n@1\nRETURN 0 1 0\n.end\n");
    RunResult r = RunProgram({TB_TBASM, dir.file("anon.tbs"), "-o", dir.file("anon.tbc")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = RunProgram({TB_MKAPPLET, "-sourceinclude", dir.file("anon.tbc"), "-o", dir.file("anon.tba")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("no source file name (\"@NAME\") for -sourceinclude"), std::string::npos) << r.err;
}

// A program linked from the player built with debugging information carries
// the player without it: no larger than binutils' strip makes the player,
// plus the applet. readelf and file read it as a whole ELF program, and it
// runs its applet. Linked into again, it carries only the new applet.
TEST(AppletBuilder, LinkedProgramLeavesTheDebuggingSectionsOut) {
    const RunResult player = RunProgram({"/usr/bin/readelf", "-S", "-W", TB_PLAYER});
    if (player.out.find(" .debug_info ") == std::string::npos)
        GTEST_SKIP() << "the player was built without debugging information";
    TempDir dir;
    RunResult r = RunProgram({"/usr/bin/strip", "-o", dir.file("stripped"), TB_PLAYER});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto stripped = std::filesystem::file_size(dir.file("stripped"));
    std::string program = TB_PLAYER;
    for (const char* word : {"first", "second"}) {
        SCOPED_TRACE(word);
        BuildApplet(dir, std::string("DebugPrint(\"") + word + "\")\n", {});
        const std::string linked = dir.file(word);
        r = RunProgram({TB_MKAPPLET, "-exe", program, dir.file("t.tbc"), "-o", linked});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_LE(std::filesystem::file_size(linked), stripped + std::filesystem::file_size(dir.file("t.tba")) + 1024);

        r = RunProgram({"/usr/bin/readelf", "-a", "-W", linked});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find(" .text "), std::string::npos);
        EXPECT_NE(r.out.find(" .dynsym "), std::string::npos);
        EXPECT_EQ(r.out.find(".debug_"), std::string::npos);
        EXPECT_EQ(r.out.find(" .symtab "), std::string::npos);
        r = RunProgram({"/usr/bin/file", "-b", linked});
        EXPECT_EQ(r.out.rfind("ELF 64-bit LSB ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("executable"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(", stripped"), std::string::npos) << r.out;

        r = RunProgram({linked}, {"TB_WINDOW_BACKEND=headless"}, 60);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, std::string(word) + "\n") << r.err;
        program = linked;
    }
}

// A player that is a broken ELF file is refused with what is wrong with it,
// and nothing is written, packed or not.
TEST(AppletBuilder, RefusesABrokenElfPlayer) {
    TempDir dir;
    BuildApplet(dir, "DebugPrint(1)\n", {});
    const std::string elf = tb::test::ReadFile("/usr/bin/true");
    ASSERT_GT(elf.size(), 0x40u);
    auto field = [&](size_t at, int bytes) {
        uint64_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = v << 8 | uint8_t(elf.at(at + i));
        return v;
    };
    auto patched = [&](size_t at, uint64_t value, int bytes) {
        std::string copy = elf;
        for (int i = 0; i < bytes; ++i) copy.at(at + i) = char(value >> (8 * i));
        return copy;
    };
    const uint64_t programHeaders = field(0x20, 8), sections = field(0x28, 8);
    const uint64_t names = sections + 64 * field(0x3E, 2);  // the section names' header
    const uint64_t far = uint64_t(1) << 40;
    struct Row {
        const char* what;
        std::string player;
        std::string message;
    };
    const Row rows[] = {
        {"cut short", elf.substr(0, 40), "no ELF header"},
        {"32-bit", patched(4, 1, 1), "not a 64-bit little-endian ELF file"},
        {"big-endian", patched(5, 2, 1), "not a 64-bit little-endian ELF file"},
        {"program headers", patched(0x20, far, 8), "a program header table outside the file"},
        {"segment", patched(programHeaders + 8, far, 8), "a segment outside the file"},
        {"section headers", patched(0x28, elf.size() - 8, 8), "a section header table outside the file"},
        {"section count", patched(0x3C, 0xFEFF, 2), "a section header table outside the file"},
        {"names index", patched(0x3E, 0x7000, 2), "no section names"},
        {"section", patched(sections + 64 + 0x18, far, 8), "a section outside the file"},
        {"section name", patched(sections + 64, 0x7FFFFFFF, 4), "a section name outside the section names"},
        {"alignment", patched(names + 0x30, uint64_t(1) << 20, 8), "a section aligned beyond 64 KiB"},
        {"no linked-applet block", elf, "no linked-applet block in"},
    };
    for (const Row& row : rows) {
        tb::test::WriteFile(dir.file("player"), row.player);
        for (const bool packed : {false, true}) {
            SCOPED_TRACE(std::string(row.what) + (packed ? ", packed" : ""));
            std::vector<std::string> argv = {TB_MKAPPLET, "-exe", dir.file("player"), dir.file("t.tbc"), "-o",
                                             dir.file("out")};
            if (packed) argv.push_back("-packed");
            const RunResult r = RunProgram(argv);
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err.rfind("mkapplet: ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
            for (const char* left : {"out", "out.plain", "out.packed"})
                EXPECT_FALSE(std::filesystem::exists(dir.file(left))) << left;
        }
    }
}

// The names in `dir` that are not in `known`: what a run left behind.
std::vector<std::string> Others(const std::string& dir, const std::vector<std::string>& known) {
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) left.push_back(name);
    }
    return left;
}

// A packed applet is packed in memory: a user's OUT.plain and OUT.packed
// beside the output stay as they were, when the applet is written and when
// the player it was to be linked into is refused after the packing.
TEST(AppletBuilder, PackingLeavesTheUsersFilesBesideTheOutputAlone) {
    TempDir dir;
    BuildApplet(dir, "DebugPrint(\"packed\")\n", {});
    tb::test::WriteFile(dir.file("out.plain"), "the user's plain");
    tb::test::WriteFile(dir.file("out.packed"), "the user's packed");
    const std::vector<std::string> known = {"t.script", "t.tbs", "t.tbc", "t.tba", "out", "out.plain", "out.packed"};
    // /usr/bin/true: an ELF program without a linked-applet block, which is
    // found missing only once the applet is packed.
    for (const bool exe : {false, true}) {
        SCOPED_TRACE(exe ? "refused player" : "written");
        std::vector<std::string> argv = {TB_MKAPPLET, "-packed", dir.file("t.tbc"), "-o", dir.file("out")};
        if (exe) argv.insert(argv.end(), {"-exe", "/usr/bin/true"});
        const RunResult r = RunProgram(argv);
        EXPECT_EQ(r.exitCode, exe ? 1 : 0) << r.err;
        EXPECT_EQ(tb::test::ReadFile(dir.file("out.plain")), "the user's plain");
        EXPECT_EQ(tb::test::ReadFile(dir.file("out.packed")), "the user's packed");
        EXPECT_EQ(Others(dir.path(), known), std::vector<std::string>{});
    }
    EXPECT_EQ(tb::test::ReadFile(dir.file("out")).substr(0, 4), std::string("TBZ\0", 4));
    const RunResult r = RunHeadless(dir.file("out"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "packed\n");
}

// -packed writes no file but the output: under a file size limit that the
// plain applet is far above and the packed one below, it succeeds, its
// folder holds the output alone, and the output runs.
TEST(AppletBuilder, PackedWritesOnlyTheOutput) {
    TempDir dir, outDir;
    tb::test::WriteFile(dir.file("zeros.bin"), std::string(1 << 20, '\0'));
    BuildApplet(dir, "DebugPrint(\"packed\")\n", {});
    const std::string out = outDir.file("out");
    const RunResult r = RunProgram({"/usr/bin/prlimit", "--fsize=65536", TB_MKAPPLET, "-packed", "-link",
                                    "zeros.bin=" + dir.file("zeros.bin"), dir.file("t.tbc"), "-o", out});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Others(outDir.path(), {}), std::vector<std::string>{"out"});
    EXPECT_EQ(tb::test::ReadFile(out).substr(0, 4), std::string("TBZ\0", 4));
    const RunResult run = RunHeadless(out);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "packed\n");
}

// An output its user may write in a folder that user may not write is
// written in place, as an applet, a packed applet and a program: the
// folder holds the output alone, and the output runs. (Run as another user
// than root, who may write into any folder.)
TEST(AppletBuilder, WritesAWritableOutputInAFolderItsUserMayNotWrite) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run mkapplet as another user";
    constexpr uid_t kUser = 65534;
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    BuildApplet(dir, "DebugPrint(\"in place\")\n", {});
    const std::string locked = dir.file("locked"), out = dir.file("locked/out");
    ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
    const std::vector<std::vector<std::string>> variants = {{}, {"-packed"}, {"-exe", TB_PLAYER}};
    for (const auto& options : variants) {
        SCOPED_TRACE(options.empty() ? "applet" : options[0]);
        tb::test::WriteFile(out, "the old output");
        ASSERT_EQ(chown(out.c_str(), kUser, kUser), 0);
        std::vector<std::string> args = {TB_MKAPPLET};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {dir.file("t.tbc"), "-o", out});
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int err = open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(err, 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (dup2(err, 2) < 0 || setgroups(0, nullptr) != 0 || setresgid(kUser, kUser, kUser) != 0 ||
                setresuid(kUser, kUser, kUser) != 0)
                _exit(100);
            execv(argv[0], argv.data());
            _exit(101);
        }
        close(err);
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << status << ": " << tb::test::ReadFile(dir.file("err"));
        EXPECT_EQ(Others(locked, {}), std::vector<std::string>{"out"});
        const RunResult r = options.empty() || options[0] != "-exe"
                                ? RunHeadless(out)
                                : RunProgram({out}, {"TB_WINDOW_BACKEND=headless"}, 60);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "in place\n");
    }
}

// A write that fails (here: at a file size limit, as on a full disk) leaves
// the old output whole and no file of mkapplet's beside it, for an applet,
// a packed applet and a program.
TEST(AppletBuilder, AFailedWriteLeavesTheOldOutput) {
    TempDir dir;
    // Data that does not pack smaller, so every form of the applet is larger
    // than the limit.
    std::string noise(300000, '\0');
    uint32_t x = 12345;
    for (char& c : noise) {
        x = x * 1664525u + 1013904223u;
        c = char(x >> 24);
    }
    tb::test::WriteFile(dir.file("noise.bin"), noise);
    BuildApplet(dir, "DebugPrint(1)\n", {});
    const std::vector<std::string> known = {"t.script", "t.tbs", "t.tbc", "t.tba", "noise.bin", "out"};
    const std::vector<std::vector<std::string>> variants = {{}, {"-packed"}, {"-exe", TB_PLAYER}};
    for (const auto& options : variants) {
        SCOPED_TRACE(options.empty() ? "applet" : options[0]);
        tb::test::WriteFile(dir.file("out"), "the old output");
        // The limit makes a write beyond 64 KiB fail (SIGXFSZ ignored) instead
        // of killing the writer.
        std::string command = "trap '' XFSZ; exec /usr/bin/prlimit --fsize=65536 \"$@\"";
        std::vector<std::string> argv = {"/bin/sh", "-c", command, "sh", TB_MKAPPLET, "-link",
                                         "noise.bin=" + dir.file("noise.bin")};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {dir.file("t.tbc"), "-o", dir.file("out")});
        const RunResult r = RunProgram(argv);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(r.err.rfind("mkapplet: ", 0), 0u) << r.err;
        const std::string now = tb::test::ReadFile(dir.file("out"));
        EXPECT_TRUE(now == "the old output") << "the output now has " << now.size() << " bytes";
        EXPECT_EQ(Others(dir.path(), known), std::vector<std::string>{});
    }
}

// Appends `bytes` to `image` at the next multiple of 8: their offset.
uint64_t Append(std::string& image, const std::string& bytes) {
    image.resize((image.size() + 7) & ~size_t{7}, '\0');
    const uint64_t at = image.size();
    image += bytes;
    return at;
}

// A player's linked-applet block, with no applet linked into it.
std::string LinkedBlock() {
    using tb::platform::kLinkedBlockMarkerA;
    using tb::platform::kLinkedBlockMarkerB;
    std::string block(tb::platform::kLinkedBlockSize, '\0');
    std::memcpy(&block[tb::platform::kLinkedBlockOffsetField], "\xDE\xAD\xC0\xDE", 4);
    std::memcpy(&block[tb::platform::kLinkedBlockMarkerAAt], kLinkedBlockMarkerA, sizeof kLinkedBlockMarkerA);
    std::memcpy(&block[tb::platform::kLinkedBlockMarkerBAt], kLinkedBlockMarkerB, sizeof kLinkedBlockMarkerB);
    return block;
}

// `image` (room for the ELF header, then the sections' bytes) made a 64-bit
// x86 program: the section header table `sh` follows the bytes, with the
// count in its first entry (where it goes when there are more sections than
// the header's 16-bit count holds), and section 1 holds the section names.
std::string ElfProgram(std::string image, std::vector<Elf64_Shdr> sh) {
    sh[0].sh_size = sh.size();
    image.resize((image.size() + 7) & ~size_t{7}, '\0');
    Elf64_Ehdr eh = {};
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS64;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = ET_EXEC;
    eh.e_machine = EM_X86_64;
    eh.e_version = EV_CURRENT;
    eh.e_ehsize = sizeof eh;
    eh.e_shoff = image.size();
    eh.e_shentsize = sizeof(Elf64_Shdr);
    eh.e_shnum = 0;
    eh.e_shstrndx = 1;
    std::memcpy(image.data(), &eh, sizeof eh);
    image.append(reinterpret_cast<const char*>(sh.data()), sh.size() * sizeof(Elf64_Shdr));
    return image;
}

// A 64-bit ELF program of `chain` + 4 sections: its code (holding the
// linked-applet block), a debugging section, a comment nothing names, and a
// chain of sections each naming the next, the last of them the debugging
// section. Every section of the chain names one of a higher index.
std::string ProgramWithAChain(uint32_t chain) {
    const std::string names = std::string("\0.shstrtab\0.text\0.comment\0.debug_info\0.chained\0", 47);
    enum : uint32_t { kNames = 1, kText = 11, kComment = 17, kDebug = 26, kChained = 38 };
    std::string image(sizeof(Elf64_Ehdr), '\0');
    const std::string block = LinkedBlock();
    const uint64_t namesAt = Append(image, names), textAt = Append(image, block);
    const uint64_t commentAt = Append(image, "made by the test"), debugAt = Append(image, "debugging information");

    const uint32_t count = chain + 4;
    std::vector<Elf64_Shdr> sh(count);
    sh[1] = {kNames, SHT_STRTAB, 0, 0, namesAt, names.size(), 0, 0, 1, 0};
    sh[2] = {kText, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x1000, textAt, block.size(), 0, 0, 16, 0};
    sh[3] = {kComment, SHT_PROGBITS, 0, 0, commentAt, 16, 0, 0, 1, 0};
    for (uint32_t i = 4; i < count - 1; ++i) sh[i] = {kChained, SHT_PROGBITS, 0, 0, debugAt, 4, i + 1, 0, 1, 0};
    sh[count - 1] = {kDebug, SHT_PROGBITS, 0, 0, debugAt, 21, 0, 0, 1, 0};
    return ElfProgram(std::move(image), std::move(sh));
}

// -exe drops every section that names a dropped one, directly or through a
// chain of any length, and keeps the rest.
TEST(AppletBuilder, SectionsNamingADroppedOneGoWhateverTheChainsLength) {
    TempDir dir;
    BuildApplet(dir, "DebugPrint(1)\n", {});
    tb::test::WriteFile(dir.file("player"), ProgramWithAChain(50000));
    RunResult r = RunProgram({TB_MKAPPLET, "-exe", dir.file("player"), dir.file("t.tbc"), "-o", dir.file("out")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = RunProgram({"/usr/bin/readelf", "-S", "-W", dir.file("out")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("There are 4 section headers"), std::string::npos) << r.out.substr(0, 2000);
    for (const char* kept : {" .shstrtab ", " .text ", " .comment "})
        EXPECT_NE(r.out.find(kept), std::string::npos) << kept;
    for (const char* dropped : {".chained", ".debug_info"}) EXPECT_EQ(r.out.find(dropped), std::string::npos) << dropped;
}

// A section not loaded that a program of ProgramWithSymbols has besides:
// its name, its link and its info, which is a section index.
struct Section {
    const char* name;
    uint32_t link, info;
};

// A 64-bit ELF program: its code (2, holding the linked-applet block), a
// comment nothing names (3), a static symbol table (4) with the string table
// of its symbol names (5), a debugging section (6), then `more` from 7 on.
std::string ProgramWithSymbols(const std::vector<Section>& more) {
    std::string names(1, '\0');
    auto name = [&](const char* text) {
        const auto at = uint32_t(names.size());
        names += text;
        names += '\0';
        return at;
    };
    const uint32_t kNames = name(".shstrtab"), kText = name(".text"), kComment = name(".comment");
    const uint32_t kSymbols = name(".symtab"), kSymbolNames = name(".strtab"), kDebug = name(".debug_info");
    std::vector<uint32_t> moreNames;
    for (const Section& s : more) moreNames.push_back(name(s.name));
    std::string image(sizeof(Elf64_Ehdr), '\0');
    const std::string block = LinkedBlock();
    const uint64_t namesAt = Append(image, names), textAt = Append(image, block);
    const uint64_t commentAt = Append(image, "made by the test"), debugAt = Append(image, "debugging information");
    const uint64_t symbolsAt = Append(image, std::string(sizeof(Elf64_Sym), '\0'));
    const uint64_t symbolNamesAt = Append(image, std::string(1, '\0')), moreAt = Append(image, "more");

    std::vector<Elf64_Shdr> sh(7 + more.size());
    sh[1] = {kNames, SHT_STRTAB, 0, 0, namesAt, names.size(), 0, 0, 1, 0};
    sh[2] = {kText, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x1000, textAt, block.size(), 0, 0, 16, 0};
    sh[3] = {kComment, SHT_PROGBITS, 0, 0, commentAt, 16, 0, 0, 1, 0};
    sh[4] = {kSymbols, SHT_SYMTAB, 0, 0, symbolsAt, sizeof(Elf64_Sym), 5, 1, 8, sizeof(Elf64_Sym)};
    sh[5] = {kSymbolNames, SHT_STRTAB, 0, 0, symbolNamesAt, 1, 0, 0, 1, 0};
    sh[6] = {kDebug, SHT_PROGBITS, 0, 0, debugAt, 21, 0, 0, 1, 0};
    for (size_t i = 0; i < more.size(); ++i)
        sh[7 + i] = {moreNames[i], SHT_PROGBITS, SHF_INFO_LINK, 0, moreAt, 4, more[i].link, more[i].info, 1, 0};
    return ElfProgram(std::move(image), std::move(sh));
}

// The names of the sections of the ELF file at `path` after section 0, in
// order, as readelf lists them.
std::vector<std::string> SectionNames(const std::string& path) {
    const RunResult r = RunProgram({"/usr/bin/readelf", "-S", "-W", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> names;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const size_t close = line.find("] ");
        if (line.rfind("  [", 0) != 0 || close == std::string::npos || line.find("[Nr]") != std::string::npos ||
            line.find("[ 0]") != std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        std::string name;
        rest >> name;
        names.push_back(name);
    }
    return names;
}

// The symbol names go with the static symbol table unless a section that
// stays names them: a section that names them and also names a dropped
// section, directly or through another section before or after it, goes
// and takes them along.
TEST(AppletBuilder, SymbolNamesStayOnlyForASectionThatStays) {
    enum : uint32_t { kComment = 3, kSymbolNames = 5, kDebug = 6 };
    struct Row {
        const char* what;
        std::vector<Section> more;  // from section 7 on
        std::vector<std::string> kept;
    };
    const std::vector<std::string> always = {".shstrtab", ".text", ".comment"};
    const Row rows[] = {
        {"named by a section that stays", {{".named", kSymbolNames, kComment}}, {".strtab", ".named"}},
        {"named by a section that names a dropped one", {{".named", kSymbolNames, kDebug}}, {}},
        {"... through a section after it", {{".named", kSymbolNames, 8}, {".chained", kDebug, 0}}, {}},
        {"... through a section before it", {{".chained", kDebug, 0}, {".named", kSymbolNames, 7}}, {}},
    };
    TempDir dir;
    BuildApplet(dir, "DebugPrint(1)\n", {});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        tb::test::WriteFile(dir.file("player"), ProgramWithSymbols(row.more));
        const RunResult r =
            RunProgram({TB_MKAPPLET, "-exe", dir.file("player"), dir.file("t.tbc"), "-o", dir.file("out")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> kept = always;
        kept.insert(kept.end(), row.kept.begin(), row.kept.end());
        EXPECT_EQ(SectionNames(dir.file("out")), kept);
    }
}

}  // namespace
