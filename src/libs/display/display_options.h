// Readers of the display library's option tables, shared by its commands.
// t is an absolute stack index of the table.
#pragma once

#include <cstdint>

#include "scene/present/table_keys.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::libs {

// The "backfill" field of the table as it was written, for the engine to
// check; raises nothing.
void ReadBackfillKey(vm::ScriptState* L, int32_t t, display::BackfillKey* out);
}  // namespace tb::libs
