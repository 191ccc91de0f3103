// The "#NAME" values of text tags answered from the script's constants,
// for the text engine while a command runs.
#pragma once

#include "text/text_layout.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::libs {

// A number constant's value as 32 bits; ERR_FINDCST for an unknown name,
// ERR_VALUEEXPECTED for a string constant. Valid while the command runs.
text::ConstantLookup ScriptConstants(vm::ScriptState* L);

}  // namespace tb::libs
