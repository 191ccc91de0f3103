// The script values display records hold (handler references, object data)
// are released through the script state of the display library's run.
#pragma once

namespace tb::vm {
struct ScriptState;
}

namespace tb::libs {

// Installs the release of a freed display's handlers and object data
// through L; CloseDisplayLibrary drops it again.
void InstallDisplayScriptData(vm::ScriptState* L);

}  // namespace tb::libs
