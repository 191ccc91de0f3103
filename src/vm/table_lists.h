// New tables from lists of values: entry first, first + 1, ... in order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vm/object.h"

namespace tb::vm {

void PushStringList(ScriptState* L, const std::vector<std::string_view>& items, int first);
void PushStringList(ScriptState* L, const std::vector<std::string>& items, int first);
// The table is made with room for the items in its array part.
void PushNumberList(ScriptState* L, const std::vector<int32_t>& items, int first);

}  // namespace tb::vm
