/*
 * Connects the audio engine and the event dispatcher in both directions. One source turns queued
 * audio events into handler callbacks, another asks script-fed musics for more PCM, and the engine
 * reports a music that ended so that its record is updated. Both sources deliver at most one
 * callback per call. They share Sounds().eventId, since the message holds a pointer to the id and
 * not a copy.
 */
#include "sound/sound_events.h"

#include "kernel/object_range.h"
#include "events/events.h"
#include "sound/audio_engine.h"
#include "sound/script_stream.h"
#include "sound/sound_objects.h"

namespace tb::sound {

namespace {

// Dispatcher step: audio events, one callback per call.
ErrorCode SoundEventSource(display::EventMessage* m) {
    display::HandlerSlot* g = display::GlobalHandlers();
    // With no handler installed at all the events are left in the queue, not taken and dropped.
    if (g[display::G_ONSAMPLELOOP].functionRef == -1 && g[display::G_ONSAMPLEEND].functionRef == -1 &&
        g[display::G_ONMUSICEND].functionRef == -1 && g[display::G_ONVIDEOEND].functionRef == -1)
        return ERR_NONE;
    AudioEvent ev;
    while (TakeAudioEvent(&ev)) {
        int slot;
        const char* action;
        switch (ev.code) {
        case kEventSampleEnd: slot = display::G_ONSAMPLEEND, action = "OnSampleEnd"; break;
        case kEventSampleLoop: slot = display::G_ONSAMPLELOOP, action = "OnSampleLoop"; break;
        case kEventMusicEnd: slot = display::G_ONMUSICEND, action = "OnMusicEnd"; break;
        case kEventVideoEnd: slot = display::G_ONVIDEOEND, action = "OnVideoEnd"; break;
        default: continue;
        }
        // An event without its own handler is used up, and the loop goes on to the next one.
        if (g[slot].functionRef == -1) continue;
        // A music that ended is marked stopped before its handler runs.
        if (ev.code == kEventMusicEnd) ServiceAudioChannels();
        Sounds().eventId = ev.id;
        m->kind = display::MSG_SOUND;
        display::SetMessageAction(m, action);
        m->functionRef = g[slot].functionRef;
        m->userDataRef = g[slot].userDataRef;
        m->object = &Sounds().eventId;
        m->time = ev.position;
        m->starts = ev.count;
        return display::RunEventCallback(m, 0);
    }
    return ERR_NONE;
}

// Dispatcher step: the first playing script-fed music with less than one
// second queued is asked for the rest of the second.
ErrorCode MusicRefillSource(display::EventMessage* m) {
    for (MusicRecord* music : kernel::Objects<MusicRecord>(Sounds().musics)) {
        if (music->state != kPlaying || !music->scriptFed) continue;
        SoundStream* s = music->source.get();
        const uint64_t pending = PendingFeedFrames(s);
        const uint64_t rate = uint32_t(s->feed->feedRate);
        if (pending >= rate) continue;
        Sounds().eventId = kernel::ObjectID{music->id, music->handle};
        // At a rate of 44100 with 30000 frames pending the script is asked for 14100.
        return display::DeliverFillMusicBuffer(m, &Sounds().eventId, int32_t(rate - pending),
                                               int32_t(s->feed->queuedFrames), 0);
    }
    return ERR_NONE;
}

void ServiceAudio() { ServiceAudioChannels(); }

void OnMusicEnded(void* music) {
    // The pointer is only compared with the listed records and not dereferenced, so one that is no
    // longer in the list is ignored.
    for (MusicRecord* m : kernel::Objects<MusicRecord>(Sounds().musics))
        if (static_cast<kernel::ObjectHeader*>(m) == music) MusicEnded(m);
}

}  // namespace

void InstallSoundEvents() {
    display::RegisterSoundEventSources(
        {.music = MusicRefillSource, .sound = SoundEventSource, .serviceChannels = ServiceAudio});
    SetMusicEndedHandler(OnMusicEnded);
}

void RemoveSoundEvents() {
    display::RegisterSoundEventSources({});
    SetMusicEndedHandler(nullptr);
}

}  // namespace tb::sound
