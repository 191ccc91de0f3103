// AsyncDrawFrame, FinishAsyncDraw and CancelAsyncDraw: stepping, ending and
// dropping the asynchronous drawing objects of display/async_draw.h.
#include <string>

#include "kernel/args.h"
#include "common/error_codes.h"
#include "libs/graphics/graphics_bindings.h"
#include "scene/drawing/async_draw.h"
#include "libs/support/protected_read.h"
#include "scene/steps/graphics_object_steps.h"
#include "vm/api.h"

namespace tb::libs {

namespace {

// Steps, finishes or cancels an asynchronous draw that the script names by its id. Finishing and
// cancelling find the object through FindArg first and return its error if there is none. Stepping
// instead packs the arguments into a request, and the engine does the lookup and reports whether
// the draw has finished.
ErrorCode FindArg(vm::ScriptState* L, int index, display::AsyncDraw** out) {
    kernel::ObjectID id;
    kernel::GetObjectIDArg(&id, L, index);
    return display::FindAsyncDraw(&id, out);
}

}  // namespace

uint32_t CmdAsyncDrawFrame(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    display::AsyncDrawFrameRequest r;
    // Reading the arguments may change the global error argument, so it is saved here and put back
    // after the reads; a failed read then leaves no trace unless the engine uses that field.
    const std::string savedArg = GetErrorArg();
    const int32_t savedNumArg = GetErrorNumArg();
    ReadKey(L, &r.id, [&](kernel::ObjectID* v) { return kernel::GetObjectIDArg(v, L, 1), 1; });
    // Records whether a frame was passed at all, so that an omitted frame differs from an explicit
    // 0.
    r.frameGiven = vm::GetStackTop(L) >= 2;
    if (r.frameGiven)
        ReadKey(L, &r.frame, [&](int32_t* v) { return (*v = kernel::TruncateToInt32(vm::CheckNumber(L, 2))), 1; });
    SetErrorArg(savedArg.c_str());
    SetErrorNumArg(savedNumArg);
    int32_t finished = 0;
    layers::TagReadError failed;
    // The engine notes in failed which argument read caused the error, and RaiseIfRead uses it to
    // tell that case from an ordinary error code.
    if (ErrorCode err = display::StepAsyncDrawFrame(r, &finished, &failed)) return RaiseIfRead(L, err, failed);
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
