// Double buffering of the current display: BeginDoubleBuffer, Flip and
// EndDoubleBuffer.
#include "scene/records/display.h"
#include "scene/present/double_buffer.h"
#include "scene/put/graphics_state.h"
#include "kernel/args.h"
#include "libs/brush/brush_bindings.h"
#include "vm/api.h"

namespace tb::libs {

uint32_t CmdBeginDoubleBuffer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 1, 0, 0);
    const int32_t hardware = vm::OptInteger(L, 1, 0);
    display::DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_WRONGUSAGE;
    return display::BeginDoubleBuffer(d, hardware);
}

uint32_t CmdFlip(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 1, 0, 0);
    const int32_t sync = vm::OptInteger(L, 1, 0);
    display::DisplayRecord* d = display::CurrentDisplay();
    if (!d || !d->output.doubleBuffer) return ERR_NODOUBLEBUFFER;
    display::UpdateFrontBuffer(d);
    if (sync) output::WaitVBlank(0);
    display::PresentFrontBuffer(d);
    return ERR_NONE;
}

uint32_t CmdEndDoubleBuffer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    display::DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_NODOUBLEBUFFER;
    return display::StopDoubleBuffer(d);
}

}  // namespace tb::libs
