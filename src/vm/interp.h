// The bytecode interpreter and its slow paths (arithmetic on non-numbers,
// comparison, concatenation, indexing with metamethods).
#pragma once

#include <cstdint>

#include "common/numbers.h"
#include "vm/state.h"

namespace tb::vm {

// Runs the script frame prepared by PrepareCall until it returns; the
// result is its first result (results run to the stack top), or null when
// the quit request stopped it (its frames are then unwound to the entry).
ScriptValue* ExecuteBytecode(ScriptState* L);

// nil, false, the number 0 and the empty string are false.
inline int IsFalseValue(const ScriptValue* v) {
    switch (v->tt) {
    case TYPE_NIL: return 1;
    case TYPE_BOOLEAN: return v->v.b == 0;
    case TYPE_NUMBER: return v->v.n == 0;
    case TYPE_STRING: return AsString(v)->Data()[0] == '\0';
    default: return 0;
    }
}

// The value as a number (nil is 0, numeric strings convert), or null.
const ScriptValue* ValueToNumber(const ScriptValue* v, ScriptValue* scratch);
// Numbers become their "%.14g" text, nil the empty string; 1 on success.
int ToStringInPlace(ScriptState* L, ScriptValue* slot);
void Arith(ScriptState* L, ScriptValue* result, const ScriptValue* a, const ScriptValue* b,
           int event);
int EqualValues(ScriptState* L, const ScriptValue* a, const ScriptValue* b);
int LessThan(ScriptState* L, const ScriptValue* a, const ScriptValue* b, int caseFlag);
int LessEqual(ScriptState* L, const ScriptValue* a, const ScriptValue* b);
int CompareStrings(const ScriptString* a, const ScriptString* b, int caseFlag);
// Concatenates the `total` values ending at register `last` into the first.
void ConcatRange(ScriptState* L, int total, int last);
// t[key] with __index; returns the value slot (or &NilObject). The result
// pointer is valid until the next call into the machine.
const ScriptValue* GetTableValue(ScriptState* L, const ScriptValue* t, const ScriptValue* key,
                                 int depth);
void SetTableValue(ScriptState* L, const ScriptValue* t, const ScriptValue* key,
                   const ScriptValue* value);


}  // namespace tb::vm
