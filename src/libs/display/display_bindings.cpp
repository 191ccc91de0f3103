/*
 * Opens and closes the display command library and holds the table that ties script names to
 * command functions. Opening installs the screen services and the script data release, then the
 * display state and the screen scripts, and only after these makes the commands, library name,
 * constants and lists known. An error from one of the checked steps ends the opening there and is
 * returned. Closing shuts the display engine's side first and removes the screen scripts after it.
 */
#include "libs/display/display_bindings.h"

#include "scene/present/screen.h"
#include "scene/present/display_library.h"
#include "kernel/object_registry.h"
#include "libs/display/menu_commands.h"
#include "libs/support/object_data.h"
#include "vm/api.h"

namespace tb::libs {

const vm::CommandEntry kDisplayCommands[] = {
    {"ChangeDisplaySize", CmdChangeDisplaySize},
    {"SetTitle", CmdSetTitle},
    {"MoveDisplay", CmdMoveDisplay},
    {"HideDisplay", CmdHideDisplay},
    {"ShowDisplay", CmdShowDisplay},
    {"SetDisplayAttributes", CmdSetDisplayAttributes},
    {"CreateDisplay", CmdCreateDisplay},
    {"FreeDisplay", CmdFreeDisplay},
    {"OpenDisplay", CmdOpenDisplay},
    {"CloseDisplay", CmdCloseDisplay},
    {"SelectDisplay", CmdSelectDisplay},
    {"ActivateDisplay", CmdActivateDisplay},
    {"ChangeDisplayMode", CmdChangeDisplayMode},
    {"GetDisplayModes", CmdGetDisplayModes},
    {"GetMonitors", CmdGetMonitors},
    {"CreateMenu", CmdCreateMenu},
    {"FreeMenu", CmdFreeMenu},
    {"SelectMenuItem", CmdSelectMenuItem},
    {"DeselectMenuItem", CmdDeselectMenuItem},
    {"IsMenuItemSelected", CmdIsMenuItemSelected},
    {"DisableMenuItem", CmdDisableMenuItem},
    {"EnableMenuItem", CmdEnableMenuItem},
    {"IsMenuItemDisabled", CmdIsMenuItemDisabled},
    {nullptr, nullptr},
};
// The count is the 23 commands plus the null row that ends the table, so adding a command means
// raising 24 as well.
static_assert(sizeof kDisplayCommands / sizeof kDisplayCommands[0] == 24, "23 display commands");

ErrorCode OpenDisplayLibrary(vm::ScriptState* L) {
    display::InstallScreenServices();
    InstallScriptDataRelease(L);
    if (const ErrorCode err = display::OpenDisplayState()) return err;
    if (ErrorCode err = InstallScreenScripts(L)) return err;
    // The globals table is pushed for RegisterCommands, which gets no library name, and is dropped
    // again right after.
    vm::PushCopy(L, vm::GLOBALS_INDEX);
    vm::RegisterCommands(L, nullptr, kDisplayCommands, 0);
    vm::SetStackTop(L, -2);
    if (const ErrorCode err = kernel::RegisterLibraryName(kDisplayCommands, "display")) return err;
    vm::RegisterConstants(L, kDisplayConstants, 0);
    return display::RegisterDisplayLists();
}

void CloseDisplayLibrary(vm::ScriptState*) {
    display::CloseDisplayLibrary();
    RemoveScreenScripts();
}

}  // namespace tb::libs
