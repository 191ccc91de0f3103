// Audio-adapter output: the adapter registry, the mixer callback that hands
// each channel's PCM to the adapter, and channel start, attributes and
// reclaiming on the adapter.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "common/error_codes.h"
#include "kernel/applet_version.h"
#include "sound/audio_adapter.h"
#include "sound/engine_internal.h"
#include "sound/script_stream.h"

namespace tb::sound {

using detail::AudioChannel;
using detail::Engine;
using detail::EngineState;

namespace {

// What is installed, kept apart from the engine's own adapter pointer; lock guards every other
// field.
struct AdapterRegistry {
    std::mutex lock;
    AudioAdapter* adapter = nullptr;
    const void* owner = nullptr;
    uint32_t flags = 0;
    int32_t bufferSize = 2048;
    int32_t channels = 8;
};

AdapterRegistry& Registry() {
    static AdapterRegistry r;
    return r;
}

// The list ends at tag 0 and may be null. Unknown tags are skipped, and of a repeated tag the last
// one counts.
void ApplyTags(AdapterRegistry& r, const AudioTag* tags, bool channelsToo) {
    for (const AudioTag* t = tags; t && t->tag != 0; ++t) {
        if (t->tag == kAdapterTagBufferSize) r.bufferSize = t->value;
        if (t->tag == kAdapterTagChannels && channelsToo) r.channels = t->value;
    }
}

// Unsigned 8-bit PCM has its zero line at 128; the other formats are treated as signed, where
// silence is 0.
uint8_t SilenceByte(int32_t formatCode) { return formatCode == kPcmU8Mono || formatCode == kPcmU8Stereo ? 128 : 0; }

// Runs with mixLock held, for a channel not yet finished. Returns fewer frames than asked only
// when the sample ends within this buffer.
uint32_t MixSample(AudioChannel& ch, uint8_t* out, uint32_t frames) {
    const SampleBuffer* s = ch.sample;
    const uint32_t bpf = ch.bytesPerFrame;
    // The start time and the first loop event belong to the first buffer actually mixed, not to
    // the moment the channel was set up.
    if (ch.startPending) {
        ch.startPending = false;
        ch.playStartNs = MonotonicNs();
        PostAudioEvent(kEventSampleLoop, ch.id, ch.loopMs, 1, ch.extraMs, true);
    }
    uint32_t written = 0;
    while (written < frames) {
        // Copies up to the sample's end, then wraps. With 1000 frames, framePos 900 and 256
        // wanted, the first round copies 100, the second 156 from the start, leaving framePos at
        // 156.
        const uint32_t n = std::min(frames - written, s->frames - ch.framePos);
        std::memcpy(out + size_t(written) * bpf, s->data.data() + size_t(ch.framePos) * bpf, size_t(n) * bpf);
        written += n;
        ch.framePos += n;
        if (ch.framePos < s->frames) break;
        // A loops value of 0 repeats without end. With loops 2, reaching the end while loop is 1
        // starts another pass; while it is 2, the sample is over.
        if (ch.loops != 0 && ch.loop >= ch.loops) {
            // The last frame has been handed over: the end is posted now and
            // the channel reclaimed a second later.
            PostAudioEvent(kEventSampleEnd, ch.id, ch.loopMs, ch.loop, ch.extraMs, true);
            ch.endNs = MonotonicNs() + 1'000'000'000;
            ch.finished = true;
            break;
        }
        ch.framePos = 0;
        ++ch.loop;
        PostAudioEvent(kEventSampleLoop, ch.id, ch.loopMs, ch.loop, ch.extraMs, true);
    }
    return written;
}

uint32_t MixMusic(AudioChannel& ch, uint8_t* out, uint32_t frames) {
    const uint32_t got = detail::TakeMusicFrames(ch, out, frames);
    if (ch.finished) {
        // endNs doubles as the mark that the end was already posted, so the event goes out once
        // and the reclaim time is not pushed back.
        if (!ch.endNs) {
            PostAudioEvent(kEventMusicEnd, ch.id, 0, 0, 0, true);
            ch.endNs = MonotonicNs() + 1'000'000'000;
        }
        return got;
    }
    // The next half is not ready yet: silence rather than an early end.
    if (got < frames) std::memset(out + size_t(got) * ch.bytesPerFrame, SilenceByte(ch.formatCode),
                                  size_t(frames - got) * ch.bytesPerFrame);
    return frames;
}

uint32_t MixerCallback(void* buffer, uint32_t frames, void* channel) {
    if (!buffer || !channel || frames == 0) return 0;
    auto& ch = *static_cast<AudioChannel*>(channel);
    auto* out = static_cast<uint8_t*>(buffer);
    // Held for the whole callback, so the service routine sees finished and endNs either both
    // before or both after this buffer's changes.
    std::lock_guard<std::mutex> lock(ch.mixLock);
    switch (ch.kind.load()) {
    case kChannelReserved:
        // Samples of one PlaySample start together: silence until then.
        std::memset(out, SilenceByte(ch.formatCode), size_t(frames) * ch.bytesPerFrame);
        return frames;
    case kChannelSample: return ch.finished ? 0 : MixSample(ch, out, frames);
    case kChannelModule:
        ch.module->Render(static_cast<int16_t*>(buffer), frames);
        return frames;
    case kChannelMusic: return ch.finished ? 0 : MixMusic(ch, out, frames);
    case kChannelVideo: {
        // The adapter does not tell how much it holds.
        const size_t bytes = size_t(frames) * ch.bytesPerFrame;
        const int64_t got = ch.videoPull ? ch.videoPull(out, bytes, -1.0) : -1;
        // A missing puller or a negative result counts as nothing delivered, and a larger result
        // is cut to the buffer; the remainder is zeroed below.
        const size_t have = got < 0 ? 0 : std::min(size_t(got), bytes);
        std::memset(out + have, 0, bytes - have);
        return frames;
    }
    default: return frames;
    }
}

// The channel's own address is the callback's context, so it must not move while the adapter
// channel is open. Kind and format have to be set beforehand, as the adapter may ask for data at
// once.
ErrorCode Alloc(AudioChannel& ch, int32_t formatCode, uint32_t rate, int32_t volume) {
    EngineState& e = Engine();
    const uintptr_t handle = e.adapter->AllocAudioChannel(e.adapterDevice, formatCode, rate, volume, MixerCallback, &ch);
    if (!handle) return ERR_ALLOCCHANNEL;
    // Taken only after the adapter call: an adapter that ran the callback from inside it would
    // otherwise lock this non-recursive mutex twice on one thread.
    std::lock_guard<std::mutex> lock(ch.mixLock);
    ch.adapterChannel = handle;
    return ERR_NONE;
}

}  // namespace

ErrorCode SetAudioAdapter(const AdapterRequest& request) {
    if (!kernel::RequireAppletVersion(6, 0)) return ERR_OLDAPPLET;
    if (!request.capable || !request.adapter) return ERR_WRONGUSAGE;
    AdapterRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.lock);
    // The owner of the installed adapter can adjust the buffer size alone, even when the adapter
    // is fixed, because this comes before that check. The channel count is left as it was. With
    // nothing installed, the request goes on as a full installation.
    if ((request.flags & kAdapterTagsOnly) && r.adapter && r.owner == request.owner) {
        ApplyTags(r, request.tags, false);
        return ERR_NONE;
    }
    if (!request.admitted || (r.adapter && (r.flags & kAdapterFixed))) return ERR_SETADAPTER;
    r.adapter = request.adapter;
    r.owner = request.owner;
    r.flags = request.flags;
    r.bufferSize = 2048;
    // The engine's present channel count is the default here; a channels tag overrides it.
    r.channels = Engine().channelCount;
    ApplyTags(r, request.tags, true);
    // The count is known only after the tags are applied, so an unusable one is undone here and no
    // adapter stays installed.
    if (r.channels <= 0) {
        r.adapter = nullptr;
        r.owner = nullptr;
        r.flags = 0;
        return ERR_SETADAPTER;
    }
    return ERR_NONE;
}

