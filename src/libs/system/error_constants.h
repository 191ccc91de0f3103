// The ERR_ constants of the system library: ERR_NONE, then every built-in
// error code by its name, in code order; null-terminated.
#pragma once

#include "vm/auxlib.h"

namespace tb::libs {

extern const vm::ConstantEntry kErrorCodeConstants[];

}  // namespace tb::libs
