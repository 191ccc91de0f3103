// Script callbacks of the commands that run long (copying, deleting,
// patching, receiving, transfers): the engine's message as a table, the
// function run protected with the callback depth raised.
#pragma once

#include "common/callback_message.h"
#include "common/error_codes.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::kernel {

struct ScriptCallback {
    int function = 0;  // stack index of the function
    int userData = 0;  // stack index of the value stored as "userdata", 0 for none
};

// Calls the function with a new table of the message's fields (and
// "userdata" last when given). ERR_NONE and the answer, or the error raised
// inside. The stack is left as it was.
[[nodiscard]] ErrorCode CallScriptCallback(vm::ScriptState* L, const ScriptCallback& callback,
                                           const CallbackMessage& message, CallbackAnswer* answer);

// The runner an engine calls; null when callback.function is 0.
CallbackRunner ScriptCallbackRunner(vm::ScriptState* L, const ScriptCallback& callback);

}  // namespace tb::kernel
