/*
 * Implements script commands for program information, error handling and debugging, plus the
 * tables that register them. A command checks its arguments, then pushes results on the script
 * stack and returns their count, or returns an ERR_ code instead. Settings that outlive a call sit
 * in one state object, which other sources reach through SystemState. OpenSystemLibrary registers
 * the commands, resets that state and installs the error hook; CloseSystemLibrary releases the
 * timers and the error handler.
 */
#include "stdlib/system/system_library.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "kernel/latin1_case.h"
#include "kernel/object_registry.h"
#include "kernel/runtime_state.h"
#include "kernel/script_errors.h"
#include "kernel/applet_info.h"
#include "platform/x11/startup.h"
#include "stdlib/system/timers.h"
#include "stdlib/tables/table_commands.h"
#include "vm/api.h"
#include "vm/call.h"
#include "vm/state.h"

// The plug-in commands live with the library's bindings.
namespace tb::libs {
uint32_t CmdHavePlugin(vm::ScriptState* L);
uint32_t CmdLoadPlugin(vm::ScriptState* L);
uint32_t CmdEnablePlugin(vm::ScriptState* L);
uint32_t CmdDisablePlugin(vm::ScriptState* L);
uint32_t CmdGetPlugins(vm::ScriptState* L);
void PushPluginTable(vm::ScriptState* L);
}  // namespace tb::libs

namespace tb::stdlib {

namespace {

SystemLibraryState gState;

int32_t ArgInt(vm::ScriptState* L, int idx) { return kernel::TruncateToInt32(vm::CheckNumber(L, idx)); }

// Expects the target table on top of the stack. After the two pushes it sits at -3, and storing
// must take key and value off again, since callers add field after field.
void PushField(vm::ScriptState* L, const char* key, const std::string& value) {
    vm::PushString(L, key);
    vm::PushBytes(L, value.data(), value.size());
    vm::RawSetKey(L, -3);
}

// Gives the folder part of a path: "/usr/bin/player" becomes "/usr/bin". For "/player" the slash
// is at position 0 and one character is kept, giving "/" instead of empty text.
std::string ProgramDir(const kernel::PlayerSettings* settings) {
    std::string path = settings ? settings->executablePath : platform::GetProgramDir();
    size_t slash = path.find_last_of('/');
    if (slash != std::string::npos) path.resize(slash == 0 ? 1 : slash);
    return path;
}

// Passes an error to the script's handler, or returns the code unchanged when no handler is set or
// a callback is already running. The depth test keeps an error raised inside the handler from
// starting it again.
uint32_t ErrorCallbackHook(vm::ScriptState* L, uint32_t code) {
    if (gState.errorHandlerRef == -1 || kernel::Runtime().callbackDepth != 0) return code;
    return InvokeErrorCallback(L, code);
}

}  // namespace

SystemLibraryState& SystemState() { return gState; }

// Calls the handler with error code, message, function name and line. The caller must make sure
// that a handler is set. The status of the protected call is returned in place of the original
// code.
uint32_t InvokeErrorCallback(vm::ScriptState* L, uint32_t code) {
    kernel::RuntimeState& rt = kernel::Runtime();
    kernel::GetCurrentFunctionName(L);
    // Message, name and line are saved before the reset and the handler call below, which may
    // change the current values.
    const std::string text = kernel::ErrorText(int32_t(code)).substr(0, 1023);
    const std::string function = kernel::CurrentFunctionName();
    const int32_t line = rt.currentLine;
    vm::RawGetIndex(L, vm::REGISTRY_INDEX, gState.errorHandlerRef);
    vm::PushNumber(L, code);
    vm::PushString(L, text.c_str());
    vm::PushString(L, function.c_str());
    vm::PushNumber(L, line);
    kernel::ResetCurrentFunction();
    kernel::SetRuntimeAttr(nullptr, kernel::RTA_CALLBACKDEPTH, 1);
    // The 4 must match the values pushed after the function. The call is protected so that a
    // failing handler still comes back here; the depth then returns to 0 and later errors can
    // reach the handler.
    const uint32_t status = vm::ProtectedCall(L, 4, 0, 0);
    kernel::SetRuntimeAttr(nullptr, kernel::RTA_CALLBACKDEPTH, 0);
    return status;
}

uint32_t CmdGetVersion(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 1, 0, 0);
    vm::NewTable(L);
    PushField(L, "application", "TamberlynPlayer");
    PushField(L, "version", "6.0");
    PushField(L, "version_date", "14.02.15");
    PushField(L, "kernel", "6.0");
    PushField(L, "kernel_date", "14.02.15");
    kernel::SetFieldInt(L, "beta", 0);
    PushField(L, "platform", "Linux");
    kernel::SetFieldInt(L, "bigendian", 0);
    PushField(L, "cpu", "arm");
    // The key goes first; PushPluginTable then has to leave exactly one value above it, so that
    // the version table is at -3 for the store.
    vm::PushString(L, "plugins");
    libs::PushPluginTable(L);
    vm::RawSetKey(L, -3);
    return 1;
}

