/*
 * Ties the system library to the script engine: the table names each command, opening registers
 * it, and closing releases what scripts left behind. Opening puts the commands and constants in
 * place, then the timer list, then resets the state that lives outside the script, and connects
 * the error hooks last. Closing needs the script state still alive, because timers and the error
 * handler may hold script values. The commands themselves are implemented elsewhere and share
 * state through the kernel and stdlib modules.
 */
#include "libs/system/system_bindings.h"

#include "kernel/object_data_script.h"
#include "kernel/object_registry.h"
#include "kernel/script_errors.h"
#include "libs/support/object_data.h"
#include "libs/system/plugin_control_commands.h"
#include "libs/system/error_constants.h"
#include "stdlib/system/script_catalog.h"
#include "stdlib/system/system_library.h"
#include "stdlib/system/timer_requests.h"
#include "stdlib/system/timers.h"
#include "vm/api.h"
#include "vm/state.h"

namespace tb::libs {

// Pairs each script name with its function; the null pair at the end stops the registration and
// must stay last. One function may serve several names, as DebugPrint, DebugStr and DebugVal show.
// A new command needs its row here, or scripts can't reach it.
const vm::CommandEntry kSystemCommands[] = {
    // Information, error handling and debugging.
    {"GetVersion", CmdGetVersion},
    {"GetApplicationInfo", CmdGetApplicationInfo},
    {"GetSystemInfo", CmdGetSystemInfo},
    {"GetProgramInfo", CmdGetProgramInfo},
    {"GetMemoryInfo", CmdGetMemoryInfo},
    {"GetCommandLine", CmdGetCommandLine},
    {"GetFileArgument", CmdGetFileArgument},
    {"LegacyControl", CmdLegacyControl},
    {"RaiseOnError", CmdRaiseOnError},
    {"ExitOnError", CmdExitOnError},
    {"GetLastError", CmdGetLastError},
    {"GetErrorName", CmdGetErrorName},
    {"Error", CmdError},
    {"Assert", CmdAssert},
    {"End", CmdEnd},
    {"EnableLineHook", CmdEnableLineHook},
    {"DisableLineHook", CmdDisableLineHook},
    {"DebugOutput", CmdDebugOutput},
    {"DebugPrint", CmdDebugPrint},
    {"DebugStr", CmdDebugPrint},
    {"DebugVal", CmdDebugPrint},
    {"DebugPrompt", CmdDebugPrompt},
    // Timers and waiting.
    {"Wait", CmdWait},
    {"StartTimer", CmdStartTimer},
    {"StopTimer", CmdStopTimer},
    {"PauseTimer", CmdPauseTimer},
    {"ResumeTimer", CmdResumeTimer},
    {"GetTimer", CmdGetTimer},
    {"ResetTimer", CmdResetTimer},
    {"WaitTimer", CmdWaitTimer},
    // Dates and times.
    {"GetDate", CmdGetDate},
    {"GetTime", CmdGetTime},
    {"GetWeekday", CmdGetWeekday},
    {"GetDateNum", CmdGetDateNum},
    {"CompareDates", CmdCompareDates},
    // Table and value utilities.
    {"Sort", CmdSort},
    {"InsertItem", CmdInsertItem},
    {"RemoveItem", CmdRemoveItem},
    {"ListItems", CmdListItems},
    {"Unpack", CmdUnpack},
    {"Concat", CmdConcat},
    {"ForEach", CmdForEach},
    {"ForEachI", CmdForEachI},
    {"NextItem", CmdNextItem},
    {"Pairs", CmdPairs},
    {"IPairs", CmdIPairs},
    {"HaveItem", CmdHaveItem},
    {"RawGet", CmdRawGet},
    {"RawSet", CmdRawSet},
    {"RawEqual", CmdRawEqual},
    {"GetMetaTable", CmdGetMetaTable},
    {"SetMetaTable", CmdSetMetaTable},
    {"CopyTable", CmdCopyTable},
    {"IIf", CmdIIf},
    {"GetType", CmdGetType},
    {"IsNil", CmdIsNil},
    {"CollectGarbage", CmdCollectGarbage},
    {"GCInfo", CmdGCInfo},
    {"IncreasePointer", CmdIncreasePointer},
    {"DecreasePointer", CmdDecreasePointer},
    // Object queries and object data.
    {"GetObjects", CmdGetObjects},
    {"HaveObject", CmdHaveObject},
    {"GetObjectType", CmdGetObjectType},
    {"SetObjectData", CmdSetObjectData},
    {"GetObjectData", CmdGetObjectData},
    {"ClearObjectData", CmdClearObjectData},
    {"CopyObjectData", CmdCopyObjectData},
    // Catalogs and requesters.
    {"OpenCatalog", CmdOpenCatalog},
    {"CloseCatalog", CmdCloseCatalog},
    {"GetCatalogString", CmdGetCatalogString},
    {"SystemRequest", CmdSystemRequest},
    {"StringRequest", CmdStringRequest},
    {"ListRequest", CmdListRequest},
    {"FileRequest", CmdFileRequest},
    {"PathRequest", CmdPathRequest},
    {"FontRequest", CmdFontRequest},
    {"ColorRequest", CmdColorRequest},
    // Plug-in control.
    {"HavePlugin", CmdHavePlugin},
    {"LoadPlugin", CmdLoadPlugin},
    {"EnablePlugin", CmdEnablePlugin},
    {"DisablePlugin", CmdDisablePlugin},
    {"GetPlugins", CmdGetPlugins},
    // Clipboard, URLs, locale and constants.
    {"SetClipboard", CmdSetClipboard},
    {"GetClipboard", CmdGetClipboard},
    {"PeekClipboard", CmdPeekClipboard},
    {"ClearClipboard", CmdClearClipboard},
    {"OpenURL", CmdOpenURL},
    {"GetSystemLanguage", CmdGetSystemLanguage},
    {"GetSystemCountry", CmdGetSystemCountry},
    {"GetConstant", CmdGetConstant},
    {nullptr, nullptr},
};

// Returns at the first step that fails, without undoing the earlier ones: if the timer list can't
// be registered, the commands and constants are already in place but the hooks are not.
ErrorCode OpenSystemLibrary(vm::ScriptState* L) {
    vm::RegisterCommands(L, nullptr, kSystemCommands, 0);
    // Takes the same array that was just registered, which links these commands to the library
    // name "system".
    if (const ErrorCode err = kernel::RegisterLibraryName(kSystemCommands, "system")) return err;
    vm::RegisterConstants(L, kSystemConstants, 0);
    // The error codes go in the same way as the library's other constants, so scripts can compare
    // GetLastError with names such as ERR_NONE.
    vm::RegisterConstants(L, kErrorCodeConstants, 0);
    if (const ErrorCode err = stdlib::RegisterTimerList()) return err;
    // This state is not part of L, so settings such as a disabled line hook would otherwise carry
    // over from an earlier script.
    stdlib::ResetSystemState();
    // Drops any handler left from before without using a script state, as a reference kept for
    // another state would mean nothing in this one. CloseSystemLibrary uses ReleaseErrorHandler
    // with L instead, while the handler's state still exists.
    kernel::ForgetErrorHandler();
    // The hooks sit in the global part of the state, so they apply to every script state that
    // shares it. They are set after the last step that can fail, so a failed opening leaves them
    // unchanged.
    vm::HostHooks& host = L->global->host;
    host.commandErrorCallback = kernel::ErrorHandlerHook;
    // This is the very function registered as GetLastError, so the engine and the command table
    // refer to the same command. Replacing one means replacing the other.
    host.getLastErrorCommand = CmdGetLastError;
    return ERR_NONE;
}

void CloseSystemLibrary(vm::ScriptState* L) {
    // Timers can carry object data with script values, so they are destroyed with a freer bound to
    // L. This has to happen before the script state itself goes away.
    stdlib::DestroyAllTimers(ObjectDataFreer(L));
    stdlib::CloseScriptCatalog();
    // Gives back the handler that RaiseOnError stored, again through L, so this too must run
    // before the state is closed.
    kernel::ReleaseErrorHandler(L);
}

}  // namespace tb::libs
