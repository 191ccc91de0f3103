/*
 * Ties the names scripts call to the effect commands and, when the library is opened, installs
 * them and the effect constants in a script state.
 */
#include "libs/transitionfx/transitionfx_bindings.h"

#include "fx/fx_context.h"
#include "kernel/object_registry.h"
#include "vm/auxlib.h"

namespace tb::libs {

namespace {

const vm::CommandEntry kTransitionFXCommands[] = {
    {"DisplayBrushFX", CmdDisplayBrushFX},
    {"DisplayTextObjectFX", CmdDisplayTextObjectFX},
    {"DisplayTransitionFX", CmdDisplayTransitionFX},
    {"DisplayBGPicPartFX", CmdDisplayBGPicPartFX},
    {"UndoFX", CmdUndoFX},
    {"ShowLayerFX", CmdShowLayerFX},
    {"HideLayerFX", CmdHideLayerFX},
    {"RemoveLayerFX", CmdRemoveLayerFX},
    {"GetRandomFX", CmdGetRandomFX},
    {"ClearScreen", CmdClearScreen},
    {nullptr, nullptr},
};

}  // namespace


ErrorCode OpenTransitionFXLibrary(vm::ScriptState* L) {
    // RegisterCommands gets no library name, so the commands go into the table on top of the
    // stack, here the globals.
    vm::PushCopy(L, vm::GLOBALS_INDEX);
    vm::RegisterCommands(L, nullptr, kTransitionFXCommands, 0);
    vm::SetStackTop(L, -2);
    // A failure here returns before the constants are registered; the commands are in place by
    // then.
    if (const ErrorCode err = kernel::RegisterLibraryName(kTransitionFXCommands, "transitionfx")) return err;
    vm::RegisterConstants(L, kTransitionFXConstants, 0);
    return ERR_NONE;
}

}  // namespace tb::libs
