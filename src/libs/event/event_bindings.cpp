/*
 * Registers the event commands and constants, and ties the event engine to one script state
 * through an object owned here. Opening starts the engine, creates that script side, registers the
 * names, hands the engine a pointer to the script side and installs the event loop. Ownership
 * moves to the process-wide pointer only at the end, so a failure on the way frees the new object.
 * Closing shuts down the engine and the loop before the object is destroyed.
 */
#include "libs/event/event_bindings.h"

#include <utility>

#include "common/error_codes.h"
#include "events/events.h"
#include "kernel/object_registry.h"
#include "libs/support/event_loop.h"
#include "vm/api.h"

namespace tb::libs {

// Script names and the functions behind them. The pair of nulls marks the end for code that walks
// the table, so new commands go above it.
const vm::CommandEntry kEventCommands[] = {
    {"WaitEvent", CmdWaitEvent},
    {"CheckEvent", CmdCheckEvent},
    {"WaitLeftMouse", CmdWaitLeftMouse},
    {"WaitRightMouse", CmdWaitRightMouse},
    {"WaitMidMouse", CmdWaitMidMouse},
    {"WaitKeyDown", CmdWaitKeyDown},
    {"WhileMouseDown", CmdWhileMouseDown},
    {"WhileRightMouseDown", CmdWhileRightMouseDown},
    {"WhileKeyDown", CmdWhileKeyDown},
    {"WhileMouseOn", CmdWhileMouseOn},
    {"BreakWhileMouseOn", CmdBreakWhileMouseOn},
    {"InstallEventHandler", CmdInstallEventHandler},
    {"BreakEventHandler", CmdBreakEventHandler},
    {"MakeButton", CmdMakeButton},
    {"DeleteButton", CmdDeleteButton},
    {"EnableButton", CmdEnableButton},
    {"DisableButton", CmdDisableButton},
    {"DumpButtons", CmdDumpButtons},
    {"SetInterval", CmdSetInterval},
    {"ClearInterval", CmdClearInterval},
    {"ChangeInterval", CmdChangeInterval},
    {"SetTimeout", CmdSetTimeout},
    {"ClearTimeout", CmdClearTimeout},
    {"CreateButton", CmdCreateButton},
    {"CreateKeyDown", CmdCreateKeyDown},
    {"ModifyButton", CmdModifyButton},
    {"ModifyKeyDown", CmdModifyKeyDown},
    {"RemoveButton", CmdRemoveButton},
    {"RemoveKeyDown", CmdRemoveKeyDown},
    {"EnableEvent", CmdEnableEvent},
    {"DisableEvent", CmdDisableEvent},
    {"GetEventCode", CmdGetEventCode},
    {"ClearEvents", CmdClearEvents},
    {"FreeEventCache", CmdFreeEventCache},
    {"SetEventTimeout", CmdSetEventTimeout},
    {"LeftMouseQuit", CmdLeftMouseQuit},
    {"EscapeQuit", CmdEscapeQuit},
    {"CtrlCQuit", CmdCtrlCQuit},
    {"IsKeyDown", CmdIsKeyDown},
    {"IsLeftMouse", CmdIsLeftMouse},
    {"IsRightMouse", CmdIsRightMouse},
    {"IsMidMouse", CmdIsMidMouse},
    {"MouseX", CmdMouseX},
    {"MouseY", CmdMouseY},
    {"JoyDir", CmdJoyDir},
    {"JoyFire", CmdJoyFire},
    {"CountJoysticks", CmdCountJoysticks},
    {"ResetKeyStates", CmdResetKeyStates},
    {"CreatePort", CmdCreatePort},
    {"SendMessage", CmdSendMessage},
    {nullptr, nullptr},
};
// The 51 counts the 50 commands plus the closing null pair. Adding or removing a command means
// changing this number too, or the build stops.
static_assert(sizeof kEventCommands / sizeof kEventCommands[0] == 51, "50 event commands");

namespace {

// The script side the engine runs callbacks through while the library is open.
// One per process: the event library calls back into the one script state.
std::unique_ptr<display::EventScripts> gScripts;

}  // namespace

ErrorCode OpenEventLibrary(vm::ScriptState* L) {
    // The engine is started before anything is registered, so if it fails no event command has
    // become visible to scripts.
    if (const ErrorCode err = display::StartEventLibrary()) return err;
    RegisterTimerAttributeRows();
    std::unique_ptr<display::EventScripts> scripts = MakeEventScripts(L);
    // Running out of memory is reported as an error code, before any commands are registered.
    if (!scripts) return ERR_MEM;
    vm::RegisterCommands(L, nullptr, kEventCommands, 0);
    if (const ErrorCode err = kernel::RegisterLibraryName(kEventCommands, "event")) return err;
    vm::RegisterConstants(L, kEventConstants, 0);
    // A library opened again (tests) gives up the old script side last.
    display::FinishEventLibrary(scripts.get());
    InstallEventLoop(L);
    // The move passes on ownership without moving the object itself, so the raw pointer given to
    // the engine above stays valid. An older script side is destroyed by this assignment, when the
    // engine has already been given the new one.
    gScripts = std::move(scripts);
    return ERR_NONE;
}

// The order matters: the script side goes last, because the engine was given a plain pointer to it
// and does not own it. Resetting it first would leave the engine with a dangling pointer while it
// closes.
void CloseEventLibrary(vm::ScriptState*) {
    display::CloseEventLibrary();
    RemoveEventLoop();
    gScripts.reset();
}

}  // namespace tb::libs
