// RaiseOnError's handler: the script function that command errors go to.
#include <string>

#include "kernel/errors.h"
#include "kernel/runtime_state.h"
#include "kernel/script_errors.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "vm/call.h"

namespace tb::kernel {

namespace {

// One per process: the script's error handler, in the registry of the one script state.
int32_t gHandlerRef = -1;  // registry reference of the handler

}  // namespace

ErrorCode SetErrorHandler(vm::ScriptState* L, int idx) {
    // A handler can be installed only while exit-on-error is set; SetExitOnError guards the same
    // rule from the other side.
    if (!Runtime().exitOnError) return ERR_WRONGUSAGE;
    ReleaseErrorHandler(L);
    // Any other type just leaves the old handler removed. The copy is pushed because Ref takes its
    // value from the stack top, not from idx.
    if (vm::GetValueType(L, idx) == vm::TYPE_FUNCTION) {
        vm::PushCopy(L, idx);
        gHandlerRef = vm::Ref(L, vm::REGISTRY_INDEX);
    }
    return ERR_NONE;
}

ErrorCode SetExitOnError(int32_t flag) {
    if (flag == 0 && gHandlerRef != -1) return ERR_WRONGUSAGE;
    SetRuntimeAttr(nullptr, RTA_EXITONERROR, AttrValue(uint32_t(flag)));
    return ERR_NONE;
}

bool HasErrorHandler() { return gHandlerRef != -1; }

uint32_t RunErrorHandler(vm::ScriptState* L, uint32_t code) {
    RuntimeState& rt = Runtime();
    GetCurrentFunctionName(L);
    // Text, function name and line are all copied before ResetCurrentFunction wipes the last two.
    const std::string text = ErrorText(int32_t(code)).substr(0, 1023);
    const std::string function = CurrentFunctionName();
    const int32_t line = rt.currentLine;
    vm::RawGetIndex(L, vm::REGISTRY_INDEX, gHandlerRef);
    vm::PushNumber(L, code);
    vm::PushString(L, text.c_str());
    vm::PushString(L, function.c_str());
    vm::PushNumber(L, line);
    ResetCurrentFunction();
    // While this is 1, ErrorHandlerHook passes codes straight through, so an error inside the
    // handler does not start the handler again.
    SetRuntimeAttr(nullptr, RTA_CALLBACKDEPTH, 1);
    const uint32_t status = vm::ProtectedCall(L, 4, 0, 0);
    SetRuntimeAttr(nullptr, RTA_CALLBACKDEPTH, 0);
    return status;
}

// Returns the code unchanged when no handler runs, otherwise the status of the handler call.
uint32_t ErrorHandlerHook(vm::ScriptState* L, uint32_t code) {
    if (gHandlerRef == -1 || Runtime().callbackDepth != 0) return code;
    return RunErrorHandler(L, code);
}

void ReleaseErrorHandler(vm::ScriptState* L) {
    if (gHandlerRef == -1) return;
    vm::Unref(L, vm::REGISTRY_INDEX, gHandlerRef);
    gHandlerRef = -1;
}

// Drops the reference without Unref, so it needs no script state.
void ForgetErrorHandler() { gHandlerRef = -1; }

}  // namespace tb::kernel
