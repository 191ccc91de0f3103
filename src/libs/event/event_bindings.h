// The `event` command library: its opener, its closer, its one command
// table, its constants and its commands, listed by the file of this folder
// that holds them. The event engine (pump, dispatcher, handler slots,
// timers, buttons, label events) is screen/events/.
#pragma once

#include <cstdint>
#include <memory>

#include "common/error_codes.h"
#include "vm/auxlib.h"

namespace tb::vm {
struct ScriptState;
}
namespace tb::display {
class EventScripts;
}

namespace tb::libs {

// Waiting and the event loop (wait_commands.cpp).
uint32_t CmdWaitEvent(vm::ScriptState* L);
uint32_t CmdCheckEvent(vm::ScriptState* L);
uint32_t CmdWaitLeftMouse(vm::ScriptState* L);
uint32_t CmdWaitRightMouse(vm::ScriptState* L);
uint32_t CmdWaitMidMouse(vm::ScriptState* L);
uint32_t CmdWaitKeyDown(vm::ScriptState* L);
uint32_t CmdWhileMouseDown(vm::ScriptState* L);
uint32_t CmdWhileRightMouseDown(vm::ScriptState* L);
uint32_t CmdWhileKeyDown(vm::ScriptState* L);
// Event handlers (handler_commands.cpp).
uint32_t CmdInstallEventHandler(vm::ScriptState* L);
uint32_t CmdBreakEventHandler(vm::ScriptState* L);
// Buttons (button_commands.cpp).
uint32_t CmdMakeButton(vm::ScriptState* L);
uint32_t CmdDeleteButton(vm::ScriptState* L);
uint32_t CmdEnableButton(vm::ScriptState* L);
uint32_t CmdDisableButton(vm::ScriptState* L);
uint32_t CmdDumpButtons(vm::ScriptState* L);
// Intervals and timeouts (interval_commands.cpp).
uint32_t CmdSetInterval(vm::ScriptState* L);
// The GetAttribute rows of intervals and timeouts (opener).
void RegisterTimerAttributeRows();
uint32_t CmdClearInterval(vm::ScriptState* L);
uint32_t CmdChangeInterval(vm::ScriptState* L);
uint32_t CmdSetTimeout(vm::ScriptState* L);
uint32_t CmdClearTimeout(vm::ScriptState* L);
// Label events and WhileMouseOn (label_commands.cpp).
uint32_t CmdWhileMouseOn(vm::ScriptState* L);
uint32_t CmdBreakWhileMouseOn(vm::ScriptState* L);
uint32_t CmdCreateButton(vm::ScriptState* L);
uint32_t CmdCreateKeyDown(vm::ScriptState* L);
uint32_t CmdModifyButton(vm::ScriptState* L);
uint32_t CmdModifyKeyDown(vm::ScriptState* L);
uint32_t CmdRemoveButton(vm::ScriptState* L);
uint32_t CmdRemoveKeyDown(vm::ScriptState* L);
uint32_t CmdEnableEvent(vm::ScriptState* L);
uint32_t CmdDisableEvent(vm::ScriptState* L);
uint32_t CmdGetEventCode(vm::ScriptState* L);
uint32_t CmdClearEvents(vm::ScriptState* L);
// Input state, quit shortcuts, joysticks and ports (input_commands.cpp).
uint32_t CmdFreeEventCache(vm::ScriptState* L);
uint32_t CmdSetEventTimeout(vm::ScriptState* L);
uint32_t CmdLeftMouseQuit(vm::ScriptState* L);
uint32_t CmdEscapeQuit(vm::ScriptState* L);
uint32_t CmdCtrlCQuit(vm::ScriptState* L);
uint32_t CmdIsKeyDown(vm::ScriptState* L);
uint32_t CmdIsLeftMouse(vm::ScriptState* L);
uint32_t CmdIsRightMouse(vm::ScriptState* L);
uint32_t CmdIsMidMouse(vm::ScriptState* L);
uint32_t CmdMouseX(vm::ScriptState* L);
uint32_t CmdMouseY(vm::ScriptState* L);
uint32_t CmdJoyDir(vm::ScriptState* L);
uint32_t CmdJoyFire(vm::ScriptState* L);
uint32_t CmdCountJoysticks(vm::ScriptState* L);
uint32_t CmdResetKeyStates(vm::ScriptState* L);
uint32_t CmdCreatePort(vm::ScriptState* L);
uint32_t CmdSendMessage(vm::ScriptState* L);

// The command table, 50 rows in the library's documented order.
extern const vm::CommandEntry kEventCommands[];
// The event and joystick constants.
extern const vm::ConstantEntry kEventConstants[];

// Prepares the dispatcher and the event sources, registers the commands
// (into the table on top of the stack), the library name "event" and the
// constants, then installs the wait and service hooks. 0 or an error code.
[[nodiscard]] ErrorCode OpenEventLibrary(vm::ScriptState* L);
// Flushes the queue, releases handlers, intervals, label events and custom
// event types.
void CloseEventLibrary(vm::ScriptState* L);

// The event engine's script side for state L (event_scripts.cpp): message
// tables and handler calls, references, object data and label jumps. Null
// when memory ran out.
std::unique_ptr<display::EventScripts> MakeEventScripts(vm::ScriptState* L);

}  // namespace tb::libs
