// The player with plug-ins beside it: the start-up scan's status lines, a
// plug-in's command library called by a script, LoadPlugin of a deferred
// plug-in, REQUIREPLUGINS and SKIPPLUGINS.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace
}  // namespace tb::plugin
