/*
 * Holds the channel table of the audio engine and the queue of sound events, and leaves the actual
 * output to the back-end picked when the device opens. Each play call takes the table lock, finds
 * a free channel, clears it, fills it in and hands it to the back-end; the stop, volume and query
 * calls look a channel up by its sound or slot under the same lock. Samples start in two steps,
 * reserved first and released together by StartReservedChannels. Ended channels are collected by
 * ServiceAudioChannels, which most lookups and each search for a free channel run first. Events
 * have a lock of their own and are taken in the order they were posted.
 */
#include "sound/audio_engine.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "common/error_codes.h"
#include "platform/wake_pipe.h"
#include "sound/engine_internal.h"
#include "sound/script_stream.h"

namespace tb::sound {

using detail::AudioChannel;
using detail::Engine;
using detail::EngineState;

namespace detail {

EngineState& Engine() {
    static EngineState state;
    return state;
}

// Resets the bookkeeping only: the PCM and adapter handles are dropped here without being closed,
// so a channel with running output has to go through CloseChannelOutput first. The volume returns
// to 64, which is unscaled. shrink_to_fit follows each clear because clear alone keeps a vector's
// capacity, and an idle channel would go on holding its buffers.
void AudioChannel::Clear() {
    kind.store(kChannelFree);
    sample = nullptr;
    stream = nullptr;
    id = kernel::ObjectID{};
    loops = loop = extraMs = loopMs = 0;
    framePos = 0;
    volume.store(64);
    startPending = false;
    playStartNs = 0;
    finished = ended = false;
    music = nullptr;
    pcm = nullptr;
    deviceFrames = bufferUs = 0;
    writeEndNs = triggerBaseNs = 0;
    formatCode = 0;
    flags = bytesPerFrame = 0;
    noticeCount = 0;
    doubleBuffer.clear();
    doubleBuffer.shrink_to_fit();
    playBuffer = nullptr;
    playFrames = halfFrames = 0;
    singleBuffer = false;
    nextFrames = nextBytes = 0;
    endState = 0;
    feeder.reset();
    module = nullptr;
    renderModule.reset();
    ring.clear();
    ring.shrink_to_fit();
    ringFill = 0;
    syncedFrames = 0;
    renderedFrames = 0;
    videoPull = nullptr;
    videoBlock.clear();
    videoBlock.shrink_to_fit();
    videoBlockFrames = 0;
    videoWritten = 0;
    videoRate = 0;
    adapterChannel = 0;
    endNs = 0;
}

}  // namespace detail

namespace {

// The index selects the entry in handlerFlags and has to match the order of kNames in
// SetAudioEventHandler. Unknown codes give -1, which callers must test before indexing.
int HandlerIndex(uint32_t code) {
    switch (code) {
    case kEventSampleLoop: return 0;
    case kEventSampleEnd: return 1;
    case kEventMusicEnd: return 2;
    case kEventVideoEnd: return 3;
    default: return -1;
    }
}

// First channel in index order whose sample is this one.
AudioChannel* FindSampleChannel(const SampleBuffer* sample) {
    EngineState& e = Engine();
    if (!e.channels) return nullptr;
    for (int32_t i = 0; i < e.channelCount; ++i) {
        AudioChannel& ch = e.channels[i];
        const int32_t k = ch.kind.load();
        if ((k == kChannelReserved || k == kChannelSample) && ch.sample == sample) return &ch;
    }
    return nullptr;
}

// Like the other lookups, this expects the caller to hold the table lock for as long as it uses
// the returned channel; otherwise the channel could be cleared and reused for another sound
// meanwhile.
AudioChannel* FindStreamChannel(const SoundStream* stream) {
    EngineState& e = Engine();
    if (!e.channels) return nullptr;
    for (int32_t i = 0; i < e.channelCount; ++i) {
        AudioChannel& ch = e.channels[i];
        if (ch.kind.load() == kChannelMusic && ch.stream == stream) return &ch;
    }
    return nullptr;
}

// Closing comes before clearing because Clear wipes the handles that closing needs.
void FreeSampleChannel(AudioChannel& ch) {
    detail::CloseChannelOutput(ch);
    ch.Clear();
}

AudioChannel* FindModuleChannel(const ModulePlayer* module) {
    EngineState& e = Engine();
    if (!e.channels) return nullptr;
    for (int32_t i = 0; i < e.channelCount; ++i) {
        AudioChannel& ch = e.channels[i];
        if (ch.kind.load() == kChannelModule && ch.module == module) return &ch;
    }
    return nullptr;
}

// The back-end of the open device (null while it is closed).
const AudioBackend* Backend() { return Engine().backend; }

void SetAttributes(AudioChannel& ch, int32_t pitch, int32_t volume, int32_t panning) {
    const AudioBackend* b = Backend();
    if (b && b->SetAttributes) b->SetAttributes(ch, pitch, volume, panning);
}

// Expects the table lock to be held. Servicing first frees channels whose sound has ended, so they
// can be handed out at once. It may also run the music-ended handler inside the caller's lock; the
// lock is recursive, so a handler that calls back into the engine on this thread does not block
// itself. The scan follows afterwards and sees whatever the handler changed.
ErrorCode FindFreeChannel(AudioChannel** out) {
    ServiceAudioChannels();
    EngineState& e = Engine();
    if (!e.channels || e.channelCount <= 0) return ERR_NOCHANNEL;
    for (int32_t i = 0; i < e.channelCount; ++i) {
        // A channel marked free that still has a PCM is passed over, since the Clear that follows
        // in the caller would lose the handle.
        if (e.channels[i].kind.load() == kChannelFree && !e.channels[i].pcm) {
            *out = &e.channels[i];
            return ERR_NONE;
        }
    }
    return ERR_NOCHANNEL;
}

}  // namespace

ErrorCode InitAudioEngine() { return ERR_NONE; }

// Opens once; further calls succeed without applying their settings. The channel table, adapter
// and back-end are all in place before the back-end opens, because its Open relies on the table.
// deviceOpen is set last, so the play calls answer ERR_OPENAUDIO until everything has succeeded,
// and a failed opening takes the table and both pointers back.
ErrorCode OpenAudioDevice(const EngineSettings& settings) {
    EngineState& e = Engine();
    if (e.deviceOpen) return ERR_NONE;
    AudioAdapter* adapter = InstalledAudioAdapter();
    const AudioBackend& backend = adapter ? AdapterAudioBackend() : SystemAudioBackend();
    const int32_t count = backend.Channels(settings);
    if (count < 0 || count > 4096) return ERR_OPENAUDIO;
    SetAlsaDeviceName(AlsaDeviceNameAllowed(settings.deviceName.c_str()) ? settings.deviceName.c_str() : "default");
    auto channels = std::unique_ptr<AudioChannel[]>(new (std::nothrow) AudioChannel[size_t(count)]);
    // A count of 0 is accepted: the device opens with an empty table and each play call then gets
    // ERR_NOCHANNEL.
    if (!channels && count) return ERR_MEM;
    {
        std::lock_guard<std::recursive_mutex> lock(e.tableLock);
        e.channels = std::move(channels);
        e.channelCount = count;
    }
    e.adapter = adapter;
    e.backend = &backend;
    const ErrorCode err = backend.Open();
    if (err) {
        std::lock_guard<std::recursive_mutex> lock(e.tableLock);
        e.channels.reset();
        e.channelCount = 8;
        e.adapter = nullptr;
        e.backend = nullptr;
        return err;
    }
    e.deviceOpen = true;
    return ERR_NONE;
}

bool AudioDeviceOpen() { return Engine().deviceOpen; }
int32_t AudioChannelCount() { return Engine().channelCount; }

// Ends the output of each channel while the back-end is still open, then closes the back-end, and
// only then forgets it. The table itself stays allocated, so lookups after closing still work on
// it; the next opening replaces it and FreeAudioEngine releases it.
void CloseAudioDevice() {
    EngineState& e = Engine();
    if (!e.deviceOpen) return;
    {
        std::lock_guard<std::recursive_mutex> lock(e.tableLock);
        for (int32_t i = 0; i < e.channelCount; ++i) {
            AudioChannel& ch = e.channels[i];
            const int32_t k = ch.kind.load();
            if (k == kChannelMusic) {
                detail::StopMusicAlsa(ch, false, nullptr, nullptr);
            } else {
                detail::CloseChannelOutput(ch);
                ch.Clear();
            }
        }
    }
    e.backend->Close();
    e.backend = nullptr;
    e.adapter = nullptr;
    e.deviceOpen = false;
}

// Closing comes first because the back-end needs the table until it is closed. Events that nobody
// has taken yet are discarded.
void FreeAudioEngine() {
    EngineState& e = Engine();
    CloseAudioDevice();
    {
        std::lock_guard<std::recursive_mutex> lock(e.eventLock);
        e.events.clear();
    }
    std::lock_guard<std::recursive_mutex> lock(e.tableLock);
    e.channels.reset();
    e.channelCount = 8;
    e.musicEnded = nullptr;
}

// Queues an event only if a handler is set for its code, so unhandled events never pile up.
// Failing to get memory drops the event quietly and skips the wake-up. Music and video ends carry
// neither count nor position.
void PostAudioEvent(uint32_t code, const kernel::ObjectID& id, int32_t loopMs, int32_t count,
                    int32_t extraMs, bool wake) {
    EngineState& e = Engine();
    const int h = HandlerIndex(code);
    if (h < 0 || !e.handlerFlags[h].load()) return;
    AudioEvent ev;
    ev.code = code;
    ev.id = id;
    ev.count = count;
    // The position is the time of the finished loops plus, at the end of a sample, the part played
    // of the last one. With loops of 300 ms, count 4 and extraMs 100 it is 300 * 3 + 100 = 1000
    // ms; a loop event with count 4 gives 900. The sum is made in 64 bits and clamped below,
    // because many long loops exceed 32 bits.
    const int64_t pos = int64_t(loopMs) * (int64_t(count) - 1) + (code == kEventSampleEnd ? extraMs : 0);
    ev.position = code == kEventSampleEnd || code == kEventSampleLoop
                      ? int32_t(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, pos)))
                      : 0;
    if (code == kEventMusicEnd || code == kEventVideoEnd) ev.count = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(e.eventLock);
        try {
            e.events.push_back(ev);
        } catch (const std::bad_alloc&) {
            return;
        }
    }
    if (wake) platform::WakeEventLoop();
}

