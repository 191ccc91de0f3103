/*
 * Both waits poll a condition, pump events and sleep 10 ms between rounds, so handlers keep
 * running while the caller is held. The condition is tested again after the pump, because a
 * handler may have changed it.
 */
#include "sound/sound_waits.h"

#include "platform/timers.h"
#include "sound/audio_engine.h"
#include "sound/music_requests.h"
#include "sound/sample_requests.h"
#include "sound/sound_objects.h"

namespace tb::sound {

ErrorCode WaitSampleEnd(display::DisplayWindowEvents& events, const kernel::ObjectID& id) {
    const SampleBuffer* pcm = nullptr;
    if (ErrorCode err = WatchSample(id, &pcm)) return err;
    while (pcm && SampleHasChannel(pcm)) {
        ErrorCode err = ERR_NONE;
        if (display::PumpEvents(events, 2, &err)) return err;
        // The pump may have run a handler that freed the sample.
        if (!SampleHolds(id, pcm)) break;
        platform::DelayMS(10);
    }
    return ERR_NONE;
}

ErrorCode WaitModulePosition(display::DisplayWindowEvents& events, int32_t op, int32_t target) {
    while (Sounds().currentMusic) {
        ErrorCode err = ERR_NONE;
        if (display::PumpEvents(events, 2, &err)) return err;
        // Tested after the pump, so a position already reached still gets one round of events.
        if (!ModuleBeforePosition(op, target)) break;
        platform::DelayMS(10);
    }
    return ERR_NONE;
}

}  // namespace tb::sound
