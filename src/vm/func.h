// Closures, prototypes, upvalue cells and metamethod events.
#pragma once

#include <cstdint>

#include "vm/state.h"

namespace tb::vm {

// Metamethod events in slot order. The first eight are also bits of a
// table's flags byte (cached absence when it serves as a metatable).
enum MetaEvent : int {
    EV_INDEX, EV_NEWINDEX, EV_GC, EV_MODE, EV_EQ,
    EV_ADD, EV_SUB, EV_MUL, EV_DIV, EV_DIVINT, EV_MOD,
    EV_LSH, EV_RSH, EV_OR, EV_AND, EV_XOR, EV_POW,
    EV_UNM, EV_NOT, EV_LT, EV_LE, EV_CONCAT, EV_CALL,
};
extern const char* const kEventNames[23];

NativeClosure* NewNativeClosure(ScriptState* L, int n);
// A closure of the finished prototype p with n upvalues (all null).
ScriptClosure* NewScriptClosure(ScriptState* L, FunctionProto* p, int n, const ScriptValue* globals);
void FreeClosure(ScriptState* L, ClosureHeader* c);
size_t ClosureSize(const ClosureHeader* c);

FunctionProto* NewProto(ScriptState* L);
void FreeProto(ScriptState* L, FunctionProto* p);

// The open cell of a stack slot, created in slot order when missing.
UpvalueCell* FindUpvalue(ScriptState* L, ScriptValue* slot);
// Closes every open cell whose slot is at or above `level`.
void CloseUpvalues(ScriptState* L, ScriptValue* level);

// Name of the n-th (from 1) local variable live at pc, or null.
const char* GetLocalName(const FunctionProto* p, int n, int pc);

void InitEventNames(ScriptState* L);

// The metatable's field for the event, or null when it is nil (and then the
// event's absence is cached in the metatable's flags).
const ScriptValue* GetMetamethod(ScriptTable* mt, int event, ScriptString* name);
// Cached absence test first (events 0..4 only).
inline const ScriptValue* FastMetamethod(ScriptState* L, ScriptTable* mt, int event) {
    if (mt->flags & (1u << event)) return nullptr;
    return GetMetamethod(mt, event, L->global->eventNames[event]);
}
// Whether mt is already known to have no metamethod for event (the cache
// bit FastMetamethod reads), without a lookup.
inline bool KnownWithoutMetamethod(const ScriptTable* mt, int event) { return mt && (mt->flags & (1u << event)); }
// The raw field of a value's metatable (tables and full userdata only);
// &NilObject for every other value.
const ScriptValue* GetMetamethodByObject(ScriptState* L, const ScriptValue* o, int event);
ScriptTable* GetMetatableOf(ScriptState* L, const ScriptValue* o);  // null: none

// Calls f(a, b) with one result left just above the stack top; returns the
// call's command error code.
uint32_t CallMetamethodResult(ScriptState* L, const ScriptValue* f, const ScriptValue* a,
                              const ScriptValue* b);
// a's (else b's) metamethod for the event, called with (a, b); the result
// goes to `result` (located again after the call when it is a stack slot).
// 1, or 0 when there is no function.
int CallBinaryMetamethod(ScriptState* L, const ScriptValue* a, const ScriptValue* b,
                         ScriptValue* result, int event);
// -1 when a has no such metamethod or b's differs; else the truth of f(a, b).
int CallOrderMetamethod(ScriptState* L, const ScriptValue* a, const ScriptValue* b, int event);
// The __eq shared by both metatables, or null.
const ScriptValue* GetEqualityMetamethod(ScriptState* L, ScriptTable* mt1, ScriptTable* mt2);

}  // namespace tb::vm