bool TakeAudioEvent(AudioEvent* out) {
    EngineState& e = Engine();
    std::lock_guard<std::recursive_mutex> lock(e.eventLock);
    if (e.events.empty()) return false;
    *out = e.events.front();
    e.events.pop_front();
    return true;
}

void SetAudioEventHandler(const char* name, uint32_t value) {
    static const char* const kNames[4] = {"onsampleloop", "onsampleend", "onmusicend", "onvideoend"};
    // A null or unknown name matches no entry and changes nothing. A value of 0 turns the event
    // off, as PostAudioEvent tests the flag.
    for (int i = 0; i < 4; ++i)
        if (name && std::strcmp(name, kNames[i]) == 0) Engine().handlerFlags[i].store(value);
}

uint32_t AudioEventHandlerSet(uint32_t code) {
    const int h = HandlerIndex(code);
    return h < 0 ? 0 : Engine().handlerFlags[h].load();
}

void SetMusicEndedHandler(std::function<void(void* music)> handler) {
    Engine().musicEnded = std::move(handler);
}

// Does nothing while the device is closed. The ended music records are gathered first and reported
// only after the back-end has finished its pass, so a handler that starts or stops sounds does not
// alter the table in the middle of that pass.
void ServiceAudioChannels() {
    EngineState& e = Engine();
    if (!e.deviceOpen) return;
    std::vector<void*> ended;
    e.backend->Service(&ended);
    for (void* music : ended)
        if (e.musicEnded && music) e.musicEnded(music);
}

