// The documented way to build an applet from a script: tbscript compiles
// it (refusing what it does not understand), tbasm assembles it, mkapplet
// wraps it (checking its arguments) with an include record and linked
// files; the player then names the script's lines and opens the linked
// files from inside the applet.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace
