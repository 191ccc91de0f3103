// The click and key waits through the test player on the headless window
// back-end: input scripted with QueueInput comes in rounds ("|" ends one),
// and the line hook is off, so that only the waits pump. A wait first reads
// the round that is queued at its call: that input came before the wait and
// ends none. A press let go in a round the wait read never shows the button
// or key down, and still ends the wait.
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

// A press and its release in one round during the wait (the round after
// the empty one its call reads) end each wait, with the queue flushed; the
// buttons and the key read up afterwards.
TEST(InputWaitsE2E, APressReleasedWithinOneRoundEndsTheWait) {
    TempDir dir;
    const RunResult r = RunScript(dir, std::string(kPrelude) +
                                           "QueueInput(\"| left+ left-\")\n"
                                           "WaitLeftMouse()\n"
                                           "$r = CheckEvent()\n"
                                           "DebugPrint(\"left\", IsLeftMouse(), $r.triggered)\n"
                                           "QueueInput(\"| right+ right-\")\n"
                                           "WaitRightMouse()\n"
                                           "$r = CheckEvent()\n"
                                           "DebugPrint(\"right\", IsRightMouse(), $r.triggered)\n"
                                           "QueueInput(\"| middle+ middle-\")\n"
                                           "WaitMidMouse()\n"
                                           "$r = CheckEvent()\n"
                                           "DebugPrint(\"middle\", IsMidMouse(), $r.triggered)\n"
                                           "QueueInput(\"| key97+ key97-\")\n"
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
// be let go first (round 5); then a press and its release in one round
// (round 6) end the wait. The C key pressed in round 6 shows that the wait
// read that round. A release of the held key and its new press read in one
// round count as both: the release after them, in the third round of the
// last input, ends the wait. The B key pressed and held in the round after
// it reads up: the wait did not read that round.
TEST(InputWaitsE2E, AHeldKeyIsLetGoBeforeAQuickPressCounts) {
    TempDir dir;
    const RunResult r = RunScript(dir, std::string(kPrelude) +
                                           // Rounds 1 and 4 (read at the calls): nothing; round 2:
                                           // B down; round 3: B up and Space down.
                                           "QueueInput(\"| key98+ | key98- key276+ | | key276- | key99+ key276+ "
                                           "key276-\")\n"
                                           "WaitKeyDown(\"b\")\n"
                                           "DebugPrint(\"held\", IsKeyDown(\"SPACE\"), IsKeyDown(\"c\"))\n"
                                           "WaitKeyDown(\"SPACE\")\n"
                                           "$r = CheckEvent()\n"
                                           "DebugPrint(\"space\", IsKeyDown(\"SPACE\"), IsKeyDown(\"c\"), "
                                           "$r.triggered)\n"
                                           // A click before the call, read by the wait on B: the wait
                                           // on the left button takes only the one after it.
                                           "QueueInput(\"| left+ left- key98+ key98- | | left+ left- key100+\")\n"
                                           "WaitKeyDown(\"b\")\n"
                                           "WaitLeftMouse()\n"
                                           "$r = CheckEvent()\n"
                                           "DebugPrint(\"click\", IsKeyDown(\"d\"), $r.triggered)\n"
                                           "QueueInput(\"key97+ | key97- key97+ | key97- | key98+\")\n"
                                           "WaitKeyDown(\"a\")\n"
                                           "DebugPrint(\"pressed again\", IsKeyDown(\"a\"), IsKeyDown(\"b\"))\n");
    ASSERT_FALSE(r.timedOut) << r.out;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "held 1 0\n"
              "space 0 1 0\n"
              "click 1 0\n"
              "pressed again 0 0\n");
}

// Input queued before the call (a click or a key typed while the script
// was busy in a command that does not pump) is read at the call and ends no
// wait: each wait here ends only at the press of the round after the D key,
// which reads down when the wait is over. A button or key still held at the
// call reads down at once: the wait is over at its release.
TEST(InputWaitsE2E, InputQueuedBeforeTheCallEndsNoWait) {
    TempDir dir;
    const RunResult r = RunScript(dir, std::string(kPrelude) +
                                           "QueueInput(\"left+ left- | key100+ | left+ left-\")\n"
                                           "WaitLeftMouse()\n"
                                           "DebugPrint(\"left\", IsKeyDown(\"d\"))\n"
                                           "QueueInput(\"key100- key97+ key97- | key100+ | key97+ key97-\")\n"
                                           "WaitKeyDown(\"a\")\n"
                                           "DebugPrint(\"key\", IsKeyDown(\"d\"))\n"
                                           "QueueInput(\"key100- right+ | key100+ | right-\")\n"
                                           "WaitRightMouse()\n"
                                           "DebugPrint(\"held\", IsKeyDown(\"d\"), IsRightMouse())\n"
                                           "QueueInput(\"key100- key98+ | key98- | key100+ | key98+ key98-\")\n"
                                           "WaitKeyDown(\"b\")\n"
                                           "DebugPrint(\"held key\", IsKeyDown(\"d\"))\n");
    ASSERT_FALSE(r.timedOut) << r.out;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "left 1\n"
              "key 1\n"
              "held 1 0\n"
              "held key 1\n");
}

}  // namespace
