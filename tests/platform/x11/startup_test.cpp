/*
 * Checks values the platform layer reports about its surroundings: free memory read from a text
 * file, the resolved program path, and display attributes asked for by number, with or without a
 * display.
 */
#include "x11_fixture.h"

#include <X11/Xlib.h>
#include <signal.h>
#include <unistd.h>

#include "platform/wake_pipe.h"
#include "platform/x11/event_pump.h"
#include "platform/startup.h"
#include "support/test_support.h"

namespace tb::platform::test {
namespace {

TEST(FreeMemory, ReadsMemFreeInKilobytes) {
    tb::test::TempDir dir;
    // The value follows a mix of spaces and tabs, and other labels surround it. A missing label or
    // a missing file gives 0, not an error.
    tb::test::WriteFile(dir.file("a"), "MemTotal:  1000 kB\nMemFree:     \t 12345 kB\nMemAvailable: 9 kB\n");
    tb::test::WriteFile(dir.file("b"), "MemTotal:  1000 kB\n");
    EXPECT_EQ(GetFreeMemoryKBFrom(dir.file("a").c_str()), 12345u);
    EXPECT_EQ(GetFreeMemoryKBFrom(dir.file("b").c_str()), 0u);
    EXPECT_EQ(GetFreeMemoryKBFrom(dir.file("missing").c_str()), 0u);
    EXPECT_GT(GetFreeMemoryKB(), 0u);
}

TEST(ProgramPath, IsTheResolvedFirstArgument) {
    // The ".." step is resolved, while the file name stays in the result.
    SetProgramPath("/usr/bin/../bin/env");
    EXPECT_EQ(GetProgramDir(), "/usr/bin/env");
}

TEST_F(X11Test, DisplayAttributesOfThePlatform) {
    StartServer();
    PlatformDisplay* d = OpenDisplay(100, 80, 0);
    // With a target window given, the position is relative to that window. The XSync makes sure
    // the pointer has moved before it is queried.
    XWarpPointer(d->window->display, None, d->window->window, 0, 0, 0, 0, 12, 34);
    XSync(d->window->display, False);
    EXPECT_EQ(OSGetDisplayAttribute(d, 6), 12u);
    EXPECT_EQ(OSGetDisplayAttribute(d, 7), 34u);
    EXPECT_EQ(OSGetDisplayAttribute(nullptr, 5), 32u);
    EXPECT_EQ(OSGetDisplayAttribute(nullptr, 8), 1u);   // Ctrl+C quits
    EXPECT_EQ(OSGetDisplayAttribute(nullptr, 9), 0u);
    // Switches on shortcut 10, which the next query reports as 1.
    SetQuitShortcut(nullptr, 10, true);
    EXPECT_EQ(OSGetDisplayAttribute(nullptr, 10), 1u);
    EXPECT_EQ(OSGetDisplayAttribute(nullptr, 11), 16u);
    EXPECT_EQ(OSGetDisplayAttribute(nullptr, 12), 16u);
    EXPECT_EQ(OSGetDisplayAttribute(nullptr, 16), 1u);
    EXPECT_EQ(OSGetDisplayAttribute(nullptr, 17), 0u);
    EXPECT_EQ(OSGetDisplayAttribute(nullptr, 99), 0u);
}

}  // namespace
}  // namespace tb::platform::test
