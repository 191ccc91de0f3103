/*
 * Answers questions about running calls from the machine's own records: which instruction and line
 * a record is at, what a function was called as, and which variable a register came from.
 * GetStackLevel picks a record and leaves its index in ScriptDebugInfo, and GetDebugInfo then
 * fills the fields asked for. Names come from GetObjectName, which combines local variable ranges
 * with the instruction that loaded the register. The hook setters store their settings in the
 * state, and InstallDebugServices gives the host two of these lookups as callbacks.
 */
#include "vm/debug.h"

#include <cstdio>
#include <cstring>

#include "common/error_codes.h"
#include "vm/api.h"
#include "vm/call.h"
#include "vm/func.h"
#include "vm/opcodes.h"
#include "vm/opcode_forms.h"
#include "vm/table.h"
#include "vm/verify.h"

namespace tb::vm {

namespace {

// The called function sits in the slot just below the frame's base. The cast holds for script
// records only, so callers rule out native ones first.
const FunctionProto* RecordProto(const CallFrameInfo* ci) {
    return static_cast<const ScriptClosure*>(AsClosure(ci->base - 1))->proto;
}

bool IsNativeRecord(const CallFrameInfo* ci) { return (ci->state & CI_NATIVE) != 0; }

}  // namespace

int32_t GetCurrentPc(const CallFrameInfo* ci) {
    if (IsNativeRecord(ci)) return -1;
    const FunctionProto* p = RecordProto(ci);
    const Instruction* pc = ci->savedPc;
    // savedPc points one past the current instruction: a savedPc of code + 5 means instruction 4.
    // At code + 0 the index becomes -1, the case handled next.
    ptrdiff_t index = pc - p->code - 1;
    // A record whose function has not started yet stands at its first
    // instruction.
    if (index < 0) return 0;
    if (index >= p->sizecode) return p->sizecode - 1;
    return int32_t(index);
}

int32_t GetRecordLine(const CallFrameInfo* ci) {
    if (IsNativeRecord(ci)) return -1;
    const FunctionProto* p = RecordProto(ci);
    int32_t pc = GetCurrentPc(ci);
    if (p->sizelineinfo == 0 || pc >= p->sizelineinfo) return 0;
    return p->lineinfo[pc];
}

// Looks for an active local in the register first, then for the instruction that gave the register
// its value. For a native record *name is not touched, so callers must test the returned kind
// before they use it.
const char* GetObjectName(const CallFrameInfo* ci, int reg, const char** name) {
    if (IsNativeRecord(ci)) return nullptr;
    const FunctionProto* p = RecordProto(ci);
    int32_t pc = GetCurrentPc(ci);
    for (;;) {
        // Registers count from 0 but GetLocalName counts active locals from 1, hence reg + 1.
        if ((*name = GetLocalName(p, reg + 1, pc)) != nullptr) return "local";
        Instruction i = VerifyBytecode(p, pc, uint32_t(reg));
        switch (GetOpcode(i)) {
        case OP_GETGLOBAL: {
            const ScriptValue* k = &p->k[GetBx(i)];
            if (k->tt != TYPE_STRING) return nullptr;
            *name = AsString(k)->Data();
            return "global";
        }
        case OP_MOVE: {
            uint32_t a = GetA(i), b = GetB(i);
            if (i == 0 || b >= a) return nullptr;  // 0: refused or nothing found
            // A copy has no name of its own, so the search goes on with its source register. Only
            // a copy from a lower register is followed: MOVE 5 2 continues with 2, while MOVE 2 5
            // gives up.
            reg = int(b);
            continue;
        }
        case OP_GETTABLE:
        case OP_SELF: {
            uint32_t c = GetC(i);
            // Only a constant string key gives a name; a key held in a register, or a constant of
            // another type, is shown as "?".
            const ScriptValue* k = IsConstant(c) ? &p->k[c - kRKConstant] : nullptr;
            *name = k && k->tt == TYPE_STRING ? AsString(k)->Data() : "?";
            return GetOpcode(i) == OP_GETTABLE ? "field" : "method";
        }
        default:
            return nullptr;
        }
    }
}

// Suppose the running script record has tailCalls 1 and was called from record 3. Level 1 drops to
// 0 and then to -1, a lost call, reported as recordIndex 0; level 2 ends at exactly 0 and gives 3.
// Index 0 is free for this because the base record is never selected.
int GetStackLevel(ScriptState* L, int level, ScriptDebugInfo* info) {
    CallFrameInfo* ci = L->ci;
    for (; level > 0 && ci > L->baseCi; --ci) {
        --level;
        if (!IsNativeRecord(ci)) level -= ci->tailCalls;
    }
    if (level > 0 || ci == L->baseCi) return 0;
    info->recordIndex = level < 0 ? 0 : int32_t(ci - L->baseCi);
    return 1;
}

namespace {

// The name of the function of record ci from its caller's CALL register,
// else from the globals; nameWhat "" and a null name when none.
void FunctionName(ScriptState* L, const CallFrameInfo* ci, const ScriptValue* func, ScriptDebugInfo* info) {
    info->name = nullptr;
    info->nameWhat = "";
    // A script function entered by a tail call has replaced its caller, so the instruction below
    // it names a different function. ci is null when the function was taken from the stack.
    if (ci && (IsNativeRecord(ci) || ci->tailCalls == 0) && ci > L->baseCi) {
        const CallFrameInfo* caller = ci - 1;
        if (!IsNativeRecord(caller)) {
            const FunctionProto* p = RecordProto(caller);
            Instruction i = CodeAt(p, GetCurrentPc(caller));
            if (GetOpcode(i) == OP_CALL || GetOpcode(i) == OP_TAILCALL) {
                const char* name;
                if (const char* kind = GetObjectName(caller, int(GetA(i)), &name)) {
                    info->name = name;
                    info->nameWhat = kind;
                    return;
                }
            }
        }
    }
    if (!func || L->globals.tt != TYPE_TABLE) return;
    // Commands called from native code get their registered global name.
    const ScriptTable* g = AsTable(&L->globals);
    // Searches the global table by value, so the cost grows with its node count. If a function has
    // several global names, the one in the highest node wins.
    for (size_t n = NodeCount(g); n-- > 0;) {
        const TableNode* node = &g->node[n];
        if (node->key.tt == TYPE_STRING && RawEqualValues(&node->value, func)) {
            info->name = AsString(&node->key)->Data();
            info->nameWhat = "global";
            return;
        }
    }
}

void SourceInfo(const ScriptValue* func, ScriptDebugInfo* info) {
    if (!func) {
        info->source = "=(tail call)";
        info->lineDefined = -1;
        info->what = "tail";
    } else if (AsClosure(func)->isNative) {
        info->source = "=[C]";
        info->lineDefined = -1;
        info->what = "C";
    } else {
        const FunctionProto* p = static_cast<const ScriptClosure*>(AsClosure(func))->proto;
        // A chunk may carry a main function without a source.
        info->source = p->source ? p->source->Data() : "=?";
        info->lineDefined = p->lineDefined;
        info->what = p->lineDefined == 0 ? "main" : "Tamberlyn";
    }
    FormatChunkId(info->shortSource, info->source, sizeof info->shortSource);
}

}  // namespace

int GetDebugInfo(ScriptState* L, const char* what, ScriptDebugInfo* info) {
    const CallFrameInfo* ci = nullptr;
    ScriptValue funcValue;
    const ScriptValue* func = nullptr;
    if (*what == '>') {
        if (L->top <= L->base || L->top[-1].tt != TYPE_FUNCTION) RaiseError(L, ERR_FUNCEXPECTED);
        // Copied before the pop, because pushing for 'f' reuses that slot and EnsureStack may move
        // the stack; func therefore points at the local copy.
        funcValue = L->top[-1];
        func = &funcValue;
        --L->top;
        ++what;
    } else if (info->recordIndex != 0) {
        // Index 0 marks a lost tail call and leaves both ci and func null. The letters then give
        // line -1, 0 upvalues, empty names and a nil for 'f'.
        ci = L->baseCi + info->recordIndex;
        funcValue = ci->base[-1];
        func = &funcValue;
    }
    int status = 1;
    for (; *what; ++what) {
        switch (*what) {
        case 'S':
            SourceInfo(func, info);
            break;
        case 'l':
            info->currentLine = ci ? GetRecordLine(ci) : -1;
            break;
        case 'u':
            info->upvalueCount = func ? AsClosure(func)->nupvalues : 0;
            break;
        case 'n':
            if (!func) {
                info->name = "";
                info->nameWhat = "";
            } else {
                FunctionName(L, ci, func, info);
            }
            break;
        case 'f':
            EnsureStack(L, 1);
            if (func) *L->top = *func;
            else SetNil(L->top);
            ++L->top;
            break;
        default:
            // An unknown letter only changes the result; the letters after it are still handled.
            status = 0;
        }
    }
    return status;
}

void SetServiceHook(ScriptState* L, ServiceHook hook, int32_t period) {
    L->serviceHook = hook;
    L->servicePeriod = period < 1 ? 1 : period;
    // The countdown is restarted even without a hook, then with kQuitPollPeriod as its length.
    L->serviceCountdown = hook ? L->servicePeriod : kQuitPollPeriod;
}

int32_t CurrentScriptLine(ScriptState* L) {
    if (!L->ci || !L->baseCi) return -1;
    for (const CallFrameInfo* ci = L->ci; ci >= L->baseCi; --ci) {
        if (IsNativeRecord(ci)) continue;
        // The innermost script record decides, even when it has no line information and gives 0.
        return GetRecordLine(ci);
    }
    return -1;
}

int SetHook(ScriptState* L, HookFunction hook, int mask, int count) {
    // Either missing part clears both, so a mask is never stored without a function to call.
    if (!hook || mask == 0) {
        mask = 0;
        hook = nullptr;
    }
    L->hook = hook;
    L->baseHookCount = count;
    L->hookCount = count;
    L->hookMask = uint8_t(mask);
    // Line tracking counts as not started until InitHooks sets the flag again.
    L->hookInit = 0;
    return 1;
}

void InitHooks(ScriptState* L) {
    L->hookInit = 1;
}

namespace {

// Long names are cut to fit and still end in a NUL: "print" in 4 bytes becomes "pri".
bool CopyName(const char* name, char* out, size_t outSize) {
    if (!name || outSize == 0) return false;
    std::snprintf(out, outSize, "%s", name);
    return true;
}

// Asks about level 0, the running call. A call without a known name leaves info.name null, which
// CopyName reports as false.
bool RunningCallName(ScriptState* L, char* out, size_t outSize) {
    ScriptDebugInfo info{};
    if (!GetStackLevel(L, 0, &info) || !GetDebugInfo(L, "n", &info)) return false;
    return CopyName(info.name, out, outSize);
}

bool SlotName(ScriptState* L, const ScriptValue* slot, char* out, size_t outSize) {
    const CallFrameInfo* ci = L->ci;
    // The slot must lie in the running script frame, as its distance from base is used as the
    // register number: base + 2 is register 2.
    if (IsNativeRecord(ci) || slot < ci->base || slot >= ci->top) return false;
    const char* name;
    if (!GetObjectName(ci, int(slot - ci->base), &name)) return false;
    return CopyName(name, out, outSize);
}

}  // namespace

void InstallDebugServices(ScriptState* L) {
    L->global->host.callName = RunningCallName;
    L->global->host.slotName = SlotName;
}

}  // namespace tb::vm
