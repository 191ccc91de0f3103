#include "scene/records/output_state.h"

#include "scene/records/display.h"
#include "gfx/pixel.h"
#include "platform/time_locale.h"
#include "platform/timers.h"

namespace tb::display {

using namespace tb::gfx;

namespace {

static_assert(GraphicsState{}.maskMode == MASKVISIBLE);

GraphicsState g_graphics;
SelectionState g_selection;

}  // namespace

GraphicsState& Graphics() { return g_graphics; }
SelectionState& OutputSelection() { return g_selection; }

void LimitFrameRate(display::DisplayRecord* d, int32_t force) {
    if (!d || (!force && d->state != display::DISPSTATE_OPEN)) return;
    platform::TimePair now;
    platform::GetSysTime(&now);
    const platform::TimePair last{d->output.lastFrameTime.seconds, d->output.lastFrameTime.microseconds};
    platform::TimePair elapsed = now;
    platform::SubTime(&elapsed, &last);
    const uint32_t frameMicros = 1000000u / uint32_t(g_graphics.fpsLimit < 1 ? 60 : g_graphics.fpsLimit);
    if (elapsed.seconds == 0 && elapsed.micros < frameMicros) {
        platform::DelayMS(int32_t((frameMicros - elapsed.micros) / 1000));
        platform::GetSysTime(&now);
    }
    d->output.lastFrameTime = display::EventStamp{now.seconds, now.micros};
}

}  // namespace tb::display
