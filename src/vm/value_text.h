// The text of any script value as ToString gives it.
#pragma once

#include "vm/object.h"

namespace tb::vm {

// Pushes the text of the value at idx: its "__tostring" result when its
// metatable has one, else "Nil", "true"/"false", the number's own text
// ("%.14g"), the string itself, or the kind and address ("Table: 0x...",
// "Function: ...", "Thread: ...", "UserData: ...").
void PushValueText(ScriptState* L, int idx);

}  // namespace tb::vm
