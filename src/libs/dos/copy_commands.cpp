// CopyFile and DeleteFile: the arguments of the tree walks and the script's
// callback.
#include <string>

#include "common/error_codes.h"
#include "kernel/args.h"
#include "kernel/script_callback.h"
#include "libs/dos/dos_bindings.h"
#include "libs/dos/dos_support.h"
#include "libs/support/arg_readers.h"
#include "stdlib/dos/tree_ops.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

namespace {

// Reads the callback, user value, pattern list and filter flag that start
// at argument `first`.
void ReadTreeArgs(vm::ScriptState* L, int first, stdlib::dos::TreeOptions* o, kernel::ScriptCallback* callback) {
    // The layout is relative to `first`. CopyFile passes 4, giving callback 4, user value 5,
    // patterns 6 and filter 7; DeleteFile passes 2, giving 2 to 5. These ends match the maximum
    // counts in their CheckArgs calls.
    if (Present(L, first)) {
        vm::CheckFunction(L, first);
        // What is stored is the stack index, not the function, so the arguments must stay where
        // they are until the tree walk has finished. Index 0 means no callback.
        callback->function = first;
        // The user value is looked at only when there is a callback. ArgPresent tests the stack
        // height, so an explicit nil is still passed as a user value.
        if (dos::ArgPresent(L, first + 1)) callback->userData = first + 1;
    }
    if (Present(L, first + 2)) {
        o->hasPatterns = true;
        o->patterns = vm::CheckString(L, first + 2, nullptr);
    }
    // Filtering of directories is on unless the script passes 0.
    o->filterDirectories = OptIntArg(L, first + 3, 1) != 0;
}

}  // namespace

uint32_t CmdCopyFile(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 7, 0, 0);
    const std::string source = vm::CheckString(L, 1, nullptr);
    const std::string destination = vm::CheckString(L, 2, nullptr);
    std::string newName;
    if (Present(L, 3)) newName = vm::CheckString(L, 3, nullptr);
    stdlib::dos::TreeOptions o;
    kernel::ScriptCallback script;
    ReadTreeArgs(L, 4, &o, &script);
    // The options hold only a pointer to this local object, so it has to be declared here and
    // outlive the CopyFiles call. It is built even without a script function, but is then not
    // linked to the options.
    stdlib::dos::RunnerTreeCallback callback(kernel::ScriptCallbackRunner(L, script));
    if (script.function) o.callback = &callback;
    return stdlib::dos::CopyFiles(source.c_str(), destination.c_str(), newName.c_str(), o);
}

uint32_t CmdDeleteFile(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 5, 0, 0);
    const std::string name = vm::CheckString(L, 1, nullptr);
    stdlib::dos::TreeOptions o;
    kernel::ScriptCallback script;
    ReadTreeArgs(L, 2, &o, &script);
    stdlib::dos::RunnerTreeCallback callback(kernel::ScriptCallbackRunner(L, script));
    if (script.function) o.callback = &callback;
    return stdlib::dos::DeleteFiles(name.c_str(), o);
}

}  // namespace tb::libs