uint32_t CmdGetApplicationInfo(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    const kernel::AppletInfo* a = kernel::CurrentApplet();
    vm::NewTable(L);
    PushField(L, "title", a ? a->title : std::string());
    PushField(L, "version", a ? a->version : std::string());
    PushField(L, "copyright", a ? a->copyright : std::string());
    PushField(L, "author", a ? a->author : std::string());
    PushField(L, "description", a ? a->description : std::string());
    return 1;
}

uint32_t CmdGetSystemInfo(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 1, 0, 0);
    vm::NewTable(L);
    if (const char* user = std::getenv("USER")) PushField(L, "username", user);
    if (const char* home = std::getenv("HOME")) PushField(L, "userhome", home);
    return 1;
}

// The first result matches the PRGTYPE_ constants: 2 for a linked program, 1 when the applet file
// was found, else 0. A linked program yields only the folder after it; otherwise the applet name
// and the folder follow.
uint32_t CmdGetProgramInfo(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    const kernel::PlayerSettings* s = kernel::CurrentSettings();
    if (kernel::AppletIsLinked()) {
        vm::PushNumber(L, 2);
        vm::PushString(L, ProgramDir(s).c_str());
        return 2;
    }
    vm::PushNumber(L, s && s->appletFound ? 1 : 0);
    vm::PushString(L, s ? s->appletName.c_str() : "");
    vm::PushString(L, ProgramDir(s).c_str());
    return 3;
}

uint32_t CmdGetMemoryInfo(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const int32_t kind = ArgInt(L, 1);
    // The two kinds match CHIPMEMORY and FASTMEMORY. The argument is only checked; both get the
    // same figure.
    if (kind != 0 && kind != 1) return ERR_WRONGUSAGE;
    vm::PushNumber(L, platform::GetFreeMemoryKB());
    return 1;
}

uint32_t CmdGetCommandLine(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    const kernel::PlayerSettings* s = kernel::CurrentSettings();
    vm::NewTable(L);
    int n = 0;
    if (s) {
        for (const kernel::UnknownOption& o : s->unknownOptions) {
            vm::NewTable(L);
            PushField(L, "arg", o.name);
            PushField(L, "param", o.hasValue ? o.value : std::string());
            // The new entry is on top, the list below it at -2. Numbering starts at 0, so n ends
            // as the count: two options use 0 and 1 and leave 2.
            vm::RawSetIndex(L, -2, n++);
        }
    }
    vm::PushNumber(L, n);
    vm::PushNumber(L, 1);
    return 3;
}

uint32_t CmdGetFileArgument(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    const kernel::PlayerSettings* s = kernel::CurrentSettings();
    vm::PushString(L, s ? s->appletName.c_str() : "");
    return 1;
}

