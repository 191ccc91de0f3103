#include "vm/call.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "common/error_codes.h"
#include "vm/api.h"
#include "vm/foreign_commands.h"
#include "vm/func.h"
#include "vm/interp.h"
#include "vm/strings.h"
#include "vm/table.h"

namespace tb::vm {

namespace {

ScriptGlobalState* G(ScriptState* L) { return L->global; }

const std::atomic<int32_t> kNeverQuit{0};

// Line of the current instruction of a script record; -1 for a native one.
int32_t CurrentLine(ScriptState* L) {
    CallFrameInfo* ci = L->ci;
    if (ci->state & CI_NATIVE) return -1;
    auto* cl = static_cast<ScriptClosure*>(AsClosure(ci->base - 1));
    const FunctionProto* p = cl->proto;
    const Instruction* pc = ci->savedPc;
    ptrdiff_t index = pc - p->code - 1;
    if (!p->lineinfo || index < 0 || index >= p->sizelineinfo) return 0;
    return p->lineinfo[index];
}

}  // namespace

// ------------------------------------------------------------------ errors

void SetErrorArgument(ScriptState* L, const char* text) {
    ScriptGlobalState* g = G(L);
    std::snprintf(g->errorArg, sizeof g->errorArg, "%s", text);
    if (g->host.setErrorArg) g->host.setErrorArg(g->errorArg);
}

void ThrowError(ScriptState* L, uint32_t code) {
    ErrorInProgress = 1;
    if (L->errorJump) {
        L->errorJump->status = code;
        if (L->global && L->global->host.errorNotify) L->global->host.errorNotify(L, code);
        throw ScriptError{code};
    }
    if (L->global && L->global->panic) L->global->panic(L);
    std::fprintf(stderr, "unprotected script error %u\n", unsigned(code));
    std::exit(1);
}

void RaiseError(ScriptState* L, uint32_t code) {
    if (L->global && L->global->host.recordErrorPosition && L->ci)
        L->global->host.recordErrorPosition(L, CurrentLine(L));
    ThrowError(L, code);
}

void RaiseTypeError(ScriptState* L, const ScriptValue* slot, uint32_t code, const char* suffix) {
    char name[256];
    CallFrameInfo* ci = L->ci;
    bool named = slot >= ci->base && slot < ci->top && G(L)->host.slotName &&
                 G(L)->host.slotName(L, slot, name, sizeof name);
    std::string arg = named ? std::string(name) : std::string("??");
    arg += suffix;
    SetErrorArgument(L, arg.c_str());
    RaiseError(L, code);
}

// ------------------------------------------------------------------ protected runs

uint32_t RunRawProtected(ScriptState* L, ProtectedBody body, void* data) {
    ErrorJumpRecord record{L->errorJump, 0};
    L->errorJump = &record;
    try {
        body(L, data);
    } catch (const ScriptError& e) {
        record.status = e.code;
    } catch (const std::bad_alloc&) {
        record.status = ERR_MEM;
    }
    L->errorJump = record.previous;
    // The error is handled: the stack-interface checks are live again.
    if (record.status) ErrorInProgress = 0;
    return record.status;
}

uint32_t RunProtected(ScriptState* L, ProtectedBody body, void* data, ptrdiff_t savedTop,
                      ptrdiff_t errorFunc) {
    ptrdiff_t oldErrorFunc = L->errorFunc;
    L->errorFunc = errorFunc;
    ptrdiff_t ciIndex = L->ci - L->baseCi;
    uint16_t nested = L->nestedCalls;
    uint8_t allowHook = L->allowHook;
    int32_t gosubDepth = G(L)->gosubDepth;
    uint32_t status = RunRawProtected(L, body, data);
    if (status != 0) {
        ScriptValue* oldTop = RestoreStack(L, savedTop);
        CloseUpvalues(L, oldTop);
        L->nestedCalls = nested;
        L->ci = L->baseCi + ciIndex;
        L->base = L->ci->base;
        L->allowHook = allowHook;
        L->stackLast = L->stack + (L->stackSize - kStackLastGap);
        // Return addresses pushed inside the failed run belong to frames
        // that no longer exist.
        if (G(L)->gosubDepth > gosubDepth) G(L)->gosubDepth = gosubDepth;
        // The failed call's function, arguments and anything above them are
        // gone; the caller sees its own frame again.
        L->top = oldTop;
        int inUse = int(L->ci - L->baseCi);
        if (L->ciSize > kMaxCallRecords && inUse + 1 < kMaxCallRecords)
            ReallocCallRecords(L, kMaxCallRecords);
    }
    L->errorFunc = oldErrorFunc;
    return status;
}

namespace {

struct CallData {
    ScriptValue* func;
    int nresults;
};

void CallBody(ScriptState* L, void* data) {
    auto* c = static_cast<CallData*>(data);
    CallValue(L, c->func, c->nresults);
}

}  // namespace

uint32_t ProtectedCall(ScriptState* L, int nargs, int nresults, int errorFunc) {
    if (nargs < 0 || nargs >= L->top - L->base) RaiseError(L, ERR_STACK);
    if (nresults > 0) EnsureStack(L, nresults);
    ptrdiff_t errOffset = 0;
    if (errorFunc > 0) errOffset = SaveStack(L, L->base + errorFunc - 1);
    else if (errorFunc < 0) errOffset = SaveStack(L, L->top + errorFunc);
    CallData c{L->top - (nargs + 1), nresults};
    uint32_t status = RunProtected(L, CallBody, &c, SaveStack(L, c.func), errOffset);
    if (L->top > L->ci->top) L->ci->top = L->top;
    return status;
}

uint32_t Call(ScriptState* L, int nargs, int nresults) {
    if (nargs < 0 || nargs >= L->top - L->base) RaiseError(L, ERR_STACK);
    if (nresults > 0) EnsureStack(L, nresults);
    uint32_t status = CallValue(L, L->top - (nargs + 1), nresults);
    if (L->top > L->ci->top) L->ci->top = L->top;
    return status;
}

uint32_t CallValue(ScriptState* L, ScriptValue* func, int nresults) {
    if (++L->nestedCalls >= kMaxNestedCalls) {
        if (L->nestedCalls == kMaxNestedCalls) RaiseError(L, ERR_STACK);
        else if (L->nestedCalls > kMaxNestedCallsHard) ThrowError(L, ERR_STACK);
    }
    uint32_t status;
    ScriptValue* first = PrepareCall(L, func, &status);
    if (!first) first = ExecuteBytecode(L);
    FinishCall(L, nresults, first);
    L->nestedCalls--;
    CheckGC(L);
    return status;
}

// ------------------------------------------------------------------ call set-up

namespace {

// Replaces a non-function in `func` by its __call metamethod, the called
// value becoming the first argument.
ScriptValue* TryCallMetamethod(ScriptState* L, ScriptValue* func) {
    const ScriptValue* tm = GetMetamethodByObject(L, func, EV_CALL);
    if (tm->tt != TYPE_FUNCTION) RaiseTypeError(L, func, ERR_FUNCDECLA, "()");
    ScriptValue handler = *tm;
    ptrdiff_t funcr = SaveStack(L, func);
    EnsureStack(L, 1);
    func = RestoreStack(L, funcr);
    for (ScriptValue* p = L->top; p > func; --p) p[0] = p[-1];
    L->top++;
    *func = handler;
    return func;
}

// Collects the arguments beyond the fixed parameters into a table with the
// keys 0, 1, ... and "n", passed as the extra parameter.
void AdjustVarargs(ScriptState* L, ScriptValue* func, int numparams) {
    ptrdiff_t funcr = SaveStack(L, func);
    EnsureStack(L, numparams + 1);
    func = RestoreStack(L, funcr);
    int actual = int(L->top - (func + 1));
    for (; actual < numparams; ++actual) SetNil(L->top++);
    int extra = actual - numparams;
    ScriptTable* t = NewTableObject(L, extra, 1);
    ScriptValue* first = L->top - extra;
    for (int i = 0; i < extra; ++i) {
        KeepString(&first[i]);
        *TableSetInt(L, t, i) = first[i];
    }
    SetNumber(TableSetString(L, t, InternString(L, "n")), extra);
    L->top = first;
    SetTableRef(L->top++, t);
}

void GrowCallRecords(ScriptState* L) {
    if (L->ciSize > kMaxCallRecords) ThrowError(L, ERR_STACK);
    ReallocCallRecords(L, 2 * L->ciSize);
    if (L->ciSize > kMaxCallRecords) RaiseError(L, ERR_STACK);
}

}  // namespace

namespace {

// A plug-in's command result: a count of at most what it pushed (the values
// above the stack top it was called with; when it lowered the stack below
// that, the values left in its frame), or an ERR_ code. A larger count would
// hand the script its own arguments or older values, and the event
// dispatcher's jump requests are not a plug-in's to give: both become
// ERR_INTERNAL1.
uint32_t CheckForeignResult(ScriptState* L, const ScriptValue* entryTop, uint32_t r) {
    if (IsJumpRequest(r)) {
        SetErrorArgument(L, "plug-in command returned a jump request");
        return ERR_INTERNAL1;
    }
    if (r >= kFirstErrorCode) return r;
    const ptrdiff_t pushed = L->top >= entryTop ? L->top - entryTop : L->top - L->base;
    if (ptrdiff_t(r) <= pushed) return r;
    char text[96];
    std::snprintf(text, sizeof text, "plug-in command returned %u results but pushed %td", r,
                  pushed < 0 ? ptrdiff_t(0) : pushed);
    SetErrorArgument(L, text);
    return ERR_INTERNAL1;
}

}  // namespace

void PushForeignCClosure(ScriptState* L, NativeFunction fn, int n) {
    PushCClosure(L, fn, n);
    AsClosure(L->top - 1)->foreign = 1;
}

ScriptValue* PrepareCall(ScriptState* L, ScriptValue* func, uint32_t* status) {
    *status = 0;
    if (func->tt != TYPE_FUNCTION) func = TryCallMetamethod(L, func);
    if (L->ci + 1 == L->endCi) {
        ptrdiff_t funcr = SaveStack(L, func);
        GrowCallRecords(L);
        func = RestoreStack(L, funcr);
    }
    ClosureHeader* cl = AsClosure(func);
    if (!cl->isNative) {
        const FunctionProto* p = static_cast<ScriptClosure*>(cl)->proto;
        ptrdiff_t funcr = SaveStack(L, func);
        if (p->isVararg) AdjustVarargs(L, func, p->numparams);
        EnsureStack(L, p->maxStack);
        func = RestoreStack(L, funcr);
        CallFrameInfo* ci = ++L->ci;
        L->base = ci->base = func + 1;
        ci->top = L->base + p->maxStack;
        ci->savedPc = p->code;
        ci->tailCalls = 0;
        ci->state = CI_SAVEDPC;
        ci->attention = 0;
        while (L->top < ci->top) SetNil(L->top++);
        L->top = ci->top;
        return nullptr;
    }
    ptrdiff_t funcr = SaveStack(L, func);
    EnsureStack(L, kMinNativeStack);
    CallFrameInfo* ci = ++L->ci;
    L->base = ci->base = RestoreStack(L, funcr) + 1;
    ci->top = L->top + kMinNativeStack;
    ci->state = CI_NATIVE;
    ci->attention = 0;
    ci->savedPc = nullptr;
    ci->tailCalls = 0;
    ScriptGlobalState* g = G(L);
    HostHooks& host = g->host;
    if (L->hookMask & HOOK_CALL) CallHook(L, EVENT_CALL, -1);
    if (DebugOutputEnabled) {
        const std::atomic<int32_t>* quit = host.quitRequest ? host.quitRequest : &kNeverQuit;
        if (quit->load(std::memory_order_relaxed) == 0) PrintCallTrace(L);
    }
    const auto* native = static_cast<const NativeClosure*>(AsClosure(L->base - 1));
    NativeFunction fn = native->fn;
    const bool foreign = native->foreign;
    if (host.lastError && fn != host.getLastErrorCommand) *host.lastError = 0;
    uint32_t r;
    const ptrdiff_t entryTop = SaveStack(L, L->top);
    const bool hooked = host.commandHook && host.commandHook(L, fn, &r);
    if (!hooked) r = fn(L);
    // What a plug-in (a foreign command or a command hook) answers is checked.
    if (hooked || foreign)
        r = CheckForeignResult(L, RestoreStack(L, entryTop), r);
    if (r >= kFirstErrorCode && !IsJumpRequest(r) && host.commandErrorCallback && !InErrorCallback) {
        struct Guard {
            Guard() { InErrorCallback = 1; }
            ~Guard() { InErrorCallback = 0; }
        } guard;
        r = host.commandErrorCallback(L, r);
    }
    if (r >= kFirstErrorCode) {  // error code or jump request: no results
        *status = r;
        return L->top;
    }
    // A function that reports more results than its frame holds yields only
    // what it pushed.
    ptrdiff_t have = L->top - L->base;
    if (have < 0) have = 0;
    if (ptrdiff_t(r) > have) r = uint32_t(have);
    return L->top - r;
}

void FinishCall(ScriptState* L, int wanted, ScriptValue* firstResult) {
    if (L->hookMask & HOOK_RETURN) {
        ptrdiff_t fr = firstResult ? SaveStack(L, firstResult) : -1;
        CallHook(L, EVENT_RETURN, -1);
        if (!(L->ci->state & CI_NATIVE)) {
            for (int i = L->ci->tailCalls; i > 0; --i) CallHook(L, EVENT_TAILRETURN, -1);
        }
        firstResult = fr >= 0 ? RestoreStack(L, fr) : nullptr;
    }
    CallFrameInfo* ci = L->ci--;
    ScriptValue* res = ci->base - 1;
    L->base = L->ci->base;
    if (firstResult) {
        while (wanted != 0 && firstResult < L->top) {
            *res++ = *firstResult++;
            wanted--;
        }
    }
    while (wanted-- > 0) SetNil(res++);
    L->top = res;
}

// ------------------------------------------------------------------ growth

void ReallocStack(ScriptState* L, int newSize) {
    // A fresh block, so that every pointer into the old one can be rebased
    // while the old one still exists.
    ScriptValue* old = L->stack;
    auto* fresh = static_cast<ScriptValue*>(
        ReallocArray(L, nullptr, 0, size_t(newSize), sizeof(ScriptValue)));
    int keep = newSize < L->stackSize ? newSize : L->stackSize;
    std::memcpy(static_cast<void*>(fresh), old, size_t(keep) * sizeof(ScriptValue));
    for (int i = keep; i < newSize; ++i) SetNil(&fresh[i]);
    auto rebase = [&](ScriptValue* p) { return fresh + (p - old); };
    L->top = rebase(L->top);
    L->base = rebase(L->base);
    for (CallFrameInfo* ci = L->baseCi; ci <= L->ci; ++ci) {
        ci->base = rebase(ci->base);
        ci->top = rebase(ci->top);
    }
    for (GCHeader* o = L->openUpvalues; o; o = o->next) {
        auto* u = static_cast<UpvalueCell*>(o);
        u->v = rebase(u->v);
    }
    FreeArray(L, old, size_t(L->stackSize), sizeof(ScriptValue));
    L->stack = fresh;
    L->stackSize = newSize;
    L->stackLast = fresh + (newSize - kStackLastGap);
}

void GrowStack(ScriptState* L, int n) {
    if (n <= L->stackSize) ReallocStack(L, 2 * L->stackSize);
    else ReallocStack(L, L->stackSize + n + kExtraStack);
}

void ReallocCallRecords(ScriptState* L, int newSize) {
    ptrdiff_t index = L->ci - L->baseCi;
    L->baseCi = static_cast<CallFrameInfo*>(
        ReallocArray(L, L->baseCi, L->ciSize, size_t(newSize), sizeof(CallFrameInfo)));
    L->ciSize = uint16_t(newSize);
    L->ci = L->baseCi + index;
    L->endCi = L->baseCi + newSize;
}

// ------------------------------------------------------------------ hooks

void CallHook(ScriptState* L, int32_t event, int32_t line) {
    HookFunction hook = L->hook;
    if (!hook || !L->allowHook) return;
    ptrdiff_t top = SaveStack(L, L->top);
    ptrdiff_t ciTop = SaveStack(L, L->ci->top);
    ScriptDebugInfo info;
    info.event = event;
    info.name = nullptr;
    info.nameWhat = nullptr;
    info.what = nullptr;
    info.source = nullptr;
    info.currentLine = line;
    info.upvalueCount = 0;
    info.lineDefined = 0;
    info.shortSource[0] = '\0';
    info.recordIndex = event == EVENT_TAILRETURN ? 0 : int32_t(L->ci - L->baseCi);
    EnsureStack(L, kMinNativeStack);
    L->ci->top = L->top + kMinNativeStack;
    L->allowHook = 0;
    int32_t error = 0;
    hook(L, &info, &error);
    L->allowHook = 1;
    L->ci->top = RestoreStack(L, ciTop);
    L->top = RestoreStack(L, top);
    if (error) ThrowError(L, uint32_t(error));
}

// ------------------------------------------------------------------ call trace

// The trace goes to the console and into logs: a password written into a URL
// ("ftp://user:secret@host/") is shown as "****".
std::string MaskURLPassword(std::string_view text) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t scheme = text.find("://", pos);
        if (scheme == std::string_view::npos) break;
        size_t authority = scheme + 3;
        size_t end = text.find_first_of("/?# \t\r\n\"", authority);
        if (end == std::string_view::npos) end = text.size();
        size_t at = text.rfind('@', end);
        size_t colon = text.find(':', authority);
        out.append(text.substr(pos, authority - pos));
        if (at != std::string_view::npos && at >= authority && at < end && colon < at) {
            out.append(text.substr(authority, colon + 1 - authority));
            out.append("****");
            out.append(text.substr(at, end - at));
        } else {
            out.append(text.substr(authority, end - authority));
        }
        pos = end;
    }
    out.append(text.substr(pos));
    return out;
}

