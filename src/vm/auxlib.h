// The auxiliary library: argument checks that raise the runtime's typed
// argument errors, registration of command and constant tables under
// lower-cased names, label lookup, registry accessors, named metatables, a
// string builder on the machine stack and registry-style references.
//
// Names of commands, constants and labels are case-insensitive because they
// are stored and looked up lower-cased (Latin-1). Names are lower-cased in a
// work area of kNameWorkArea bytes: longer names are never registered and
// never found.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/api.h"

namespace tb::vm {

constexpr size_t kNameWorkArea = 128;  // names must be shorter than this

struct CommandEntry {
    const char* name;  // null ends the table
    NativeFunction function;
};

struct ConstantEntry {
    const char* name;          // null ends the table
    const char* stringValue;   // a string constant when non-null
    double numberValue;
};

// A builder that keeps finished pieces on the machine stack: the caller must
// leave the stack alone between BufferInit and BufferPush.
struct ScriptStringBuffer {
    char* p;         // write position in area
    int32_t pieces;  // pieces this buffer has on the stack
    ScriptState* L;
    char area[1024];
};

// ---------------------------------------------------------------- argument checks
// On failure the argument index becomes the kernel's numeric error argument
// and the error is raised. An argument is absent when its index lies beyond
// the stack top; an explicit nil is present.
double CheckNumber(ScriptState* L, int arg);
uint32_t CheckInteger(ScriptState* L, int arg);
double OptNumber(ScriptState* L, int arg, double def);
int32_t OptInteger(ScriptState* L, int arg, int32_t def);
const char* CheckString(ScriptState* L, int arg, size_t* length);
const char* OptString(ScriptState* L, int arg, const char* def, size_t* length);
void CheckTable(ScriptState* L, int arg);
void CheckFunction(ScriptState* L, int arg);
void* CheckPointer(ScriptState* L, int arg);
void CheckType(ScriptState* L, int arg, int type);
// Values read from an option table; the key name becomes the kernel's
// string error argument.
const char* CheckTableString(ScriptState* L, int idx, size_t* length, const char* key);
double CheckTableNumber(ScriptState* L, int idx, const char* key);
uint32_t CheckTableInteger(ScriptState* L, int idx, const char* key);
// For results of script callbacks: *error gets 0 or the ERR_ code instead of
// a raise (null / 0 returned then).
const char* ToStringOrError(ScriptState* L, int idx, size_t* length, int* error);
double ToNumberOrError(ScriptState* L, int idx, int* error);

// ---------------------------------------------------------------- registration
// Stores a native closure (with copies of the n upvalues on the stack top)
// under every row's lower-cased name, in the global table `libName`
// (created when missing) or, without a name, in the table just below the
// upvalues. Pops the upvalues. 0 when no row has a function.
int RegisterCommands(ScriptState* L, const char* libName, const CommandEntry* rows, int n);
// Into the registry table "constants" (user 0) or "userconstants" (user 1).
void RegisterConstants(ScriptState* L, const ConstantEntry* rows, int user);
// 1 when the name is a constant: a number sets *string = null and *number, a
// string sets *string (owned by the machine). 0 when unknown.
int FindConstant(ScriptState* L, const char* name, const char** string, double* number);
// The instruction position of a label, or -1.
int32_t GetLabel(ScriptState* L, const char* name);
// Index of the first entry equal to text, -1 when none.
int FindStringInList(const char* text, const char* const* list);

void* GetRegistryPointer(ScriptState* L, const char* name);
const char* GetRegistryString(ScriptState* L, const char* name);
double GetRegistryNumber(ScriptState* L, const char* name);
void SetRegistryPointer(ScriptState* L, const char* name, void* value);
void SetRegistryString(ScriptState* L, const char* name, const char* value);
void SetRegistryNumber(ScriptState* L, const char* name, double value);

// ---------------------------------------------------------------- metatables
int GetMetaField(ScriptState* L, int idx, const char* field);
int CallMeta(ScriptState* L, int idx, const char* field);
int NewMetatable(ScriptState* L, const char* name);
void GetMetatableByName(ScriptState* L, const char* name);
void* CheckTypedUserdata(ScriptState* L, int idx, const char* name);

// ---------------------------------------------------------------- string buffer
void BufferInit(ScriptState* L, ScriptStringBuffer* b);
char* BufferPrepare(ScriptStringBuffer* b);
void BufferAddBytes(ScriptStringBuffer* b, const char* s, size_t n);
void BufferAddString(ScriptStringBuffer* b, const char* s);
void BufferAddValue(ScriptStringBuffer* b);
void BufferPush(ScriptStringBuffer* b);

// ---------------------------------------------------------------- references
int Ref(ScriptState* L, int t);
void Unref(ScriptState* L, int t, int ref);

// Fills the auxiliary library's slots (45-55, 57-66) of the plug-in table.
void FillAuxAPISlots(ScriptAPITable* table);

}  // namespace tb::vm
