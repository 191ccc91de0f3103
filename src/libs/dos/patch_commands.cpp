// ApplyPatch with its progress callback and the event pump.
#include "common/error_codes.h"
#include "events/events.h"
#include "kernel/args.h"
#include "kernel/script_callback.h"
#include "libs/dos/dos_bindings.h"
#include "libs/dos/dos_support.h"
#include "libs/support/arg_readers.h"
#include "libs/support/event_loop.h"
#include "stdlib/dos/xor_patch.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

uint32_t CmdApplyPatch(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    stdlib::dos::FileObject *source, *patch, *destination;
    // The pointers start out unset, so each lookup has to return on failure before the next step.
    // The files are resolved in argument order, and the first error is the one reported.
    if (ErrorCode err = dos::GetFileArg(L, 1, dos::Access::kAny, &source)) return err;
    if (ErrorCode err = dos::GetFileArg(L, 2, dos::Access::kAny, &patch)) return err;
    if (ErrorCode err = dos::GetFileArg(L, 3, dos::Access::kAny, &destination)) return err;
    kernel::ScriptCallback callback;
    if (Present(L, 4)) {
        vm::CheckFunction(L, 4);
        // The stack index of the function, which must stay in place while the patch runs.
        callback.function = 4;
    }
    stdlib::dos::PatchHooks hooks;
    // The runner is built without a script callback too; the index then keeps its default.
    hooks.progress = stdlib::dos::PatchProgress(kernel::ScriptCallbackRunner(L, callback));
    hooks.pump = [L](ErrorCode* error) { return CheckEvents(L, 2, error); };
    return stdlib::dos::ApplyXorPatch(source->stream, patch->stream, destination->stream, hooks);
}

}  // namespace tb::libs