// Turns a play request into a loop count and the length of the last loop. With timeMs -1 the count
// is taken from times and the last loop is whole. Otherwise the time decides and times is ignored:
// loops of 300 ms for 1000 ms give (1000 + 299) / 300 = 4 loops, the last one reaching 1000 - 300
// * 3 = 100 ms.
void SampleLoopPlan(uint32_t frames, uint32_t pitch, int32_t timeMs, int32_t times, int32_t* loopMs,
                    int32_t* loops, int32_t* extraMs) {
    const int32_t ms = FramesToMs(frames, pitch);
    *loopMs = ms;
    if (timeMs == -1) {
        *loops = times;
        *extraMs = ms;
        return;
    }
    // Whole loops covering the time: ceil(time / loop), and the part of the
    // last loop that the time reaches. A loop shorter than 1 ms counts as
    // 1 ms.
    const int64_t unit = ms > 0 ? ms : 1;
    // Adding before dividing rounds up; it is done in 64 bits because a time near INT32_MAX would
    // overflow. A time of 0 gives 0 here and is raised to one loop with an extraMs of 0.
    int64_t n = (int64_t(timeMs) + unit - 1) / unit;
    if (n < 1) n = 1;
    if (n > INT32_MAX) n = INT32_MAX;
    *loops = int32_t(n);
    *extraMs = int32_t(int64_t(timeMs) - unit * (n - 1));
}

