/*
 * Creates and frees closures and prototypes, manages the upvalue cells that closures share, and
 * finds and calls metamethods. New closures and prototypes are linked to the collector at once and
 * given empty fields. An upvalue cell points into the stack while it is open; CloseUpvalues moves
 * the value into the cell and only then links it. The metamethod calls leave their result just
 * above the stack top, where it must be read before the next push.
 */
#include "vm/func.h"

#include "vm/call.h"
#include "vm/strings.h"
#include "vm/table.h"

namespace tb::vm {

// The position is the event number used for eventNames, so the order matters. The first eight
// names, "__index" to "__mul", are those whose absence GetMetamethod can record in the table's
// flags.
const char* const kEventNames[23] = {
    "__index", "__newindex", "__gc", "__mode", "__eq", "__add", "__sub", "__mul",
    "__div", "__divint", "__mod", "__lsh", "__rsh", "__or", "__and", "__xor",
    "__pow", "__unm", "__not", "__lt", "__le", "__concat", "__call",
};

// n must be at most 255, since nupvalues is a single byte and ClosureSize works out the block size
// from it. fn starts null and is left to the caller.
NativeClosure* NewNativeClosure(ScriptState* L, int n) {
    auto* c = static_cast<NativeClosure*>(ReallocateBlock(L, nullptr, 0, NativeClosureSize(size_t(n))));
    LinkObject(L, c, TYPE_FUNCTION);
    c->isNative = 1;
    c->nupvalues = uint8_t(n);
    c->directFrame = 0;
    c->foreign = 0;
    c->gcList = nullptr;
    c->fn = nullptr;
    for (int i = 0; i < n; ++i) SetNil(&c->Upvalues()[i]);
    return c;
}

// Copies code, k and the first instruction out of the prototype, so the prototype must be complete
// before a closure is made from it. The upvalue pointers start null for the creator to fill.
ScriptClosure* NewScriptClosure(ScriptState* L, FunctionProto* p, int n, const ScriptValue* globals) {
    auto* c = static_cast<ScriptClosure*>(ReallocateBlock(L, nullptr, 0, ScriptClosureSize(size_t(n))));
    LinkObject(L, c, TYPE_FUNCTION);
    c->isNative = 0;
    c->nupvalues = uint8_t(n);
    c->gcList = nullptr;
    // Nonzero only for a function with code and a fixed number of parameters; its value is then
    // the frame size.
    c->directFrame = p->isVararg || p->sizecode <= 0 ? 0 : p->maxStack;
    c->foreign = 0;
    c->proto = p;
    c->globals = *globals;
    c->code = p->code;
    c->k = p->k;
    c->firstInstr = p->sizecode > 0 ? p->code[0] : 0;
    for (int i = 0; i < n; ++i) c->Upvalues()[i] = nullptr;
    return c;
}

size_t ClosureSize(const ClosureHeader* c) {
    return c->isNative ? NativeClosureSize(c->nupvalues) : ScriptClosureSize(c->nupvalues);
}

void FreeClosure(ScriptState* L, ClosureHeader* c) { ReallocateBlock(L, c, ClosureSize(c), 0); }

// Null arrays with counts of 0 let FreeProto handle a prototype whose loading stopped halfway.
FunctionProto* NewProto(ScriptState* L) {
    auto* p = static_cast<FunctionProto*>(ReallocateBlock(L, nullptr, 0, sizeof(FunctionProto)));
    LinkObject(L, p, TYPE_PROTO);
    p->k = nullptr;
    p->code = nullptr;
    p->p = nullptr;
    p->lineinfo = nullptr;
    p->locvars = nullptr;
    p->upvalueNames = nullptr;
    p->source = nullptr;
    p->specialised = 0;
    p->sizeUpvalueNames = p->sizek = p->sizecode = p->sizelineinfo = p->sizep = p->sizelocvars = 0;
    p->lineDefined = 0;
    p->gcList = nullptr;
    p->nups = p->numparams = p->isVararg = p->maxStack = 0;
    return p;
}

// Releases the arrays but not the strings and nested prototypes they point to, which are separate
// objects. The counts must still equal the allocated sizes.
void FreeProto(ScriptState* L, FunctionProto* p) {
    FreeArray(L, p->k, size_t(p->sizek), sizeof(ScriptValue));
    FreeArray(L, p->code, size_t(p->sizecode), sizeof(Instruction));
    FreeArray(L, p->p, size_t(p->sizep), sizeof(FunctionProto*));
    FreeArray(L, p->lineinfo, size_t(p->sizelineinfo), sizeof(int32_t));
    FreeArray(L, p->locvars, size_t(p->sizelocvars), sizeof(LocalVarInfo));
    FreeArray(L, p->upvalueNames, size_t(p->sizeUpvalueNames), sizeof(ScriptString*));
    ReallocateBlock(L, p, sizeof(FunctionProto), 0);
}

// Gives closures over the same slot the same cell. The open list runs from high slots to low: with
// cells for 9, 6 and 2, a search for 7 stops at 6 and inserts the new cell between 9 and 6.
UpvalueCell* FindUpvalue(ScriptState* L, ScriptValue* slot) {
    GCHeader** pp = reinterpret_cast<GCHeader**>(&L->openUpvalues);
    UpvalueCell* p;
    while ((p = static_cast<UpvalueCell*>(*pp)) != nullptr && p->v >= slot) {
        if (p->v == slot) return p;
        pp = &p->next;
    }
    auto* cell = static_cast<UpvalueCell*>(ReallocateBlock(L, nullptr, 0, sizeof(UpvalueCell)));
    cell->tt = TYPE_UPVALUE;
    cell->marked = MARK_REACHED;
    cell->v = slot;
    SetNil(&cell->value);
    cell->next = *pp;
    *pp = cell;
    return cell;
}

// Closes the cells at level and above, and can stop at the first lower one because of the list's
// order. The value is copied before v is turned to the cell's own storage.
void CloseUpvalues(ScriptState* L, ScriptValue* level) {
    UpvalueCell* p;
    while ((p = L->openUpvalues) != nullptr && p->v >= level) {
        p->value = *p->v;
        KeepString(&p->value);
        p->v = &p->value;
        // next is read before LinkObject, which puts the cell into another list.
        L->openUpvalues = static_cast<UpvalueCell*>(p->next);
        LinkObject(L, p, TYPE_UPVALUE);
    }
}

// Relies on locvars being sorted by startPc. At pc 5, with a in [0,9), b in [1,4) and c in [2,8),
// n = 2 gives c, because b has already ended.
const char* GetLocalName(const FunctionProto* p, int n, int pc) {
    for (int i = 0; i < p->sizelocvars && p->locvars[i].startPc <= pc; ++i) {
        if (pc < p->locvars[i].endPc) {
            if (--n == 0) return p->locvars[i].name->Data();
        }
    }
    return nullptr;
}

void InitEventNames(ScriptState* L) {
    for (int i = 0; i < kEventCount; ++i) {
        ScriptString* s = InternString(L, kEventNames[i]);
        s->marked |= MARK_FIXED;
        L->global->eventNames[i] = s;
    }
}

// Absence is returned as a null pointer here, while GetMetamethodByObject returns NilObject. The
// limit of 8 is the number of bits kept; event 4 sets the value 16.
const ScriptValue* GetMetamethod(ScriptTable* mt, int event, ScriptString* name) {
    const ScriptValue* v = TableGetString(mt, name);
    if (v->tt == TYPE_NIL) {
        if (event < 8) mt->flags |= uint8_t(1u << event);
        return nullptr;
    }
    return v;
}

ScriptTable* GetMetatableOf(ScriptState*, const ScriptValue* o) {
    if (o->tt == TYPE_TABLE) return AsTable(o)->metatable;
    if (o->tt == TYPE_USERDATA) return AsUserdata(o)->metatable;
    return nullptr;
}

const ScriptValue* GetMetamethodByObject(ScriptState* L, const ScriptValue* o, int event) {
    ScriptTable* mt = GetMetatableOf(L, o);
    if (!mt) return &NilObject;
    return TableGetString(mt, L->global->eventNames[event]);
}

uint32_t CallMetamethodResult(ScriptState* L, const ScriptValue* f, const ScriptValue* a,
                              const ScriptValue* b) {
    ScriptValue fv = *f, av = *a, bv = *b;  // the stack may move below
    EnsureStack(L, 3);
    ScriptValue* func = L->top;
    func[0] = fv;
    func[1] = av;
    func[2] = bv;
    L->top += 3;
    uint32_t status = CallValue(L, func, 1);
    L->top--;  // the result stays just above the top
    return status;
}

// The handler of a wins and b's is tried only when a has none; 0 means nothing was called and
// result is unchanged.
int CallBinaryMetamethod(ScriptState* L, const ScriptValue* a, const ScriptValue* b,
                         ScriptValue* result, int event) {
    const ScriptValue* tm = GetMetamethodByObject(L, a, event);
    if (tm->tt == TYPE_NIL) tm = GetMetamethodByObject(L, b, event);
    if (tm->tt != TYPE_FUNCTION) return 0;
    bool inStack = result >= L->stack && result < L->stack + L->stackSize;
    // The call may move the stack, so a result slot inside it is remembered as an offset.
    ptrdiff_t offset = inStack ? SaveStack(L, result) : 0;
    CallMetamethodResult(L, tm, a, b);
    if (inStack) result = RestoreStack(L, offset);
    else KeepString(L->top);
    *result = *L->top;
    return 1;
}

// Both operands must have the same handler, otherwise -1 says that no comparison was made. A
// result of nil or the number 0 counts as false.
int CallOrderMetamethod(ScriptState* L, const ScriptValue* a, const ScriptValue* b, int event) {
    const ScriptValue* tm1 = GetMetamethodByObject(L, a, event);
    if (tm1->tt == TYPE_NIL) return -1;
    const ScriptValue* tm2 = GetMetamethodByObject(L, b, event);
    if (!RawEqualValues(tm1, tm2)) return -1;
    CallMetamethodResult(L, tm1, a, b);
    const ScriptValue* r = L->top;
    if (r->tt == TYPE_NIL) return 0;
    if (r->tt == TYPE_NUMBER && r->v.n == 0) return 0;
    return 1;
}

const ScriptValue* GetEqualityMetamethod(ScriptState* L, ScriptTable* mt1, ScriptTable* mt2) {
    const ScriptValue* tm1 = FastMetamethod(L, mt1, EV_EQ);
    if (!tm1) return nullptr;
    // Objects that share a metatable need no second lookup; different metatables must hold equal
    // handlers.
    if (mt1 == mt2) return tm1;
    const ScriptValue* tm2 = FastMetamethod(L, mt2, EV_EQ);
    if (!tm2 || !RawEqualValues(tm1, tm2)) return nullptr;
    return tm1;
}

}  // namespace tb::vm
