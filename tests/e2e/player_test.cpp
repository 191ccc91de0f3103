// The player end to end: applets assembled and wrapped at test time, run by
// the real player, judged by their console output.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using tb::test::RunProgram;
using tb::test::RunResult;
using tb::test::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

// The tests below run this player unless they name another: it prints its CreateDisplay and
// LoadBrush calls on stdout and the opening and closing of libraries on stderr. That lets a test
// judge start-up and shutdown by text alone, without a window.
const char* kTestPlayer = TB_TESTPLAYER;

// Takes a script from source to a finished run: Chunk assembles it, Applet wraps the chunk, Run
// starts a program and hands back its output. GoogleTest builds a new fixture for each test, so
// files are shared only within one test, where writing the same name again replaces the earlier
// content.
class PlayerE2E : public ::testing::Test {
protected:
    TempDir dir;

    // Assembles tests/e2e/scripts/<name>.tbs into a chunk in the temp folder.
    std::string Chunk(const std::string& name) {
        const std::string out = dir.file(name + ".tbc");
        RunResult r = RunProgram({TB_TBASM, std::string(TB_E2E_SCRIPTS) + "/" + name + ".tbs", "-o", out});
        // EXPECT rather than ASSERT, because ASSERT needs a function returning void. After a
        // failed assembly the path is therefore still returned, and the later steps fail as well;
        // the first failure reported is the one to look at.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return out;
    }
    // The script name and the output name are separate, so that one script can be wrapped in
    // several ways. Applet("print", "packed.tba", {"-packed"}) assembles print.tbs to print.tbc,
    // then runs the wrapper with print.tbc -packed -o packed.tba. The options must be complete
    // arguments, one per element.
    std::string Applet(const std::string& script, const std::string& file,
                       std::vector<std::string> options = {}) {
        std::vector<std::string> argv = {TB_MKAPPLET, Chunk(script)};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back("-o");
        argv.push_back(dir.file(file));
        RunResult r = RunProgram(argv);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return dir.file(file);
    }
    // Expects exit code 0 for runs that end in a script or start-up error too, so a test of an
    // error has to look at the output. It passes no environment; a test that needs a variable
    // calls RunProgram itself.
    RunResult Run(const std::vector<std::string>& argv) {
        RunResult r = RunProgram(argv);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        return r;
    }
};

// Every line the test player's createdisplay stand-in printed is dropped.
std::string WithoutDisplays(const std::string& out) {
    // Exact comparisons need this, because an applet without a display preload still gets a
    // createdisplay line, with the default settings.
    return tb::test::WithoutDisplayLines(out);
}

TEST_F(PlayerE2E, DebugPrintConvertsEveryValueThroughToString) {
    std::string applet = Applet("print", "print.tba");
    RunResult r = Run({kTestPlayer, "-QUIET", applet});
    // regex_match has to cover the whole output, so an extra line fails the test. The table's
    // address differs between runs and is matched only by its form.
    EXPECT_TRUE(std::regex_match(WithoutDisplays(r.out),
                                 std::regex("42 100% sure 0.5\nTable: 0x[0-9a-f]+ Nil\ndone\n")))
        << r.out;
}

TEST_F(PlayerE2E, BannerAndStatusLinesUnlessQuiet) {
    // The applet is passed with its full path, yet the status lines below show the bare file name.
    std::string applet = Applet("print", "print.tba");
    RunResult r = Run({kTestPlayer, applet});
    EXPECT_THAT(r.out, HasSubstr("TamberlynPlayer 6.0 [Linux]"));
    EXPECT_THAT(r.out, HasSubstr("Opening script print.tba...done\n"));
    EXPECT_THAT(r.out, HasSubstr("Compiling script...done\n"));
    EXPECT_THAT(r.out, HasSubstr("Loading applet print.tba..."));
    // Options are case-insensitive and may follow the applet name.
    r = Run({kTestPlayer, applet, "-quiet"});
    EXPECT_THAT(r.out, Not(HasSubstr("TamberlynPlayer")));
    EXPECT_THAT(r.out, Not(HasSubstr("Opening script")));
}

