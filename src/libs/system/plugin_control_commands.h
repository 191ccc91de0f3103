// The `system` library's plug-in commands: which plug-ins are present,
// loading deferred ones, switching loaded ones off and on, and the plug-in
// table.
#pragma once

#include <cstdint>

namespace tb::vm {
struct ScriptState;
}

namespace tb::libs {

uint32_t CmdHavePlugin(vm::ScriptState* L);
uint32_t CmdLoadPlugin(vm::ScriptState* L);
uint32_t CmdEnablePlugin(vm::ScriptState* L);
uint32_t CmdDisablePlugin(vm::ScriptState* L);
uint32_t CmdGetPlugins(vm::ScriptState* L);

}  // namespace tb::libs
