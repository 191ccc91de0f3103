// The stack interface: how commands, library openers, kernel routines and
// plug-ins work on the machine. Native code never touches value cells
// directly.
//
// Stack indices, relative to the running function's frame:
//   1 .. n          the values from the frame base upward (n = GetStackTop)
//   -1 .. -n        counted down from the top (-1 is the top value)
//   REGISTRY_INDEX  (-10000) the registry table
//   GLOBALS_INDEX   (-10001) the globals table of the thread
//   UpvalueIndex(k) (-10001 - k) upvalue k of the running native closure;
//                   past its last upvalue the index holds no value.
// A valid index refers to an existing value. An acceptable index may also
// point above the top up to the frame limit (20 slots above the arguments at
// entry, raised by EnsureStackRoom), where it reads as no value (type -1).
// Reading operations accept acceptable indices; writing ones need valid ones.
// Misuse (an invalid index, pushing beyond the frame limit, popping more than
// the frame holds, a non-table where a table is required) raises ERR_STACK.
// These checks are always on, also after an error was caught.
//
// Strings returned by GetStringAt stay valid while the value stays on the
// stack. Every operation may raise (ERR_MEM at least) unless it says
// otherwise; see call.h for how errors unwind and what C code must be
// compiled with.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/call.h"
#include "vm/state.h"