void PrintCallTrace(ScriptState* L) {
    ScriptGlobalState* g = G(L);
    char name[256];
    std::string line;
    int n = int(L->top - L->base);
    if (g->host.callName && g->host.callName(L, name, sizeof name)) {
        line = "Now calling ";
        line += name;
        line += "()";
    } else if (n == 2 && (L->base[1].tt == TYPE_STRING || ToStringInPlace(L, &L->base[1]))) {
        line = "Now trying to find metamethod ";
        line += AsString(&L->base[1])->Data();
        line += "()";
    } else {
        line = "Now calling <unknown>()";
    }
    if (n > 0) {
        line += " with arguments ";
        char buf[512];
        for (int i = 0; i < n; ++i) {
            const ScriptValue* v = &L->base[i];
            switch (v->tt) {
            case TYPE_NIL: std::snprintf(buf, sizeof buf, "#%d=(NIL) ", i + 1); break;
            case TYPE_NUMBER: std::snprintf(buf, sizeof buf, "#%d=(NUMBER)%g ", i + 1, v->v.n); break;
            case TYPE_STRING:
                std::snprintf(buf, sizeof buf, "#%d=(STRING)\"", i + 1);
                line += buf;
                line += MaskURLPassword(AsString(v)->Data());
                std::snprintf(buf, sizeof buf, "\" ");
                break;
            case TYPE_TABLE: std::snprintf(buf, sizeof buf, "#%d=(TABLE)%p ", i + 1, static_cast<void*>(v->v.gc)); break;
            case TYPE_FUNCTION:
                std::snprintf(buf, sizeof buf, "#%d=(FUNCPTR)%p ", i + 1, static_cast<void*>(v->v.gc));
                break;
            default: std::snprintf(buf, sizeof buf, "#%d=(INTERNAL)%d ", i + 1, int(v->tt)); break;
            }
            line += buf;
        }
    }
    line += "\n";
    if (g->host.consoleWrite) {
        g->host.consoleWrite(line.c_str());
    } else {
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    }
}

}  // namespace tb::vm
