#include "libs/system/system_bindings.h"

#include "kernel/object_data_script.h"
#include "kernel/object_registry.h"
#include "kernel/runtime_state.h"
#include "libs/system/plugin_control_commands.h"
#include "platform/catalog/catalog.h"
#include "libs/system/error_constants.h"
#include "stdlib/system/system_library.h"
#include "stdlib/system/timers.h"
#include "vm/api.h"
#include "vm/state.h"

namespace tb::libs {

namespace {

uint32_t ErrorCallbackHook(vm::ScriptState* L, uint32_t code) {
    if (stdlib::SystemState().errorHandlerRef == -1 || kernel::Runtime().callbackDepth != 0) return code;
    return InvokeErrorCallback(L, code);
}

}  // namespace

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

const vm::ConstantEntry kSystemConstants[] = {
    {"SECONDS", nullptr, 0}, {"MILLISECONDS", nullptr, 1}, {"TICKS", nullptr, 2},
    {"DATEYEAR", nullptr, 0}, {"DATEMONTH", nullptr, 1}, {"DATEDAY", nullptr, 2}, {"DATETIME", nullptr, 3},
    {"CHIPMEMORY", nullptr, 0}, {"FASTMEMORY", nullptr, 1},
    {"NIL", nullptr, 0}, {"STRING", nullptr, 3}, {"LONG", nullptr, 1}, {"FLOAT", nullptr, 11},
    {"DOUBLE", nullptr, 12}, {"INTEGER", nullptr, 1}, {"NUMBER", nullptr, 2}, {"FUNCTION", nullptr, 5},
    {"TABLE", nullptr, 4}, {"USERDATA", nullptr, 8}, {"LIGHTUSERDATA", nullptr, 9}, {"THREAD", nullptr, 10},
    {"BYTE", nullptr, 7}, {"SHORT", nullptr, 6}, {"WORD", nullptr, 6},
    {"REQ_NORMAL", nullptr, 0}, {"REQ_MULTISELECT", nullptr, 1}, {"REQ_SAVEMODE", nullptr, 2},
    {"REQ_HIDEICONS", nullptr, 65536},
    {"PRGTYPE_SCRIPT", nullptr, 0}, {"PRGTYPE_APPLET", nullptr, 1}, {"PRGTYPE_PROGRAM", nullptr, 2},
    {"REQICON_NONE", nullptr, 0}, {"REQICON_INFORMATION", nullptr, 1}, {"REQICON_ERROR", nullptr, 2},
    {"REQICON_WARNING", nullptr, 3}, {"REQICON_QUESTION", nullptr, 4},
    {"CLIPBOARD_EMPTY", nullptr, 0}, {"CLIPBOARD_TEXT", nullptr, 1}, {"CLIPBOARD_IMAGE", nullptr, 2},
    {"CLIPBOARD_SOUND", nullptr, 3}, {"CLIPBOARD_UNKNOWN", nullptr, 4},
    {"AMIGAICON_DISK", nullptr, 1}, {"AMIGAICON_DRAWER", nullptr, 2}, {"AMIGAICON_TOOL", nullptr, 3},
    {"AMIGAICON_PROJECT", nullptr, 4}, {"AMIGAICON_NONE", "::none", 0},
    {"HKEY_CLASSES_ROOT", nullptr, 0}, {"HKEY_CURRENT_CONFIG", nullptr, 1},
    {"HKEY_LOCAL_MACHINE", nullptr, 2}, {"HKEY_USERS", nullptr, 3}, {"HKEY_CURRENT_USER", nullptr, 4},
    {"TAMBERLYN", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", 0},
    {"LANGUAGE_ENGLISH", nullptr, 0}, {"LANGUAGE_GERMAN", nullptr, 1}, {"LANGUAGE_DUTCH", nullptr, 2},
    {"LANGUAGE_ITALIAN", nullptr, 3}, {"LANGUAGE_FRENCH", nullptr, 4}, {"LANGUAGE_SPANISH", nullptr, 5},
    {"LANGUAGE_PORTUGUESE", nullptr, 6}, {"LANGUAGE_SWEDISH", nullptr, 7}, {"LANGUAGE_DANISH", nullptr, 8},
    {"LANGUAGE_FINNISH", nullptr, 9}, {"LANGUAGE_NORWEGIAN", nullptr, 10}, {"LANGUAGE_POLISH", nullptr, 11},
    {"LANGUAGE_HUNGARIAN", nullptr, 12}, {"LANGUAGE_GREEK", nullptr, 13}, {"LANGUAGE_CZECH", nullptr, 14},
    {"LANGUAGE_TURKISH", nullptr, 15}, {"LANGUAGE_CROATIAN", nullptr, 16}, {"LANGUAGE_RUSSIAN", nullptr, 17},
    {"LANGUAGE_UNKNOWN", nullptr, 18},
    {"COUNTRY_UK", nullptr, 0}, {"COUNTRY_USA", nullptr, 1}, {"COUNTRY_AUSTRALIA", nullptr, 2},
    {"COUNTRY_BELGIUM", nullptr, 3}, {"COUNTRY_BULGARIA", nullptr, 4}, {"COUNTRY_BRAZIL", nullptr, 5},
    {"COUNTRY_CANADA", nullptr, 6}, {"COUNTRY_CZECHREPUBLIC", nullptr, 7}, {"COUNTRY_DENMARK", nullptr, 8},
    {"COUNTRY_GERMANY", nullptr, 9}, {"COUNTRY_SPAIN", nullptr, 10}, {"COUNTRY_FRANCE", nullptr, 11},
    {"COUNTRY_GREECE", nullptr, 12}, {"COUNTRY_ITALY", nullptr, 13}, {"COUNTRY_LIECHTENSTEIN", nullptr, 14},
    {"COUNTRY_LITHUANIA", nullptr, 15}, {"COUNTRY_LUXEMBOURG", nullptr, 16}, {"COUNTRY_HUNGARY", nullptr, 17},
    {"COUNTRY_MALTA", nullptr, 18}, {"COUNTRY_MONACO", nullptr, 19}, {"COUNTRY_NETHERLANDS", nullptr, 20},
    {"COUNTRY_NORWAY", nullptr, 21}, {"COUNTRY_POLAND", nullptr, 22}, {"COUNTRY_PORTUGAL", nullptr, 23},
    {"COUNTRY_ROMANIA", nullptr, 24}, {"COUNTRY_RUSSIA", nullptr, 25}, {"COUNTRY_SANMARINO", nullptr, 26},
    {"COUNTRY_SLOVAKIA", nullptr, 27}, {"COUNTRY_SLOVENIA", nullptr, 28}, {"COUNTRY_SWITZERLAND", nullptr, 29},
    {"COUNTRY_FINLAND", nullptr, 30}, {"COUNTRY_SWEDEN", nullptr, 31}, {"COUNTRY_TURKEY", nullptr, 32},
    {"COUNTRY_IRELAND", nullptr, 33}, {"COUNTRY_AUSTRIA", nullptr, 34}, {"COUNTRY_ICELAND", nullptr, 35},
    {"COUNTRY_ANDORRA", nullptr, 36}, {"COUNTRY_UKRAINE", nullptr, 37}, {"COUNTRY_UNKNOWN", nullptr, 38},
    {"PLUGINCAPS_CONVERT", nullptr, 1}, {"PLUGINCAPS_LIBRARY", nullptr, 2}, {"PLUGINCAPS_IMAGE", nullptr, 4},
    {"PLUGINCAPS_ANIM", nullptr, 8}, {"PLUGINCAPS_SOUND", nullptr, 16}, {"PLUGINCAPS_VECTOR", nullptr, 32},
    {"PLUGINCAPS_VIDEO", nullptr, 64}, {"PLUGINCAPS_SAVEIMAGE", nullptr, 128},
    {"PLUGINCAPS_SAVEANIM", nullptr, 256}, {"PLUGINCAPS_SAVESAMPLE", nullptr, 512},
    {"PLUGINCAPS_REQUIRE", nullptr, 1024}, {"PLUGINCAPS_DISPLAYADAPTER", nullptr, 2048},
    {"PLUGINCAPS_TIMERADAPTER", nullptr, 4096}, {"PLUGINCAPS_REQUESTERADAPTER", nullptr, 8192},
    {"PLUGINCAPS_FILEADAPTER", nullptr, 16384}, {"PLUGINCAPS_DIRADAPTER", nullptr, 32768},
    {"PLUGINCAPS_AUDIOADAPTER", nullptr, 65536},
    {"FILETYPE_IMAGE", nullptr, 0}, {"FILETYPE_ANIM", nullptr, 1}, {"FILETYPE_SOUND", nullptr, 2},
    {"FILETYPE_VIDEO", nullptr, 3}, {"FILETYPEFLAGS_SAVE", nullptr, 1}, {"FILETYPEFLAGS_ALPHA", nullptr, 2},
    {"FILETYPEFLAGS_QUALITY", nullptr, 4}, {"FILETYPEFLAGS_FPS", nullptr, 8},
    {nullptr, nullptr, 0},
};

ErrorCode OpenSystemLibrary(vm::ScriptState* L) {
    vm::RegisterCommands(L, nullptr, kSystemCommands, 0);
    if (const ErrorCode err = kernel::RegisterLibraryName(kSystemCommands, "system")) return err;
    vm::RegisterConstants(L, kSystemConstants, 0);
    vm::RegisterConstants(L, kErrorCodeConstants, 0);
    if (const ErrorCode err = stdlib::RegisterTimerList()) return err;
    stdlib::SystemLibraryState& state = stdlib::SystemState();
    state = stdlib::SystemLibraryState{};
    state.singleMusic = 1;
    vm::HostHooks& host = L->global->host;
    host.commandErrorCallback = ErrorCallbackHook;
    host.getLastErrorCommand = CmdGetLastError;
    return ERR_NONE;
}

void CloseSystemLibrary(vm::ScriptState* L) {
    kernel::ObjectHeader** timers = stdlib::TimerListHead();
    while (*timers) {
        auto* timer = reinterpret_cast<stdlib::TimerObject*>(*timers);
        kernel::FreeObjectDataList(L, timer->header.data);
        timer->header.data = nullptr;
        stdlib::DestroyTimer(timer);
    }
    stdlib::SystemLibraryState& state = stdlib::SystemState();
    platform::FreeCatalog(state.scriptCatalog);
    state.scriptCatalog = nullptr;
    if (state.errorHandlerRef != -1) {
        vm::Unref(L, vm::REGISTRY_INDEX, state.errorHandlerRef);
        state.errorHandlerRef = -1;
    }
}

}  // namespace tb::libs
