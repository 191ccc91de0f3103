// Values and collectable objects of the script machine.
//
// Layout rules a collector (and everything else) may rely on:
//  - Every collectable object starts with GCHeader and is in one collector
//    list: interned strings in their string-table bucket, loose strings in
//    ScriptGlobalState::looseStrings (youngStrings while they are young, see
//    KeepString in state.h), full userdata in ScriptGlobalState::rootUserdata
//    and open upvalue cells in the thread's openUpvalues list, each chained
//    through `next`; everything else (tables, closures, prototypes, closed
//    upvalue cells) in the array ScriptGlobalState::objects.
//  - Objects are allocated and freed only through ReallocateBlock (state.h),
//    which counts the bytes; the size of every object can be recomputed from
//    its own fields (see the *Size helpers below), so a sweep can free it
//    with the right old size (FreeObject in state.h does exactly that).
//  - Tables, closures and prototypes carry a gcList link for a gray list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tb::vm {

struct ScriptState;
struct ScriptGlobalState;
struct ScriptTable;
struct FunctionProto;
struct UpvalueCell;

using Instruction = uint32_t;

// A host function of the command convention: returns the number of results
// it left on the stack (0..999), a jump request (kJumpAfterCall,
// kJumpRepeatCall) or an ERR_ code (1000 and up).
using NativeFunction = uint32_t (*)(ScriptState*);

// Type codes of a value cell. NONE is only reported by stack queries.
enum ValueType : int32_t {
    TYPE_NONE = -1,
    TYPE_NIL = 0,
    TYPE_BOOLEAN = 1,
    TYPE_LIGHTUSERDATA = 2,
    TYPE_NUMBER = 3,
    TYPE_STRING = 4,
    TYPE_TABLE = 5,
    TYPE_FUNCTION = 6,
    TYPE_USERDATA = 7,
    TYPE_THREAD = 8,
    TYPE_PROTO = 9,    // internal, never in a script-visible cell
    TYPE_UPVALUE = 10, // internal, never in a script-visible cell
    TYPE_DEADKEY = -1  // key type of a node removed from a weak table
};

// Mark byte values (the collector's business; creators set the initial one).
enum : uint8_t {
    MARK_REACHED = 1,
    MARK_FINALIZE_PENDING = 2,  // full userdata whose __gc has not run
    MARK_FIXED = 16,            // never collected while the machine lives
};

struct GCHeader {
    GCHeader* next;
    uint8_t tt;
    uint8_t marked;
    uint8_t loose;  // strings only: a STRING_LOOSE_* state, 0 when interned
    uint8_t young;  // loose strings only: 1 while a minor collection may free it
};

union ValuePayload {
    GCHeader* gc;
    void* p;
    double n;
    int32_t b;
};

// The 16-byte value cell. Copying copies the type and the whole payload.
// `hint` fills what would be padding; no value semantics hang on it. In a
// function's string constants the interpreter keeps there the node index at
// which a global of that name was last found (see GlobalSlot in interp.cpp);
// every use checks the node before trusting it.
struct ScriptValue {
    int32_t tt;
    uint32_t hint;
    ValuePayload v;
};
static_assert(sizeof(ScriptValue) == 16, "value cells are 16 bytes");

// Copies a value cell as its type word and its payload. A cell is often
// read right after it was written by separate stores of its type and of its
// payload (a number result, the loop index, a function's return value): a
// load wider than either store cannot take its bytes from those stores
// while they wait to be written and stalls until they are, where loads of
// the same widths as the stores are forwarded at once. The lookup hint
// between the two is left as it is: only constants carry a meaningful one,
// and a copy never goes to a constant. The empty asm keeps the compiler
// from merging the moves.
[[gnu::always_inline]] inline void CopyCell(ScriptValue* dst, const ScriptValue* src) {
    int32_t tt = src->tt;
    uint64_t payload;
    std::memcpy(&payload, &src->v, 8);
    asm("" : "+r"(tt), "+r"(payload));
    dst->tt = tt;
    std::memcpy(&dst->v, &payload, 8);
}

