// The option table, both parsers and the conversion of option values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error_codes.h"
#include "player/options.h"
#include "player/preloads.h"

namespace tb::kernel {
namespace {

// Takes options from text to settings in the order the player's functions are meant to be chained.
// ParseArgs joins an argument list into one command line and parses it into option values and
// unknown options; Convert passes those values on to ConvertOptions, which fills the applet and
// player settings. The ini parser writes the same kind of option values, so its tests can start
// from values already set. Number parsing, ini paths and plug-in tags are tested directly on
// strings.
struct Parsed {
    ErrorCode result = ERR_NONE;
    OptionValues values;
    std::vector<UnknownOption> unknown;
};

// Puts a program name in front, as in a real argument vector, and parses only if joining
// succeeded. Either step's error ends up in result, so a test cannot tell from it alone which step
// refused the input.
Parsed ParseArgs(std::vector<const char*> args) {
    args.insert(args.begin(), "tamberlyn");
    Parsed p;
    std::string line;
    p.result = JoinCommandLine(int(args.size()), args.data(), &line);
    if (!p.result) p.result = ParseCommandLine(line, &p.values, &p.unknown);
    return p;
}

TEST(OptionTable, FortySevenNamedOptionsFoundInAnyCase) {
    int rows = 0;
    // The table ends with a row whose name is null. Adding or removing an option changes the count
    // expected below.
    for (const OptionRow* row = kOptionTable; row->name; ++row) ++rows;
    EXPECT_EQ(rows, 47);
    ASSERT_NE(FindOption("quiet"), nullptr);
    EXPECT_EQ(FindOption("QuIeT")->id, uint32_t(OPT_QUIET));
    EXPECT_EQ(FindOption("NOSUCH"), nullptr);
}

TEST(CommandLine, OptionsAndThePositionalArgumentInAnyOrder) {
    Parsed p = ParseArgs({"-quiet", "game.tba", "-SCRWIDTH", "800", "-Borderless"});
    ASSERT_EQ(p.result, ERR_NONE);
    EXPECT_TRUE(p.values[OPT_QUIET].set);
    EXPECT_TRUE(p.values[OPT_BORDERLESS].set);
    EXPECT_EQ(p.values[OPT_SCRWIDTH].value, "800");
    // The argument that belongs to no option is stored as the value of OPT_APPLET.
    EXPECT_EQ(p.values[OPT_APPLET].value, "game.tba");
    // Blanks inside an argument survive the quoting.
    p = ParseArgs({"my game.tba", "-TEMPDIR", "/tmp/with space"});
    ASSERT_EQ(p.result, ERR_NONE);
    EXPECT_EQ(p.values[OPT_APPLET].value, "my game.tba");
    EXPECT_EQ(p.values[OPT_TEMPDIR].value, "/tmp/with space");
}

TEST(CommandLine, SyntaxErrors) {
    const std::vector<std::vector<const char*>> bad = {
        {"game.tba", "-SCRWIDTH"},           // value missing at the end
        {"-SCRWIDTH", "-QUIET", "game.tba"}, // option where a value is expected
        {"a.tba", "b.tba"},                  // two positional arguments
        {"say \"hi\""},                      // a quote cannot be told from the quoting
    };
    for (const auto& args : bad) EXPECT_EQ(ParseArgs(args).result, ERR_ARGS) << args[0];
}

TEST(CommandLine, OverLongCommandLineIsRefused) {
    std::string big(kCommandLineSize - 3, 'x');  // quoted: exactly the buffer with its terminator
    EXPECT_EQ(ParseArgs({big.c_str()}).result, ERR_NONE);
    big += 'x';
    EXPECT_EQ(ParseArgs({big.c_str()}).result, ERR_ARGS);
    std::vector<std::string> many(200, std::string(30, 'y'));
    std::vector<const char*> args = {"-MYOPT"};
    for (const std::string& s : many) args.push_back(s.c_str());
    EXPECT_EQ(ParseArgs(args).result, ERR_ARGS);
}

TEST(CommandLine, UnknownOptionsKeepTheirValues) {
    // An unknown option takes the next word as its value unless there is none or it is another
    // option. Here "word" goes to MYOPT, which leaves game.tba as the applet, and the last option
    // gets no value.
    Parsed p = ParseArgs({"-MYOPT", "word", "game.tba", "-flag"});
    ASSERT_EQ(p.result, ERR_NONE);
    ASSERT_EQ(p.unknown.size(), 2u);
    EXPECT_EQ(p.unknown[0].name, "MYOPT");
    EXPECT_TRUE(p.unknown[0].hasValue);
    EXPECT_EQ(p.unknown[0].value, "word");
    EXPECT_EQ(p.unknown[1].name, "flag");
    EXPECT_FALSE(p.unknown[1].hasValue);
    EXPECT_EQ(p.values[OPT_APPLET].value, "game.tba");
    // Directly followed by the applet name, the unknown option takes it.
    p = ParseArgs({"-MYOPT", "game.tba"});
    ASSERT_EQ(p.result, ERR_NONE);
    EXPECT_FALSE(p.values[OPT_APPLET].set);
    EXPECT_EQ(p.unknown[0].value, "game.tba");
}

TEST(IniFile, EntriesCommentsAndBooleans) {
    OptionValues v;
    std::vector<UnknownOption> unknown;
    // The file's QUIET=no must clear this, which shows that an entry parsed later overrides a
    // switch set before.
    v[OPT_QUIET].set = true;  // from the command line
    // Mixes both line endings, a section header, an indented key, blanks around the equals sign
    // and a quoted value. Blanks at the ends of an unquoted value are dropped while those inside
    // it stay.
    const std::string text =
        "# comment\r\n[section]\n\tQUIET=no\nNOSOUND = 1\nSCRWIDTH=  640  \nBRUSHFILE=\"a b.png\"\n"
        "Custom=value with blanks\t \nEmpty=\n";
    ASSERT_EQ(ParseIniText(text, &v, &unknown), ERR_NONE);
    EXPECT_FALSE(v[OPT_QUIET].set);
    EXPECT_TRUE(v[OPT_NOSOUND].set);
    EXPECT_EQ(v[OPT_SCRWIDTH].value, "640");
    EXPECT_EQ(v[OPT_BRUSHFILE].value, "a b.png");
    ASSERT_EQ(unknown.size(), 2u);
    EXPECT_EQ(unknown[0].value, "value with blanks");
    EXPECT_EQ(unknown[1].name, "Empty");
    EXPECT_EQ(unknown[1].value, "");
    for (const char* on : {"true", "YES", "On", "7"}) {
        OptionValues w;
        ASSERT_EQ(ParseIniText(std::string("QUIET=") + on, &w, &unknown), ERR_NONE);
        EXPECT_TRUE(w[OPT_QUIET].set) << on;
    }
    // The switch starts out set, because otherwise a parser that ignored the entry would pass too.
    // "1x" counts as off although it begins with a digit.
    for (const char* off : {"0", "off", "1x", ""}) {
        OptionValues w;
        w[OPT_QUIET].set = true;
        ASSERT_EQ(ParseIniText(std::string("QUIET=") + off, &w, &unknown), ERR_NONE);
        EXPECT_FALSE(w[OPT_QUIET].set) << off;
    }
}

TEST(IniFile, SyntaxErrors) {
    // In order: no equals sign, a name starting with a digit, a quoted value broken by a line end,
    // a quote still open at the end of the text, and a name starting with an underscore.
    const char* const bad[] = {"QUIET yes\n", "9LIVES=1\n", "KEY=\"open\n\"", "KEY=\"never closed",
                               "_KEY=1"};
    for (const char* text : bad) {
        OptionValues v;
        std::vector<UnknownOption> unknown;
        EXPECT_EQ(ParseIniText(text, &v, &unknown), ERR_INISYNTAX) << text;
    }
    OptionValues v;
    std::vector<UnknownOption> unknown;
    // A key may have up to 127 characters; one more is a syntax error, even for a name the option
    // table lacks.
    EXPECT_EQ(ParseIniText(std::string(128, 'K') + "=1", &v, &unknown), ERR_INISYNTAX);
    EXPECT_EQ(ParseIniText(std::string(127, 'K') + "=1", &v, &unknown), ERR_NONE);
}

TEST(IniFile, PathBesideTheApplet) {
    EXPECT_EQ(IniPathFor("/games/demo.tba"), "/games/demo.ini");
    // A dot in a directory name is not an extension, so .ini is appended here. With several dots
    // in the file name, only the part after the last is replaced.
    EXPECT_EQ(IniPathFor("/games.d/demo"), "/games.d/demo.ini");
    EXPECT_EQ(IniPathFor("demo.v2.tba"), "demo.v2.ini");
}

TEST(ParseNumberTest, Forms) {
    struct Case {
        const char* text;
        double value;
        uint32_t consumed;
        uint32_t error;
    };
    // The consumed count includes sign, prefix and percent sign: "-12.5x" stops before the x after
    // 5 characters. "$1FFFFFFFF" is too big for 32 bits, so the value is held at 4294967295 while
    // all 10 characters are consumed.
    const Case cases[] = {
        {"640", 640, 3, 0},          {"-12.5x", -12.5, 5, 0},      {"$FF0000", 16711680, 7, 0},
        {"0x1f", 31, 4, 0},          {"%101", 5, 4, 0},            {"-$10", -16, 4, 0},
        {".5", 0.5, 2, 0},           {"50%", 50, 2, 0},            {"$", 0, 1, ERR_SYNTAXERROR},
        {"abc", 0, 0, ERR_VALUEEXPECTED}, {"inf", 0, 0, ERR_VALUEEXPECTED},
        {"$1FFFFFFFF", 4294967295.0, 10, 0},
    };
    for (const Case& c : cases) {
        // Start values that no valid row expects, so an output left unwritten is noticed.
        uint32_t consumed = 99;
        double v = -1;
        EXPECT_EQ(ParseNumber(c.text, &v, &consumed), c.error) << c.text;
        // For rows with an error only the code is compared; their value and count columns are not
        // checked.
        if (!c.error) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
            EXPECT_EQ(consumed, c.consumed) << c.text;
        }
    }
}

// A parse error is returned before conversion and leaves both structures untouched.
ErrorCode Convert(std::vector<const char*> args, AppletInfo* applet, PlayerSettings* settings) {
    Parsed p = ParseArgs(args);
    if (p.result) return p.result;
    return ConvertOptions(p.values, applet, settings);
}

TEST(ConvertOptionsTest, DisplayAndSoundSettings) {
    AppletInfo a;
    PlayerSettings s;
    ASSERT_EQ(Convert({"-BORDERLESS", "-AUTOSCALE", "-SCALEWIDTH", "50%", "-SCALEHEIGHT", "300", "-MONITOR",
                       "2", "-FULLSCREEN", "-NUMCHANNELS", "8", "-QUIET", "-SKIPPLUGINS", "a.tbp|b.tbp"},
                      &a, &s),
              ERR_NONE);
    EXPECT_EQ(a.displayFlags, uint32_t(DPF_BORDERLESS | DPF_AUTOSCALE));
    // A percentage is stored as a negative number, so 50% becomes -50, while the plain 300 stays
    // positive.
    EXPECT_EQ(a.scaleWidth, -50);
    EXPECT_EQ(a.scaleHeight, 300);
    // The option counts monitors from 1 and the field from 0, so 2 becomes 1. That is also why
    // -MONITOR 0 is a range error.
    EXPECT_EQ(a.monitor, 1);
    EXPECT_EQ(a.screen.mode, 2);
    EXPECT_EQ(s.numChannels, 8);
    EXPECT_EQ(s.quiet, 1u);
    EXPECT_EQ(s.skipPlugins, (std::vector<std::string>{"a.tbp", "b.tbp"}));
    // Without a scale mode the scale size is ignored.
    AppletInfo b;
    ASSERT_EQ(Convert({"-SCALEWIDTH", "50%"}, &b, &s), ERR_NONE);
    EXPECT_EQ(b.scaleWidth, 0);
}

TEST(ConvertOptionsTest, Backfill) {
    AppletInfo a;
    PlayerSettings s;
    ASSERT_EQ(Convert({"-BACKFILL", "Gradient", "-STARTCOLOR", "$FF0000", "-ENDCOLOR", "$0000FF"}, &a, &s), ERR_NONE);
    EXPECT_EQ(a.screen.backfill.type, 2u);
    EXPECT_EQ(a.screen.backfill.startColor, 0xFF0000);
    EXPECT_EQ(a.screen.backfill.endColor, 0x0000FF);
    // Companions without BACKFILL change nothing.
    AppletInfo b;
    ASSERT_EQ(Convert({"-STARTCOLOR", "$FF0000"}, &b, &s), ERR_NONE);
    EXPECT_EQ(b.screen.backfill.type, 0u);
    // -1 is what a fresh AppletInfo holds; it cannot be confused with black, which is 0.
    EXPECT_EQ(b.screen.backfill.startColor, -1);
}

TEST(ConvertOptionsTest, Errors) {
    struct Case {
        std::vector<const char*> args;
        uint32_t error;
    };
    // Covers switches that exclude each other, values out of range or not numeric, and backfills
    // that lack a companion option, name two brushes or have an unknown type.
    const Case cases[] = {
        {{"-FULLSCREEN", "-WINDOW"}, ERR_CONSOLEARG},
        {{"-AUTOSCALE", "-LAYERSCALE"}, ERR_CONSOLEARG},
        {{"-NUMCHANNELS", "0"}, ERR_CONSOLEARG},
        {{"-MONITOR", "0"}, ERR_MONITORRANGE},
        {{"-SCRWIDTH", "wide"}, ERR_VALUEEXPECTED},
        {{"-BACKFILL", "gradient", "-STARTCOLOR", "1"}, ERR_BACKFILL},
        {{"-BACKFILL", "color"}, ERR_BACKFILL},
        {{"-BACKFILL", "texture"}, ERR_BACKFILL},
        {{"-BACKFILL", "picture", "-BRUSH", "1", "-BRUSHFILE", "x.png"}, ERR_BACKFILL},
        {{"-BACKFILL", "stripes"}, ERR_BACKFILL},
    };
    for (const Case& c : cases) {
        AppletInfo a;
        PlayerSettings s;
        // The message prints two arguments, so each row needs at least two.
        EXPECT_EQ(Convert(c.args, &a, &s), c.error) << c.args[0] << " " << c.args[1];
    }
    AppletInfo a;
    PlayerSettings s;
    // Short enough to pass the command line parser, so the error comes from the conversion.
    std::string longPath(2000, 'p');
    EXPECT_EQ(Convert({"-TEMPDIR", longPath.c_str()}, &a, &s), ERR_NAMETOOLONG);
}

TEST(RequireTags, EntriesTagsAndErrors) {
    std::vector<PreloadTag> tags;
    // The entry is matched to the file name without its extension and in any case. The tag of
    // "other" is skipped, which leaves three.
    ASSERT_EQ(ParseRequireTags("other[a=1] myplugin[size=12, name='big one' ,flag=true]", "MyPlugin.tbp", &tags), ERR_NONE);
    ASSERT_EQ(tags.size(), 3u);
    EXPECT_EQ(tags[0].name, "size");
    EXPECT_FALSE(tags[0].isString);
    EXPECT_EQ(tags[0].number, 12);
    EXPECT_TRUE(tags[1].isString);
    EXPECT_EQ(tags[1].text, "big one");
    EXPECT_FALSE(tags[2].isString);
    // The word true is stored as the number 1, not as text.
    EXPECT_EQ(tags[2].number, 1);
    // In order: no plug-in name, no closing bracket, a tag name starting with a digit, no value,
    // an open quote, and a missing comma between tags.
    for (const char* bad : {"[a=1]", "plug[a=1", "plug[1a=2]", "plug[a]", "plug[a='x]", "plug[a=1 b=2]"}) {
        std::vector<PreloadTag> t;
        EXPECT_EQ(ParseRequireTags(bad, "plug", &t), ERR_REQUIRETAGFMT) << bad;
    }
}

}  // namespace
}  // namespace tb::kernel
