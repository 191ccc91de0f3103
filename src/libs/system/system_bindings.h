// The `system` command library: information about the player, the applet
// and the machine, error handling and debugging, timers and waiting, dates,
// table and value utilities, object queries and object data, catalogs and
// requesters, plug-in control, the clipboard, URLs, locale and constants.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "vm/auxlib.h"

namespace tb::libs {

// Every command of the library in its documented order, null-terminated.
extern const vm::CommandEntry kSystemCommands[];
// The library's constants without the ERR_ codes (registered after them).
extern const vm::ConstantEntry kSystemConstants[];

// Registers the commands under "system", the constants and the timer list,
// resets the library state and installs the error-callback hooks. 0 or
// ERR_MEM.
[[nodiscard]] ErrorCode OpenSystemLibrary(vm::ScriptState* L);
// Frees every timer, the script's catalog and the RaiseOnError handler.
void CloseSystemLibrary(vm::ScriptState* L);

// Information, error handling and debugging.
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

// Timers and waiting.
uint32_t CmdWait(vm::ScriptState* L);
uint32_t CmdStartTimer(vm::ScriptState* L);
uint32_t CmdStopTimer(vm::ScriptState* L);
uint32_t CmdPauseTimer(vm::ScriptState* L);
uint32_t CmdResumeTimer(vm::ScriptState* L);
uint32_t CmdGetTimer(vm::ScriptState* L);
uint32_t CmdResetTimer(vm::ScriptState* L);
uint32_t CmdWaitTimer(vm::ScriptState* L);

// Dates and times.
uint32_t CmdGetDate(vm::ScriptState* L);
uint32_t CmdGetTime(vm::ScriptState* L);
uint32_t CmdGetWeekday(vm::ScriptState* L);
uint32_t CmdGetDateNum(vm::ScriptState* L);
uint32_t CmdCompareDates(vm::ScriptState* L);

// Table and value utilities.
uint32_t CmdSort(vm::ScriptState* L);
uint32_t CmdInsertItem(vm::ScriptState* L);
uint32_t CmdRemoveItem(vm::ScriptState* L);
uint32_t CmdListItems(vm::ScriptState* L);
uint32_t CmdUnpack(vm::ScriptState* L);
uint32_t CmdConcat(vm::ScriptState* L);
uint32_t CmdForEach(vm::ScriptState* L);
uint32_t CmdForEachI(vm::ScriptState* L);
uint32_t CmdNextItem(vm::ScriptState* L);
uint32_t CmdPairs(vm::ScriptState* L);
uint32_t CmdIPairs(vm::ScriptState* L);
uint32_t CmdHaveItem(vm::ScriptState* L);
uint32_t CmdRawGet(vm::ScriptState* L);
uint32_t CmdRawSet(vm::ScriptState* L);
uint32_t CmdRawEqual(vm::ScriptState* L);
uint32_t CmdGetMetaTable(vm::ScriptState* L);
uint32_t CmdSetMetaTable(vm::ScriptState* L);
uint32_t CmdCopyTable(vm::ScriptState* L);
uint32_t CmdIIf(vm::ScriptState* L);
uint32_t CmdGetType(vm::ScriptState* L);
uint32_t CmdIsNil(vm::ScriptState* L);
uint32_t CmdCollectGarbage(vm::ScriptState* L);
uint32_t CmdGCInfo(vm::ScriptState* L);
uint32_t CmdIncreasePointer(vm::ScriptState* L);
uint32_t CmdDecreasePointer(vm::ScriptState* L);

// Object queries and object data.
uint32_t CmdGetObjects(vm::ScriptState* L);
uint32_t CmdHaveObject(vm::ScriptState* L);
uint32_t CmdGetObjectType(vm::ScriptState* L);
uint32_t CmdSetObjectData(vm::ScriptState* L);
uint32_t CmdGetObjectData(vm::ScriptState* L);
uint32_t CmdClearObjectData(vm::ScriptState* L);
uint32_t CmdCopyObjectData(vm::ScriptState* L);

// Catalogs and requesters.
uint32_t CmdOpenCatalog(vm::ScriptState* L);
uint32_t CmdCloseCatalog(vm::ScriptState* L);
uint32_t CmdGetCatalogString(vm::ScriptState* L);
uint32_t CmdSystemRequest(vm::ScriptState* L);
uint32_t CmdStringRequest(vm::ScriptState* L);
uint32_t CmdListRequest(vm::ScriptState* L);
uint32_t CmdFileRequest(vm::ScriptState* L);
uint32_t CmdPathRequest(vm::ScriptState* L);
uint32_t CmdFontRequest(vm::ScriptState* L);
uint32_t CmdColorRequest(vm::ScriptState* L);

// Clipboard, URLs, locale and constants.
uint32_t CmdSetClipboard(vm::ScriptState* L);
uint32_t CmdGetClipboard(vm::ScriptState* L);
uint32_t CmdPeekClipboard(vm::ScriptState* L);
uint32_t CmdClearClipboard(vm::ScriptState* L);
uint32_t CmdOpenURL(vm::ScriptState* L);
uint32_t CmdGetSystemLanguage(vm::ScriptState* L);
uint32_t CmdGetSystemCountry(vm::ScriptState* L);
uint32_t CmdGetConstant(vm::ScriptState* L);

}  // namespace tb::libs
