// The input queries of the `event` library (pointer, mouse buttons, keys,
// joysticks), the quit shortcuts, the queue commands and the message-port
// commands.
#include <string_view>
#include <vector>

#include "events/events.h"
#include "events/input_requests.h"
#include "kernel/args.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "events/event_queue.h"
#include "kernel/runtime_state.h"
#include "libs/event/event_bindings.h"
#include "platform/joystick.h"
#include "platform/window_input.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

namespace {

// An on/off argument: any number other than 0 is on.
bool OnOff(vm::ScriptState* L, int index) { return vm::CheckNumber(L, index) != 0; }

// Returns 1, the number of values pushed, so that a command can end with this call. The parameter
// is a double, which holds the unsigned counts and the signed values passed here without loss.
uint32_t PushInt(vm::ScriptState* L, double value) {
    vm::PushNumber(L, value);
    return 1;
}

// The callers fix the numbering: 0 is the left button, 1 the right and 2 the middle one. The
// script gets 1 or 0, not a boolean.
uint32_t MouseButton(vm::ScriptState* L, int which) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    return PushInt(L, display::IsMouseButtonDown(which) ? 1 : 0);
}

// Shared by MouseX and MouseY, which differ only in the flag; both refuse arguments.
uint32_t MouseCoordinate(vm::ScriptState* L, bool vertical) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    return PushInt(L, display::PointerCoordinate(vertical));
}

}  // namespace

uint32_t CmdIsKeyDown(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    bool down = false;
    // Error codes and result counts leave through the same return word, so a failed lookup has to
    // return before anything is pushed.
    if (ErrorCode err = display::IsNamedKeyDown(vm::CheckString(L, 1, nullptr), &down)) return err;
    return PushInt(L, down ? 1 : 0);
}

uint32_t CmdIsLeftMouse(vm::ScriptState* L) { return MouseButton(L, 0); }
uint32_t CmdIsRightMouse(vm::ScriptState* L) { return MouseButton(L, 1); }
uint32_t CmdIsMidMouse(vm::ScriptState* L) { return MouseButton(L, 2); }
uint32_t CmdMouseX(vm::ScriptState* L) { return MouseCoordinate(L, false); }
uint32_t CmdMouseY(vm::ScriptState* L) { return MouseCoordinate(L, true); }

// Takes no arguments and pushes nothing; the reset itself is the engine's, and 0 here means both
// success and no results.
uint32_t CmdResetKeyStates(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    display::ResetCurrentInput();
    return 0;
}

namespace {

// Common body of the three quit commands, which differ only in the selector they pass. Exactly one
// argument is required, so a script must state on or off; there is no toggle. By the rule of
// OnOff, -1 switches the shortcut on just as 1 does.
uint32_t QuitSwitch(vm::ScriptState* L, uint32_t which) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    platform::SetQuitShortcut(nullptr, which, OnOff(L, 1));
    return 0;
}

}  // namespace

// The selectors 8, 9 and 10 are handed on unchanged to the platform layer, so they must agree with
// the numbering SetQuitShortcut uses.
uint32_t CmdCtrlCQuit(vm::ScriptState* L) { return QuitSwitch(L, 8); }
uint32_t CmdLeftMouseQuit(vm::ScriptState* L) { return QuitSwitch(L, 9); }
uint32_t CmdEscapeQuit(vm::ScriptState* L) { return QuitSwitch(L, 10); }

uint32_t CmdFreeEventCache(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    display::FlushEvents(display::kFlushAll, 1);
    return 0;
}

uint32_t CmdSetEventTimeout(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    // The timeout is set on the one global queue, so it is not tied to the script state that
    // called.
    display::GlobalEventQueue().SetTimeoutMs(vm::CheckInteger(L, 1));
    return 0;
}

uint32_t CmdCountJoysticks(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    uint32_t count = 0;
    // Returns the enumeration's error as it is; the count is pushed only on success, so a script
    // never mistakes a failure for zero joysticks.
    if (ErrorCode err = platform::EnumerateJoysticks(&count)) return err;
    return PushInt(L, count);
}

uint32_t CmdJoyDir(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    // The port read fills both values, but only the direction is returned here; the fire buttons
    // have their own command, JoyFire.
    uint32_t direction = platform::JOYNODIR, buttons = 0;
    if (ErrorCode err = display::ReadJoystickPort(kernel::TruncateToInt32(vm::CheckNumber(L, 1)), &direction, &buttons))
        return err;
    return PushInt(L, direction);
}

uint32_t CmdJoyFire(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    // The button is optional and defaults to 1, so JoyFire(0) and JoyFire(0, 1) ask for the same
    // thing.
    const int32_t button = vm::GetStackTop(L) >= 2 ? kernel::TruncateToInt32(vm::CheckNumber(L, 2)) : 1;
    // Both ends are included: 0 and 32 pass, while -1 and 33 end in ERR_WRONGUSAGE before the port
    // argument is even read.
    if (button < 0 || button > 32) return ERR_WRONGUSAGE;
    uint32_t fire = 0;
    if (ErrorCode err = display::JoystickFire(kernel::TruncateToInt32(vm::CheckNumber(L, 1)), button, &fire)) return err;
    return PushInt(L, fire);
}

uint32_t CmdCreatePort(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    size_t length = 0;
    const char* name = vm::CheckString(L, 1, &length);
    // The name goes on with its length, so it need not end at the first zero byte. The view owns
    // nothing and relies on the argument staying on the stack during the call.
    return display::CreateMessagePort(std::string_view(name, length));
}

// The message is the command and, for each further argument, a blank and
// the argument in double quotes. A double quote inside an argument is
// written as \" so that it cannot end the argument early for the receiver.
uint32_t CmdSendMessage(vm::ScriptState* L) {
    // The port and the command are required; -1 leaves the count open at the top, as the loop
    // below takes however many arguments follow.
    kernel::CheckArgs(L, 2, -1, 0, 0);
    const char* port = vm::CheckString(L, 1, nullptr);
    size_t commandLength = 0;
    const char* command = vm::CheckString(L, 2, &commandLength);
    std::vector<std::string_view> args;
    // Message arguments start at stack index 3. A call with the values "P", "Go", "a", "b"
    // collects the two views "a" and "b"; a call with only a port and a command leaves the list
    // empty.
    for (int i = 3; i <= vm::GetStackTop(L); ++i) {
        size_t length = 0;
        const char* arg = vm::CheckString(L, i, &length);
        args.emplace_back(arg, length);
    }
    return display::SendPortMessage(port, std::string_view(command, commandLength), args);
}

}  // namespace tb::libs
