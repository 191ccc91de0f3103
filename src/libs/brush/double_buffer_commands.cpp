// Double buffering of the current display: BeginDoubleBuffer, Flip and
// EndDoubleBuffer.
#include "kernel/args.h"
#include "libs/brush/brush_bindings.h"
#include "scene/put/double_buffer_steps.h"
#include "vm/api.h"

namespace tb::libs {

// The three commands pass straight through to the output functions for the current double buffer
// and return their code as the result. The optional argument defaults to 0; Flip reduces it to a
// boolean, so 5 counts as true.
uint32_t CmdBeginDoubleBuffer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 1, 0, 0);
    return output::BeginCurrentDoubleBuffer(vm::OptInteger(L, 1, 0));
}

uint32_t CmdFlip(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 1, 0, 0);
    return output::FlipCurrentDoubleBuffer(vm::OptInteger(L, 1, 0) != 0);
}

uint32_t CmdEndDoubleBuffer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    return output::EndCurrentDoubleBuffer();
}

}  // namespace tb::libs
