// The `display` command library: its opener, its closer, its one command
// table and its constants. The commands are listed here by the file that
// holds them.
#pragma once

#include <cstdint>

#include "scene/records/display.h"
#include "scene/present/screen.h"
#include "vm/auxlib.h"

namespace tb::libs {

// Creating displays and changing their attributes (create_commands.cpp).
uint32_t CmdCreateDisplay(vm::ScriptState* L);
uint32_t CmdSetDisplayAttributes(vm::ScriptState* L);
// Opening, closing, showing and hiding display windows, titles and modes
// (window_commands.cpp).
uint32_t CmdOpenDisplay(vm::ScriptState* L);
uint32_t CmdCloseDisplay(vm::ScriptState* L);
uint32_t CmdShowDisplay(vm::ScriptState* L);
uint32_t CmdHideDisplay(vm::ScriptState* L);
uint32_t CmdSetTitle(vm::ScriptState* L);
uint32_t CmdChangeDisplayMode(vm::ScriptState* L);
// Size, place, monitors and screen modes (size_commands.cpp).
uint32_t CmdChangeDisplaySize(vm::ScriptState* L);
uint32_t CmdMoveDisplay(vm::ScriptState* L);
uint32_t CmdGetMonitors(vm::ScriptState* L);
uint32_t CmdGetDisplayModes(vm::ScriptState* L);
// Freeing, selecting and activating displays (display_commands.cpp).
uint32_t CmdFreeDisplay(vm::ScriptState* L);
uint32_t CmdSelectDisplay(vm::ScriptState* L);
uint32_t CmdActivateDisplay(vm::ScriptState* L);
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
[[nodiscard]] ErrorCode OpenDisplayLibrary(vm::ScriptState* L);
// Closes every display window and frees the displays and menus.
void CloseDisplayLibrary(vm::ScriptState* L);
// The screen paths' script side for the state (screen_scripts.cpp):
// installed when the library opens (ERR_MEM), removed when it closes.
ErrorCode InstallScreenScripts(vm::ScriptState* L);
void RemoveScreenScripts();

}  // namespace tb::libs