inline bool IsCollectable(const ScriptValue* o) { return o->tt >= TYPE_STRING; }

inline void SetNil(ScriptValue* o) { o->tt = TYPE_NIL; o->v.p = nullptr; }
inline void SetNumber(ScriptValue* o, double x) { o->tt = TYPE_NUMBER; o->v.n = x; }
inline void SetBoolean(ScriptValue* o, bool b) {
    o->tt = TYPE_BOOLEAN;
    o->v.p = nullptr;
    o->v.b = b ? 1 : 0;
}
inline void SetLightUserdata(ScriptValue* o, void* p) { o->tt = TYPE_LIGHTUSERDATA; o->v.p = p; }
inline void SetObject(ScriptValue* o, GCHeader* gc, int32_t tt) { o->tt = tt; o->v.gc = gc; }
inline void CopyValue(ScriptValue* dst, const ScriptValue* src) { *dst = *src; }

// ---------------------------------------------------------------- strings

// Byte string; the bytes follow the header and end with a NUL that is not
// counted in `length`. Strings may contain NUL bytes.
//
// Most strings are interned: one object per content, found through the
// string table, so that two of them are equal exactly when they are the same
// object. Concatenation results are loose instead (`loose` non-zero): made
// without a look in the string table and kept in a list of their own, so a
// loose string may share its content with other strings. Whatever compares
// strings compares the content when either side is loose (RawEqualValues,
// TableGetString), and a loose string never becomes a table key: the table
// interns it first. The hash of a loose string is worked out when a lookup
// first needs it (StringHash); it is the same hash the interned twin has.
enum : uint8_t { STRING_LOOSE_UNHASHED = 1, STRING_LOOSE_HASHED = 2 };

struct ScriptString : GCHeader {
    uint32_t hash;
    uint32_t length;
    char* Data() { return reinterpret_cast<char*>(this + 1); }
    const char* Data() const { return reinterpret_cast<const char*>(this + 1); }
};
inline size_t StringSize(size_t length) { return sizeof(ScriptString) + length + 1; }

inline void SetStringRef(ScriptValue* o, ScriptString* s) { SetObject(o, s, TYPE_STRING); }
inline void SetString(ScriptValue* o, ScriptString* s) { SetStringRef(o, s); }

// ---------------------------------------------------------------- tables

struct TableNode {
    ScriptValue key;
    ScriptValue value;
    TableNode* next;
};

struct ScriptTable : GCHeader {
    uint8_t flags;       // bit e: metamethod event e known absent (as a metatable)
    uint8_t lsizenode;   // log2 of the node count
    uint8_t arrayMapped; // the array part is pages of its own (see ReallocateArrayBlock)
    // log2 of the nodes the table's own block has room for after the
    // table, 0 for none (see NewTableObject in table.h).
    uint8_t inlineLog2;
    uint32_t nodeMask;   // node count - 1, kept with lsizenode
    ScriptTable* metatable;  // never null: the default metatable unless set
    ScriptValue* array;
    TableNode* node;     // or the global state's shared empty node
    TableNode* firstFree;
    GCHeader* gcList;
    int32_t sizearray;
    // The array slots 0..listPrefix-1 (keys 1..listPrefix) are known to hold
    // values: whatever may store nil below it lowers it (see table.h).
    int32_t listPrefix;
};
inline size_t NodeCount(const ScriptTable* t) { return size_t(1) << t->lsizenode; }

inline void SetTableRef(ScriptValue* o, ScriptTable* t) { SetObject(o, t, TYPE_TABLE); }
inline void SetTable(ScriptValue* o, ScriptTable* t) { SetTableRef(o, t); }

// Full userdata: the data block follows the header, aligned to 8 bytes.
struct alignas(8) ScriptUserdata : GCHeader {
    ScriptTable* metatable;
    uint32_t length;
    void* Data() { return this + 1; }
};
inline size_t UserdataSize(size_t length) { return sizeof(ScriptUserdata) + length; }

