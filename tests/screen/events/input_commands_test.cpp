// The input commands against a display record and fake joystick devices:
// picture coordinates from margins and scale factors, key and modifier
// tests, joystick buttons, and the close-handled flag of window
// registrations.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "screen/events/events_fixture.h"
#include "platform/joystick.h"
#include "support/test_support.h"

namespace tb::display::test {
namespace {

// Drives the input commands through the script machine and compares their answers with state
// planted in the display record, in a fake device or in the registration list. CallNumbers and
// CallText push the arguments and return the error code, and Result then reads the answer from the
// stack top, so it must be called before the next command clears the stack. No real window or
// joystick takes part.
class InputCommands : public EventsTest {
protected:
    // The number a command left on the stack top.
    double Result() { return vm::GetNumberAt(L, -1); }
    uint32_t CallNumbers(const char* name, std::vector<double> args) {
        return Call(name, [&] {
            for (double a : args) vm::PushNumber(L, a);
            return int(args.size());
        });
    }
    uint32_t CallText(const char* name, const char* text) {
        return Call(name, [&] {
            vm::PushString(L, text);
            return 1;
        });
    }
};

TEST_F(InputCommands, PointerInPicturePixelsTruncatedTowardZero) {
    display->state = DISPSTATE_CLOSED;  // answers with the last reported position
    display->scale.marginLeft = 10;
    display->scale.marginTop = 4;
    display->scale.scaleFactorX = 2.0;
    display->scale.scaleFactorY = 0.5;
    // The expected value is the window position minus the margin, divided by the scale. For x, 111
    // gives 101 / 2 = 50.5, hence 50, and 9 gives -0.5, hence 0 where rounding down would give -1.
    // For y, 3 gives -1 / 0.5 = -2.
    struct Case {
        int32_t wx, wy;
        double x, y;
    } cases[] = {{111, 24, 50, 40}, {10, 4, 0, 0}, {9, 4, 0, 0}, {7, 3, -1, -2}};
    for (const Case& c : cases) {
        display->input.lastMouseX = c.wx;
        display->input.lastMouseY = c.wy;
        ASSERT_EQ(CallNumbers("mousex", {}), 0u);
        EXPECT_EQ(Result(), c.x) << c.wx;
        ASSERT_EQ(CallNumbers("mousey", {}), 0u);
        EXPECT_EQ(Result(), c.y) << c.wy;
    }
}

TEST_F(InputCommands, KeysModifiersAndButtons) {
    display->state = DISPSTATE_CLOSED;
    display->input.keyStates[97] = 1;    // a
    display->input.keyStates[275] = 1;   // Escape
    // The two modifier codes share their top bit. RSHIFT must still answer 0 below, so a test of
    // that bit alone is not enough.
    display->input.lastQualifiers = 0x80010000 | 0x80400000;
    display->input.mouseButtons[2] = 1;
    // Single characters are matched with their case, so "A" is not the pressed "a", while key
    // names such as "esc" ignore it.
    struct Case {
        const char* key;
        double down;
    } cases[] = {{"a", 1}, {"A", 0}, {"esc", 1}, {"ESC", 1}, {"LSHIFT", 1}, {"lcontrol", 1}, {"RSHIFT", 0}};
    for (const Case& c : cases) {
        ASSERT_EQ(CallText("iskeydown", c.key), 0u) << c.key;
        EXPECT_EQ(Result(), c.down) << c.key;
    }
    // A modifier needs its side in the name, and waitkeydown refuses even a sided one that
    // iskeydown accepts.
    EXPECT_EQ(CallText("iskeydown", "shift"), ERR_WRONGUSAGE);
    EXPECT_EQ(CallText("waitkeydown", "LSHIFT"), ERR_WRONGUSAGE);
    ASSERT_EQ(CallNumbers("ismidmouse", {}), 0u);
    EXPECT_EQ(Result(), 1);
    ASSERT_EQ(CallNumbers("isleftmouse", {}), 0u);
    EXPECT_EQ(Result(), 0);
    ASSERT_EQ(CallNumbers("resetkeystates", {}), 0u);
    EXPECT_EQ(display->input.keyStates[97], 0);
    EXPECT_EQ(display->input.mouseButtons[2], 0);
}

TEST_F(InputCommands, JoystickButtonsDirectionAndPorts) {
    tb::test::TempDir dir;
    // Devices that are already open are closed before the patterns change. The port number fills
    // the %d, and the second pattern matches no file in the directory.
    platform::CloseJoysticks();
    platform::SetJoystickDevicePatterns(dir.file("js%d").c_str(), dir.file("none%d").c_str());
    ASSERT_EQ(mkfifo(dir.file("js0").c_str(), 0600), 0);
    // Opening the pipe for both reading and writing succeeds without a reader at the other end,
    // and keeps a writer attached so the joystick code does not meet an end of file.
    const int feed = open(dir.file("js0").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(feed, 0);
    // Buttons 0 and 2 pressed, stick pushed right.
    const uint8_t events[] = {0, 0, 0, 0, 1, 0, 0x01, 0,  0, 0, 0, 0, 1, 0, 0x01, 2,
                              0, 0, 0, 0, 0x20, 0x4e, 0x02, 0};
    ASSERT_EQ(write(feed, events, sizeof events), ssize_t(sizeof events));

    ASSERT_EQ(CallNumbers("countjoysticks", {}), 0u);
    EXPECT_EQ(Result(), 1);
    // A button argument of 0 asks for all buttons as a bit mask: buttons 0 and 2 give 1 + 4 = 5.
    // Other values count from 1, so 2 asks for button 1, which is up, and 3 for button 2, which is
    // down.
    ASSERT_EQ(CallNumbers("joyfire", {0, 0}), 0u);
    EXPECT_EQ(Result(), 5);
    ASSERT_EQ(CallNumbers("joyfire", {0}), 0u);
    EXPECT_EQ(Result(), 1);
    ASSERT_EQ(CallNumbers("joyfire", {0, 2}), 0u);
    EXPECT_EQ(Result(), 0);
    ASSERT_EQ(CallNumbers("joyfire", {0, 3}), 0u);
    EXPECT_EQ(Result(), 1);
    ASSERT_EQ(CallNumbers("joydir", {0}), 0u);
    EXPECT_EQ(Result(), platform::JOYRIGHT);
    // Button numbers outside the range are a usage error, whereas a port without a device,
    // negative ones included, has its own code.
    EXPECT_EQ(CallNumbers("joyfire", {0, 33}), ERR_WRONGUSAGE);
    EXPECT_EQ(CallNumbers("joyfire", {0, -1}), ERR_WRONGUSAGE);
    EXPECT_EQ(CallNumbers("joydir", {1}), ERR_NOJOYATPORT);
    EXPECT_EQ(CallNumbers("joydir", {-1}), ERR_NOJOYATPORT);

    close(feed);
    platform::CloseJoysticks();
    // The temporary directory goes away with this test, so the patterns must not keep pointing
    // into it.
    platform::SetJoystickDevicePatterns(nullptr, nullptr);
}

TEST_F(InputCommands, WindowRegistrationsAndTheCloseHandledFlag) {
    display->win.window = nullptr;
    // Disabling an event that this test has not registered yet is no error and leaves the flag
    // clear.
    ASSERT_EQ(CallNumbers("disableevent", {CLOSEWINDOW, 0}), 0u);
    EXPECT_EQ(display->callbacks.closeHandled, 0);
    // The key name "closewindow" turns the call into a window registration: type CLOSEWINDOW, id 0
    // instead of the 5 passed, and no key.
    ASSERT_EQ(Call("createkeydown", [&] {
                  vm::PushNumber(L, 5);
                  vm::PushString(L, "closewindow");
                  return 2;
              }),
              0u);
    EXPECT_EQ(display->callbacks.closeHandled, 1);
    ASSERT_NE(LegacyEvents().list, nullptr);
    EXPECT_EQ(LegacyEvents().list->type, uint32_t(CLOSEWINDOW));
    EXPECT_EQ(LegacyEvents().list->id, 0);
    EXPECT_EQ(LegacyEvents().list->key, nullptr);

    // Disabling keeps the record in the list and only clears its enabled field, so enabling can
    // restore both it and the flag.
    ASSERT_EQ(CallNumbers("disableevent", {CLOSEWINDOW, 0}), 0u);
    EXPECT_EQ(display->callbacks.closeHandled, 0);
    EXPECT_EQ(LegacyEvents().list->enabled, 0u);
    ASSERT_EQ(CallNumbers("enableevent", {CLOSEWINDOW, 0}), 0u);
    EXPECT_EQ(display->callbacks.closeHandled, 1);
    EXPECT_EQ(LegacyEvents().list->enabled, 1u);

    // The ALL types have no record of their own; each is a switch in an array indexed from
    // ONBUTTONCLICKALL.
    ASSERT_EQ(CallNumbers("enableevent", {ONKEYDOWNALL, 0}), 0u);
    EXPECT_EQ(LegacyEvents().allSwitch[ONKEYDOWNALL - ONBUTTONCLICKALL], 1u);
    ASSERT_EQ(CallNumbers("clearevents", {}), 0u);
    EXPECT_EQ(LegacyEvents().list, nullptr);
    EXPECT_EQ(display->callbacks.closeHandled, 0);
}

}  // namespace
}  // namespace tb::display::test
