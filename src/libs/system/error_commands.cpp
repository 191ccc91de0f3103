// Error handling, the line hook and the console debugging commands of the
// system library.
#include <string>

#include "common/error_codes.h"
#include "kernel/args.h"
#include "kernel/errors.h"
#include "kernel/runtime_state.h"
#include "kernel/script_errors.h"
#include "libs/system/system_bindings.h"
#include "stdlib/system/console_prompt.h"
#include "stdlib/system/system_library.h"
#include "vm/api.h"
#include "vm/state.h"

namespace tb::libs {

namespace {

int32_t ArgInt(vm::ScriptState* L, int idx) { return kernel::TruncateToInt32(vm::CheckNumber(L, idx)); }

}  // namespace

// The handler is passed as stack index 1, not as a value, so SetErrorHandler must run while the
// argument is still on the stack.
uint32_t CmdRaiseOnError(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return kernel::SetErrorHandler(L, 1);
}

uint32_t CmdExitOnError(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return kernel::SetExitOnError(ArgInt(L, 1));
}

uint32_t CmdGetLastError(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    // The stored code is only read here, not cleared. The same function is also installed as a
    // host hook when the library opens.
    vm::PushNumber(L, kernel::Runtime().lastError);
    return 1;
}

uint32_t CmdGetErrorName(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    std::string text = kernel::ErrorText(ArgInt(L, 1));
    // Limits the answer to 1023 bytes; a text of 1500 bytes loses its last 477, a shorter one is
    // left whole.
    if (text.size() > 1023) text.resize(1023);
    vm::PushString(L, text.c_str());
    return 1;
}

uint32_t CmdError(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    // The message is stored before the return, because the return value can carry only the code
    // ERR_ERRORCALLED and not the text that belongs to it.
    kernel::SetErrorArg(vm::CheckString(L, 1, nullptr));
    return ERR_ERRORCALLED;
}

uint32_t CmdAssert(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const int type = vm::GetValueType(L, 1);
    // Only nil and the number 0 fail. An empty string or an empty table passes, since no other
    // type is looked into.
    if (type == vm::TYPE_NIL || (type == vm::TYPE_NUMBER && vm::GetNumberAt(L, 1) == 0))
        return ERR_ASSERTFAILED;
    // A value that passes is handed back, so a script can wrap Assert around an expression and go
    // on using its result.
    vm::PushCopy(L, 1);
    return 1;
}

uint32_t CmdEnd(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    // The request is set before the abort code is returned, so whoever receives ERR_USERABORT
    // already finds quitRequest at 1.
    kernel::Runtime().quitRequest = 1;
    return ERR_USERABORT;
}

uint32_t CmdEnableLineHook(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    // The flag has the opposite sense of the command: 0 means the hook is on.
    stdlib::SystemState().lineHookDisabled = 0;
    return 0;
}

uint32_t CmdDisableLineHook(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    stdlib::SystemState().lineHookDisabled = 1;
    return 0;
}

uint32_t CmdDebugOutput(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    // This switch is a variable of the vm namespace, not a field of L, so it is not kept per
    // script.
    vm::DebugOutputEnabled = ArgInt(L, 1);
    return 0;
}

uint32_t CmdDebugPrint(vm::ScriptState* L) {
    // At least one argument is needed; the maximum of -1 stands for no upper limit.
    kernel::CheckArgs(L, 1, -1, 0, 0);
    const std::string line = kernel::ArgumentsAsText(L) + '\n';
    // The text goes through "%s" because script text may hold percent signs, which would be taken
    // for format directives if it were the format itself.
    kernel::ConsolePrintf("%s", line.c_str());
    return 0;
}

uint32_t CmdDebugPrompt(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    std::string line;
    if (ErrorCode err = stdlib::PromptConsoleLine(vm::CheckString(L, 1, nullptr), &line)) return err;
    vm::PushBytes(L, line.data(), line.size());
    return 1;
}

}  // namespace tb::libs
