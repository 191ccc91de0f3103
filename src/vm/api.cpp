/*
 * Implements the stack interface through which native code reads and changes script values by
 * index. An index first goes through Acceptable, which turns it into a cell pointer or null;
 * Valid, ValidFrameSlot and TableAt then narrow what a caller accepts and raise ERR_STACK for the
 * rest. Operations share the frame bounds held in the state: values lie from L->base up to L->top,
 * and L->ci->top limits pushing. Functions that allocate mostly check room first, then call
 * CheckGC, then create the object and push it. FillCoreAPISlots finally publishes most of these
 * functions as a table of pointers.
 */
#include "vm/api.h"

#include <cstring>

#include "common/error_codes.h"
#include "vm/func.h"
#include "vm/interp.h"
#include "vm/strings.h"
#include "vm/table.h"

namespace tb::vm {

namespace {

[[noreturn]] void StackError(ScriptState* L) { RaiseError(L, ERR_STACK); }

// Slot of an acceptable index, or null for "no value".
ScriptValue* Acceptable(ScriptState* L, int idx) {
    // Positive indices count from the base and are checked against the frame limit, not the top.
    // With 3 values and a limit of 23, index 3 gives the last value, index 5 gives null, and index
    // 24 raises.
    if (idx > 0) {
        if (idx > L->ci->top - L->base) StackError(L);
        ScriptValue* o = L->base + (idx - 1);
        return o < L->top ? o : nullptr;
    }
    // Index 0 also lands here and raises. Negative indices must name an existing value, so this
    // branch never returns null: with 3 values, -3 is the base slot and -4 raises.
    if (idx > REGISTRY_INDEX) {
        if (idx == 0 || -idx > L->top - L->base) StackError(L);
        return L->top + idx;
    }
    if (idx == REGISTRY_INDEX) return &L->global->registry;
    if (idx == GLOBALS_INDEX) return &L->globals;
    // What remains lies below GLOBALS_INDEX and names an upvalue of the running function, whose
    // value sits just under the frame base. Index -10003 gives n = 2 and so Upvalues()[1].
    const ScriptValue* func = L->base - 1;
    if (func->tt != TYPE_FUNCTION || !AsClosure(func)->isNative) return nullptr;
    auto* c = static_cast<NativeClosure*>(AsClosure(func));
    int n = GLOBALS_INDEX - idx;
    return n <= c->nupvalues ? &c->Upvalues()[n - 1] : nullptr;
}

// Slot of a valid index (an existing value).
ScriptValue* Valid(ScriptState* L, int idx) {
    ScriptValue* o = Acceptable(L, idx);
    // Callers may dereference the result without a test, because a missing value ends in an error
    // here.
    if (!o) StackError(L);
    return o;
}

// A valid index inside the frame (no pseudo-index).
ScriptValue* ValidFrameSlot(ScriptState* L, int idx) {
    // Removing and inserting shift neighbouring stack cells, which makes sense only for a slot
    // between base and top. The registry, globals and upvalues live elsewhere.
    if (idx <= REGISTRY_INDEX) StackError(L);
    return Valid(L, idx);
}

ScriptTable* TableAt(ScriptState* L, int idx) {
    ScriptValue* o = Valid(L, idx);
    if (o->tt != TYPE_TABLE) StackError(L);
    return AsTable(o);
}

// Guards operations that consume n values from the top, so that they cannot reach below the frame
// base.
inline void CheckValues(ScriptState* L, int n) {
    if (n < 0 || n > L->top - L->base) StackError(L);
}

// The slot already counts as part of the stack when it is returned but still holds whatever was
// there before. The caller has to write it at once, before any other machine operation.
inline ScriptValue* PushSlot(ScriptState* L) {
    if (L->top >= L->ci->top) StackError(L);
    return L->top++;
}

}  // namespace

// ------------------------------------------------------------------ stack

int GetStackTop(ScriptState* L) { return int(L->top - L->base); }

void SetStackTop(ScriptState* L, int idx) {
    if (idx >= 0) {
        // Growing is bounded by L->stackLast, not by the frame limit that PushSlot checks. Slots
        // gained are set to nil, so no stale cell becomes visible.
        if (idx > L->stackLast - L->base) StackError(L);
        ScriptValue* newTop = L->base + idx;
        while (L->top < newTop) SetNil(L->top++);
        L->top = newTop;
    } else {
        // -1 keeps everything and -3 pops two values. The widening to 64 bits keeps the negation
        // from overflowing for the smallest int.
        int64_t pop = -int64_t(idx) - 1;
        if (pop > L->top - L->base) StackError(L);
        L->top -= pop;
    }
}

void PushCopy(ScriptState* L, int idx) {
    // The value is read before the push because a negative index is relative to the top, which the
    // push moves.
    ScriptValue v = *Valid(L, idx);
    *PushSlot(L) = v;
}

void RemoveSlot(ScriptState* L, int idx) {
    ScriptValue* p = ValidFrameSlot(L, idx);
    // Closes the gap by moving each value above the slot down by one, so the order of the others
    // is kept.
    for (; p + 1 < L->top; ++p) p[0] = p[1];
    L->top--;
}

void InsertSlot(ScriptState* L, int idx) {
    ScriptValue* p = ValidFrameSlot(L, idx);
    // The top value is saved first, since the loop overwrites its cell while moving the others up.
    // Inserting at 2 turns a b c d into a d b c.
    ScriptValue v = L->top[-1];
    for (ScriptValue* q = L->top - 1; q > p; --q) q[0] = q[-1];
    *p = v;
}

void ReplaceSlot(ScriptState* L, int idx) {
    CheckValues(L, 1);
    ScriptValue* p = Valid(L, idx);
    // The globals cell must keep holding a table, so any other type is refused before the write.
    if (idx == GLOBALS_INDEX && L->top[-1].tt != TYPE_TABLE) StackError(L);
    KeepString(&L->top[-1]);  // a pseudo-index may name the registry or an upvalue
    *p = L->top[-1];
    L->top--;
}

int EnsureStackRoom(ScriptState* L, int n) {
    // The limit applies to the values now in the frame plus n, not to n alone. A negative n is
    // answered with 0 as well.
    if (n < 0 || (L->top - L->base) + n > kMaxNativeFrame) return 0;
    EnsureStack(L, n);
    // The frame limit is only ever raised here, so a small request does not take back room granted
    // earlier.
    if (L->ci->top < L->top + n) L->ci->top = L->top + n;
    return 1;
}

// ------------------------------------------------------------------ queries

int GetValueType(ScriptState* L, int idx) {
    const ScriptValue* o = Acceptable(L, idx);
    return o ? o->tt : TYPE_NONE;
}

const char* GetTypeName(ScriptState*, int type) {
    // The order must match the TYPE_ constants, which index the array directly. Light and full
    // userdata share one name, and TYPE_NONE falls outside the range and yields "no value".
    static const char* const kNames[] = {"nil",      "boolean", "userdata", "number", "string",
                                         "table",    "function", "userdata", "thread"};
    return type >= 0 && type <= TYPE_THREAD ? kNames[type] : "no value";
}

int IsNumber(ScriptState* L, int idx) {
    const ScriptValue* o = Acceptable(L, idx);
    // The conversion result goes to a scratch cell, so testing a numeric string leaves the stack
    // value a string.
    ScriptValue scratch;
    return o && ValueToNumber(o, &scratch) != nullptr;
}

int IsString(ScriptState* L, int idx) {
    int t = GetValueType(L, idx);
    return t == TYPE_STRING || t == TYPE_NUMBER;
}

int IsCFunction(ScriptState* L, int idx) {
    const ScriptValue* o = Acceptable(L, idx);
    return o && o->tt == TYPE_FUNCTION && AsClosure(o)->isNative;
}

int IsUserdata(ScriptState* L, int idx) {
    int t = GetValueType(L, idx);
    return t == TYPE_USERDATA || t == TYPE_LIGHTUSERDATA;
}

int IsEqual(ScriptState* L, int i1, int i2) {
    ScriptValue* a = Acceptable(L, i1);
    ScriptValue* b = Acceptable(L, i2);
    // A missing value equals nothing, not even another missing value, and differing types are
    // unequal without asking EqualValues.
    if (!a || !b || a->tt != b->tt) return 0;
    // The comparison works on local copies, so it does not depend on the stack cells staying in
    // place while it runs.
    ScriptValue va = *a, vb = *b;
    return EqualValues(L, &va, &vb);
}

int IsRawEqual(ScriptState* L, int i1, int i2) {
    const ScriptValue* a = Acceptable(L, i1);
    const ScriptValue* b = Acceptable(L, i2);
    return a && b && RawEqualValues(a, b);
}

int IsLessThan(ScriptState* L, int i1, int i2, int caseFlag) {
    ScriptValue* a = Acceptable(L, i1);
    ScriptValue* b = Acceptable(L, i2);
    // Only missing values are handled here; values of differing types are passed on to LessThan,
    // unlike in IsEqual.
    if (!a || !b) return 0;
    ScriptValue va = *a, vb = *b;
    return LessThan(L, &va, &vb, caseFlag);
}

double GetNumberAt(ScriptState* L, int idx) {
    const ScriptValue* o = Acceptable(L, idx);
    if (o && o->tt == TYPE_NUMBER) return o->v.n;
    ScriptValue scratch;
    const ScriptValue* n = o ? ValueToNumber(o, &scratch) : nullptr;
    // A missing value and one that cannot be converted both give 0, so a caller that must tell
    // them from a real 0 asks IsNumber first.
    return n ? n->v.n : 0;
}

int GetBooleanAt(ScriptState* L, int idx) {
    const ScriptValue* o = Acceptable(L, idx);
    if (!o || o->tt == TYPE_NIL) return 0;
    // Everything except nil and false is true, including the number 0.
    return !(o->tt == TYPE_BOOLEAN && o->v.b == 0);
}

namespace {

// Shared by GetStringAt and StringLength, so asking for the length alone also turns a number or
// nil in the slot into a string. Do not use either on a numeric key that is still needed by Next:
// the key would no longer be the same value.
ScriptString* StringInPlace(ScriptState* L, int idx) {
    ScriptValue* o = Acceptable(L, idx);
    if (!o) return nullptr;
    if (o->tt == TYPE_STRING) return AsString(o);
    if (o->tt != TYPE_NUMBER && o->tt != TYPE_NIL) return nullptr;
    ToStringInPlace(L, o);
    ScriptString* s = AsString(o);
    // The collection check comes after the conversion, when the slot already refers to the new
    // string and keeps it reachable.
    CheckGC(L);
    return s;
}

}  // namespace

const char* GetStringAt(ScriptState* L, int idx) {
    ScriptString* s = StringInPlace(L, idx);
    return s ? s->Data() : nullptr;
}

size_t StringLength(ScriptState* L, int idx) {
    ScriptString* s = StringInPlace(L, idx);
    return s ? s->length : 0;
}

NativeFunction GetCFunctionAt(ScriptState* L, int idx) {
    const ScriptValue* o = Acceptable(L, idx);
    if (!o || o->tt != TYPE_FUNCTION || !AsClosure(o)->isNative) return nullptr;
    return static_cast<NativeClosure*>(AsClosure(o))->fn;
}

void* GetUserdataAt(ScriptState* L, int idx) {
    const ScriptValue* o = Acceptable(L, idx);
    if (!o) return nullptr;
    if (o->tt == TYPE_LIGHTUSERDATA) return o->v.p;
    if (o->tt == TYPE_USERDATA) return AsUserdata(o)->Data();
    return nullptr;
}

ScriptState* GetThreadAt(ScriptState* L, int idx) {
    const ScriptValue* o = Acceptable(L, idx);
    return o && o->tt == TYPE_THREAD ? static_cast<ScriptState*>(o->v.gc) : nullptr;
}

// Gives an identity for objects and light userdata. Strings, numbers, booleans and nil give null.
// For full userdata this is the object itself, whereas GetUserdataAt returns its data block.
const void* GetPointerAt(ScriptState* L, int idx) {
    const ScriptValue* o = Acceptable(L, idx);
    if (!o) return nullptr;
    switch (o->tt) {
    case TYPE_TABLE:
    case TYPE_FUNCTION:
    case TYPE_THREAD:
    case TYPE_USERDATA: return o->v.gc;
    case TYPE_LIGHTUSERDATA: return o->v.p;
    default: return nullptr;
    }
}

// ------------------------------------------------------------------ pushing

void PushNil(ScriptState* L) { SetNil(PushSlot(L)); }
void PushNumber(ScriptState* L, double n) { SetNumber(PushSlot(L), n); }
void PushBoolean(ScriptState* L, int b) { SetBoolean(PushSlot(L), b != 0); }
void PushPointer(ScriptState* L, void* p) { SetLightUserdata(PushSlot(L), p); }

void PushBytes(ScriptState* L, const char* s, size_t length) {
    if (L->top >= L->ci->top) StackError(L);
    // Collecting has to happen before the string is made: until PushSlot stores it, nothing on the
    // stack refers to it.
    CheckGC(L);
    ScriptString* str = InternString(L, s, length);
    SetStringRef(PushSlot(L), str);
}

char* PushBytesToFill(ScriptState* L, size_t length) {
    if (L->top >= L->ci->top) StackError(L);
    CheckGC(L);
    ScriptString* str = NewLooseStringToFill(L, length);
    SetStringRef(PushSlot(L), str);
    return str->Data();
}

void PushString(ScriptState* L, const char* s) {
    if (!s) PushNil(L);
    else PushBytes(L, s, std::strlen(s));
}

// Skips the CheckGC step that PushBytes performs. The text must not be null, because its length is
// taken without a test.
void PushStringNoGC(ScriptState* L, const char* s) {
    if (L->top >= L->ci->top) StackError(L);
    SetStringRef(PushSlot(L), InternString(L, s, std::strlen(s)));
}

void PushCClosure(ScriptState* L, NativeFunction fn, int n) {
    if (n < 0 || n > 255) StackError(L);
    CheckValues(L, n);
    // The upvalues are still below the top at this point, so a collection sees them as live.
    CheckGC(L);
    NativeClosure* c = NewNativeClosure(L, n);
    c->fn = fn;
    // With f a b on the stack and n = 2, the top drops to the cell of a. Upvalue 1 becomes a,
    // upvalue 2 becomes b, and the closure then takes the cell of a.
    L->top -= n;
    for (int i = 0; i < n; ++i) {
        KeepString(&L->top[i]);
        c->Upvalues()[i] = L->top[i];
    }
    SetFunctionRef(L->top++, c);
}

void NewTable(ScriptState* L) {
    if (L->top >= L->ci->top) StackError(L);
    CheckGC(L);
    NewTableNoGC(L);
}

void NewSizedTable(ScriptState* L, int arraySize, int hashLog2) {
    if (L->top >= L->ci->top) StackError(L);
    CheckGC(L);
    SetTableRef(PushSlot(L), NewTableObject(L, arraySize, hashLog2));
}

void NewTableNoGC(ScriptState* L) {
    if (L->top >= L->ci->top) StackError(L);
    SetTableRef(PushSlot(L), NewTableObject(L, 0, 0));
}

void* NewUserdata(ScriptState* L, size_t size) {
    if (L->top >= L->ci->top) StackError(L);
    CheckGC(L);
    ScriptUserdata* u = NewUserdataObject(L, size);
    SetObject(PushSlot(L), u, TYPE_USERDATA);
    // Callers receive the data block, while the stack holds the object that owns it; the pointer
    // is usable only as long as the object is referenced.
    return u->Data();
}

// ------------------------------------------------------------------ tables

void GetTable(ScriptState* L, int idx) {
    ScriptValue t = *Valid(L, idx);
    CheckValues(L, 1);
    ScriptValue key = L->top[-1];
    const ScriptValue* v = GetTableValue(L, &t, &key, 0);
    // The result replaces the key, so the stack height is unchanged. The cell is found again
    // through L->top after the lookup instead of through an earlier pointer.
    L->top[-1] = *v;
}

void RawGetKey(ScriptState* L, int idx) {
    ScriptTable* t = TableAt(L, idx);
    CheckValues(L, 1);
    // Looks only in the table itself, without GetTable's metatable handling, and overwrites the
    // key with the result.
    L->top[-1] = *TableGet(t, &L->top[-1]);
}

void RawGetIndex(ScriptState* L, int idx, int n) {
    ScriptTable* t = TableAt(L, idx);
    // Copied out before the push, so that the write to the stack does not depend on a pointer into
    // the table.
    ScriptValue v = *TableGetInt(t, n);
    *PushSlot(L) = v;
}

void SetTable(ScriptState* L, int idx) {
    ScriptValue t = *Valid(L, idx);
    CheckValues(L, 2);
    ScriptValue key = L->top[-2], value = L->top[-1];
    SetTableValue(L, &t, &key, &value);
    // Key and value stay on the stack until the store has finished, which keeps them reachable
    // during it. An error raised in between leaves them unpopped.
    L->top -= 2;
}

void RawSetKey(ScriptState* L, int idx) {
    ScriptTable* t = TableAt(L, idx);
    CheckValues(L, 2);
    ScriptValue value = L->top[-1];
    KeepString(&value);
    *TableSet(L, t, &L->top[-2]) = value;
    L->top -= 2;
}

void RawSetIndex(ScriptState* L, int idx, int n) {
    ScriptTable* t = TableAt(L, idx);
    CheckValues(L, 1);
    ScriptValue value = L->top[-1];
    KeepString(&value);
    *TableSetInt(L, t, n) = value;
    L->top--;
}

int32_t RawListLength(ScriptState* L, int idx, int32_t limit) {
    return TableListLength(TableAt(L, idx), limit);
}

int Next(ScriptState* L, int idx) {
    ScriptTable* t = TableAt(L, idx);
    CheckValues(L, 1);
    // A successful step needs one free cell above the key for the value, so room is checked before
    // TableNext runs.
    if (L->top >= L->ci->top) StackError(L);
    // The key cell is updated in place and its value goes to the cell above, which the increment
    // then makes part of the stack. At the end of the table the key is popped, leaving the stack
    // one shorter.
    if (TableNext(L, t, L->top - 1)) {
        L->top++;
        return 1;
    }
    L->top--;
    return 0;
}

int GetValueMetatable(ScriptState* L, int idx) {
    const ScriptValue* o = Acceptable(L, idx);
    ScriptTable* mt = o ? GetMetatableOf(L, o) : nullptr;
    // The default metatable stands for "none set", so it is reported as absent and nothing is
    // pushed. SetValueMetatable stores that same table when given nil.
    if (!mt || mt == AsTable(&L->global->defaultMetatable)) return 0;
    SetTableRef(PushSlot(L), mt);
    return 1;
}

int SetValueMetatable(ScriptState* L, int idx) {
    ScriptValue* o = Valid(L, idx);
    CheckValues(L, 1);
    const ScriptValue* mtv = &L->top[-1];
    if (mtv->tt != TYPE_TABLE && mtv->tt != TYPE_NIL) StackError(L);
    ScriptTable* mt = mtv->tt == TYPE_NIL ? AsTable(&L->global->defaultMetatable) : AsTable(mtv);
    int done = 1;
    if (o->tt == TYPE_TABLE) AsTable(o)->metatable = mt;
    else if (o->tt == TYPE_USERDATA) AsUserdata(o)->metatable = mt;
    else done = 0;
    // The metatable is popped even when the value is neither table nor userdata and 0 is returned.
    L->top--;
    return done;
}

void GetFunctionEnv(ScriptState* L, int idx) {
    const ScriptValue* o = Valid(L, idx);
    // Only script functions carry their own globals; for native functions and all other values the
    // thread's globals are pushed.
    ScriptValue env = L->globals;
    if (o->tt == TYPE_FUNCTION && !AsClosure(o)->isNative)
        env = static_cast<ScriptClosure*>(AsClosure(o))->globals;
    *PushSlot(L) = env;
}

int SetFunctionEnv(ScriptState* L, int idx) {
    ScriptValue* o = Valid(L, idx);
    CheckValues(L, 1);
    if (L->top[-1].tt != TYPE_TABLE) StackError(L);
    int done = 0;
    // Other values are left alone and give 0, but the table is popped in either case.
    if (o->tt == TYPE_FUNCTION && !AsClosure(o)->isNative) {
        static_cast<ScriptClosure*>(AsClosure(o))->globals = L->top[-1];
        done = 1;
    }
    L->top--;
    return done;
}

namespace {

// The upvalue slot n (from 1) of a function value and its name, or null.
ScriptValue* UpvalueSlot(const ScriptValue* f, int n, const char** name) {
    if (f->tt != TYPE_FUNCTION || n < 1) return nullptr;
    ClosureHeader* c = AsClosure(f);
    if (c->isNative) {
        if (n > c->nupvalues) return nullptr;
        *name = "";
        return &static_cast<NativeClosure*>(c)->Upvalues()[n - 1];
    }
    auto* sc = static_cast<ScriptClosure*>(c);
    const FunctionProto* p = sc->proto;
    // A script function's upvalue is reachable only if its prototype also has a name for it; with
    // 3 upvalues and 0 names, every n gives null.
    if (n > p->sizeUpvalueNames || n > sc->nupvalues) return nullptr;
    *name = p->upvalueNames[n - 1]->Data();
    // Script upvalues are reached through a separate upvalue object that points to the value,
    // while native closures hold their values directly.
    return sc->Upvalues()[n - 1]->v;
}

}  // namespace

const char* GetUpvalue(ScriptState* L, int funcIdx, int n) {
    const char* name = nullptr;
    ScriptValue* slot = UpvalueSlot(Valid(L, funcIdx), n, &name);
    if (!slot) return nullptr;
    ScriptValue v = *slot;
    *PushSlot(L) = v;
    return name;
}

const char* SetUpvalue(ScriptState* L, int funcIdx, int n) {
    const char* name = nullptr;
    ScriptValue* slot = UpvalueSlot(Valid(L, funcIdx), n, &name);
    CheckValues(L, 1);
    // On failure the value stays on the stack, unlike in SetFunctionEnv and SetValueMetatable, so
    // the caller has to remove it.
    if (!slot) return nullptr;
    KeepString(&L->top[-1]);
    *slot = L->top[-1];
    L->top--;
    return name;
}

int PushUpvalues(ScriptState* L) {
    const ScriptValue* func = L->base - 1;
    if (func->tt != TYPE_FUNCTION || !AsClosure(func)->isNative) StackError(L);
    int n = AsClosure(func)->nupvalues;
    // A native closure may have more upvalues than the frame has room for, so the limit is raised
    // here, leaving kMinNativeStack cells free after the push.
    if (L->top + n > L->ci->top) {
        EnsureStack(L, n + kMinNativeStack);
        // Derived again from the base, so it stays right if EnsureStack moved the stack.
        func = L->base - 1;
        L->ci->top = L->top + n + kMinNativeStack;
    }
    auto* c = static_cast<NativeClosure*>(AsClosure(func));
    for (int i = 0; i < n; ++i) *L->top++ = c->Upvalues()[i];
    return n;
}

void ConcatValues(ScriptState* L, int n) {
    CheckValues(L, n);
    if (n > 1) {
        CheckGC(L);
        // The last value is passed as a position from the base: with 5 values in the frame and n =
        // 3, positions 2 to 4 are joined. The result is left in the lowest of them, and dropping n
        // - 1 = 2 values puts it on top. With n = 1 the value stays as it is, without conversion.
        ConcatRange(L, n, int(L->top - L->base) - 1);
        L->top -= n - 1;
    } else if (n == 0) {
        if (L->top >= L->ci->top) StackError(L);
        CheckGC(L);
        SetStringRef(PushSlot(L), InternString(L, "", 0));
    }
}

// ------------------------------------------------------------------ collection

namespace {
constexpr uint32_t kUnlimitedKB = 4194304;  // 2^32 bytes
}

uint32_t GetGCThreshold(ScriptState* L) {
    size_t t = L->global->gcThreshold;
    // A threshold too large for 32 bits, including the unlimited one, is reported as 4194303 KB.
    return t >= 0xFFFFFFFFu ? 0xFFFFFFFFu / 1024 : uint32_t(t / 1024);
}

uint32_t GetGCCount(ScriptState* L) {
    size_t n = L->global->bytesInUse / 1024;
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(n);
}

void SetGCThreshold(ScriptState* L, uint32_t kb) {
    ScriptGlobalState* g = L->global;
    // Values below the limit cannot overflow even a 32-bit size_t: 4194303 * 1024 = 4294966272.
    // Anything from 4194304 KB up turns the threshold off by making it the largest size.
    g->gcThreshold = kb >= kUnlimitedKB ? ~size_t(0) : size_t(kb) * 1024;
    UpdateCollectionPoint(g);
    // A threshold at or below current use collects at once, so passing 0 is a way to force a
    // collection, provided the host has set a collect function.
    if (g->gcThreshold <= g->bytesInUse && g->host.collect) {
        g->host.collect(L);
        // A collection the program asked for (it dropped much, most likely)
        // gives back every small-block chunk it left free past a fixed
        // reserve, not only the ones no block was taken from since the last
        // collection.
        (void)TrimSmallBlocks(&g->memory->small, true);
    }
}

// ------------------------------------------------------------------ the table

void FillCoreAPISlots(ScriptAPITable* t) {
    // Assignment goes by member name, so the slot numbers depend only on the order in
    // ScriptAPITable. Some functions stay internal and get no slot, such as PushBytesToFill,
    // PushStringNoGC, NewTableNoGC, GetThreadAt and RawListLength.
    t->GetStackTop = GetStackTop;
    t->SetStackTop = SetStackTop;
    t->PushCopy = PushCopy;
    t->RemoveSlot = RemoveSlot;
    t->InsertSlot = InsertSlot;
    t->ReplaceSlot = ReplaceSlot;
    t->IsCFunction = IsCFunction;
    t->IsNumber = IsNumber;
    t->IsString = IsString;
    t->IsUserdata = IsUserdata;
    t->GetValueType = GetValueType;
    t->IsEqual = IsEqual;
    t->IsRawEqual = IsRawEqual;
    t->IsLessThan = IsLessThan;
    t->GetNumberAt = GetNumberAt;
    t->GetStringAt = GetStringAt;
    t->StringLength = StringLength;
    t->GetCFunctionAt = GetCFunctionAt;
    t->GetUserdataAt = GetUserdataAt;
    t->GetPointerAt = GetPointerAt;
    t->PushNil = PushNil;
    t->PushNumber = PushNumber;
    t->PushBytes = PushBytes;
    t->PushString = PushString;
    t->PushPointer = PushPointer;
    t->PushCClosure = PushCClosure;
    t->GetTable = GetTable;
    t->RawGetKey = RawGetKey;
    t->RawGetIndex = RawGetIndex;
    t->NewTable = NewTable;
    t->GetFunctionEnv = GetFunctionEnv;
    t->SetTable = SetTable;
    t->RawSetKey = RawSetKey;
    t->RawSetIndex = RawSetIndex;
    t->SetFunctionEnv = SetFunctionEnv;
    t->ProtectedCall = ProtectedCall;
    t->Next = Next;
    t->ConcatValues = ConcatValues;
    t->PushUpvalues = PushUpvalues;
    t->GetUpvalue = GetUpvalue;
    t->SetUpvalue = SetUpvalue;
    t->NewUserdata = NewUserdata;
    t->SetValueMetatable = SetValueMetatable;
    t->GetValueMetatable = GetValueMetatable;
    t->EnsureStackRoom = EnsureStackRoom;
    t->PushBoolean = PushBoolean;
    t->GetBooleanAt = GetBooleanAt;
    t->NewSizedTable = NewSizedTable;
    t->GetTypeName = GetTypeName;
    t->Call = Call;
    t->GetGCThreshold = GetGCThreshold;
    t->GetGCCount = GetGCCount;
    t->SetGCThreshold = SetGCThreshold;
}

}  // namespace tb::vm
