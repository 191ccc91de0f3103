// Calls, errors and protected execution.
//
// Unwinding: script errors are C++ exceptions of type ScriptError, thrown by
// ThrowError and caught only by RunRawProtected. C++ frames between the
// raise and the protected run are unwound normally, so objects with
// destructors (std::string, std::vector, locks) release their resources.
// Native functions written in C (plug-in commands) may raise through the
// stack interface; the exception then passes through their frames, so such C
// code must be compiled with -fexceptions (GCC and Clang) and must not hold
// resources across a call that can raise. Code in between must never catch
// ScriptError without rethrowing it (catch (...) blocks must rethrow).
//
// The command convention: a native function returns
//   0 .. 999         that many results on the stack top,
//   kJumpAfterCall   jump to the label chosen by the event dispatcher and
//                    return after the call,
//   kJumpRepeatCall  the same, returning to the instruction before the call,
//   other values     an ERR_ code of the runtime; no results.
// Jump requests are carried as status values, never as stack pointers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vm/state.h"

namespace tb::vm {

struct ScriptError {
    uint32_t code;
};

// One per active raw protected run, on the native stack of the runner.
struct ErrorJumpRecord {
    ErrorJumpRecord* previous;
    uint32_t status;
};

// Unwinds to the innermost protected run with `code`; without one the panic
// function runs and the process exits with status 1.
[[noreturn]] void ThrowError(ScriptState* L, uint32_t code);
// Records the current line and function for the kernel, then ThrowError.
[[noreturn]] void RaiseError(ScriptState* L, uint32_t code);
// Sets the error argument to the slot's variable name (or "??") followed by
// `suffix`, then RaiseError.
[[noreturn]] void RaiseTypeError(ScriptState* L, const ScriptValue* slot, uint32_t code,
                                 const char* suffix);

// Stores the error argument of the next error ("%s" of its message).
void SetErrorArgument(ScriptState* L, const char* text);

using ProtectedBody = void (*)(ScriptState* L, void* data);

// Runs body(L, data); returns 0 or the code it was ended with. Nothing of
// the machine is restored.
uint32_t RunRawProtected(ScriptState* L, ProtectedBody body, void* data);
// RunRawProtected with recovery of the call records, stack top limits,
// nested-call count, hooks, open upvalues above savedTop (a byte offset from
// the stack start) and the Gosub stack.
uint32_t RunProtected(ScriptState* L, ProtectedBody body, void* data, ptrdiff_t savedTop,
                      ptrdiff_t errorFunc);

// Calls the function below the nargs top values in a protected run; 0 or
// the ERR_ code that ended it.
uint32_t ProtectedCall(ScriptState* L, int nargs, int nresults, int errorFunc);
// Unprotected call of the function below the nargs top values; returns the
// command error code a native callee reported (0 normally).
uint32_t Call(ScriptState* L, int nargs, int nresults);
// Calls the value in `func` with the values above it as arguments.
uint32_t CallValue(ScriptState* L, ScriptValue* func, int nresults);

// Prepares a call of the value at `func`. For a script function the new
// frame is ready for ExecuteBytecode and the result is null. A native
// function runs at once: the result is its first result (results run to the
// stack top) and *status is 0, its ERR_ code (no results) or a jump request
// (no results).
ScriptValue* PrepareCall(ScriptState* L, ScriptValue* func, uint32_t* status);
// Pops the current record and moves at most `wanted` results (-1: all) from
// firstResult (up to the stack top) to the function slot, filling with nil.
// A null firstResult yields no results.
void FinishCall(ScriptState* L, int wanted, ScriptValue* firstResult);

void GrowStack(ScriptState* L, int n);
void ReallocStack(ScriptState* L, int newSize);
void ReallocCallRecords(ScriptState* L, int newSize);
// Makes sure n slots are free above the top (stack may move).
inline void EnsureStack(ScriptState* L, int n) {
    if (L->stackLast - L->top <= n) GrowStack(L, n);
}

void CallHook(ScriptState* L, int32_t event, int32_t line);

// Command call trace of the DebugOutput mode for the native function whose
// record is current.
void PrintCallTrace(ScriptState* L);
// Replaces the password of every "scheme://user:password@host" in text by "****".
std::string MaskURLPassword(std::string_view text);

inline ptrdiff_t SaveStack(ScriptState* L, const ScriptValue* p) {
    return reinterpret_cast<const char*>(p) - reinterpret_cast<const char*>(L->stack);
}
inline ScriptValue* RestoreStack(ScriptState* L, ptrdiff_t n) {
    return reinterpret_cast<ScriptValue*>(reinterpret_cast<char*>(L->stack) + n);
}

}  // namespace tb::vm
