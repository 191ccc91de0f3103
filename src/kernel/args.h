// Argument checks and option-table helpers: the first lines of every
// command. Each helper that finds bad input sets the error arguments its
// message needs and raises the error (vm::RaiseError), which ends the
// command; only ParseConstantRef reports instead.
//
// A script-facing header: the command bindings include it (it brings the
// object registry, the object-data values, the script hooks, the number
// conversions and the applet version check along); engines take typed
// values and include the plain headers instead.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kernel/applet_version.h"
#include "kernel/numbers.h"
#include "kernel/object_data_script.h"
#include "kernel/object_registry.h"
#include "kernel/script_hooks.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::kernel {

// The first call of every command: the argument count must lie in
// [min, max] (max < 0: no upper limit; min = max = 0: no arguments at all),
// and with needMajor != 0 the applet must be at least needMajor.needMinor.
vm::ScriptState* CheckArgs(vm::ScriptState* L, int32_t min, int32_t max, int32_t needMajor,
                           int32_t needMinor);

// A number (truncated to 32 bits, saturating) or an automatic handle (light
// userdata). A non-number raises ERR_NUMEXPECTED.
ObjectID* GetObjectIDArg(ObjectID* out, vm::ScriptState* L, int32_t index);

struct OptionalID {
    int32_t id = 0;
    int32_t wasNil = 0;
};
// A number; nil reads as 0 with wasNil 1. Absent or other types raise
// ERR_NUMEXPECTED.
OptionalID* GetOptionalIDArg(OptionalID* out, vm::ScriptState* L, int32_t index);

// A number, or a string "n%" giving total * n / 100 (total != 0) or n / 100
// with *wasPercent = 1 (total == 0). Bad percentages raise ERR_PERCENTFORMAT,
// other types ERR_STRORNUM.
double GetNumOrPercentArg(vm::ScriptState* L, int32_t index, int32_t total, int32_t allowOver100,
                          int32_t* wasPercent);

// Reads "#NAME" at the start of text: ERR_WRONGUSAGE without '#',
// ERR_SYNTAXERROR when no letter or '_' follows, ERR_FINDCST when no
// constant of that name exists. A string constant sets *stringOut (owned by
// the VM), a number constant *numberOut; *consumed = 1 + the name's length.
ErrorCode ParseConstantRef(vm::ScriptState* L, const char* text, uint32_t* consumed,
                           const char** stringOut, double* numberOut);

// With the target table on the stack top: stores key = value into it; the
// table stays on the top.
void SetFieldInt(vm::ScriptState* L, const char* key, int32_t value);
void SetFieldUInt(vm::ScriptState* L, const char* key, uint32_t value);
void SetFieldDouble(vm::ScriptState* L, const char* key, double value);
void SetFieldStr(vm::ScriptState* L, const char* key, const char* value);  // nullptr stores nil
void SetFieldID(vm::ScriptState* L, const char* key, const ObjectID* id);

// Field getters of option tables. tableIndex must be absolute (it is used
// after the key was pushed). A nil field counts as absent: 0 is returned and
// out and found stay untouched. Otherwise the value is converted (a wrong
// type raises, with the key as the string error argument), written to out,
// *found = 1 when found is given, and 1 is returned.
int32_t GetFieldNum(vm::ScriptState* L, int32_t tableIndex, const char* key, int32_t* out,
                    int32_t* found);
// 32 bits: negative values as signed, others as unsigned (0xFFFFFFFF fits).
int32_t GetFieldInteger(vm::ScriptState* L, int32_t tableIndex, const char* key, uint32_t* out,
                        int32_t* found);
int32_t GetFieldDouble(vm::ScriptState* L, int32_t tableIndex, const char* key, double* out,
                       int32_t* found);
// Copies at most outSize - 1 bytes and terminates.
int32_t GetFieldStr(vm::ScriptState* L, int32_t tableIndex, const char* key, char* out,
                    size_t outSize, int32_t* found);
int32_t GetFieldID(vm::ScriptState* L, int32_t tableIndex, const char* key, ObjectID* out,
                   int32_t* found);
// A number (truncated), or "n%" giving -n (n truncated); bad strings raise
// ERR_PERCENTFORMATSTR.
int32_t GetFieldNumOrPercent(vm::ScriptState* L, int32_t tableIndex, const char* key, int32_t* out,
                             int32_t allowOver100, int32_t* found);
int32_t GetFieldPercent(vm::ScriptState* L, int32_t tableIndex, const char* key, int32_t total,
                        int32_t allowOver100, double* out, int32_t* wasPercent, int32_t* found);
// A table field with numbers at indices 0 to 3.
int32_t GetFieldRect(vm::ScriptState* L, int32_t tableIndex, const char* key, double out[4],
                     int32_t* found);

// Every argument turned into text by the script's tostring and joined with
// single blanks (the line DebugPrint and Print show); values tostring does
// not turn into a string or number add nothing but their blank.
std::string ArgumentsAsText(vm::ScriptState* L);

}  // namespace tb::kernel
