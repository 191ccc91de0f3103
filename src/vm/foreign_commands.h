// Commands from outside the machine's own libraries: a plug-in's command
// functions and the closures it makes. Their closures carry the `foreign`
// flag; when such a command runs, its result word is checked (see
// PrepareCall): a count may not exceed what it pushed, and the event
// dispatcher's jump requests are not a plug-in's to give.
#pragma once

#include "vm/auxlib.h"
#include "vm/object.h"

namespace tb::vm {

// PushCClosure of a plug-in's function: the host table hands plug-ins this.
void PushForeignCClosure(ScriptState* L, NativeFunction fn, int n);
// RegisterCommands for a plug-in's command table: every closure it makes is
// foreign.
int RegisterForeignCommands(ScriptState* L, const char* libName, const CommandEntry* rows, int n);

}  // namespace tb::vm
