/*
 * Thin steps that look up the current display, turn a missing one into an error and pass the rest
 * to the double-buffer code; only the flip chooses between a hardware and a software path.
 */
#include "scene/put/double_buffer_steps.h"

#include "scene/present/double_buffer.h"
#include "scene/put/graphics_state.h"
#include "scene/records/display.h"

namespace tb::output {

ErrorCode BeginCurrentDoubleBuffer(int32_t hardware) {
    display::DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_WRONGUSAGE;
    return display::BeginDoubleBuffer(d, hardware);
}

ErrorCode FlipCurrentDoubleBuffer(bool sync) {
    display::DisplayRecord* d = display::CurrentDisplay();
    if (!d || !d->output.doubleBuffer) return ERR_NODOUBLEBUFFER;
    if (d->output.hwDoubleBuffer) return display::AdapterFlip(d, sync);
    // The front buffer is brought up to date before the wait, so only the present is left to do
    // once the frame arrives.
    display::UpdateFrontBuffer(d);
    if (sync) WaitVBlank(0);
    display::PresentFrontBuffer(d);
    return ERR_NONE;
}

ErrorCode EndCurrentDoubleBuffer() {
    display::DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_NODOUBLEBUFFER;
    return display::StopDoubleBuffer(d);
}

}  // namespace tb::output
