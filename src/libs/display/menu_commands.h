// What the display library's opener and tests need of the menu commands
// besides the commands themselves (declared in display_bindings.h).
#pragma once

#include <cstdint>
#include <vector>

#include "scene/present/menu/menu.h"
#include "scene/present/menu/menu_build.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::libs {

// The menu table at tableIndex read into values (the checks are the menu
// engine's); false when the stack cannot grow for the reading.
bool ReadMenuTable(vm::ScriptState* L, int32_t tableIndex, int32_t depth, std::vector<display::MenuEntryValue>* out);

}  // namespace tb::libs
