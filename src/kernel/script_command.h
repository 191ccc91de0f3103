// A script's global command run from C++: typed arguments pushed, the
// command called in a protected call, its error (reported or raised) or its
// first result handed back. For engines that make their objects through
// the script's own commands (the backfill of a full-screen display).
//
// Main thread only.
#pragma once

#include <span>

#include "common/error_codes.h"
#include "kernel/command_args.h"
#include "kernel/object_registry.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::kernel {

// Runs the global command `name` (looked up in lower case) with the
// arguments: an error it raises or reports comes back as its code. The
// first result goes to *result when result is not null: a handle or a
// number, else ERR_WRONGUSAGE. ERR_UNIMPLCMD, with the name as the error's
// argument, when the script has no such command. The stack is left as it
// was.
[[nodiscard]] ErrorCode RunScriptCommand(vm::ScriptState* L, const char* name, std::span<const CommandArg> args,
                                         ObjectID* result);

}  // namespace tb::kernel
