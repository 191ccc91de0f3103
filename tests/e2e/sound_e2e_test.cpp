// The sound library through the real player: the cases of
// checker/sound.cases run on the audio engine's file back-end (PCMs paced by
// the clock), and a run where libasound.so.2 is not a library at all, in
// which the commands succeed without sound.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e_helpers.h"
#include "sound/mod_writer.h"
#include "support/test_support.h"

namespace {

using tb::test::ReadFile;
using tb::test::RunProgram;
using tb::test::RunResult;
using tb::test::TempDir;
using tb::test::e2e::AssembleApplet;
using tb::test::e2e::WriteApplet;

struct Case {
    std::string file, name;
    std::vector<std::string> expected;
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

std::vector<Case> ReadManifest(const std::string& path) {
    std::vector<Case> cases;
    for (const std::string& line : Lines(ReadFile(path))) {
        const size_t sp = line.find(' ');
        const std::string kind = line.substr(0, sp), rest = sp == std::string::npos ? "" : line.substr(sp + 1);
        if (kind == "case") {
            const size_t s = rest.find(' ');
            cases.push_back({rest.substr(0, s), rest.substr(s + 1), {}});
        } else if (kind == "expect" && !cases.empty()) {
            cases.back().expected.push_back(rest);
        }
    }
    return cases;
}

// Runs the player on the file back-end writing into logDir.
RunResult RunWithSound(const std::string& applet, const std::string& display, const std::string& logDir) {
    return RunProgram({TB_PLAYER, "-QUIET", "-DEBUGDEVICE", "console", applet},
                      {"DISPLAY=" + display, "TB_AUDIO_BACKEND=file", "TB_AUDIO_FILE_DIR=" + logDir,
                       "HOME=" + logDir},
                      60);
}

// Runs the player on ALSA with libasound.so.2 looked for in libDir first.
RunResult RunWithAlsa(const std::string& applet, const std::string& display, const std::string& libDir,
                      const std::string& home) {
    return RunProgram({TB_PLAYER, "-QUIET", "-DEBUGDEVICE", "console", applet},
                      {"DISPLAY=" + display, "TB_AUDIO_BACKEND=alsa", "LD_LIBRARY_PATH=" + libDir, "HOME=" + home},
                      60);
}

// Runs every case of a case file through the player with the paced device
// (or, with realAlsa, the system's libasound with its null device as the
// default PCM); fixtures go into dir before.
void RunCaseFile(const std::string& cases, TempDir& dir, bool realAlsa = false) {
    tb::test::HeadlessScreen screen("640x480x24");
    ASSERT_TRUE(screen.ok());
    RunResult r = RunProgram({"/usr/bin/python3", std::string(TB_SOURCE_DIR) + "/tests/e2e/checker/applet_cases.py",
                              cases, dir.path(), std::string(TB_BINARY_DIR) + "/tools/tbscript/constants.txt"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<Case> list = ReadManifest(dir.file("manifest.txt"));
    ASSERT_FALSE(list.empty());
    for (const Case& c : list) {
        SCOPED_TRACE(c.name);
        const std::string applet = AssembleApplet(dir, c.file, dir.file(c.file + ".tbs"));
        ASSERT_FALSE(applet.empty());
        r = realAlsa ? RunWithAlsa(applet, screen.display(), dir.path(), dir.path())
                     : RunWithSound(applet, screen.display(), dir.path());
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(Lines(r.out + r.err), c.expected);
    }
}

void WriteModuleFixtures(const TempDir& dir) {
    tb::test::ModWriter w;
    w.songLength = 4;
    w.samples[0] = tb::test::SquareSample(80);
    w.Put(0, 0, 0, 0, 0, 0xF, 0x0A);
    w.Put(0, 0, 1, 0, 0, 0xF, 0xFA);
    w.Put(0, 0, 2, 428, 1, 0, 0);
    w.Put(0, 9, 0, 0, 0, 0xD, 0x00);
    tb::test::WriteFile(dir.file("song.mod"), w.Bytes());
    w.truncateTo = 1084 + 1000;
    tb::test::WriteFile(dir.file("short.mod"), w.Bytes());
}

// Modules through the player: the fixtures come from the tests' module
// writer.
TEST(SoundE2E, ModulesThroughThePacedDevice) {
    TempDir dir;
    WriteModuleFixtures(dir);
    RunCaseFile(std::string(TB_SOURCE_DIR) + "/tests/e2e/checker/modules.cases", dir);
}

// The same cases through the real libasound, its default PCM the null
// device (which takes every frame at once).
TEST(SoundE2E, ModulesThroughTheNullDevice) {
    if (access("/usr/lib/x86_64-linux-gnu/libasound.so.2", R_OK) != 0 && access("/usr/lib/libasound.so.2", R_OK) != 0)
        GTEST_SKIP() << "no libasound";
    TempDir dir;
    WriteModuleFixtures(dir);
    tb::test::WriteFile(dir.file(".asoundrc"), "pcm.!default { type null }\n");
    // The player inherits this process's HOME first, where ALSA looks for
    // .asoundrc.
    const char* home = getenv("HOME");
    const std::string saved = home ? home : "";
    setenv("HOME", dir.path().c_str(), 1);
    RunCaseFile(std::string(TB_SOURCE_DIR) + "/tests/e2e/checker/modules.cases", dir, true);
    if (home)
        setenv("HOME", saved.c_str(), 1);
    else
        unsetenv("HOME");
}

TEST(SoundE2E, CommandsThroughThePacedDevice) {
    TempDir dir;
    RunCaseFile(std::string(TB_SOURCE_DIR) + "/tests/e2e/checker/sound.cases", dir);
    // SaveSample of three 8-bit values: a 48-byte file, the data padded.
    const std::string wav = ReadFile(dir.file("three.wav"));
    const std::string expected = std::string("RIFF\x28\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x40\x1f\0\0\x01\0\x08\0data\x03\0\0\0", 44) +
                                 std::string("\x00\x80\xff\x00", 4);
    EXPECT_EQ(wav, expected);
}

// Loop, end and music-end events reach the script's handlers through the
// dispatcher, and the FillMusicBuffer handler is asked for data while a
// script-fed music plays.
TEST(SoundE2E, EventsReachTheHandlers) {
    tb::test::HeadlessScreen screen("640x480x24");
    ASSERT_TRUE(screen.ok());
    TempDir dir;
    const std::string applet = tb::test::e2e::BuildScriptApplet(dir, "sound_events");
    ASSERT_FALSE(applet.empty());
    RunResult r = RunWithSound(applet, screen.display(), dir.path());
    ASSERT_FALSE(r.timedOut);
    const std::vector<std::string> expected = {
        "OnSampleLoop 1 0 1", "OnSampleLoop 1 100 2", "OnSampleLoop 1 200 3", "OnSampleEnd 1 300 3",
        "playing 1",          "OnMusicEnd 2",         "after end 0",
    };
    EXPECT_EQ(Lines(r.out + r.err), expected);
}

TEST(SoundE2E, WithoutAlsaTheCommandsSucceedSilently) {
    tb::test::HeadlessScreen screen("640x480x24");
    ASSERT_TRUE(screen.ok());
    TempDir dir;
    tb::test::WriteFile(dir.file("libasound.so.2"), "not a library");
    const char* kScript = R"(prelude: ExitOnError(0)
== no sound
CreateSample(1, {1, 2}, 8000)
? IsSound()
! PlaySample(1)
? IsSamplePlaying(1)
! GetAttribute(SAMPLE, 1, ATTRPITCH)
| IsSound(): 0
| PlaySample(1): err 0 No error occurred!
| IsSamplePlaying(1): 0
| GetAttribute(SAMPLE, 1, ATTRPITCH): err 1178 Could not find sample 1!
)";
    tb::test::WriteFile(dir.file("nosound.cases"), kScript);
    RunResult r = RunProgram({"/usr/bin/python3", std::string(TB_SOURCE_DIR) + "/tests/e2e/checker/applet_cases.py",
                              dir.file("nosound.cases"), dir.path(), std::string(TB_BINARY_DIR) + "/tools/tbscript/constants.txt"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<Case> cases = ReadManifest(dir.file("manifest.txt"));
    ASSERT_EQ(cases.size(), 1u);
    const std::string applet = AssembleApplet(dir, cases[0].file, dir.file(cases[0].file + ".tbs"));
    ASSERT_FALSE(applet.empty());
    r = RunWithAlsa(applet, screen.display(), dir.path(), dir.path());
    std::vector<std::string> lines = Lines(r.out + r.err);
    // The optional-library loader names the library it could not use.
    std::erase_if(lines, [](const std::string& l) { return l.find("WARNING") != std::string::npos; });
    EXPECT_EQ(lines, cases[0].expected);
}

}  // namespace
