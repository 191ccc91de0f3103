// Option-table fields and flag arguments read without raising: a text field
// keeps its error for later, a flag falls back on what it cannot read.
//
// A script-facing header (see kernel/args.h). Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/field_text.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::kernel {

// The field key of the table at the absolute index table as a text: a
// string or a number (as its text) is found; one longer than limit gives
// ERR_WRONGUSAGE, any other value but nil ERR_STRINGEXPECTED (not found).
FieldText GetFieldText(vm::ScriptState* L, int table, const char* key, size_t limit = SIZE_MAX);

// A flag field: a number (0 off) or a boolean; anything else gives fallback.
bool GetFieldFlag(vm::ScriptState* L, int table, const char* key, bool fallback);

// A flag argument: a number (0 off) or a boolean; nil or no argument gives
// fallback; other values raise as a number argument would.
bool GetFlagArg(vm::ScriptState* L, int index, bool fallback);

}  // namespace tb::kernel