TEST_F(PlayerE2E, DebugOutputTracesCommandCalls) {
    std::string applet = Applet("print", "print.tba");
    RunResult r = Run({kTestPlayer, "-QUIET", "-DEBUGOUTPUT", applet});
    // Commands are traced under the name they were called by, tostring
    // included.
    EXPECT_THAT(r.out, HasSubstr("Now calling debugprint() with arguments #1=(NUMBER)42 "
                                 "#2=(STRING)\"100% sure\" #3=(NUMBER)0.5 \n"
                                 "Now calling tostring() with arguments #1=(NUMBER)42 \n"));
    // The traced calls and the script's own text share stdout, which fixes their order: the
    // command, then the tostring call for its argument, and only then the printed "done".
    EXPECT_THAT(r.out, HasSubstr("Now calling debugstr() with arguments #1=(STRING)\"done\" \n"
                                 "Now calling tostring() with arguments #1=(STRING)\"done\" \ndone\n"));
}

TEST_F(PlayerE2E, ScriptErrorIsOneConsoleLineWithDebugDevice) {
    std::string applet = Applet("error", "error.tba", {"-include", "1:10:0:game.hws:@game.hws"});
    RunResult r = Run({kTestPlayer, "-QUIET", "-DEBUGDEVICE", "console", applet});
    EXPECT_EQ(WithoutDisplays(r.out), "before\ngame.hws:3: Something broke\n");
    // Without DEBUGDEVICE the report is the error requester's text.
    r = Run({kTestPlayer, "-QUIET", applet});
    EXPECT_THAT(r.out, HasSubstr("Something broke"));
    EXPECT_THAT(r.out, Not(HasSubstr("after")));
}

TEST_F(PlayerE2E, ZeroDivisionNamesTheLineOfTheDivision) {
    std::string applet = Applet("zerodiv", "zerodiv.tba", {"-include", "1:20:0:calc.hws:@calc.hws"});
    RunResult r = Run({kTestPlayer, "-QUIET", "-DEBUGDEVICE", "console", applet});
    EXPECT_EQ(WithoutDisplays(r.out), "calc.hws:11: Division by zero!\n");
}

TEST_F(PlayerE2E, ErrorHandlingCommands) {
    std::string applet = Applet("errors", "errors.tba");
    RunResult r = Run({kTestPlayer, "-QUIET", "-DEBUGDEVICE", "x", applet});
    // LegacyControl's ERR_UNKNOWNTAG (1222) is kept for GetLastError; the
    // next command clears it; Assert returns the string "0"; End is silent.
    EXPECT_EQ(WithoutDisplays(r.out), "1222\n0 0\n");
}

TEST_F(PlayerE2E, RaiseOnErrorHandlerAndEnd) {
    std::string applet = Applet("handler", "handler.tba");
    RunResult r = Run({kTestPlayer, "-QUIET", "-DEBUGDEVICE", "x", applet});
    // The handler's line carries the error code, the message with the offending tag filled in, and
    // the name of the failed command. The second line shows that the script goes on after its
    // handler returns.
    EXPECT_EQ(WithoutDisplays(r.out), "handler: 1222 Unknown tag \"Bogus\"! LegacyControl\ncontinued 0\n");
}

TEST_F(PlayerE2E, NonAppletFileGivesTheNoAppletMessage) {
    tb::test::WriteFile(dir.file("notes.txt"), "just some text, no applet here\n");
    RunResult r = Run({kTestPlayer, "-QUIET", "-DEBUGDEVICE", "x", dir.file("notes.txt")});
    EXPECT_EQ(r.out, "Error: " + dir.file("notes.txt") + " is no Tamberlyn applet!\n");
    r = Run({kTestPlayer, "-QUIET", "-DEBUGDEVICE", "x", dir.file("missing.tba")});
    EXPECT_THAT(r.out, HasSubstr("Error: "));
    EXPECT_THAT(r.out, HasSubstr("missing.tba"));
}

TEST_F(PlayerE2E, PackedAppletRuns) {
    std::string applet = Applet("print", "packed.tba", {"-packed"});
    // The length 4 is given because the magic ends in a zero byte, which a string built from the
    // bare literal would lose.
    EXPECT_EQ(tb::test::ReadFile(applet).substr(0, 4), std::string("TBZ\0", 4));
    RunResult r = Run({kTestPlayer, "-QUIET", applet});
    EXPECT_THAT(r.out, HasSubstr("42 100% sure 0.5\n"));
    EXPECT_THAT(r.out, HasSubstr("done\n"));
}

