// Readers of the display library's option tables, shared by its commands.
// t is an absolute stack index of the table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/error_codes.h"
#include "scene/present/display_options.h"
#include "scene/present/window_option_keys.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::libs {

// A boolean option: -1 absent, else 0 or 1 (numbers count as booleans).
int32_t GetFieldFlag(vm::ScriptState* L, int32_t t, const char* key);
// A string option shorter than outSize; *found when read. ERR_STRINGEXPECTED,
// ERR_WRONGUSAGE when too long.
ErrorCode GetFieldName(vm::ScriptState* L, int32_t t, const char* key, char* out, size_t outSize, bool* found);
// A "dragregion"/"sizeregion" list of the table. More than
// display::kMaxScreenRegions entries: ERR_WRONGUSAGE.
ErrorCode ParseRegionList(vm::ScriptState* L, int32_t t, const char* key, display::ScreenRegion* regions,
                          int32_t* count, int32_t* given);
// The "backfill" field of the table into the screen description.
ErrorCode ParseBackfillTable(vm::ScriptState* L, int32_t t, display::ScreenSpec* screen);
// The "backfill" field of the table as a value for the engine; raises
// nothing.
void ReadBackfillKey(vm::ScriptState* L, int32_t t, display::BackfillKey* out);
}  // namespace tb::libs