// Stores a legacy switch in the shared state, with the key compared in any case and the value kept
// unchecked. An unknown key becomes the error argument and changes no switch.
uint32_t CmdLegacyControl(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const char* key = vm::CheckString(L, 1, nullptr);
    const int32_t value = ArgInt(L, 2);
    if (kernel::CompareLatin1NoCase(key, "linebasedshapes") == 0) {
        gState.lineBasedShapes = value;
    } else if (kernel::CompareLatin1NoCase(key, "singlemusic") == 0) {
        gState.singleMusic = value;
    } else {
        kernel::SetErrorArg(key);
        return ERR_UNKNOWNTAG;
    }
    return 0;
}

// Sets the script's error handler when given a function; any other value just removes the current
// one. The exit on error check comes first, so a refused call leaves the old handler in place.
uint32_t CmdRaiseOnError(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    if (!kernel::Runtime().exitOnError) return ERR_WRONGUSAGE;
    if (gState.errorHandlerRef != -1) {
        // Releases the old reference first, otherwise the registry would keep the replaced
        // function alive.
        vm::Unref(L, vm::REGISTRY_INDEX, gState.errorHandlerRef);
        gState.errorHandlerRef = -1;
    }
    if (vm::GetValueType(L, 1) == vm::TYPE_FUNCTION) {
        vm::PushCopy(L, 1);
        gState.errorHandlerRef = vm::Ref(L, vm::REGISTRY_INDEX);
    }
    return 0;
}

uint32_t CmdExitOnError(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const int32_t flag = ArgInt(L, 1);
    // Counterpart of the check in CmdRaiseOnError: exit on error cannot be switched off while a
    // handler is set, so a script must first remove it by passing RaiseOnError a value that is no
    // function.
    if (flag == 0 && gState.errorHandlerRef != -1) return ERR_WRONGUSAGE;
    kernel::SetRuntimeAttr(nullptr, kernel::RTA_EXITONERROR, kernel::AttrValue(uint32_t(flag)));
    return 0;
}

// Only reads the code; asking does not clear it.
uint32_t CmdGetLastError(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    vm::PushNumber(L, kernel::Runtime().lastError);
    return 1;
}

uint32_t CmdGetErrorName(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    std::string text = kernel::ErrorText(ArgInt(L, 1));
    if (text.size() > 1023) text.resize(1023);
    vm::PushString(L, text.c_str());
    return 1;
}

// Raises an error with the script's own text, which travels as the error argument beside the fixed
// code.
uint32_t CmdError(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    kernel::SetErrorArg(vm::CheckString(L, 1, nullptr));
    return ERR_ERRORCALLED;
}

// Fails for nil and the number 0, otherwise hands the value back so that the call can stand in an
// expression. The type is tested before the value, so the text "0" passes.
uint32_t CmdAssert(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const int type = vm::GetValueType(L, 1);
    if (type == vm::TYPE_NIL || (type == vm::TYPE_NUMBER && vm::GetNumberAt(L, 1) == 0))
        return ERR_ASSERTFAILED;
    vm::PushCopy(L, 1);
    return 1;
}

// Leaves through the error path: quitRequest is set first, so it is already in place when the
// caller gets ERR_USERABORT.
uint32_t CmdEnd(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    kernel::Runtime().quitRequest = 1;
    return ERR_USERABORT;
}

// The flag is stored in the negative, 0 meaning enabled. It is no counter, so one EnableLineHook
// undoes several DisableLineHook calls.
uint32_t CmdEnableLineHook(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    gState.lineHookDisabled = 0;
    return 0;
}

uint32_t CmdDisableLineHook(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    gState.lineHookDisabled = 1;
    return 0;
}

uint32_t CmdDebugOutput(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    vm::DebugOutputEnabled = ArgInt(L, 1);
    return 0;
}

// Prints its arguments on one line, separated by blanks. Each is converted by the script's global
// tostring, so a script that replaces that function changes the output.
uint32_t CmdDebugPrint(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, -1, 0, 0);
    const int n = vm::GetStackTop(L);
    std::string line;
    for (int i = 1; i <= n; ++i) {
        vm::PushString(L, "tostring");
        vm::GetTable(L, vm::GLOBALS_INDEX);
        vm::PushCopy(L, i);
        vm::Call(L, 1, 1);
        if (i > 1) line += ' ';
        // A result that is neither text nor number adds nothing, though the blank before it stays.
        if (vm::GetValueType(L, -1) == vm::TYPE_STRING || vm::GetValueType(L, -1) == vm::TYPE_NUMBER) {
            const char* s = vm::GetStringAt(L, -1);
            line.append(s, vm::StringLength(L, -1));
        }
        // Drops the converted value, so the stack is back to the n arguments for the next round.
        vm::SetStackTop(L, n);
    }
    line += '\n';
    kernel::ConsolePrintf("%s", line.c_str());
    return 0;
}

