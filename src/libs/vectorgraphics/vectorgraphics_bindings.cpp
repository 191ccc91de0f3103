// The vectorgraphics library's command and constant tables, its opener and
// its closer.
#include "libs/vectorgraphics/vectorgraphics_bindings.h"

#include "kernel/object_registry.h"
#include "drawn/path_edits.h"
#include "libs/support/object_data.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

// The row of null pointers ends the table, as no count is passed along with it; new commands go
// above it. The same table serves for registering the commands and the library name.
const vm::CommandEntry kVectorGraphicsCommands[] = {
    {"MoveTo", CmdMoveTo},
    {"LineTo", CmdLineTo},
    {"CurveTo", CmdCurveTo},
    {"RelMoveTo", CmdRelMoveTo},
    {"RelLineTo", CmdRelLineTo},
    {"RelCurveTo", CmdRelCurveTo},
    {"DrawPath", CmdDrawPath},
    {"StartPath", CmdStartPath},
    {"StartSubPath", CmdStartSubPath},
    {"ClosePath", CmdClosePath},
    {"AddArcToPath", CmdAddArcToPath},
    {"AddCircleToPath", CmdAddCircleToPath},
    {"AddEllipseToPath", CmdAddEllipseToPath},
    {"AddBoxToPath", CmdAddBoxToPath},
    {"SetLineJoin", CmdSetLineJoin},
    {"SetLineCap", CmdSetLineCap},
    {"SetDash", CmdSetDash},
    {"SetFillRule", CmdSetFillRule},
    {"FreePath", CmdFreePath},
    {"ClearPath", CmdClearPath},
    {"IsPathEmpty", CmdIsPathEmpty},
    {"GetCurrentPoint", CmdGetCurrentPoint},
    {"GetPathExtents", CmdGetPathExtents},
    {"CopyPath", CmdCopyPath},
    {"AppendPath", CmdAppendPath},
    {"AddTextToPath", CmdAddTextToPath},
    {"TranslatePath", CmdTranslatePath},
    {"NormalizePath", CmdNormalizePath},
    {"ForcePathUse", CmdForcePathUse},
    {"SetVectorEngine", CmdSetVectorEngine},
    {nullptr, nullptr},
};

// Resets the shared vector settings and the current engine first, so nothing set earlier carries
// over, then registers commands, name, constants and the path list. An error returns at once and
// leaves the earlier steps in place.
ErrorCode OpenVectorGraphicsLibrary(vm::ScriptState* L) {
    InstallScriptDataRelease(L);
    CurrentVectorSettings() = VectorSettings{};
    draw::vector::SetCurrentVectorEngine(nullptr);
    vm::PushCopy(L, vm::GLOBALS_INDEX);
    vm::RegisterCommands(L, nullptr, kVectorGraphicsCommands, 0);
    vm::SetStackTop(L, -2);
    if (const ErrorCode err = kernel::RegisterLibraryName(kVectorGraphicsCommands, "vectorgraphics")) return err;
    vm::RegisterConstants(L, kVectorGraphicsConstants, 0);
    if (const ErrorCode err = kernel::RegisterObjectList(PathListHead())) return err;
    // Reached only when both registrations succeeded, so a failed open does not install the
    // renderer.
    drawn::InstallPathLayerRenderer();
    return ERR_NONE;
}

void CloseVectorGraphicsLibrary(vm::ScriptState* L) {
    // Installed again for this script state before the paths are closed, so the release hook is in
    // place when ClosePathObjects runs; keep this order.
    InstallScriptDataRelease(L);
    drawn::ClosePathObjects();
}

}  // namespace tb::libs
