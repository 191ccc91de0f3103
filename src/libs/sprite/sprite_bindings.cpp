/*
 * Connects the sprite commands to the script machine and to the kernel's registries. The opener
 * makes the commands globals, enters their table under "sprite", sets the attribute handler for
 * sprite objects and finally registers the sprite list. The closer frees the sprites.
 */
#include "libs/sprite/sprite_bindings.h"

#include "kernel/object_registry.h"
#include "common/error_codes.h"
#include "scene/sprites/sprite.h"
#include "scene/sprites/sprite_attributes.h"
#include "scene/sprites/sprite_services.h"
#include "libs/support/attribute_answer.h"
#include "libs/support/attribute_table.h"
#include "libs/support/object_data.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

const vm::CommandEntry kSpriteCommands[] = {
    {"CreateSprite", CmdCreateSprite},
    {"LoadSprite", CmdLoadSprite},
    {"CopySprite", CmdCopySprite},
    {"FreeSprite", CmdFreeSprite},
    {"DisplaySprite", CmdDisplaySprite},
    {"RemoveSprite", CmdRemoveSprite},
    {"RemoveSprites", CmdRemoveSprites},
    {"ScaleSprite", CmdScaleSprite},
    {"FlipSprite", CmdFlipSprite},
    {nullptr, nullptr},
};
// Ten entries are the nine commands and the null pair that ends the table, so a new command has to
// change this count too.
static_assert(sizeof kSpriteCommands / sizeof kSpriteCommands[0] == 10, "9 sprite commands");

ErrorCode OpenSpriteLibrary(vm::ScriptState* L) {
    InstallScriptDataRelease(L);
    // With a null library name the commands go into the table on the stack top, so the globals
    // table is pushed for the call and dropped after it.
    vm::PushCopy(L, vm::GLOBALS_INDEX);
    vm::RegisterCommands(L, nullptr, kSpriteCommands, 0);
    vm::SetStackTop(L, -2);
    // An error here comes after the globals are in place, but leaves the attribute handler and the
    // sprite list unregistered.
    if (const ErrorCode err = kernel::RegisterLibraryName(kSpriteCommands, "sprite")) return err;
    RegisterAttributeHandler(kernel::OBJ_SPRITE, QueryRow<layers::SpriteAttribute>, 0);
    return layers::RegisterSpriteList();
}

// Like every opener and closer, both install the same script-data release,
// so the order of the closers does not matter.
void CloseSpriteLibrary(vm::ScriptState* L) {
    InstallScriptDataRelease(L);
    layers::FreeAllSprites();
}

}  // namespace tb::libs
