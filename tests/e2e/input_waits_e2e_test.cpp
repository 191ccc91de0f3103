// The click and key waits through the test player on the headless window
// back-end: input scripted with QueueInput comes in rounds ("|" ends one),
// and the line hook is off, so that only the waits pump. A press let go in
// the round that read it never shows the button or key down, and still
// ends the wait.
#include <gtest/gtest.h>

#include <string>

#include "e2e_helpers.h"
#include "support/test_support.h"

namespace {

using tb::test::RunProgram;
using tb::test::RunResult;
using tb::test::TempDir;

// Compiles the script with the script compiler and runs it on the test
// player with QueueInput; the debug output is standard output.
RunResult RunScript(const TempDir& dir, const std::string& script) {
    tb::test::WriteFile(dir.file("waits.script"), script);
    RunResult r = RunProgram({"/usr/bin/python3", std::string(TB_SOURCE_DIR) + "/tools/tbscript/tbscript.py",
                              dir.file("waits.script"), dir.file("waits.tbs"), "-c",
                              std::string(TB_BINARY_DIR) + "/tools/tbscript/constants.txt"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string applet = tb::test::e2e::AssembleApplet(dir, "waits", dir.file("waits.tbs"));
    EXPECT_FALSE(applet.empty());
    // A wait that misses its press waits for good: the deadline ends it.
    return RunProgram({TB_TESTPLAYER, "-QUIET", "-DEBUGDEVICE", "console", applet},
                      {"TB_WINDOW_BACKEND=headless", "DISPLAY=", "TB_TEST_INPUT=1"}, 30);
}

// Every handler of the input events prints what reaches it: a wait that
// left its press or release in the queue shows up at the next CheckEvent.
const char* const kPrelude =
    "DisableLineHook()\n"
    "InstallEventHandler({onmousedown = $debugprint, onmouseup = $debugprint, onrightmousedown = $debugprint, "
    "onrightmouseup = $debugprint, onmidmousedown = $debugprint, onmidmouseup = $debugprint, "
    "onkeydown = $debugprint, onkeyup = $debugprint})\n";

// A press and its release in one round end each wait, with the queue
// flushed; the buttons and the key read up afterwards.
TEST(InputWaitsE2E, APressReleasedWithinOneRoundEndsTheWait) {
    TempDir dir;
    const RunResult r = RunScript(dir, std::string(kPrelude) +
                                           "QueueInput(\"left+ left-\")\n"
                                           "WaitLeftMouse()\n"
                                           "$r = CheckEvent()\n"
                                           "DebugPrint(\"left\", IsLeftMouse(), $r.triggered)\n"
                                           "QueueInput(\"right+ right-\")\n"
                                           "WaitRightMouse()\n"
                                           "$r = CheckEvent()\n"
                                           "DebugPrint(\"right\", IsRightMouse(), $r.triggered)\n"
                                           "QueueInput(\"middle+ middle-\")\n"
                                           "WaitMidMouse()\n"
                                           "$r = CheckEvent()\n"
                                           "DebugPrint(\"middle\", IsMidMouse(), $r.triggered)\n"
                                           "QueueInput(\"key97+ key97-\")\n"
                                           "WaitKeyDown(\"a\")\n"
                                           "$r = CheckEvent()\n"
                                           "DebugPrint(\"key\", IsKeyDown(\"a\"), $r.triggered)\n");
    ASSERT_FALSE(r.timedOut) << r.out;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "left 0 0\n"
              "right 0 0\n"
              "middle 0 0\n"
              "key 0 0\n");
}

// A press before the call does not count. A key held at the call is to
// be let go first (round 3); then a press and its release in one round
// (round 4) end the wait. The C key pressed in round 4 shows that the wait
// read that round.
TEST(InputWaitsE2E, AHeldKeyIsLetGoBeforeAQuickPressCounts) {
    TempDir dir;
    const RunResult r = RunScript(dir, std::string(kPrelude) +
                                           // Round 1: B down; round 2: B up and Space down.
                                           "QueueInput(\"key98+ | key98- key276+ | key276- | key99+ key276+ "
                                           "key276-\")\n"
                                           "WaitKeyDown(\"b\")\n"
                                           "DebugPrint(\"held\", IsKeyDown(\"SPACE\"), IsKeyDown(\"c\"))\n"
                                           "WaitKeyDown(\"SPACE\")\n"
                                           "$r = CheckEvent()\n"
                                           "DebugPrint(\"space\", IsKeyDown(\"SPACE\"), IsKeyDown(\"c\"), "
                                           "$r.triggered)\n"
                                           // A click before the call, read by the wait on B: the wait
                                           // on the left button takes only the one after it.
                                           "QueueInput(\"left+ left- key98+ key98- | left+ left- key100+\")\n"
                                           "WaitKeyDown(\"b\")\n"
                                           "WaitLeftMouse()\n"
                                           "$r = CheckEvent()\n"
                                           "DebugPrint(\"click\", IsKeyDown(\"d\"), $r.triggered)\n");
    ASSERT_FALSE(r.timedOut) << r.out;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "held 1 0\n"
              "space 0 1 0\n"
              "click 1 0\n");
}

}  // namespace
