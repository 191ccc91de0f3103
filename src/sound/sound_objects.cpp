/*
 * Keeps the sample and music records in two linked lists inside one global state, and creates,
 * finds, stops and frees them. A record is unlinked first and then handed to its free function,
 * which ends its output before the PCM, stream or module goes away with it. Code that stops a
 * music also drops stale current and paused pointers and recomputes the heartbeat from the list.
 * OpenSoundObjects has to run before the other functions, as it resets the state and registers the
 * lists.
 */
#include "sound/sound_objects.h"

#include <algorithm>
#include <new>
#include <utility>

#include "kernel/object_range.h"
#include "kernel/script_data.h"
#include "events/intervals.h"
#include "sound/audio_engine.h"
#include "sound/script_stream.h"
#include "sound/sound_events.h"

namespace tb::sound {

namespace {

// One per process: samples and music are the script's objects, and the player runs one script.
SoundObjects gSounds;

void FreeData(kernel::ObjectHeader* object) {
    kernel::ReleaseObjectData(object->data);
    object->data = nullptr;
}

}  // namespace

SoundObjects& Sounds() { return gSounds; }

ErrorCode OpenSoundObjects() {
    // The reset drops the list heads without freeing records, so both lists must be empty by now,
    // as FreeAllSoundObjects leaves them.
    gSounds = SoundObjects{};
    if (const ErrorCode err = kernel::RegisterObjectList(&gSounds.samples)) return err;
    return kernel::RegisterObjectList(&gSounds.musics);
}

bool EnsureAudioDevice(const EngineSettings& settings) {
    if (gSounds.noSound) return false;
    if (AudioDeviceOpen()) return true;
    if (OpenAudioDevice(settings) != 0) {
        // A failed open turns sound off, so later calls return at once instead of trying the
        // device again.
        gSounds.noSound = 1;
        return false;
    }
    return true;
}

ErrorCode FindSample(const kernel::ObjectID& id, SampleRecord** out) {
    kernel::ObjectHeader* h = nullptr;
    if (const ErrorCode err = kernel::FindObjectInList(&gSounds.samples, kernel::OBJ_SAMPLE, &id, 0, ERR_FINDSAMPLE,
                                                       nullptr, &h))
        return err;
    *out = static_cast<SampleRecord*>(h);
    return ERR_NONE;
}

ErrorCode FindMusic(const kernel::ObjectID& id, MusicRecord** out) {
    kernel::ObjectHeader* h = nullptr;
    if (const ErrorCode err =
            kernel::FindObjectInList(&gSounds.musics, kernel::OBJ_MUSIC, &id, 0, ERR_FINDMUSIC, nullptr, &h))
        return err;
    *out = static_cast<MusicRecord*>(h);
    return ERR_NONE;
}

ErrorCode AddSample(int32_t id, SampleBufferPtr pcm, uintptr_t loader, SampleRecord** out) {
    if (!pcm) return ERR_WRONGUSAGE;
    auto* s = new (std::nothrow) SampleRecord;
    if (!s) return ERR_MEM;
    kernel::SetObjectIdentity(s, kernel::OBJ_SAMPLE, id);
    s->pitch = int32_t(pcm->rate);
    s->formatCode = int32_t(pcm->formatCode);
    s->size = int32_t(std::min<size_t>(pcm->data.size(), INT32_MAX));
    s->loader = loader;
    // The move comes after the fields above have been read from pcm, which is null from here on.
    s->pcm = std::move(pcm);
    kernel::LinkObject(&gSounds.samples, s);
    *out = s;
    return ERR_NONE;
}

ErrorCode CopySampleRecord(const SampleRecord& source, int32_t id, kernel::ObjectDataItem* items,
                           SampleRecord** out) {
    SampleBufferPtr copy;
    // Everything that can fail comes before the items are attached, so on an error they still
    // belong to the caller.
    if (ErrorCode err = CopySampleBuffer(*source.pcm, &copy)) return err;
    auto* c = new (std::nothrow) SampleRecord;
    if (!c) return ERR_MEM;
    kernel::SetObjectIdentity(c, kernel::OBJ_SAMPLE, id);
    c->pcm = std::move(copy);
    c->volume = source.volume;
    c->pitch = source.pitch;
    c->panning = source.panning;
    c->formatCode = source.formatCode;
    c->size = source.size;
    c->loader = source.loader;
    c->data = items;
    kernel::LinkObject(&gSounds.samples, c);
    *out = c;
    return ERR_NONE;
}

int GetSampleInfo(const kernel::ObjectID& id, int32_t* formatCode, const uint8_t** pcm, int32_t* size,
                  int32_t* pitch) {
    SampleRecord* s = nullptr;
    if (FindSample(id, &s) != 0 || !s->pcm) return 0;
    if (SampleHasChannel(s->pcm.get())) return 0;
    if (formatCode) *formatCode = s->formatCode;
    if (pcm) *pcm = s->pcm->data.data();
    if (size) *size = int32_t(std::min<size_t>(s->pcm->data.size(), INT32_MAX));
    if (pitch) *pitch = s->pitch;
    return 1;
}

ErrorCode ReplaceLentSample(const kernel::ObjectID& id, std::vector<uint8_t> data) {
    SampleRecord* s = nullptr;
    if (const ErrorCode err = FindSample(id, &s)) return err;
    if (SampleHasChannel(s->pcm.get())) return ERR_MODIFYPSMP;
    const uint32_t bpf = s->pcm->bytesPerFrame;
    // With 4 bytes per frame, 10 bytes are refused and 12 give 3 frames. A zero frame size is
    // tested first because it would be the divisor.
    if (bpf == 0 || data.empty() || data.size() % bpf != 0 || data.size() / bpf > UINT32_MAX) return ERR_WRONGUSAGE;
    const uint32_t frames = uint32_t(data.size() / bpf);
    // Taken now because data is moved away before the size is stored.
    const size_t bytes = data.size();
    ReplaceSampleData(s->pcm.get(), s->formatCode, std::move(data), frames, s->pcm->rate);
    s->size = int32_t(std::min<size_t>(bytes, INT32_MAX));
    return ERR_NONE;
}

void FreeSampleRecord(SampleRecord* s) {
    // Channels are found by their PCM buffer, so they are stopped while it still exists.
    if (AudioDeviceOpen()) StopSampleChannels(s->pcm.get());
    FreeData(s);
    delete s;
}

ErrorCode FreeSampleById(const kernel::ObjectID& id) {
    SampleRecord* s = nullptr;
    if (const ErrorCode err = FindSample(id, &s)) return err;
    kernel::UnlinkObject(&gSounds.samples, s);
    FreeSampleRecord(s);
    return ERR_NONE;
}

void FreeMusicRecord(MusicRecord* m) {
    // Stopping without a pause cannot fail.
    if (m->state != kStopped && m->source) (void)StopMusicOutput(m->source.get(), false, nullptr, nullptr);
    if (m->state != kStopped && m->module) (void)StopModuleOutput(m->module.get(), false);
    if (gSounds.currentMusic == m) gSounds.currentMusic = nullptr;
    if (gSounds.pausedMusic == m) gSounds.pausedMusic = nullptr;
    m->state = kStopped;
    FreeData(m);
    delete m;
    // This walks the list after the record is gone, which is why the caller must have unlinked it.
    UpdateSoundHeartbeat();
}

void UpdateSoundHeartbeat() {
    // Recounting from the list makes repeated calls harmless. heartbeatHolders is set only when
    // the heartbeat was acquired, so a failed attempt is repeated on the next call.
    int32_t playing = 0;
    for (const MusicRecord* m : kernel::Objects<MusicRecord>(gSounds.musics))
        if (m->scriptFed && m->state == kPlaying) ++playing;
    if (playing && !gSounds.heartbeatHolders) {
        if (display::AcquireHeartbeat(display::kHeartbeatSound) == ERR_NONE) gSounds.heartbeatHolders = 1;
    } else if (!playing && gSounds.heartbeatHolders) {
        display::ReleaseHeartbeat(display::kHeartbeatSound);
        gSounds.heartbeatHolders = 0;
    }
}

ErrorCode StopMusicRecord(MusicRecord* m, bool pause) {
    int32_t loop = m->loop, frame = m->pausedFrame;
    if (m->kind == kMusicModule) {
        // An error returns before the record is touched, so its state still matches the output.
        if (const ErrorCode err = StopModuleOutput(m->module.get(), pause)) return err;
    } else if (const ErrorCode err = StopMusicOutput(m->source.get(), pause, &loop, &frame)) {
        return err;
    }
    if (pause) {
        // For a module these write back the values read at the top, since StopModuleOutput reports
        // no loop or frame.
        m->loop = loop;
        m->pausedFrame = frame;
        m->state = kPaused;
        gSounds.pausedMusic = m;
    } else {
        m->loop = 1;
        m->pausedFrame = 0;
        m->state = kStopped;
        if (gSounds.pausedMusic == m) gSounds.pausedMusic = nullptr;
        if (m->scriptFed) m->source->feed->queuedFrames = 0;
    }
    gSounds.currentMusic = nullptr;
    UpdateSoundHeartbeat();
    return ERR_NONE;
}

// Makes the record match a channel that has already finished, so unlike StopMusicRecord it does
// not call the output.
void MusicEnded(MusicRecord* m) {
    m->state = kStopped;
    m->loop = 1;
    m->pausedFrame = 0;
    if (gSounds.currentMusic == m) gSounds.currentMusic = nullptr;
    if (gSounds.pausedMusic == m) gSounds.pausedMusic = nullptr;
    UpdateSoundHeartbeat();
}

void StopAllSounds() {
    if (!AudioDeviceOpen()) return;
    // Runs first so that a music that has already ended is marked stopped and not stopped a second
    // time.
    ServiceAudioChannels();
    for (MusicRecord* m : kernel::Objects<MusicRecord>(gSounds.musics))
        if (m->state == kPlaying) (void)StopMusicRecord(m, false);
    StopSampleChannels(nullptr);
}

void FreeAllSoundObjects() {
    // Unlinking moves the list head on, so the loop takes the first record until none is left.
    while (gSounds.samples) {
        auto* s = static_cast<SampleRecord*>(gSounds.samples);
        kernel::UnlinkObject(&gSounds.samples, s);
        FreeSampleRecord(s);
    }
    while (gSounds.musics) {
        auto* m = static_cast<MusicRecord*>(gSounds.musics);
        kernel::UnlinkObject(&gSounds.musics, m);
        FreeMusicRecord(m);
    }
    gSounds.currentMusic = gSounds.pausedMusic = nullptr;
}

void CloseSoundEngine() {
    // The records go first, while the device is still open: FreeSampleRecord stops channels only
    // on an open device. The event sources are removed before the engine behind them is freed.
    FreeAllSoundObjects();
    RemoveSoundEvents();
    CloseAudioDevice();
    FreeAudioEngine();
}

}  // namespace tb::sound