// Resets the registry alone; a device the engine has opened is closed through CloseAdapterDevice.
void RemoveAudioAdapter() {
    AdapterRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.lock);
    r.adapter = nullptr;
    r.owner = nullptr;
    r.flags = 0;
    r.bufferSize = 2048;
    r.channels = 8;
}

// Each of these getters locks for itself, so values from two calls can belong to different
// installations.
AudioAdapter* InstalledAudioAdapter() {
    std::lock_guard<std::mutex> lock(Registry().lock);
    return Registry().adapter;
}
const void* AudioAdapterOwner() {
    std::lock_guard<std::mutex> lock(Registry().lock);
    return Registry().owner;
}
int32_t AudioAdapterBufferSize() {
    std::lock_guard<std::mutex> lock(Registry().lock);
    return Registry().bufferSize;
}
int32_t AudioAdapterChannels() {
    std::lock_guard<std::mutex> lock(Registry().lock);
    return Registry().channels;
}
uint32_t AudioAdapterFlags() {
    std::lock_guard<std::mutex> lock(Registry().lock);
    return Registry().flags;
}

namespace detail {

ErrorCode OpenAdapterDevice(EngineState& e) {
    e.adapterDevice = e.adapter->OpenAudio();
    return e.adapterDevice ? ERR_NONE : ERR_OPENAUDIO;
}

void CloseAdapterDevice(EngineState& e) {
    if (e.adapterDevice) e.adapter->CloseAudio(e.adapterDevice);
    // Clearing the handle makes a second close do nothing.
    e.adapterDevice = 0;
}

ErrorCode StartSampleAdapter(AudioChannel& ch, uint32_t pitch, int32_t volume) {
    // Reserved until StartReservedChannels: the callback gives silence.
    ch.kind.store(kChannelReserved);
    if (ErrorCode err = Alloc(ch, ch.formatCode, pitch, volume)) {
        ch.Clear();
        return err;
    }
    return ERR_NONE;
}

ErrorCode StartModuleAdapter(AudioChannel& ch, int32_t volume) {
    ch.formatCode = kPcm16Stereo;
    // Two 16-bit samples per frame, matching the int16_t buffer the module renders into.
    ch.bytesPerFrame = 4;
    ch.kind.store(kChannelModule);
    return Alloc(ch, kPcm16Stereo, kModuleRate, volume);
}

ErrorCode StartMusicAdapter(AudioChannel& ch, int32_t volume) {
    if (ErrorCode err = PrepareMusicFeed(ch)) {
        StopMusicAlsa(ch, true, nullptr, nullptr);
        return err;
    }
    // The kind changes only after the feed is prepared, so a callback that finds a music channel
    // also finds its feed.
    ch.kind.store(kChannelMusic);
    if (ErrorCode err = Alloc(ch, ch.formatCode, uint32_t(ch.stream->rate), volume)) {
        // Stops the feeder; the stream keeps its position.
        StopMusicAlsa(ch, true, nullptr, nullptr);
        return err;
    }
    return ERR_NONE;
}

ErrorCode StartVideoAdapter(AudioChannel& ch, int32_t volume) {
    // The callback relies on bytesPerFrame and videoPull, so the caller fills those in along with
    // the format and rate before this.
    ch.kind.store(kChannelVideo);
    return Alloc(ch, ch.formatCode, ch.videoRate, volume);
}

// A value of -1 leaves that attribute alone. Volume 80 with the other two at -1 sends one tag,
// volume 64, and the terminator.
void SendAdapterAttributes(AudioChannel& ch, int32_t pitch, int32_t volume, int32_t panning) {
    EngineState& e = Engine();
    if (!e.adapter || !ch.adapterChannel) return;
    // Room for the three attributes and the closing zero tag.
    AudioTag tags[4];
    int n = 0;
    if (volume != -1) tags[n++] = {kChannelTagVolume, std::clamp(volume, 0, 64)};
    if (panning != -1) tags[n++] = {kChannelTagPanning, std::clamp(panning, 0, 255)};
    if (pitch != -1) tags[n++] = {kChannelTagPitch, pitch};
    if (n == 0) return;
    tags[n] = {0, 0};
    e.adapter->SetChannelAttributes(e.adapterDevice, ch.adapterChannel, tags);
}

void ServiceAdapterChannels(std::vector<void*>* endedMusic) {
    EngineState& e = Engine();
    const int64_t now = MonotonicNs();
    std::lock_guard<std::recursive_mutex> lock(e.tableLock);
    for (int32_t i = 0; i < e.channelCount; ++i) {
        AudioChannel& ch = e.channels[i];
        bool due;
        {
            // Taken inside tableLock and released before the channel is stopped, so a callback
            // waiting for it can finish while the channel is being closed.
            std::lock_guard<std::mutex> mix(ch.mixLock);
            due = ch.finished && ch.endNs && ch.endNs <= now;
        }
        if (!due) continue;
        const int32_t k = ch.kind.load();
        if (k == kChannelMusic) {
            // Read before the stop, so that nothing below depends on what the channel still holds
            // afterwards.
            void* music = ch.music;
            SoundStream* stream = ch.stream;
            StopMusicAlsa(ch, false, nullptr, nullptr);
            if (stream && stream->kind == kStreamScriptFed) {
                // Puts a script-fed stream back to waiting for data, with its end mark cleared.
                stream->feed->endReached = 0;
                stream->feed->needsData = 1;
            }
            // Growing the list can throw; catching it here lets the loop go on to reclaim the
            // remaining channels.
            try {
                endedMusic->push_back(music);
            } catch (...) {
            }
        } else {
            CloseChannelOutput(ch);
            ch.Clear();
        }
    }
}

}  // namespace detail

