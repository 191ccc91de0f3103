// AsyncDrawFrame, FinishAsyncDraw and CancelAsyncDraw: stepping, ending and
// dropping the asynchronous drawing objects of display/async_draw.h.
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "libs/graphics/graphics_bindings.h"
#include "scene/compose/async_draw.h"
#include "scene/compose/output_target.h"
#include "vm/api.h"

namespace tb::libs {

namespace {

ErrorCode FindArg(vm::ScriptState* L, int index, display::AsyncDraw** out) {
    kernel::ObjectID id;
    kernel::GetObjectIDArg(&id, L, index);
    return display::FindAsyncDraw(&id, out);
}

}  // namespace

uint32_t CmdAsyncDrawFrame(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    if (ErrorCode err = display::CheckOutputNotRedirected()) return err;
    display::AsyncDraw* node = nullptr;
    if (ErrorCode err = FindArg(L, 1, &node)) return err;
    if (node->display != display::CurrentOutputDisplay()) return ERR_ADFWRONGDISP;
    int32_t finished = 0;
    if (vm::GetStackTop(L) < 2) {
        if (ErrorCode err = display::AdvanceAsyncDraw(node, &finished)) return err;
    } else {
        if (!display::CurrentLayersOn()) return ERR_NOLAYERS;
        const int32_t frame = kernel::TruncateToInt32(vm::CheckNumber(L, 2));
        if (ErrorCode err = display::ShowAsyncDrawFrame(node, frame, &finished)) return err;
    }
    vm::PushNumber(L, finished);
    return 1;
}

uint32_t CmdFinishAsyncDraw(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    display::AsyncDraw* node = nullptr;
    if (ErrorCode err = FindArg(L, 1, &node)) return err;
    display::FinishAsyncDraw(node);
    return 0;
}

uint32_t CmdCancelAsyncDraw(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    display::AsyncDraw* node = nullptr;
    if (ErrorCode err = FindArg(L, 1, &node)) return err;
    display::CancelAsyncDraw(node);
    return 0;
}

}  // namespace tb::libs