// Fills a free channel and leaves it reserved, so several samples can be prepared and then started
// together. The channel keeps the bare sample pointer, so the sample has to stay alive until its
// channels are stopped. A sample without frames is refused.
ErrorCode PlaySampleChannel(SampleBuffer* sample, const kernel::ObjectID& id, uint32_t pitch, int32_t volume,
                           int32_t panning, int32_t timeMs, int32_t times) {
    (void)panning;  // handed to an adapter only through SetSampleChannelAttrs
    EngineState& e = Engine();
    if (!e.deviceOpen) return ERR_OPENAUDIO;
    if (!sample || sample->frames == 0) return ERR_WRONGUSAGE;
    std::lock_guard<std::recursive_mutex> lock(e.tableLock);
    AudioChannel* ch = nullptr;
    if (ErrorCode err = FindFreeChannel(&ch)) return err;
    ch->Clear();
    ch->id = id;
    ch->sample = sample;
    ch->loop = 1;
    ch->startPending = true;
    ch->volume.store(std::max(0, std::min(64, volume)));
    ch->formatCode = int32_t(sample->formatCode);
    ch->flags = sample->flags;
    ch->bytesPerFrame = sample->bytesPerFrame;
    SampleLoopPlan(sample->frames, pitch, timeMs, times, &ch->loopMs, &ch->loops, &ch->extraMs);
    return e.backend->StartSample(*ch, pitch, ch->volume.load());
}

void StartReservedChannels() {
    EngineState& e = Engine();
    if (!e.channels) return;
    std::lock_guard<std::recursive_mutex> lock(e.tableLock);
    for (int32_t i = 0; i < e.channelCount; ++i) {
        // The exchange succeeds only for reserved channels, so free ones and those already playing
        // keep their kind.
        int32_t expected = kChannelReserved;
        e.channels[i].kind.compare_exchange_strong(expected, kChannelSample);
    }
}

void ReleaseReservedChannels() {
    EngineState& e = Engine();
    if (!e.channels) return;
    std::lock_guard<std::recursive_mutex> lock(e.tableLock);
    for (int32_t i = 0; i < e.channelCount; ++i)
        if (e.channels[i].kind.load() == kChannelReserved) FreeSampleChannel(e.channels[i]);
}

