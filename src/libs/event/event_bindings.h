// The `event` command library: its opener, its closer, its one command
// table and its constants. The commands are listed here by the file that
// holds them.
#pragma once

#include <cstdint>

#include "display/events/events.h"
#include "vm/auxlib.h"

namespace tb::libs {

// Waiting and the event pump (display/events/pump.cpp, label_events.cpp).
using display::CmdWaitEvent;
using display::CmdCheckEvent;
using display::CmdWaitLeftMouse;
using display::CmdWaitRightMouse;
using display::CmdWaitMidMouse;
using display::CmdWaitKeyDown;
using display::CmdWhileMouseDown;
using display::CmdWhileRightMouseDown;
using display::CmdWhileKeyDown;
using display::CmdWhileMouseOn;
using display::CmdBreakWhileMouseOn;
// Event handlers (display/events/handlers.cpp).
using display::CmdInstallEventHandler;
using display::CmdBreakEventHandler;
// Buttons (display/events/buttons.cpp).
using display::CmdMakeButton;
using display::CmdDeleteButton;
using display::CmdEnableButton;
using display::CmdDisableButton;
using display::CmdDumpButtons;
// Intervals and timeouts (display/events/intervals.cpp).
using display::CmdSetInterval;
using display::CmdClearInterval;
using display::CmdChangeInterval;
using display::CmdSetTimeout;
using display::CmdClearTimeout;
// Label events (display/events/label_events.cpp).
using display::CmdCreateButton;
using display::CmdCreateKeyDown;
using display::CmdModifyButton;
using display::CmdModifyKeyDown;
using display::CmdRemoveButton;
using display::CmdRemoveKeyDown;
using display::CmdEnableEvent;
using display::CmdDisableEvent;
using display::CmdGetEventCode;
using display::CmdClearEvents;
// Input state, quit shortcuts, joysticks and ports (display/events/input.cpp).
using display::CmdFreeEventCache;
using display::CmdSetEventTimeout;
using display::CmdLeftMouseQuit;
using display::CmdEscapeQuit;
using display::CmdCtrlCQuit;
using display::CmdIsKeyDown;
using display::CmdIsLeftMouse;
using display::CmdIsRightMouse;
using display::CmdIsMidMouse;
using display::CmdMouseX;
using display::CmdMouseY;
using display::CmdJoyDir;
using display::CmdJoyFire;
using display::CmdCountJoysticks;
using display::CmdResetKeyStates;
using display::CmdCreatePort;
using display::CmdSendMessage;

// The command table, 50 rows in the library's documented order.
extern const vm::CommandEntry kEventCommands[];
// The event and joystick constants.
extern const vm::ConstantEntry kEventConstants[];

// Prepares the dispatcher and the event sources, registers the commands
// (into the table on top of the stack), the library name "event" and the
// constants, then installs the wait and service hooks. 0 or an error code.
uint32_t OpenEventLibrary(vm::ScriptState* L);
// Flushes the queue, releases handlers, intervals, label events and custom
// event types.
void CloseEventLibrary(vm::ScriptState* L);

}  // namespace tb::libs
