/*
 * Holds the graphics state and output selection of the process, handed out by reference so that
 * changes reach later readers, and paces frames by sleeping out what is left since a display's
 * last stamp.
 */
#include "scene/records/output_state.h"

#include "scene/records/display.h"
#include "gfx/pixel.h"
#include "platform/time_locale.h"
#include "platform/timers.h"

namespace tb::display {

using namespace tb::gfx;

namespace {

static_assert(GraphicsState{}.maskMode == MASKVISIBLE);

// The graphics state drawing commands read, and the output selection.
struct OutputState {
    GraphicsState graphics;
    SelectionState selection;
};
// One per process: drawing commands of the script share one graphics state.
OutputState gOutput;

}  // namespace

GraphicsState& Graphics() { return gOutput.graphics; }
SelectionState& OutputSelection() { return gOutput.selection; }

void LimitFrameRate(display::DisplayRecord* d, int32_t force) {
    if (!d || (!force && d->state != display::DISPSTATE_OPEN)) return;
    platform::TimePair now;
    platform::GetSysTime(&now);
    const platform::TimePair last{d->output.lastFrameTime.seconds, d->output.lastFrameTime.microseconds};
    platform::TimePair elapsed = now;
    platform::SubTime(&elapsed, &last);
    // A limit below 1 counts as 60: 1000000 / 60 gives 16666 microseconds, so after 10000 elapsed
    // the sleep is 6666 / 1000 = 6 ms, rounded down.
    const uint32_t frameMicros = 1000000u / uint32_t(gOutput.graphics.fpsLimit < 1 ? 60 : gOutput.graphics.fpsLimit);
    if (elapsed.seconds == 0 && elapsed.micros < frameMicros) {
        platform::DelayMS(int32_t((frameMicros - elapsed.micros) / 1000));
        // Read again so that the new stamp includes the sleep.
        platform::GetSysTime(&now);
    }
    d->output.lastFrameTime = display::EventStamp{now.seconds, now.micros};
}

}  // namespace tb::display