// With a sample, each channel using it is freed, reserved or playing. With null, all playing
// samples stop, but reserved channels survive and can still be started; ReleaseReservedChannels is
// the call for those.
void StopSampleChannels(const SampleBuffer* sample) {
    EngineState& e = Engine();
    if (!e.channels) return;
    std::lock_guard<std::recursive_mutex> lock(e.tableLock);
    for (int32_t i = 0; i < e.channelCount; ++i) {
        AudioChannel& ch = e.channels[i];
        const int32_t k = ch.kind.load();
        if (sample ? ((k == kChannelReserved || k == kChannelSample) && ch.sample == sample)
                   : k == kChannelSample)
            FreeSampleChannel(ch);
    }
}

bool SampleHasChannel(const SampleBuffer* sample) {
    EngineState& e = Engine();
    if (!e.deviceOpen) return false;
    ServiceAudioChannels();
    std::lock_guard<std::recursive_mutex> lock(e.tableLock);
    return FindSampleChannel(sample) != nullptr;
}

// Reports on the first channel in index order when the sample plays on several. The mix lock is
// taken inside the table lock so that start time and loop are read together. A start time of 0
// means nothing has been heard yet and gives 0 ms. The loop number counts from 1, so during the
// third pass 2 loops are complete.
bool GetSamplePlayPosition(const SampleBuffer* sample, int32_t* ms, int32_t* completedLoops) {
    EngineState& e = Engine();
    std::lock_guard<std::recursive_mutex> lock(e.tableLock);
    AudioChannel* ch = FindSampleChannel(sample);
    if (!ch) return false;
    std::lock_guard<std::mutex> mix(ch->mixLock);
    const int64_t start = ch->playStartNs;
    *ms = start ? int32_t((MonotonicNs() - start) / 1'000'000) : 0;
    *completedLoops = ch->loop - 1;
    return true;
}

// A value of -1 leaves that attribute alone. Only the first channel found for the sample is
// changed.
void SetSampleChannelAttrs(const SampleBuffer* sample, int32_t pitch, int32_t volume, int32_t panning) {
    ServiceAudioChannels();
    EngineState& e = Engine();
    std::lock_guard<std::recursive_mutex> lock(e.tableLock);
    AudioChannel* ch = FindSampleChannel(sample);
    if (!ch) return;
    if (volume != -1) ch->volume.store(std::max(0, std::min(64, volume)));
    // On PCMs only the volume changes what is heard.
    SetAttributes(*ch, pitch, volume, panning);
}

void SetMusicChannelVolume(const SoundStream* stream, int32_t volume) {
    ServiceAudioChannels();
    EngineState& e = Engine();
    std::lock_guard<std::recursive_mutex> lock(e.tableLock);
    if (AudioChannel* ch = FindStreamChannel(stream)) {
        ch->volume.store(std::max(0, std::min(64, volume)));
        SetAttributes(*ch, -1, ch->volume.load(), -1);
    }
}

// Module streams are refused here, as they are played through PlayModuleChannel. stream must not
// be null. A loop below 1 is raised to 1, the number of the first pass.
ErrorCode PlayMusicChannel(SoundStream* stream, const kernel::ObjectID& id, int32_t times, int32_t loop,
                          int32_t volume, void* music) {
    EngineState& e = Engine();
    if (!e.deviceOpen) return ERR_OPENAUDIO;
    if (stream->kind == kStreamModule) return ERR_OPENSOUND2;
    std::lock_guard<std::recursive_mutex> lock(e.tableLock);
    AudioChannel* ch = nullptr;
    if (ErrorCode err = FindFreeChannel(&ch)) return err;
    ch->Clear();
    ch->stream = stream;
    ch->id = id;
    ch->loops = times;
    ch->loop = loop < 1 ? 1 : loop;
    ch->volume.store(std::max(0, std::min(64, volume)));
    ch->startPending = true;
    ch->music = music;
    ch->formatCode = stream->formatCode;
    ch->flags = stream->flags;
    ch->bytesPerFrame = stream->bytesPerFrame;
    if (ErrorCode err = e.backend->StartMusic(*ch, ch->volume.load())) {
        ch->Clear();
        return err;
    }
    return ERR_NONE;
}

