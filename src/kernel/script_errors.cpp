/*
 * Works out where a script error happened and reports it. A failing command reaches
 * HandleCommandError, which records the code and, if errors are to end the script, has the stack
 * walked for line, source and function name before raising it. Those words stay in the global
 * record, and the script name and line getters later translate them through the include entries
 * for the report text. InstallKernelHooks connects the VM to this.
 */
#include "kernel/script_errors.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "kernel/errors.h"
#include "common/latin1.h"
#include "kernel/runtime_state.h"
#include "kernel/object_registry.h"
#include "vm/auxlib.h"
#include "vm/call.h"
#include "vm/debug.h"
#include "vm/state.h"

namespace tb::kernel {

namespace {

// The name ":none:" means that no fixed script name is set; file and line then come from the
// include entries.
struct ScriptSource {
    std::string scriptName = ":none:";
    int32_t beginLine = 0;
    const IncludeEntry* includes = nullptr;
};
// One per process: the script whose errors are reported, loaded once.
ScriptSource gSource;

// The spelling of a command name in its registered command table; the VM's
// spelling when no table has it.
std::string CommandTableSpelling(const char* name) {
    for (const LibraryEntry* lib = FirstLibrary(); lib; lib = lib->next) {
        if (!lib->table) continue;
        for (const vm::CommandEntry* e = lib->table; e->name; ++e)
            if (StrICmp(e->name, name) == 0) return e->name;
    }
    return name;
}

// size must be at least 1. Longer text is cut: a 1024-byte buffer keeps 1023 bytes and the
// terminator.
void CopyInto(char* out, size_t size, const std::string& text) {
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

}  // namespace

void SetScriptSource(const char* scriptName, int32_t beginLine, const IncludeEntry* includes) {
    gSource.scriptName = scriptName ? scriptName : ":none:";
    gSource.beginLine = beginLine;
    // The list is kept by pointer, not copied, so it must stay alive as long as positions are
    // looked up.
    gSource.includes = includes;
}

void GetCurrentFunctionName(vm::ScriptState* L) {
    RuntimeState& rt = Runtime();
    // The line tracking: the line of the innermost script function running,
    // taken when the error is made. With no script function on the stack
    // (objects loaded before the script starts) the line set by the caller
    // stays, and an unknown line comes from level 1.
    const int32_t live = vm::CurrentScriptLine(L);
    if (live >= 0) rt.currentLine = live;
    if (rt.currentLine == -1) {
        vm::ScriptDebugInfo outer{};
        if (vm::GetStackLevel(L, 1, &outer) && vm::GetDebugInfo(L, "l", &outer)) rt.currentLine = outer.currentLine;
    }
    bool sourceFound = false;
    vm::ScriptDebugInfo info{};
    for (int level = 0; vm::GetStackLevel(L, level, &info); ++level) {
        if (!vm::GetDebugInfo(L, "Sn", &info)) break;
        const char* source = info.source ? info.source : "";
        // The innermost level with a usable source wins; empty sources and those starting with '?'
        // or '=' are passed over.
        if (!sourceFound && source[0] != '\0' && source[0] != '?' && source[0] != '=') {
            CopyInto(rt.sourceName, sizeof rt.sourceName, source);
            sourceFound = true;
        }
        // Only the placeholder is replaced, so a name set earlier stays. A C function without a
        // name leaves the search to the next outer level.
        if (std::strcmp(rt.currentFunction, "----") == 0) {
            const bool hasKind = info.nameWhat && info.nameWhat[0] != '\0';
            if (info.what && std::strcmp(info.what, "C") == 0) {
                if (info.name) SetCurrentFunctionName(CommandTableSpelling(info.name).c_str());
            } else if (hasKind) {
                SetCurrentFunctionName(info.name && info.name[0] ? info.name : "anonymous");
            } else {
                SetCurrentFunctionName("<<unnamed>>");
            }
        }
    }
}

std::string GetCurrentScriptName(vm::ScriptState*) {
    RuntimeState& rt = Runtime();
    if (gSource.scriptName != ":none:") return gSource.scriptName;
    const char* source = std::strcmp(rt.sourceName, "?") == 0 ? "" : rt.sourceName;
    for (const IncludeEntry* e = gSource.includes; e; e = e->next) {
        if (std::strcmp(e->sourceName, source) != 0) continue;
        // The sign is tested before the cast, as -1 would become a huge unsigned line. Both ends
        // of the range count.
        if (rt.currentLine >= 0 && uint32_t(rt.currentLine) >= e->first &&
            uint32_t(rt.currentLine) <= e->last)
            return e->fileName;
    }
    return "---";
}

int32_t GetCurrentLine(vm::ScriptState*) {
    RuntimeState& rt = Runtime();
    if (rt.currentLine < 0) return -1;
    const int64_t current = rt.currentLine;
    if (gSource.scriptName != ":none:") {
        int64_t ranges = 0;
        for (const IncludeEntry* e = gSource.includes; e; e = e->next)
            if (StrICmp(e->fileName, gSource.scriptName.c_str()) == 0)
                ranges += int64_t(e->last) - int64_t(e->first);
        return int32_t(current - gSource.beginLine + ranges + 1);
    }
    const char* source = std::strcmp(rt.sourceName, "?") == 0 ? "" : rt.sourceName;
    for (const IncludeEntry* e = gSource.includes; e; e = e->next) {
        if (std::strcmp(e->sourceName, source) != 0) continue;
        if (current >= e->first && current <= e->last)
            return int32_t(current - e->first + e->lineOffset + 1);
    }
    return -1;
}

uint32_t HandleCommandError(vm::ScriptState* L, uint32_t code) {
    RuntimeState& rt = Runtime();
    rt.lastError = code;
    // Outside callbacks a raised error also sets the quit request; inside one it is only raised,
    // and CallScriptCallback hands the code to its caller. With exitOnError 0 nothing is raised
    // and the code is left in lastError.
    if (rt.callbackDepth == 0) {
        if (rt.exitOnError) {
            GetCurrentFunctionName(L);
            rt.quitRequest = 1;
            vm::ThrowError(L, code);
        }
        ResetCurrentFunction();
        return 0;
    }
    if (rt.exitOnError) {
        GetCurrentFunctionName(L);
        vm::ThrowError(L, code);
    }
    return 0;
}

std::string GetErrorInfo(vm::ScriptState* L, int32_t code, std::string* file, int32_t* line) {
    std::string message = ErrorText(code);
    AttrValue running = 0;
    GetRuntimeAttr(nullptr, RTA_SCRIPTRUNNING, &running);
    if (file) *file = running ? GetCurrentScriptName(L) : std::string();
    if (line) *line = running ? GetCurrentLine(L) : 0;
    return message;
}

std::string ErrorRequesterText(vm::ScriptState* L, const char* text, int32_t noPosition) {
    std::string out;
    if (noPosition == 0 && Runtime().scriptRunning)
        out = BuildErrorReport(text, GetCurrentScriptName(L).c_str(), GetCurrentLine(L),
                               CurrentFunctionName());
    else
        out = text;
    if (out.size() > 1023) out.resize(1023);
    return out;
}

namespace {

// One per process: the player installs how errors are shown once.
ErrorRequester g_errorRequester = nullptr;

}  // namespace

void SetErrorRequester(ErrorRequester requester) { g_errorRequester = requester; }

int32_t ShowError(vm::ScriptState* L, const char* text, int32_t noPosition, uint32_t kind) {
    const std::string shown = ErrorRequesterText(L, text, noPosition);
    if (g_errorRequester) return g_errorRequester("TamberlynPlayer", shown.c_str(), kind);
    ConsolePrintf("%s\n", shown.c_str());
    return 0;
}

namespace {

void RecordErrorPosition(vm::ScriptState* L, int32_t line) {
    // A fallback only: GetCurrentFunctionName replaces it with the VM's live line when that is 0
    // or more.
    Runtime().currentLine = line;
    GetCurrentFunctionName(L);
}

void HandleCommandErrorHook(vm::ScriptState* L, uint32_t code) {
    HandleCommandError(L, code);
}

void SetErrorArgHook(const char* text) {
    SetErrorArg(text);
}

void ConsoleWriteHook(const char* text) {
    ConsolePrintf("%s", text);
}

}  // namespace

void InstallKernelHooks(vm::ScriptState* L) {
    vm::HostHooks& host = L->global->host;
    RuntimeState& rt = Runtime();
    host.recordErrorPosition = RecordErrorPosition;
    host.handleCommandError = HandleCommandErrorHook;
    // The VM shares these words of the global record by address, which works because the record is
    // static and never moves.
    host.lastError = &rt.lastError;
    host.quitRequest = &rt.quitRequest;
    host.setErrorArg = SetErrorArgHook;
    host.consoleWrite = ConsoleWriteHook;
}

}  // namespace tb::kernel
