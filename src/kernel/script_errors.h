// The kernel's side of script errors: the reaction to a command's error
// code, the position (file, line, function) that error reports show, the
// error requester text, and the hooks that tie the kernel to the VM.
//
// A script-facing header: the kernel, the bindings and the player include it.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "common/error_codes.h"
#include "kernel/source_includes.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::kernel {

// Where the running code came from. scriptName is ":none:" while the code
// runs inside the applet (the applet loader's setting); otherwise it names a
// script file loaded separately, whose first line is beginLine of the chunk.
// The include list stays owned by the caller and must outlive its use.
void SetScriptSource(const char* scriptName, int32_t beginLine, const IncludeEntry* includes);

// The kernel's reaction when a command returned an error code (>= 1000):
// stores it as the last error; with ExitOnError on, raises it as a script
// error (outside callbacks also setting the quit request); with it off,
// returns 0 and the script continues.
uint32_t HandleCommandError(vm::ScriptState* L, uint32_t code);

// Fills the current function name, the source-name buffer and, when it is
// unknown, the current line from the VM call stack.
void GetCurrentFunctionName(vm::ScriptState* L);
// The source file of the current line ("---" when the applet's include
// table has no entry for it), and the line inside that file (-1 unknown).
std::string GetCurrentScriptName(vm::ScriptState* L);
int32_t GetCurrentLine(vm::ScriptState* L);

// The message of code; while a script runs also the current script file
// and line (else "" and 0). file and line may be null.
std::string GetErrorInfo(vm::ScriptState* L, int32_t code, std::string* file, int32_t* line);

// The message requester ShowError goes through: shows text under title
// with a single OK button and the requester icon, and returns the chosen
// button. The requesters live above the kernel, so the player installs it;
// null removes it.
using ErrorRequester = int32_t (*)(const char* title, const char* text, uint32_t icon);
void SetErrorRequester(ErrorRequester requester);

// The error requester, titled "TamberlynPlayer" with the requester icon
// `kind` (2 for errors). Without an installed requester the text goes to
// the console and the result is 0 (the single OK button).
int32_t ShowError(vm::ScriptState* L, const char* text, int32_t noPosition, uint32_t kind);
// The text ShowError shows (at most 1023 characters).
std::string ErrorRequesterText(vm::ScriptState* L, const char* text, int32_t noPosition);

// RaiseOnError's handler: the script function a command's error code goes
// to instead of ending the script (only while ExitOnError is on).
// SetErrorHandler replaces it by the value at idx (a non-function removes
// it); ERR_WRONGUSAGE while ExitOnError is off. SetExitOnError refuses to
// turn ExitOnError off while a handler is set (ERR_WRONGUSAGE).
[[nodiscard]] ErrorCode SetErrorHandler(vm::ScriptState* L, int idx);
[[nodiscard]] ErrorCode SetExitOnError(int32_t flag);
bool HasErrorHandler();
// Runs the handler with (code, text, function, line): 0 (absorbed) or the
// code that ended it. The VM's error callback: codes pass unchanged without
// a handler and inside callbacks.
uint32_t RunErrorHandler(vm::ScriptState* L, uint32_t code);
uint32_t ErrorHandlerHook(vm::ScriptState* L, uint32_t code);
// Releases the handler (a closing library); ForgetErrorHandler only drops
// the reference (a new machine).
void ReleaseErrorHandler(vm::ScriptState* L);
void ForgetErrorHandler();

// Installs the kernel's hooks into a VM: error positions, command errors,
// the last-error word, the quit request, the error argument and the console.
void InstallKernelHooks(vm::ScriptState* L);

}  // namespace tb::kernel