ErrorCode StopMusicOutput(SoundStream* stream, bool pause, int32_t* loop, int32_t* frame) {
    EngineState& e = Engine();
    if (!e.channels) return ERR_NONE;
    std::lock_guard<std::recursive_mutex> lock(e.tableLock);
    AudioChannel* ch = FindStreamChannel(stream);
    if (!ch) return ERR_NONE;
    detail::StopMusicAlsa(*ch, pause, loop, frame);
    // A full stop makes a script-fed stream ask for data afresh the next time it plays; a pause
    // leaves its feed state as it was. A stream without a channel returns earlier and keeps its
    // state too.
    if (!pause && stream->kind == kStreamScriptFed) {
        stream->feed->endReached = 0;
        stream->feed->needsData = 1;
    }
    return ERR_NONE;
}

ErrorCode PlayModuleChannel(ModulePlayer* module, const kernel::ObjectID& id, int32_t volume, void* music) {
    EngineState& e = Engine();
    if (!e.deviceOpen) return ERR_OPENAUDIO;
    if (!module) return ERR_WRONGUSAGE;
    std::lock_guard<std::recursive_mutex> lock(e.tableLock);
    AudioChannel* ch = nullptr;
    if (ErrorCode err = FindFreeChannel(&ch)) return err;
    ch->Clear();
    ch->module = module;
    ch->id = id;
    ch->music = music;
    ch->volume.store(std::max(0, std::min(64, volume)));
    // A failed start may leave output half set up, so the channel is closed as well as cleared
    // before the error is returned.
    const ErrorCode err = e.backend->StartModule(*ch, ch->volume.load());
    if (err) {
        detail::CloseChannelOutput(*ch);
        ch->Clear();
    }
    return err;
}

ErrorCode StopModuleOutput(ModulePlayer* module, bool pause) {
    EngineState& e = Engine();
    if (!e.channels) return ERR_NONE;
    {
        std::lock_guard<std::recursive_mutex> lock(e.tableLock);
        AudioChannel* ch = FindModuleChannel(module);
        // A module that is not playing is left untouched, so a stop after a pause does not rewind
        // it.
        if (!ch) return ERR_NONE;
        detail::CloseChannelOutput(*ch);
        ch->Clear();
    }
    // A full stop starts the song again from the beginning next time.
    if (!pause) module->Restart();
    return ERR_NONE;
}