uint32_t CmdDebugPrompt(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const char* prompt = vm::CheckString(L, 1, nullptr);
    if (prompt[0]) {
        kernel::ConsolePrintf("%s", prompt);
        std::fflush(stdout);
    }
    constexpr size_t kLine = 16385;
    char* buffer = static_cast<char*>(std::malloc(kLine));
    if (!buffer) return ERR_MEM;
    size_t n = 0;
    // fgets reads at most one byte less than the given size, here 16383; the rest of a longer line
    // stays in the stream for the next read. At the end of input n stays 0.
    if (std::fgets(buffer, int(kLine - 1), stdin)) {
        n = std::strlen(buffer);
        while (n && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r')) --n;
    }
    vm::PushBytes(L, buffer, n);
    std::free(buffer);
    return 1;
}

// The null pair marks the end for the registration calls, which get no count, so new commands go
// before it.
const vm::CommandEntry kSystemCommands[] = {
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
    {"StartTimer", CmdStartTimer}, {"StopTimer", CmdStopTimer}, {"PauseTimer", CmdPauseTimer},
    {"ResumeTimer", CmdResumeTimer}, {"GetTimer", CmdGetTimer}, {"ResetTimer", CmdResetTimer},
    {"WaitTimer", CmdWaitTimer}, {"Wait", CmdWait},
    {"HavePlugin", libs::CmdHavePlugin}, {"LoadPlugin", libs::CmdLoadPlugin},
    {"EnablePlugin", libs::CmdEnablePlugin}, {"DisablePlugin", libs::CmdDisablePlugin},
    {"GetPlugins", libs::CmdGetPlugins},
    {nullptr, nullptr},
};

// Each entry has a name, a text or null, and a number; a null name ends the list. PLUGINCAPS_ and
// FILETYPEFLAGS_ values are single bits that can be combined: image 4 and sound 16 give 20. The
// DATE values must agree with DateNumKind, and REQ_HIDEICONS with kReqHideIcons.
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

// Registers commands and constants, then prepares the state. A nonzero result from the name or
// timer registration stops the opening at once, before the state is reset and the hooks are
// installed.
uint32_t OpenSystemLibrary(vm::ScriptState* L) {
    vm::RegisterCommands(L, nullptr, kSystemCommands, 0);
    RegisterTableUtilityCommands(L);
    if (uint32_t err = kernel::RegisterLibraryName(kSystemCommands, "system")) return err;
    vm::RegisterConstants(L, kSystemConstants, 0);
    vm::RegisterConstants(L, kErrorCodeConstants, 0);
    if (uint32_t err = RegisterTimerList()) return err;
    // Overwrites the state without releasing anything, so CloseSystemLibrary must have released a
    // handler of an earlier run. singleMusic is set after this, or the reset would undo it.
    gState = SystemLibraryState{};
    gState.singleMusic = 1;
    vm::HostHooks& host = L->global->host;
    host.commandErrorCallback = ErrorCallbackHook;
    host.getLastErrorCommand = CmdGetLastError;
    return 0;
}

// Needs a script state that is still alive, because the handler reference is released in its
// registry. The -1 keeps a second close from releasing it twice and makes ErrorCallbackHook return
// codes unchanged.
void CloseSystemLibrary(vm::ScriptState* L) {
    FreeAllTimerObjects(L);
    if (gState.errorHandlerRef != -1) {
        vm::Unref(L, vm::REGISTRY_INDEX, gState.errorHandlerRef);
        gState.errorHandlerRef = -1;
    }
}

}  // namespace tb::stdlib
