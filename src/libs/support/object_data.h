// The script values that records of every engine keep (object-data items,
// handler and user-data references) live in the script machine; the
// records let them go through the kernel's script-data table
// (kernel/script_data.h), which this fills.
//
// Main thread only.
#pragma once

#include <functional>

namespace tb::vm {
struct ScriptState;
}

namespace tb::kernel {
struct ObjectDataItem;
}

namespace tb::libs {

// Fills the table for the script state. The player installs it before any
// library opens; the openers and closers of libraries whose records keep
// script values install it as well, so that a library opened alone works.
void InstallScriptDataRelease(vm::ScriptState* L);
// Empties it (the player, before the script state closes).
void RemoveScriptDataRelease();

// The free hook that engines which destroy records on a command take: frees
// a record's data items and releases their values in the script state.
std::function<void(kernel::ObjectDataItem*)> ObjectDataFreer(vm::ScriptState* L);

}  // namespace tb::libs
