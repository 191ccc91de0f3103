/*
 * Runs a script function on a table built from an engine's message, and wraps that call as a
 * runner the engine can use without handling the VM itself.
 */
#include "kernel/script_callback.h"

#include "common/error_codes.h"
#include "kernel/runtime_state.h"
#include "vm/api.h"

namespace tb::kernel {

ErrorCode CallScriptCallback(vm::ScriptState* L, const ScriptCallback& callback, const CallbackMessage& message,
                             CallbackAnswer* answer) {
    const int top = vm::GetStackTop(L);
    vm::PushCopy(L, callback.function);
    vm::NewTable(L);
    for (const CallbackMessage::Field& f : message.fields) {
        vm::PushBytes(L, f.key.data(), f.key.size());
        if (f.isText) {
            vm::PushBytes(L, f.text.data(), f.text.size());
        } else {
            vm::PushNumber(L, f.number);
        }
        vm::RawSetKey(L, -3);
    }
    // Stored after the message's fields, so it replaces a field that is also keyed "userdata".
    if (callback.userData) {
        vm::PushString(L, "userdata");
        vm::PushCopy(L, callback.userData);
        vm::RawSetKey(L, -3);
    }
    RuntimeState& rt = Runtime();
    // While the depth is above 0, HandleCommandError raises errors without setting the quit
    // request. The protected call returns on errors too, so the decrement is reached.
    ++rt.callbackDepth;
    const uint32_t status = vm::ProtectedCall(L, 1, 1, 0);
    --rt.callbackDepth;
    // The VM's call status is the error code raised inside.
    if (!status) {
        answer->isNumber = vm::GetValueType(L, -1) == vm::TYPE_NUMBER;
        answer->number = answer->isNumber ? vm::GetNumberAt(L, -1) : 0;
    }
    vm::SetStackTop(L, top);
    return ErrorFromWord(status);
}

CallbackRunner ScriptCallbackRunner(vm::ScriptState* L, const ScriptCallback& callback) {
    if (!callback.function) return nullptr;
    // Only stack indexes are captured, so those slots must still hold the same values whenever the
    // runner is called.
    return [L, callback](const CallbackMessage& message, CallbackAnswer* answer) {
        return CallScriptCallback(L, callback, message, answer);
    };
}

}  // namespace tb::kernel
