// The running script as the plug-in host passes it around.
//
// Plug-ins are handed an opaque pointer to the script machine with every call
// into them (their commands, InitLibrary, RequirePlugin, FreeLibrary, command
// hooks) and hand it back to the host table's event and object slots. The
// host keeps it opaque as well: it hands the same pointer on, to a plug-in or
// to the few host functions that run the event loop or register commands.
#pragma once

namespace tb::plugin {

// Never defined: a ScriptHandle* is the script state's address.
struct ScriptHandle;

}  // namespace tb::plugin