namespace {

int32_t AdapterChannels(const EngineSettings&) { return AudioAdapterChannels(); }
ErrorCode OpenAdapter() { return detail::OpenAdapterDevice(Engine()); }
void CloseAdapter() { detail::CloseAdapterDevice(Engine()); }

void CloseAdapterChannel(AudioChannel& ch) {
    EngineState& e = Engine();
    // The lock is recursive, so a thread that already holds it, as the service routine does, can
    // close a channel too.
    std::lock_guard<std::recursive_mutex> lock(e.tableLock);
    if (ch.adapterChannel) e.adapter->FreeAudioChannel(e.adapterDevice, ch.adapterChannel);
    // With the handle cleared, a repeated close frees nothing and attribute changes are ignored.
    ch.adapterChannel = 0;
    ch.kind.store(kChannelFree);
}

}  // namespace

const AudioBackend& AdapterAudioBackend() {
    // Built once, on the first call, and shared from then on; the engine reaches the functions
    // above through this table.
    static const AudioBackend backend = [] {
        AudioBackend b;
        b.name = "adapter";
        b.Channels = AdapterChannels;
        b.Open = OpenAdapter;
        b.Close = CloseAdapter;
        b.StartSample = detail::StartSampleAdapter;
        b.StartMusic = detail::StartMusicAdapter;
        b.StartModule = detail::StartModuleAdapter;
        b.StartVideo = detail::StartVideoAdapter;
        b.CloseChannel = CloseAdapterChannel;
        b.SetAttributes = detail::SendAdapterAttributes;
        b.Service = detail::ServiceAdapterChannels;
        return b;
    }();
    return backend;
}

}  // namespace tb::sound
