// The system library: its opener and closer, its state, its constants, and
// the information, error-handling and debugging commands. The timer, date,
// table, object-data, requester, plug-in and clipboard commands of this
// library join its command table as they are built.
#pragma once

#include <cstdint>

#include "vm/auxlib.h"

namespace tb::stdlib {

// Library state read by other subsystems.
struct SystemLibraryState {
    int32_t errorHandlerRef = -1;  // registry reference of the RaiseOnError handler
    int32_t lineBasedShapes = 0;   // LegacyControl "linebasedshapes" (the shape renderer)
    int32_t singleMusic = 0;       // LegacyControl "singlemusic" (the music commands)
    int32_t lineHookDisabled = 0;  // DisableLineHook: the line hook returns at once
};
SystemLibraryState& SystemState();

uint32_t OpenSystemLibrary(vm::ScriptState* L);
void CloseSystemLibrary(vm::ScriptState* L);

// The VM's RaiseOnError entry: runs the handler for a command's error code
// and returns 0 (absorbed) or the code that ended the handler.
uint32_t InvokeErrorCallback(vm::ScriptState* L, uint32_t code);

extern const vm::CommandEntry kSystemCommands[];
extern const vm::ConstantEntry kSystemConstants[];
extern const vm::ConstantEntry kErrorCodeConstants[];

uint32_t CmdGetVersion(vm::ScriptState* L);
uint32_t CmdGetApplicationInfo(vm::ScriptState* L);
uint32_t CmdGetSystemInfo(vm::ScriptState* L);
uint32_t CmdGetProgramInfo(vm::ScriptState* L);
uint32_t CmdGetMemoryInfo(vm::ScriptState* L);
uint32_t CmdGetCommandLine(vm::ScriptState* L);
uint32_t CmdGetFileArgument(vm::ScriptState* L);
uint32_t CmdLegacyControl(vm::ScriptState* L);
uint32_t CmdRaiseOnError(vm::ScriptState* L);
uint32_t CmdExitOnError(vm::ScriptState* L);
uint32_t CmdGetLastError(vm::ScriptState* L);
uint32_t CmdGetErrorName(vm::ScriptState* L);
uint32_t CmdError(vm::ScriptState* L);
uint32_t CmdAssert(vm::ScriptState* L);
uint32_t CmdEnd(vm::ScriptState* L);
uint32_t CmdEnableLineHook(vm::ScriptState* L);
uint32_t CmdDisableLineHook(vm::ScriptState* L);
uint32_t CmdDebugOutput(vm::ScriptState* L);
uint32_t CmdDebugPrint(vm::ScriptState* L);
uint32_t CmdDebugPrompt(vm::ScriptState* L);

}  // namespace tb::stdlib
