#include "kernel/script_errors.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "kernel/errors.h"
#include "kernel/latin1_case.h"
#include "kernel/runtime_state.h"
#include "vm/call.h"
#include "vm/state.h"

namespace tb::kernel {

namespace {

struct ScriptSource {
    std::string scriptName = ":none:";
    int32_t beginLine = 0;
    const IncludeEntry* includes = nullptr;
};
ScriptSource gSource;

// What error reports need to know of one level of the VM call stack.
struct FrameView {
    bool native = false;
    std::string source;    // chunk name of a script frame; "=[C]" for a native one
    std::string name;      // name the function was called under, "" when unknown
    bool nameInfo = false;     // whether the debug interface could tell the name kind
    bool hasNameKind = false;  // global, field, local or method
    int32_t line = -1;
};

int32_t FrameLine(const vm::CallFrameInfo* ci) {
    if (ci->state & vm::CI_NATIVE) return -1;
    auto* cl = static_cast<vm::ScriptClosure*>(vm::AsClosure(ci->base - 1));
    const vm::FunctionProto* p = cl->proto;
    const vm::Instruction* pc = (ci->state & vm::CI_RUNNING) ? *ci->pc : ci->savedPc;
    if (!pc) return -1;
    const ptrdiff_t index = pc - p->code - 1;
    if (!p->lineinfo || index < 0 || index >= p->sizelineinfo) return -1;
    return p->lineinfo[index];
}

// Level 0 is the running function. False beyond the outermost level.
bool DescribeFrame(vm::ScriptState* L, int level, FrameView* out) {
    if (!L || !L->ci || !L->baseCi) return false;
    const vm::CallFrameInfo* ci = L->ci - level;
    if (ci <= L->baseCi) return false;
    *out = FrameView{};
    out->native = (ci->state & vm::CI_NATIVE) != 0;
    out->line = FrameLine(ci);
    if (out->native) {
        out->source = "=[C]";
        char name[256];
        vm::ScriptGlobalState* g = L->global;
        // The debug interface names the running native function only.
        if (level == 0 && g->host.callName) {
            out->nameInfo = true;
            if (g->host.callName(L, name, sizeof name)) {
                out->name = name;
                out->hasNameKind = true;
            }
        }
    } else {
        auto* cl = static_cast<vm::ScriptClosure*>(vm::AsClosure(ci->base - 1));
        const vm::ScriptString* source = cl->proto->source;
        out->source = source ? source->Data() : "?";
        // TODO(vm-debug-interface): the call-site name of a script function
        // (global, field, local or method) comes from the debug interface's
        // GetDebugInfo "n", which the VM does not offer yet; until then
        // script frames leave the function name as it is.
    }
    return true;
}

// The spelling of a command name in its registered command table.
std::string CommandTableSpelling(const std::string& name) {
    // TODO(vm-aux-library): match the name case-insensitively against the
    // rows of every registered CommandEntry table once the auxiliary library
    // defines CommandEntry; until then the VM's spelling stands.
    return name;
}

void CopyInto(char* out, size_t size, const std::string& text) {
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

}  // namespace

void SetScriptSource(const char* scriptName, int32_t beginLine, const IncludeEntry* includes) {
    gSource.scriptName = scriptName ? scriptName : ":none:";
    gSource.beginLine = beginLine;
    gSource.includes = includes;
}

void GetCurrentFunctionName(vm::ScriptState* L) {
    RuntimeState& rt = Runtime();
    bool sourceFound = false;
    FrameView frame;
    for (int level = 0; DescribeFrame(L, level, &frame); ++level) {
        if (!sourceFound && !frame.source.empty() && frame.source[0] != '?' &&
            frame.source[0] != '=') {
            CopyInto(rt.sourceName, sizeof rt.sourceName, frame.source);
            sourceFound = true;
        }
        if (std::strcmp(rt.currentFunction, "----") == 0 && frame.nameInfo) {
            if (frame.native) {
                if (frame.hasNameKind) SetCurrentFunctionName(CommandTableSpelling(frame.name).c_str());
            } else if (frame.hasNameKind) {
                SetCurrentFunctionName(frame.name.empty() ? "anonymous" : frame.name.c_str());
            } else {
                SetCurrentFunctionName("<<unnamed>>");
            }
        }
        if (rt.currentLine == -1) {
            FrameView level1;
            if (DescribeFrame(L, 1, &level1)) rt.currentLine = level1.line;
        }
    }
}

std::string GetCurrentScriptName(vm::ScriptState*) {
    RuntimeState& rt = Runtime();
    if (gSource.scriptName != ":none:") return gSource.scriptName;
    const char* source = std::strcmp(rt.sourceName, "?") == 0 ? "" : rt.sourceName;
    for (const IncludeEntry* e = gSource.includes; e; e = e->next) {
        if (std::strcmp(e->sourceName, source) != 0) continue;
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
            if (CompareLatin1NoCase(e->fileName, gSource.scriptName.c_str()) == 0)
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

int32_t ShowError(vm::ScriptState* L, const char* text, int32_t noPosition, uint32_t) {
    // The requester comes with the display library; until then the report
    // goes to the console.
    ConsolePrintf("%s\n", ErrorRequesterText(L, text, noPosition).c_str());
    return 1;
}

namespace {

void RecordErrorPosition(vm::ScriptState* L, int32_t line) {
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
    host.lastError = &rt.lastError;
    host.quitRequest = &rt.quitRequest;
    host.setErrorArg = SetErrorArgHook;
    host.consoleWrite = ConsoleWriteHook;
}

}  // namespace tb::kernel
