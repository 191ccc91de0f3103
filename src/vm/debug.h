// The debug interface: where the script is (the line of a frame, the name a
// function was called under, the variable a value came from), and the hook
// through which the runtime keeps its event system running while a script
// computes.
#pragma once

#include <cstdint>

#include "vm/state.h"

namespace tb::vm {

// Selects the call `level` levels below the running one (0 = running),
// counting each call lost by a tail call as one level. 1 and
// info->recordIndex set (0 for a lost tail call), or 0 when the stack is
// not that deep.
int GetStackLevel(ScriptState* L, int level, ScriptDebugInfo* info);

// Fills the fields the option letters ask for: "S" source, shortSource,
// lineDefined, what; "l" currentLine; "u" upvalueCount; "n" name and
// nameWhat; "f" pushes the function. A leading ">" takes the function from
// the stack top (popped; ERR_FUNCEXPECTED when it is none) instead of the
// record selected by GetStackLevel. 0 when a letter is unknown.
int GetDebugInfo(ScriptState* L, const char* what, ScriptDebugInfo* info);

// The line of the record's current instruction (0 without line info), -1
// for a native record.
int32_t GetRecordLine(const CallFrameInfo* ci);
// The index of the record's current instruction, -1 for a native record.
int32_t GetCurrentPc(const CallFrameInfo* ci);

// "local", "global", "field", "method" or null, with *name set, for the
// value in register `reg` of a script record at its current instruction.
const char* GetObjectName(const CallFrameInfo* ci, int reg, const char** name);

// Installs the hook (a null function or a zero mask removes it). The count
// is the base and current instruction count of the count hook. Returns 1.
int SetHook(ScriptState* L, HookFunction hook, int mask, int count);
// Installs the service hook (null removes it), run once every `period`
// back-edges and script calls (at least 1).
void SetServiceHook(ScriptState* L, ServiceHook hook, int32_t period);

// The current line of the innermost script function running (native
// records are skipped), 0 without line information, -1 when no script
// function runs.
int32_t CurrentScriptLine(ScriptState* L);

// Starts the line tracking (the interpreter does this at the first line
// event; the saved positions of the running records are current then).
void InitHooks(ScriptState* L);

// Installs the debug services the machine asks for (the name of a running
// command, the variable name of a stack slot). OpenState calls it.
void InstallDebugServices(ScriptState* L);

}  // namespace tb::vm