// Op 0 jumps to a song position, op 1 reads the pattern row and op 2 the song position. The jump
// is accepted even when the module has no channel; the two queries give -1 then, as does an
// unknown op.
int32_t ModuleControl(ModulePlayer* module, int32_t op, int32_t value) {
    ServiceAudioChannels();
    EngineState& e = Engine();
    if (op == 0) {
        module->RequestJump(value);
        std::lock_guard<std::recursive_mutex> lock(e.tableLock);
        // A channel may render from a module object of its own, which would not notice a jump
        // requested only on the caller's.
        if (AudioChannel* ch = FindModuleChannel(module); ch && ch->renderModule) ch->renderModule->RequestJump(value);
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(e.tableLock);
    if (!FindModuleChannel(module)) return -1;
    return op == 2 ? module->SongPosition() : op == 1 ? module->PatternRow() : -1;
}

void SetModuleChannelVolume(const ModulePlayer* module, int32_t volume) {
    ServiceAudioChannels();
    EngineState& e = Engine();
    std::lock_guard<std::recursive_mutex> lock(e.tableLock);
    if (AudioChannel* ch = FindModuleChannel(module)) {
        ch->volume.store(std::max(0, std::min(64, volume)));
        SetAttributes(*ch, -1, ch->volume.load(), -1);
    }
}

bool ModuleHasChannel(const ModulePlayer* module) {
    EngineState& e = Engine();
    if (!e.channels) return false;
    std::lock_guard<std::recursive_mutex> lock(e.tableLock);
    return FindModuleChannel(module) != nullptr;
}

bool AudioAdapterOutput() { return Engine().adapter != nullptr; }

bool StreamHasChannel(const SoundStream* stream) {
    EngineState& e = Engine();
    if (!e.channels) return false;
    std::lock_guard<std::recursive_mutex> lock(e.tableLock);
    return FindStreamChannel(stream) != nullptr;
}

// Takes 16-bit mono or stereo in the machine's byte order, pulled from fill. The slot handed back
// is the channel's index in the table and is written only on success; the caller passes it to the
// volume and close calls.
ErrorCode OpenVideoAudioChannel(const kernel::ObjectID& id, int32_t rate, int32_t channels, int32_t volume,
                               VideoAudioFill fill, int32_t* slot) {
    EngineState& e = Engine();
    if (!e.deviceOpen) return ERR_OPENAUDIO;
    if (rate <= 0 || rate > 1'000'000 || (channels != 1 && channels != 2) || !fill) return ERR_WRONGUSAGE;
    std::lock_guard<std::recursive_mutex> lock(e.tableLock);
    AudioChannel* ch = nullptr;
    if (ErrorCode err = FindFreeChannel(&ch)) return err;
    ch->Clear();
    ch->id = id;
    ch->volume.store(std::clamp(volume, 0, 64));
    ch->formatCode = channels == 2 ? kPcm16Stereo : kPcm16Mono;
    ch->flags = LayoutOfFormat(ch->formatCode, std::endian::native == std::endian::big).flags;
    ch->bytesPerFrame = uint32_t(channels) * 2;
    ch->videoRate = uint32_t(rate);
    // The extra frame covers rates that 100 does not divide and keeps the block from being empty
    // below 100 Hz. At 44100 Hz stereo it holds 441 + 1 = 442 frames of 4 bytes, 1768 bytes.
    try {
        // Blocks of 10 ms.
        ch->videoBlock.assign((size_t(rate) / 100 + 1) * ch->bytesPerFrame, 0);
    } catch (const std::bad_alloc&) {
        ch->Clear();
        return ERR_MEM;
    }
    ch->videoPull = std::move(fill);
    const ErrorCode err = e.backend->StartVideo(*ch, ch->volume.load());
    if (err) {
        detail::CloseChannelOutput(*ch);
        std::lock_guard<std::mutex> mix(ch->mixLock);
        ch->Clear();
        return err;
    }
    *slot = int32_t(ch - e.channels.get());
    return ERR_NONE;
}

void CloseVideoAudioChannel(int32_t slot) {
    EngineState& e = Engine();
    std::lock_guard<std::recursive_mutex> lock(e.tableLock);
    if (!e.channels || slot < 0 || slot >= e.channelCount) return;
    AudioChannel& ch = e.channels[slot];
    // A slot whose channel has already been cleared, or now plays another kind of sound, is
    // ignored.
    if (ch.kind.load() != kChannelVideo) return;
    // Output ends before the mix lock is taken: ending it may have to wait for a running callback,
    // and that callback needs the same lock to finish.
    detail::CloseChannelOutput(ch);
    // The adapter's mixer callback pulls under the channel's mix lock.
    std::lock_guard<std::mutex> mix(ch.mixLock);
    ch.Clear();
}

void SetVideoAudioVolume(int32_t slot, int32_t volume) {
    EngineState& e = Engine();
    std::lock_guard<std::recursive_mutex> lock(e.tableLock);
    if (!e.channels || slot < 0 || slot >= e.channelCount) return;
    AudioChannel& ch = e.channels[slot];
    if (ch.kind.load() != kChannelVideo) return;
    ch.volume.store(std::clamp(volume, 0, 64));
    SetAttributes(ch, -1, ch.volume.load(), -1);
}

}  // namespace tb::sound