// ---------------------------------------------------------------- functions

// Common head of both closure kinds; a function value points at it.
struct ClosureHeader : GCHeader {
    uint8_t isNative;
    uint8_t nupvalues;
    // The frame size of a script function with fixed parameters, which the
    // interpreter's CALL enters directly; 0 for every other function.
    uint8_t directFrame;
    // A host function of a plug-in (see foreign_commands.h): its results are
    // checked when it returns. 0 for every other function.
    uint8_t foreign;
    GCHeader* gcList;
};

// A host function with n upvalue values stored after the struct.
struct NativeClosure : ClosureHeader {
    NativeFunction fn;
    ScriptValue* Upvalues() { return reinterpret_cast<ScriptValue*>(this + 1); }
};
inline size_t NativeClosureSize(size_t n) { return sizeof(NativeClosure) + n * sizeof(ScriptValue); }

// A script function: prototype, globals table and n upvalue cell pointers
// stored after the struct. The prototype's code and constants are copied
// into the closure when it is made (a prototype never changes once built),
// so that a call reaches them without going through the prototype.
struct ScriptClosure : ClosureHeader {
    FunctionProto* proto;
    ScriptValue globals;
    const Instruction* code;
    const ScriptValue* k;
    Instruction firstInstr;  // code[0], dispatched by a call without a fetch
    UpvalueCell** Upvalues() { return reinterpret_cast<UpvalueCell**>(this + 1); }
};
inline size_t ScriptClosureSize(size_t n) { return sizeof(ScriptClosure) + n * sizeof(UpvalueCell*); }

inline void SetFunctionRef(ScriptValue* o, ClosureHeader* c) { SetObject(o, c, TYPE_FUNCTION); }
inline void SetFunction(ScriptValue* o, ClosureHeader* c) { SetFunctionRef(o, c); }

// While open, `v` points at a stack slot and `next` links the thread's
// openUpvalues list (highest slot first); once closed, `v` points at `value`
// and the cell sits in the collector's object list.
struct UpvalueCell : GCHeader {
    ScriptValue* v;
    ScriptValue value;
};

struct LocalVarInfo {
    ScriptString* name;
    int32_t startPc;  // live for startPc <= pc < endPc
    int32_t endPc;
};

// A compiled function. Every array is owned by the prototype and sized by
// the matching count; FreeProto frees them all (nested prototypes and
// strings are separate objects).
struct FunctionProto : GCHeader {
    ScriptValue* k;               // constants
    Instruction* code;
    FunctionProto** p;            // nested prototypes
    int32_t* lineinfo;            // one line per instruction, or empty
    LocalVarInfo* locvars;
    ScriptString** upvalueNames;  // nups names, or empty
    ScriptString* source;         // chunk name, may be null
    int32_t sizeUpvalueNames;
    int32_t sizek;
    int32_t sizecode;
    int32_t sizelineinfo;
    int32_t sizep;
    int32_t sizelocvars;
    int32_t lineDefined;
    GCHeader* gcList;
    uint8_t nups;
    uint8_t numparams;
    uint8_t isVararg;
    uint8_t maxStack;
    // The code holds specialised opcodes (see opcode_forms.h).
    uint8_t specialised;
};

// ---------------------------------------------------------------- accessors

inline ScriptString* AsString(const ScriptValue* o) { return static_cast<ScriptString*>(o->v.gc); }
inline ScriptTable* AsTable(const ScriptValue* o) { return static_cast<ScriptTable*>(o->v.gc); }
inline ClosureHeader* AsClosure(const ScriptValue* o) { return static_cast<ClosureHeader*>(o->v.gc); }
inline ScriptUserdata* AsUserdata(const ScriptValue* o) { return static_cast<ScriptUserdata*>(o->v.gc); }

}  // namespace tb::vm