TEST_F(PlayerE2E, LinkedExecutableRunsItsAppletQuietlyAndIgnoresThePositionalArgument) {
    // With -exe the result is a program holding both player and applet, so it is started directly.
    // The second applet is an ordinary one that prints "before" when run, which makes the absence
    // of that word the proof that the argument was ignored.
    std::string program = Applet("print", "linked", {"-exe", kTestPlayer});
    std::string other = Applet("error", "other.tba");
    RunResult r = Run({program, other});
    EXPECT_THAT(r.out, Not(HasSubstr("TamberlynPlayer")));
    EXPECT_THAT(r.out, Not(HasSubstr("Opening script")));
    EXPECT_THAT(WithoutDisplays(r.out), ::testing::StartsWith("42 100% sure 0.5\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("before")));
    // A packed applet linked into the executable runs too.
    program = Applet("print", "linkedpacked", {"-packed", "-exe", kTestPlayer});
    r = Run({program});
    EXPECT_THAT(r.out, HasSubstr("done\n"));
}

TEST_F(PlayerE2E, UnknownOptionsReachTheScript) {
    std::string applet = Applet("cmdline", "cmdline.tba");
    RunResult r = Run({kTestPlayer, "-QUIET", "-MYOPT", "word", applet, "-Flag"});
    // QUIET is the player's own option and does not reach the script. MYOPT takes the following
    // word as its value; Flag stands last and has none, which leaves the blank after its name.
    EXPECT_EQ(WithoutDisplays(r.out), "2 1\nMYOPT word\nFlag \n" + applet + "\n");
}

TEST_F(PlayerE2E, HelpPrintsTheOptionsByGroupUnlessAnAppletIsNamed) {
    // The last row names a file that is never created: help asked for ahead of the applet name
    // wins, and the file is not needed.
    const std::vector<std::vector<std::string>> asks = {{"--help"}, {"-h"}, {"-QUIET", "-h"}, {"-h", "x.tba"}};
    for (const auto& args : asks) {
        std::vector<std::string> argv = {TB_PLAYER};
        argv.insert(argv.end(), args.begin(), args.end());
        RunResult r = Run(argv);
        EXPECT_THAT(r.out, ::testing::StartsWith("Usage: tamberlyn [options] [applet]")) << args[0];
        EXPECT_THAT(r.out, Not(HasSubstr("Select applet"))) << args[0];
        EXPECT_THAT(r.out, Not(HasSubstr("TamberlynPlayer 6.0"))) << args[0];  // no banner either
        // Every heading in table order, each followed by its first option.
        const char* const groups[][2] = {
            {"Arguments controlling the window style:", "-WINDOW "},
            {"Arguments controlling full screen mode:", "-FULLSCREEN "},
            {"Arguments controlling backfill style:", "-BACKFILL <mode> "},
            {"Arguments controlling the scaling engine:", "-AUTOSCALE "},
            {"Arguments controlling the audio driver:", "-NOSOUND "},
            {"Arguments controlling plugins:", "-REQUIREPLUGINS <list> "},
            {"Arguments controlling debugger settings:", "-DEBUGDEVICE <name> "},
            {"Miscellaneous arguments:", "-QUIET "},
        };
        // Each search starts just behind the heading found before, so a heading that moved ahead
        // of its predecessor is not found. Searching from the start each time would accept the
        // groups in any order.
        size_t at = 0;
        for (const auto& g : groups) {
            const size_t heading = r.out.find(std::string("\n") + g[0] + "\n  " + g[1], at);
            ASSERT_NE(heading, std::string::npos) << g[0];
            at = heading + 1;
        }
        // Value templates line the help texts up; allowed values follow.
        EXPECT_TRUE(std::regex_search(r.out, std::regex("\n  -SCRWIDTH <width> +set width for custom full screen mode\n")));
        EXPECT_THAT(r.out, HasSubstr("enable backfill decoration, <mode>: color|gradient|texture|picture\n"));
    }
    // After an applet name the word is the applet's, like any unknown option.
    std::string applet = Applet("cmdline", "cmdline.tba");
    RunResult r = Run({kTestPlayer, "-QUIET", applet, "-h", "-Flag"});
    // The word after -h is itself an option, so h gets an empty value and does not swallow -Flag.
    EXPECT_EQ(WithoutDisplays(r.out), "2 1\nh \nFlag \n" + applet + "\n");
}

TEST_F(PlayerE2E, IniFileBesideTheAppletSetsOptions) {
    // The settings file is found by the applet's name with its ending replaced: cmdline.tba reads
    // cmdline.ini in the same folder.
    std::string applet = Applet("cmdline", "cmdline.tba");
    tb::test::WriteFile(dir.file("cmdline.ini"),
                        "# settings\n[Player]\nQUIET = yes\nDEBUGDEVICE=console\nColour = \"deep blue\"\n"
                        "Extra=  spaced value  \t\n");
    RunResult r = Run({kTestPlayer, applet});
    // Comment and section lines yield no option, and QUIET and DEBUGDEVICE are used up by the
    // player. Quotes are removed and outer blanks trimmed, but inner ones stay: "  spaced value  "
    // with its tab arrives as "spaced value".
    EXPECT_EQ(WithoutDisplays(r.out), "2 1\nColour deep blue\nExtra spaced value\n" + applet + "\n");
    // The ".ini" file can switch a command-line boolean off again.
    tb::test::WriteFile(dir.file("cmdline.ini"), "QUIET=no\nA=1\nB=2\n");
    r = Run({kTestPlayer, "-QUIET", applet});
    EXPECT_THAT(r.out, HasSubstr("TamberlynPlayer"));
    // A syntax error ends start-up with its message.
    tb::test::WriteFile(dir.file("cmdline.ini"), "QUIET=yes\n9LIVES=1\n");
    r = Run({kTestPlayer, "-DEBUGDEVICE", "x", applet});
    EXPECT_THAT(r.out, HasSubstr("Syntax error in configuration file!"));
    // "2 1" is the first line this script prints, so its absence shows that the script never
    // started.
    EXPECT_THAT(r.out, Not(HasSubstr("2 1")));
}

// The names and their order are what the trace must show. A library added, renamed or moved in the
// player needs the same change here.
const char* const kOpeners[] = {"string", "math", "graphics", "draw", "moveobject", "dos", "event",
                                "system", "layers", "text", "anim", "display", "sound", "brush",
                                "bgpic", "transitionfx", "sprite", "memblock", "vectorgraphics",
                                "network", "video"};
// Shutdown has an order of its own, not the openers' reversed: playback stops first and the audio
// objects are freed last. Some openers, such as string and math, have no closer here.
const char* const kClosers[] = {
    "StopAllAudio", "StopAllVideos", "CloseDisplayLibrary", "CloseNetwork", "CloseGraphicsLibrary",
    "CloseDrawLibrary", "CloseBrushLibrary", "CloseBGPicLibrary", "CloseVideoLibrary",
    "CloseVectorGraphicsLibrary", "CloseSpriteLibrary", "CloseSystemLibrary", "CloseTextLibrary",
    "CloseAnimLibrary", "CloseLayersLibrary", "CloseDosLibrary", "CloseMemBlockLibrary",
    "CloseEventLibrary", "FreeAllAudioObjects"};

// Builds lines in the form the test player's trace writes, such as "open string" and "close
// StopAllAudio". Pass false for a run that ends before the libraries are opened; the closers are
// expected either way.
std::string ExpectedTrace(bool openers) {
    std::string out;
    if (openers)
        for (const char* name : kOpeners) out += std::string("open ") + name + "\n";
    for (const char* name : kClosers) out += std::string("close ") + name + "\n";
    return out;
}

TEST_F(PlayerE2E, OpenerAndCloserOrder) {
    std::string applet = Applet("print", "print.tba");
    RunResult r = Run({kTestPlayer, "-QUIET", applet});
    // The trace is compared with all of stderr, so any other message written there fails the test.
    EXPECT_EQ(r.err, ExpectedTrace(true));
    // Start-up failing after the openers (no applet) and before them (a
    // command-line error) still closes every library in order.
    tb::test::WriteFile(dir.file("notes.txt"), "text");
    r = Run({kTestPlayer, "-QUIET", dir.file("notes.txt")});
    EXPECT_EQ(r.err, ExpectedTrace(true));
    // -SCRWIDTH needs a width and stands last, so reading the options fails before a library is
    // opened.
    r = Run({kTestPlayer, "-QUIET", "-DEBUGDEVICE", "x", applet, "-SCRWIDTH"});
    EXPECT_EQ(r.err, ExpectedTrace(false));
    // DEBUGDEVICE takes effect only once the options are read, so this
    // report is the requester's text.
    EXPECT_EQ(r.out, "Wrong arguments specified!\n");
}

TEST_F(PlayerE2E, CommandLineErrors) {
    std::string applet = Applet("print", "print.tba");
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // In order: an option where the width belongs, two applets, two window styles at once, two
    // scaling engines at once, a monitor number below the first, a gradient with only its start
    // colour, and an overlong argument.
    const Case cases[] = {
        {{"-SCRWIDTH", "-QUIET", applet}, "Wrong arguments specified!"},
        {{applet, applet}, "Wrong arguments specified!"},
        {{"-FULLSCREEN", "-WINDOW", applet}, "Invalid parameter for console argument!"},
        {{"-AUTOSCALE", "-LAYERSCALE", applet}, "Invalid parameter for console argument!"},
        {{"-MONITOR", "0", applet}, "Specified monitor is out of range!"},
        {{"-BACKFILL", "gradient", "-STARTCOLOR", "$FF0000", applet}, "Wrong backfill configuration!"},
        {{std::string(5000, 'a')}, "Wrong arguments specified!"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {kTestPlayer, "-QUIET", "-DEBUGDEVICE", "x"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = Run(argv);
        // Cut to 20 characters so that the argument of 5000 does not flood the failure message.
        EXPECT_THAT(r.out, HasSubstr(c.message)) << c.args[0].substr(0, 20);
        EXPECT_THAT(r.out, Not(HasSubstr("42"))) << c.args[0].substr(0, 20);
    }
}

TEST_F(PlayerE2E, DisplayPreloadCallsCreateDisplayByItsGlobalName) {
    std::string applet = Applet("print", "display.tba", {"-display", "1:My Demo:320:200"});
    RunResult r = Run({kTestPlayer, "-QUIET", "-BORDERLESS", applet});
    EXPECT_THAT(r.out, ::testing::StartsWith("createdisplay 1 "));
    // The fields are printed sorted by key with a blank before each. The blanks in the patterns
    // keep width=320 from matching 3200, but a trailing one holds only while another key sorts
    // behind it.
    EXPECT_THAT(r.out, HasSubstr(" title=\"My Demo\""));
    EXPECT_THAT(r.out, HasSubstr(" width=320 "));
    EXPECT_THAT(r.out, HasSubstr(" height=200 "));
    EXPECT_THAT(r.out, HasSubstr(" borderless=true "));
    EXPECT_THAT(r.out, HasSubstr(" mode=\"windowed\" "));
    // Without a display preload the defaults are used.
    applet = Applet("print", "plain.tba");
    r = Run({kTestPlayer, "-QUIET", applet});
    EXPECT_THAT(r.out, HasSubstr(" title=\"Tamberlyn\""));
    EXPECT_THAT(r.out, HasSubstr(" width=640 "));
    EXPECT_THAT(r.out, HasSubstr(" x=-100000 "));
}

TEST_F(PlayerE2E, FailingPreloadEndsStartUpNamingTheCommand) {
    std::string applet = Applet("print", "brush.tba", {"-preload", "1:3:missing.png"});
    RunResult r = Run({kTestPlayer, "-QUIET", applet});
    EXPECT_THAT(r.out, HasSubstr("loadbrush 3 missing.png\n"));
    EXPECT_THAT(r.out, HasSubstr("LoadBrush"));
    // The brush is loaded before the display is created, so its failure leaves no createdisplay
    // line, and the script's "42" does not appear either.
    EXPECT_THAT(r.out, Not(HasSubstr("createdisplay")));
    EXPECT_THAT(r.out, Not(HasSubstr("42")));
}

TEST_F(PlayerE2E, ErrorsRaisedInOpenersAndPreloadsGoThroughShutdown) {
    std::string applet = Applet("print", "print.tba");
    // The variable makes the test player's extra opener throw. It runs after the traced libraries,
    // so the full list of openers is still expected.
    RunResult r = RunProgram({kTestPlayer, "-QUIET", "-DEBUGDEVICE", "x", applet}, {"TB_TEST_OPENER_RAISE=1"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_THAT(r.out, ::testing::StartsWith("Error: Wrong usage/parameters for this command!\n"));
    EXPECT_EQ(r.err, ExpectedTrace(true));
    // Unlike "missing", which makes LoadBrush return an error code, "raise" makes it throw from
    // inside the command. Both ways out must reach the closers.
    applet = Applet("print", "raise.tba", {"-preload", "1:3:raise.png"});
    r = Run({kTestPlayer, "-QUIET", "-DEBUGDEVICE", "x", applet});
    EXPECT_THAT(r.out, HasSubstr("loadbrush 3 raise.png\n"));
    EXPECT_THAT(r.out, HasSubstr("Wrong usage/parameters for this command!"));
    EXPECT_THAT(r.out, Not(HasSubstr("42")));
    EXPECT_EQ(r.err, ExpectedTrace(true));
}

TEST_F(PlayerE2E, NoAppletNamedAsksAndEndOfInputCancelsSilently) {
    RunResult r = Run({kTestPlayer, "-QUIET", "-DEBUGDEVICE", "x"});
    EXPECT_EQ(r.out, "Select applet: ");
    // The applet is asked for before the libraries are opened, so cancelling leaves only the
    // closers in the trace.
    EXPECT_EQ(r.err, ExpectedTrace(false));
}

TEST_F(PlayerE2E, RequiredPluginIsMissing) {
    std::string applet = Applet("print", "print.tba");
    RunResult r = Run({kTestPlayer, "-QUIET", "-DEBUGDEVICE", "x", "-REQUIREPLUGINS", "fancy", applet});
    EXPECT_THAT(r.out, HasSubstr("This program requires fancy.tbp!"));
    r = Run({kTestPlayer, "-QUIET", "-DEBUGDEVICE", "x", "-REQUIREPLUGINS", "fancy", "-REQUIRETAGS",
             "fancy[size=1", applet});
    // The tag list lacks its closing bracket. Start-up then ends without the complaint about the
    // missing plugin, and the script does not run.
    EXPECT_THAT(r.out, Not(HasSubstr("requires fancy")));
    EXPECT_THAT(r.out, Not(HasSubstr("42")));
}

TEST_F(PlayerE2E, MalformedAppletsEndWithTheirError) {
    std::string applet = Applet("print", "print.tba");
    const std::string good = tb::test::ReadFile(applet);
    ASSERT_EQ(mkdir(dir.file("folder.tba").c_str(), 0755), 0);
    struct Case {
        std::string bytes;  // written to bad.tba; empty with `path` set: that path as it is
        std::string message;
        std::string path;
    };
    // Explicit lengths, here and in the rows below, keep zero bytes inside the data and leave out
    // the literal's own terminator. The title row depends on this: its 6 bytes are the tag and
    // "title", with no zero behind them.
    const std::string magic("TBA\0", 4);
    const std::string bad = dir.file("bad.tba");
    const std::string cut = "Unexpected end of file!";
    const std::string shortRead = "Could not read all characters from file!\nCheck if it is read protected!";
    // Numbers are stored high byte first: 7f ff ff ff announces a chunk of 2147483647 bytes where
    // three follow, and ff ff ff ff a count of 4294967295 with one byte left. Such values must end
    // in an error message, not in a crash or a huge allocation. The version row asks for 6.1, one
    // step above the player's 6.0.
    const Case cases[] = {
        {good.substr(0, good.size() / 2), shortRead, ""},                         // cut inside the chunk
        {good.substr(0, good.size() - 1), shortRead, ""},                         // one byte short
        {magic + std::string("\x0a\x06\x01", 3), "This applet requires at least Tamberlyn 6.1!", ""},
        {magic + std::string("\x22", 1), "Unknown section in applet!", ""},       // tag 34
        {magic + std::string("\x0b" "title", 6), cut, ""},                        // no terminator, no script
        {magic + std::string("\x01\x7f\xff\xff\xff", 5) + "abc", shortRead, ""},  // chunk size beyond the file
        {magic + std::string("\x02\xff\xff\xff\xff\x01", 6), cut, ""},          // preload count beyond the file
        {magic + std::string("\x09\x00\x00\x00\x05\x00\x00\x00\x01", 9), cut, ""},  // labels cut short
        {"", shortRead, ""},                                                      // empty file
        {"TB", shortRead, ""},                                                    // shorter than the magic
        {"", dir.file("folder.tba") + " is no Tamberlyn applet!", dir.file("folder.tba")},
    };
    for (const Case& c : cases) {
        // An empty path selects bad.tba, rewritten for each row. The choice cannot rest on empty
        // bytes, since the empty file is a case of its own.
        const std::string path = c.path.empty() ? bad : c.path;
        if (c.path.empty()) tb::test::WriteFile(bad, c.bytes);
        RunResult r = Run({kTestPlayer, "-QUIET", "-DEBUGDEVICE", "x", path});
        // Compared without dropping display lines: a malformed applet must be refused before a
        // display is created.
        EXPECT_EQ(r.out, "Error: " + c.message + "\n") << c.bytes.size();
    }
}

}  // namespace
