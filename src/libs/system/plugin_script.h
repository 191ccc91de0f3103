// The running script as the plug-in host takes it: the same pointer, which
// the host hands on to plug-ins and to the event loop without looking into it.
#pragma once

#include "plugin/script_handle.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::libs {

inline plugin::ScriptHandle* PluginScript(vm::ScriptState* L) { return reinterpret_cast<plugin::ScriptHandle*>(L); }

}  // namespace tb::libs
