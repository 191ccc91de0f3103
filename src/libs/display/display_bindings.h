// The `display` command library: its opener, its closer, its one command
// table and its constants. The commands are listed here by the file that
// holds them.
#pragma once

#include <cstdint>

#include "display/display.h"
#include "display/screen/screen.h"
#include "vm/auxlib.h"

namespace tb::libs {

// Creating, opening, closing and resizing displays (display/screen/).
using display::CmdChangeDisplayMode;
using display::CmdChangeDisplaySize;
using display::CmdCloseDisplay;
using display::CmdCreateDisplay;
using display::CmdGetDisplayModes;
using display::CmdGetMonitors;
using display::CmdHideDisplay;
using display::CmdMoveDisplay;
using display::CmdOpenDisplay;
using display::CmdSetDisplayAttributes;
using display::CmdSetTitle;
using display::CmdShowDisplay;
// Freeing, selecting and activating displays (display/display.cpp).
using display::CmdActivateDisplay;
using display::CmdFreeDisplay;
using display::CmdSelectDisplay;
// Menus (menu_commands.cpp).
uint32_t CmdCreateMenu(vm::ScriptState* L);
uint32_t CmdFreeMenu(vm::ScriptState* L);
uint32_t CmdSelectMenuItem(vm::ScriptState* L);
uint32_t CmdDeselectMenuItem(vm::ScriptState* L);
uint32_t CmdIsMenuItemSelected(vm::ScriptState* L);
uint32_t CmdDisableMenuItem(vm::ScriptState* L);
uint32_t CmdEnableMenuItem(vm::ScriptState* L);
uint32_t CmdIsMenuItemDisabled(vm::ScriptState* L);

// The command table, 23 rows in the library's documented order.
extern const vm::CommandEntry kDisplayCommands[];
// The display state, mode, scale, orientation, density and menu item
// constants.
extern const vm::ConstantEntry kDisplayConstants[];

// Installs the window and menu services, creates the list mutex
// (ERR_SEMAPHORE), registers the commands as global functions, the library
// name "display", the constants and the display and menu lists.
uint32_t OpenDisplayLibrary(vm::ScriptState* L);
// Closes every display window and frees the displays and menus.
void CloseDisplayLibrary(vm::ScriptState* L);

}  // namespace tb::libs
