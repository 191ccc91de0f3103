// Commands from outside the machine's own libraries: a plug-in's command
// functions and the closures it makes. When such a command runs, its result
// word is checked (see PrepareCall): a count may not exceed what it pushed,
// and the event dispatcher's jump requests are not a plug-in's to give.
//
// Main thread only.
#pragma once

#include "vm/object.h"

namespace tb::vm {

// Marks a function as a plug-in's (for every closure made of it).
void MarkForeignCommand(NativeFunction fn);
bool IsForeignCommand(NativeFunction fn);
// PushCClosure of a plug-in's function: the host table hands plug-ins this.
void PushForeignCClosure(ScriptState* L, NativeFunction fn, int n);

}  // namespace tb::vm
