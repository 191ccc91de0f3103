// SelectBrush, SelectMask and SelectAlphaChannel: drawing into a brush, its
// mask or its alpha channel (or those of another target) through the output
// redirection of output/redirect.h.
#include "common/error_codes.h"
#include "kernel/args.h"
#include "libs/brush/brush_bindings.h"
#include "scene/redirect/redirect.h"
#include "scene/target/output_target.h"
#include "vm/api.h"

namespace tb::libs {

namespace {

ErrorCode SelectPlane(vm::ScriptState* L, uint32_t outputType) {
    kernel::CheckArgs(L, 1, 3, 0, 0);
    kernel::ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    const auto type = static_cast<uint32_t>(vm::OptInteger(L, 2, kernel::OBJ_BRUSH));
    if (type == kernel::OBJ_ANIM && vm::GetStackTop(L) < 3) return ERR_MISSINGPARAMTR;
    const int32_t frame = vm::OptInteger(L, 3, 0);
    return output::SelectOutput(type, &id, outputType, frame, display::SELMODE_NORMAL, 0);
}

}  // namespace

uint32_t CmdSelectBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 3, 0, 0);
    kernel::ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    const int32_t mode = vm::OptInteger(L, 2, display::SELMODE_NORMAL);
    const int32_t combination = vm::OptInteger(L, 3, 0);
    return output::SelectOutput(kernel::OBJ_BRUSH, &id, display::kOutBrush, 0, mode, combination);
}

uint32_t CmdSelectMask(vm::ScriptState* L) { return SelectPlane(L, display::kOutMask); }

uint32_t CmdSelectAlphaChannel(vm::ScriptState* L) { return SelectPlane(L, display::kOutAlphaChannel); }

}  // namespace tb::libs
