/*
 * Publishes the move commands and their constants to scripts. The opener puts the commands into
 * the globals table, enters the library name, and adds the constants only if that succeeded.
 */
#include "libs/moveobject/moveobject_bindings.h"

#include "kernel/object_registry.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

const vm::CommandEntry kMoveObjectCommands[] = {
    {"MoveBrush", CmdMoveBrush},
    {"MoveAnim", CmdMoveAnim},
    {"MoveTextObject", CmdMoveTextObject},
    {"MoveLayer", CmdMoveLayer},
    {"MoveSprite", CmdMoveSprite},
    {nullptr, nullptr},
};
// Six entries are five commands plus the null terminator.
static_assert(sizeof kMoveObjectCommands / sizeof kMoveObjectCommands[0] == 6, "5 moveobject commands");

ErrorCode OpenMoveObjectLibrary(vm::ScriptState* L) {
    vm::PushCopy(L, vm::GLOBALS_INDEX);
    vm::RegisterCommands(L, nullptr, kMoveObjectCommands, 0);
    // Removes the globals table pushed above.
    vm::SetStackTop(L, -2);
    if (const ErrorCode err = kernel::RegisterLibraryName(kMoveObjectCommands, "moveobject")) return err;
    vm::RegisterConstants(L, kMoveObjectConstants, 0);
    return ERR_NONE;
}

}  // namespace tb::libs