namespace tb::vm {

constexpr int REGISTRY_INDEX = -10000;
constexpr int GLOBALS_INDEX = -10001;
constexpr int UpvalueIndex(int k) { return GLOBALS_INDEX - k; }

// ---------------------------------------------------------------- stack
int GetStackTop(ScriptState* L);
void SetStackTop(ScriptState* L, int idx);
void PushCopy(ScriptState* L, int idx);
void RemoveSlot(ScriptState* L, int idx);
void InsertSlot(ScriptState* L, int idx);
void ReplaceSlot(ScriptState* L, int idx);
// 1, or 0 when the frame would exceed 2048 values (raises only ERR_MEM).
int EnsureStackRoom(ScriptState* L, int n);

// ---------------------------------------------------------------- queries
int GetValueType(ScriptState* L, int idx);          // TYPE_NONE (-1) for no value
const char* GetTypeName(ScriptState* L, int type);
int IsNumber(ScriptState* L, int idx);              // also nil and numeric strings
int IsString(ScriptState* L, int idx);              // strings and numbers
int IsCFunction(ScriptState* L, int idx);
int IsUserdata(ScriptState* L, int idx);            // full and light
int IsEqual(ScriptState* L, int i1, int i2);        // interpreter rules, same types only
int IsRawEqual(ScriptState* L, int i1, int i2);
int IsLessThan(ScriptState* L, int i1, int i2, int caseFlag);
double GetNumberAt(ScriptState* L, int idx);
int GetBooleanAt(ScriptState* L, int idx);          // 0 only for nil and false
// Numbers and nil are converted in place to their text first.
const char* GetStringAt(ScriptState* L, int idx);
size_t StringLength(ScriptState* L, int idx);
NativeFunction GetCFunctionAt(ScriptState* L, int idx);
void* GetUserdataAt(ScriptState* L, int idx);
ScriptState* GetThreadAt(ScriptState* L, int idx);
const void* GetPointerAt(ScriptState* L, int idx);

// ---------------------------------------------------------------- pushing
void PushNil(ScriptState* L);
void PushNumber(ScriptState* L, double n);
void PushBoolean(ScriptState* L, int b);
void PushPointer(ScriptState* L, void* p);
void PushBytes(ScriptState* L, const char* s, size_t length);
void PushString(ScriptState* L, const char* s);     // null pushes nil
// Pushes a new string of `length` bytes and returns its bytes, which the
// caller fills before the machine runs anything else. The string is not
// interned: a joined text of many pieces is made with one copy.
char* PushBytesToFill(ScriptState* L, size_t length);
void PushStringNoGC(ScriptState* L, const char* s);
// Pops n values into the upvalues of a new native closure (the deepest
// becomes upvalue 1) and pushes it.
void PushCClosure(ScriptState* L, NativeFunction fn, int n);
void NewTable(ScriptState* L);
void NewSizedTable(ScriptState* L, int arraySize, int hashLog2);
void NewTableNoGC(ScriptState* L);
void* NewUserdata(ScriptState* L, size_t size);

// ---------------------------------------------------------------- tables
void GetTable(ScriptState* L, int idx);             // top key -> t[key], __index honoured
void RawGetKey(ScriptState* L, int idx);
void RawGetIndex(ScriptState* L, int idx, int n);
void SetTable(ScriptState* L, int idx);             // t[k] = v from the two top values
void RawSetKey(ScriptState* L, int idx);
void RawSetIndex(ScriptState* L, int idx, int n);
// The list length of the table at idx: the number of keys counted from 0 up
// to the first key whose value is nil, at most `limit`.
int32_t RawListLength(ScriptState* L, int idx, int32_t limit);
int Next(ScriptState* L, int idx);
int GetValueMetatable(ScriptState* L, int idx);
int SetValueMetatable(ScriptState* L, int idx);
void GetFunctionEnv(ScriptState* L, int idx);
int SetFunctionEnv(ScriptState* L, int idx);
const char* GetUpvalue(ScriptState* L, int funcIdx, int n);
const char* SetUpvalue(ScriptState* L, int funcIdx, int n);
int PushUpvalues(ScriptState* L);
void ConcatValues(ScriptState* L, int n);

// ---------------------------------------------------------------- collection
uint32_t GetGCThreshold(ScriptState* L);  // KB
uint32_t GetGCCount(ScriptState* L);      // KB
void SetGCThreshold(ScriptState* L, uint32_t kb);

// ---------------------------------------------------------------- plug-in table

struct ScriptStringBuffer;  // the auxiliary library's string builder
// The plug-in host's adapter slots (44, 56, 68, 69) hold functions of its own
// signatures; they are stored as this generic type.
using AdapterFunction = void (*)();

// The machine functions handed to every plug-in, in their fixed slot order.
// Slots 45-55 and 57-66 are the auxiliary library's (filled by it), slots 44,
// 56, 68 and 69 the plug-in host's adapters; FillCoreAPISlots fills the rest.
struct ScriptAPITable {
    int (*GetStackTop)(ScriptState*);                                   // 0
    void (*SetStackTop)(ScriptState*, int);                             // 1
    void (*PushCopy)(ScriptState*, int);                                // 2
    void (*RemoveSlot)(ScriptState*, int);                              // 3
    void (*InsertSlot)(ScriptState*, int);                              // 4
    void (*ReplaceSlot)(ScriptState*, int);                             // 5
    int (*IsCFunction)(ScriptState*, int);                              // 6
    int (*IsNumber)(ScriptState*, int);                                 // 7
    int (*IsString)(ScriptState*, int);                                 // 8
    int (*IsUserdata)(ScriptState*, int);                               // 9
    int (*GetValueType)(ScriptState*, int);                             // 10
    int (*IsEqual)(ScriptState*, int, int);                             // 11
    int (*IsRawEqual)(ScriptState*, int, int);                          // 12
    int (*IsLessThan)(ScriptState*, int, int, int);                     // 13
    double (*GetNumberAt)(ScriptState*, int);                           // 14
    const char* (*GetStringAt)(ScriptState*, int);                      // 15
    size_t (*StringLength)(ScriptState*, int);                          // 16
    NativeFunction (*GetCFunctionAt)(ScriptState*, int);                // 17
    void* (*GetUserdataAt)(ScriptState*, int);                          // 18
    const void* (*GetPointerAt)(ScriptState*, int);                     // 19
    void (*PushNil)(ScriptState*);                                      // 20
    void (*PushNumber)(ScriptState*, double);                           // 21
    void (*PushBytes)(ScriptState*, const char*, size_t);               // 22
    void (*PushString)(ScriptState*, const char*);                      // 23
    void (*PushPointer)(ScriptState*, void*);                           // 24
    void (*PushCClosure)(ScriptState*, NativeFunction, int);            // 25
    void (*GetTable)(ScriptState*, int);                                // 26
    void (*RawGetKey)(ScriptState*, int);                               // 27
    void (*RawGetIndex)(ScriptState*, int, int);                        // 28
    void (*NewTable)(ScriptState*);                                     // 29
    void (*GetFunctionEnv)(ScriptState*, int);                          // 30
    void (*SetTable)(ScriptState*, int);                                // 31
    void (*RawSetKey)(ScriptState*, int);                               // 32
    void (*RawSetIndex)(ScriptState*, int, int);                        // 33
    int (*SetFunctionEnv)(ScriptState*, int);                           // 34
    uint32_t (*ProtectedCall)(ScriptState*, int, int, int);             // 35
    int (*Next)(ScriptState*, int);                                     // 36
    void (*ConcatValues)(ScriptState*, int);                            // 37
    int (*PushUpvalues)(ScriptState*);                                  // 38
    const char* (*GetUpvalue)(ScriptState*, int, int);                  // 39
    const char* (*SetUpvalue)(ScriptState*, int, int);                  // 40
    void* (*NewUserdata)(ScriptState*, size_t);                         // 41
    int (*SetValueMetatable)(ScriptState*, int);                        // 42
    int (*GetValueMetatable)(ScriptState*, int);                        // 43
    AdapterFunction RaiseErrorAdapter;                                  // 44
    const char* (*CheckString)(ScriptState*, int, size_t*);             // 45
    const char* (*OptString)(ScriptState*, int, const char*, size_t*);  // 46
    double (*CheckNumber)(ScriptState*, int);                           // 47
    double (*OptNumber)(ScriptState*, int, double);                     // 48
    uint32_t (*CheckInteger)(ScriptState*, int);                        // 49
    int32_t (*OptInteger)(ScriptState*, int, int32_t);                  // 50
    void (*CheckTable)(ScriptState*, int);                              // 51
    void (*CheckFunction)(ScriptState*, int);                           // 52
    void (*CheckType)(ScriptState*, int, int);                          // 53
    int (*Ref)(ScriptState*, int);                                      // 54
    void (*Unref)(ScriptState*, int, int);                              // 55
    AdapterFunction GetObjectIDArgAdapter;                              // 56
    int (*NewMetatable)(ScriptState*, const char*);                     // 57
    void (*GetMetatableByName)(ScriptState*, const char*);              // 58
    void* (*CheckTypedUserdata)(ScriptState*, int, const char*);        // 59
    void (*BufferInit)(ScriptState*, ScriptStringBuffer*);              // 60
    char* (*BufferPrepare)(ScriptStringBuffer*);                        // 61
    void (*BufferAddBytes)(ScriptStringBuffer*, const char*, size_t);   // 62
    void (*BufferAddString)(ScriptStringBuffer*, const char*);          // 63
    void (*BufferAddValue)(ScriptStringBuffer*);                        // 64
    void (*BufferPush)(ScriptStringBuffer*);                            // 65
    int (*FindStringInList)(const char*, const char* const*);           // 66
    int (*EnsureStackRoom)(ScriptState*, int);                          // 67
    AdapterFunction GetFileNameArgAdapter;                              // 68
    AdapterFunction GetOptionalIDArgAdapter;                            // 69
    void (*PushBoolean)(ScriptState*, int);                             // 70
    int (*GetBooleanAt)(ScriptState*, int);                             // 71
    void (*NewSizedTable)(ScriptState*, int, int);                      // 72
    const char* (*GetTypeName)(ScriptState*, int);                      // 73
    uint32_t (*Call)(ScriptState*, int, int);                           // 74
    uint32_t (*GetGCThreshold)(ScriptState*);                           // 75
    uint32_t (*GetGCCount)(ScriptState*);                               // 76
    void (*SetGCThreshold)(ScriptState*, uint32_t);                     // 77
};
static_assert(sizeof(ScriptAPITable) == 78 * sizeof(void*), "78 slots");

// Fills every slot this library implements (all but 44-66 except 67, and 68,
// 69); the others are left as they are.
void FillCoreAPISlots(ScriptAPITable* table);

}  // namespace tb::vm
