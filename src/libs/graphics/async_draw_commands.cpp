// AsyncDrawFrame, FinishAsyncDraw and CancelAsyncDraw: stepping, ending and
// dropping the asynchronous drawing objects of output/async_draw.h.
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "libs/graphics/graphics_bindings.h"
#include "display/async_draw.h"
#include "display/output_link.h"
#include "vm/api.h"

namespace tb::libs {

namespace {

ErrorCode FindArg(vm::ScriptState* L, int index, gfx::AsyncDraw** out) {
    kernel::ObjectID id;
    kernel::GetObjectIDArg(&id, L, index);
    return gfx::FindAsyncDraw(&id, out);
}

}  // namespace

uint32_t CmdAsyncDrawFrame(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    if (ErrorCode err = gfx::CheckOutputNotRedirected()) return err;
    gfx::AsyncDraw* node = nullptr;
    if (ErrorCode err = FindArg(L, 1, &node)) return err;
    if (node->display != gfx::CurrentOutputDisplay()) return ERR_ADFWRONGDISP;
    int32_t finished = 0;
    if (vm::GetStackTop(L) < 2) {
        if (ErrorCode err = gfx::AdvanceAsyncDraw(node, &finished)) return err;
    } else {
        if (!gfx::CurrentLayersOn()) return ERR_NOLAYERS;
        const int32_t frame = kernel::TruncateToInt32(vm::CheckNumber(L, 2));
        if (ErrorCode err = gfx::ShowAsyncDrawFrame(node, frame, &finished)) return err;
    }
    vm::PushNumber(L, finished);
    return 1;
}

uint32_t CmdFinishAsyncDraw(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    gfx::AsyncDraw* node = nullptr;
    if (ErrorCode err = FindArg(L, 1, &node)) return err;
    gfx::FinishAsyncDraw(node);
    return 0;
}

uint32_t CmdCancelAsyncDraw(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    gfx::AsyncDraw* node = nullptr;
    if (ErrorCode err = FindArg(L, 1, &node)) return err;
    gfx::CancelAsyncDraw(node);
    return 0;
}

}  // namespace tb::libs
