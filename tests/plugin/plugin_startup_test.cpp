// The player with plug-ins beside it: the start-up scan's status lines, a
// plug-in's command library called by a script, LoadPlugin of a deferred
// plug-in, REQUIREPLUGINS and SKIPPLUGINS, and what required plug-ins get.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "plugin_test_support.h"
#include "support/test_support.h"

namespace tb::plugin {
namespace {

using test::PluginFile;
using test::PluginLog;
using tb::test::RunProgram;
using tb::test::RunResult;

class PluginStartupTest : public ::testing::Test {
protected:
    tb::test::TempDir dir;
    PluginLog log{dir};
    std::string program, applet;

    void SetUp() override {
        const std::string prog = dir.file("prog");
        program = test::PlayerIn(prog, TP_TESTPLAYER);
        const std::vector<std::pair<std::string, std::string>> files = {
            {"probe", "probe"}, {"rawimg", "_rawimg"}, {"badtype", "badtype"}, {"wrongname", "x"}};
        for (const auto& [variant, file] : files)
            tb::test::WriteFile(prog + "/" + file + ".tbp", tb::test::ReadFile(PluginFile(variant, file == "_rawimg" ? "rawimg" : file)));
        const std::string chunk = dir.file("plugins.tbc");
        applet = dir.file("plugins.tba");
        RunResult r = RunProgram({TP_TBASM, std::string(TP_SCRIPTS) + "/plugins.tbs", "-o", chunk});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        r = RunProgram({TP_MKAPPLET, chunk, "-o", applet});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    RunResult Run(std::vector<std::string> options) {
        std::vector<std::string> argv{program, "-DEBUGDEVICE", "console"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(applet);
        return RunProgram(argv, {"TP_LOG=" + dir.file("plugin.log")});
    }
};

TEST_F(PluginStartupTest, ScanStatusLinesAndAScriptUsingThePlugins) {
    const RunResult r = Run({});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string& out = r.out;
    const std::string scan =
        "Loading plugin badtype.tbp...failed\n"
        "(Reason: Plugin type not recognized! (40000))\n"
        "Loading plugin probe.tbp...done\n"
        "Loading plugin x.tbp...failed\n"
        "(Reason: Error loading plugin \"x.tbp\"!)\n";
    EXPECT_NE(out.find(scan), std::string::npos) << out;
    EXPECT_NE(out.find("api 6.0 crc 352441c2 crc0 ffffffff md5 900150983cd24fb0d6963f7d28e17f72"), std::string::npos)
        << out;
    // The deferred plug-in loads on LoadPlugin, after a newline.
    EXPECT_NE(out.find("\nLoading plugin rawimg.tbp...done\n"), std::string::npos) << out;
    EXPECT_NE(out.find("1 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("rawimg probe word 1234\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Error:"), std::string::npos) << out;
    // Closed at exit: the library first, then every plug-in.
    const std::string text = log.Text();
    const size_t freeLib = text.find("probe: freelibrary"), close = text.find("probe: close");
    EXPECT_NE(freeLib, std::string::npos) << text;
    EXPECT_NE(close, std::string::npos) << text;
    EXPECT_LT(freeLib, close);
    EXPECT_NE(text.find("rawimg: close"), std::string::npos) << text;
}

// A plug-in file cut after its program headers lies beside the player: the
// scan refuses it and the applet runs.
TEST_F(PluginStartupTest, CutPluginFileIsRefusedByTheScan) {
    const std::string good = tb::test::ReadFile(PluginFile("probe", "probe"));
    tb::test::WriteFile(dir.file("prog/cut.tbp"), good.substr(0, 4096));
    const RunResult r = Run({});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Loading plugin cut.tbp...failed\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Loading plugin probe.tbp...done\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("rawimg probe word 1234\n"), std::string::npos) << r.out;
}

TEST_F(PluginStartupTest, RequiredAndSkippedPlugins) {
    // Required at start-up, LoadPlugin of it is a doublet.
    RunResult r = Run({"-QUIET", "-REQUIREPLUGINS", "probe"});
    EXPECT_NE(r.out.find("Plugin probe has already been loaded!"), std::string::npos) << r.out;
    EXPECT_NE(log.Text().find("probe: require 0.0 users 0"), std::string::npos) << log.Text();
    // Skipped: the probe library does not exist for the script.
    r = Run({"-QUIET", "-SKIPPLUGINS", "*"});
    EXPECT_EQ(r.out.find("api 6.0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Error"), std::string::npos) << r.out;
    // A required plug-in that is not there ends the start-up.
    r = Run({"-QUIET", "-REQUIREPLUGINS", "nothere"});
    EXPECT_NE(r.out.find("This program requires nothere.tbp!"), std::string::npos) << r.out;
}

// A command hook whose function raises: its error function takes the error,
// the raise returns to the hook and the script gets the hook's own result;
// a hook whose error function declines lets the error end the script.
TEST_F(PluginStartupTest, CommandHookCarriesOnAfterItsErrorFunctionTakesTheError) {
    const std::string chunk = dir.file("hooks.tbc");
    applet = dir.file("hooks.tba");
    RunResult r = RunProgram({TP_TBASM, std::string(TP_SCRIPTS) + "/hooks.tbs", "-o", chunk});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = RunProgram({TP_MKAPPLET, chunk, "-o", applet});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = Run({"-QUIET"});
    EXPECT_NE(r.out.find("hooked: recovered\nlast error: 0\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("declined:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Wrong usage/parameters for this command!"), std::string::npos) << r.out;
    const std::string text = log.Text();
    EXPECT_NE(text.find("probe: hook error 1055\nprobe: raise returned\n"), std::string::npos) << text;
}

TEST_F(PluginStartupTest, AudioAdapterInstallsItselfWhenRequired) {
    const std::string prog = dir.file("prog");
    tb::test::WriteFile(prog + "/audioad.tbp", tb::test::ReadFile(PluginFile("audio", "audioad")));
    // Loaded at start-up but not required: no adapter is installed.
    RunResult r = Run({"-QUIET"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(log.Text().find("setaudioadapter"), std::string::npos) << log.Text();
    // Required: the plug-in installs itself while the player admits adapters.
    r = Run({"-QUIET", "-REQUIREPLUGINS", "audioad"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(log.Text().find("audioad: setaudioadapter 0 buffer 1024 channels 4 flags 0"), std::string::npos)
        << log.Text();
    EXPECT_NE(log.Text().find("audioad: close"), std::string::npos) << log.Text();
}

// The applet's window icons reach a required plug-in in the host's icon
// list: a picture with partial alpha keeps its alpha (in the place of the
// built-in 32 x 32 icon), one without alpha comes out opaque (appended
// after the built-in sizes, with its default mark).
TEST_F(PluginStartupTest, RequiredPluginGetsTheAppletsIconsWithTheirAlpha) {
    const std::string half = dir.file("half.png"), flat = dir.file("flat.bmp");
    RunResult r = RunProgram({"/usr/bin/convert", "-size", "32x32", "xc:rgba(0,0,255,0.5)", half});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = RunProgram({"/usr/bin/convert", "-size", "64x64", "xc:#102030", "-type", "TrueColor", flat});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string chunk = dir.file("print.tbc");
    applet = dir.file("icons.tba");
    r = RunProgram({TP_TBASM, std::string(TB_SOURCE_DIR) + "/tests/e2e/scripts/print.tbs", "-o", chunk});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = RunProgram({TP_MKAPPLET, chunk, "-icon", "32x32=" + half, "-icon", "64x64:2=" + flat, "-o", applet});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = Run({"-QUIET", "-REQUIREPLUGINS", "probe"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("42 100% sure"), std::string::npos) << r.out;
    const std::string text = log.Text();
    EXPECT_NE(text.find(" 32x32/0/800000ff "), std::string::npos) << text;
    EXPECT_NE(text.find(" 64x64/1/ff102030\n"), std::string::npos) << text;
}

// Writes an applet by hand (big-endian integers): the chunk of
// tests/e2e/scripts/print.tbs and one preload requiring a plug-in with tags.
class RequireTagsApplet {
public:
    RequireTagsApplet& Number(const std::string& name, double value) {
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        Tag(name, 0);
        for (int shift = 56; shift >= 0; shift -= 8) bytes_ += char(bits >> shift);
        return *this;
    }
    RequireTagsApplet& Text(const std::string& name, const std::string& value) {
        Tag(name, 1);
        bytes_ += value + '\0';
        return *this;
    }
    // The applet requiring `plugin` (version 0.0) with the tags so far.
    std::string Bytes(const std::string& plugin, const std::string& chunk) const {
        std::string b("TBA\0", 4);
        b += '\0' + U32(uint32_t(plugin.size() + 1)) + plugin + '\0';  // the name, at offset 9
        b += std::string("\x0a\x06\x00", 3);                          // version 6.0
        b += '\x02' + U32(1);
        b += '\x0c' + U32(0) + U32(9) + U32(uint32_t(plugin.size() + 1)) + U32(0) + U32(0) + U32(0) + U32(0) + U32(0);
        b += std::string(4, '\0');  // no loader, no adapter
        b += U32(count_) + bytes_;
        b += '\x01' + U32(uint32_t(chunk.size())) + chunk;
        return b;
    }

private:
    static std::string U32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
    void Tag(const std::string& name, uint8_t kind) {
        ++count_;
        bytes_ += U32(0) + name + '\0' + char(kind);
    }
    std::string bytes_;
    uint32_t count_ = 0;
};

// A plug-in named by REQUIREPLUGINS gets the tags of its REQUIRETAGS entry
// and a plug-in the applet requires gets the tags stored with it: every
// one of them, in order, with its kind.
TEST_F(PluginStartupTest, RequiredPluginsGetEveryUserTagInOrder) {
    const std::string chunk = dir.file("print.tbc");
    RunResult r = RunProgram({TP_TBASM, std::string(TB_SOURCE_DIR) + "/tests/e2e/scripts/print.tbs", "-o", chunk});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    applet = dir.file("tags.tba");
    tb::test::WriteFile(applet, RequireTagsApplet()
                                    .Number("n", 3.5)
                                    .Text("s", "two words")
                                    .Number("z", -1)
                                    .Text("last", "x")
                                    .Bytes("rawimg", tb::test::ReadFile(chunk)));
    r = Run({"-QUIET", "-REQUIREPLUGINS", "probe", "-REQUIRETAGS",
             "other[a=9] probe[ a=1, b='two words' ,c=true, d=-2.5,e=text,f=false ]"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("42 100% sure"), std::string::npos) << r.out;
    const std::string text = log.Text();
    EXPECT_NE(text.find("probe: require 0.0 users 6 a=1 b=two words c=1 d=-2.5 e=text f=0\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("rawimg: require 0.0 users 4 n=3.5 s=two words z=-1 last=x\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace tb::plugin
