// Audio adapter and vector engine plug-ins behind the engines' interfaces,
// SetAudioAdapter and the sample loans of the host table.

#include "plugin/media_seams.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "common/error_codes.h"
#include "plugin/host_api.h"
#include "plugin/plugin_loader.h"
#include "sound/audio_engine.h"
#include "sound/sample_buffer.h"

namespace tb::plugin {

namespace {

// The sound engine's mixer callback that pulls every adapter channel, and the
// sample lending the player installs.
struct MediaSeams {
    // The engine's mixer callback: every adapter channel is pulled through it.
    std::atomic<sound::AudioMixerCallback> engineMixer{nullptr};
    // Both pointers are null until SetSampleLoanFunctions runs. Until then lending answers null,
    // and ending a loan only frees its copy.
    SampleInfoFunction sampleInfo = nullptr;
    ReplaceSampleFunction replaceSample = nullptr;
};
// One per process: the sound engine lends its samples and mixer to every plug-in.
MediaSeams gMedia;

// Adapters get this fixed function instead of the engine's own callback, whose parameter list is
// shorter. The pointer is loaded once into a local, so the value tested is also the value called.
// With no mixer stored the pull is answered with 0.
uint32_t MixerTrampoline(void*, void*, void* buffer, uint32_t frames, void* channel) {
    const sound::AudioMixerCallback mixer = gMedia.engineMixer.load();
    return mixer ? mixer(buffer, frames, channel) : 0;
}

// The engine's interface carries devices and channels as integer words, the plug-in's entry points
// as pointers. These two casts are inverses, so a handle survives the round trip unchanged.
void* Handle(uintptr_t word) { return reinterpret_cast<void*>(word); }
uintptr_t Word(void* handle) { return reinterpret_cast<uintptr_t>(handle); }

// Tag lists from plug-ins are read up to this many entries.
constexpr size_t kMaxTags = 64;


// Its address is the loan handle the plug-in holds. The description handed out points into data,
// so the vector must not be resized before the loan ends.
struct SampleLoan {
    tbObjectID id{};
    std::vector<uint8_t> data;
    bool borrow = false;
};

// A null style gives an all-zero one. The dashes are passed on by pointer, not copied, so the
// result may be used only while the engine's style is alive; the callers below keep it for a
// single call.
tbVectorStyle ToPluginStyle(const draw::vector::VectorStyle* s) {
    tbVectorStyle out{};
    if (!s) return out;
    out.join = s->join;
    out.cap = s->cap;
    out.fillRule = s->fillRule;
    out.antiAlias = s->antiAlias;
    out.dashOffset = s->dashOffset;
    out.dashes = s->dashes;
    out.dashCount = s->dashCount;
    return out;
}

}  // namespace

// ---------------------------------------------------------------- audio adapter
uintptr_t PluginAudioAdapter::OpenAudio() {
    if (!Callable(record_)) return 0;
    // Adapter entries are addressed relative to kAudioFirst: 0 opens, 1 closes, 2 allocates a
    // channel, 3 frees one and 4 sets attributes. These offsets must match the order in the
    // plug-in's table.
    void* device = Entry<tbOpenAudioFunc>(record_, kAudioFirst + 0)(0, 0);
    // Stored even when the open failed, so the record then holds null and not an older device. The
    // caller sees the same failure as 0.
    record_->audioHandle = device;
    return Word(device);
}

void PluginAudioAdapter::CloseAudio(uintptr_t device) {
    if (Callable(record_)) Entry<tbCloseAudioFunc>(record_, kAudioFirst + 1)(Handle(device));
    // Cleared even when the plug-in can no longer be called, so the record never keeps a handle
    // the engine has given up.
    record_->audioHandle = nullptr;
}

uintptr_t PluginAudioAdapter::AllocAudioChannel(uintptr_t device, int32_t formatCode, uint32_t rate,
                                                int32_t volume, sound::AudioMixerCallback mixer, void* channel) {
    if (!Callable(record_)) return 0;
    // Stored before the plug-in is called, because an adapter may start pulling as soon as it has
    // the channel and would get 0 from the trampoline. There is one mixer for the whole process:
    // the last one stored serves the channels of every adapter.
    gMedia.engineMixer.store(mixer);
    return Word(Entry<tbAllocAudioChannelFunc>(record_, kAudioFirst + 2)(Handle(device), formatCode, rate, volume,
                                                                          &MixerTrampoline, 0, channel, 0));
}

void PluginAudioAdapter::FreeAudioChannel(uintptr_t device, uintptr_t channel) {
    if (Callable(record_)) Entry<tbFreeAudioChannelFunc>(record_, kAudioFirst + 3)(Handle(device), Handle(channel));
}

void PluginAudioAdapter::SetChannelAttributes(uintptr_t device, uintptr_t channel, const sound::AudioTag* tags) {
    if (!Callable(record_)) return;
    // One entry more than kMaxTags and zero-filled, so the list still ends in a zero tag when all
    // 64 places are taken.
    tbTag list[kMaxTags + 1] = {};
    size_t n = 0;
    // Stops at a null list, a zero tag or 64 entries; further tags are dropped. Values are widened
    // through a signed type, so -1 is still -1 when the plug-in reads the word as signed.
    for (const sound::AudioTag* t = tags; t && t->tag && n < kMaxTags; ++t)
        list[n++] = {t->tag, uintptr_t(intptr_t(t->value))};
    Entry<tbSetChannelAttributesFunc>(record_, kAudioFirst + 4)(Handle(device), Handle(channel), list);
}

ErrorCode SetAudioAdapterForPlugin(tbPluginRecord* record, uint32_t flags, const tbTag* tags) {
    PluginHandle* h = FindPluginHandle(record);
    if (!h) return ERR_WRONGUSAGE;
    // The adapter object is made on the first call and kept with the plug-in's handle. Later calls
    // that only change tags hand the engine the same object.
    if (!h->seams.audioAdapter) {
        h->seams.audioAdapter.reset(new (std::nothrow) PluginAudioAdapter(record));
        if (!h->seams.audioAdapter) return ERR_MEM;
    }
    sound::AudioTag list[kMaxTags + 1] = {};
    size_t n = 0;
    for (const tbTag* t = tags; t && t->tag && n < kMaxTags; ++t) {
        // Plug-in tag values are pointer-sized, the engine's are 32 bits, so they are clamped
        // instead of cut off: 3000000000 becomes 2147483647 and not a negative number.
        const intptr_t v = intptr_t(t->value);
        list[n++] = {uint32_t(t->tag), int32_t(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v)};
    }
    sound::AdapterRequest request;
    request.owner = record;
    request.adapter = h->seams.audioAdapter.get();
    // Capability and admission are only reported here; sound::SetAudioAdapter gets both with the
    // request and its result is the answer.
    request.capable = (h->caps & PLUGINCAPS_AUDIOADAPTER) != 0;
    request.admitted = AdapterInstallAllowed();
    request.flags = flags;
    request.tags = list;
    const ErrorCode err = sound::SetAudioAdapter(request);
    // The record mirrors what the engine holds for its adapter.
    if (sound::AudioAdapterOwner() == record) {
        // Read back from the engine and not taken from the request. This also runs after an error,
        // since a plug-in whose change was refused may still own the adapter.
        record->audioAdapterFlags = sound::AudioAdapterFlags();
        record->audioBufferSize = uint32_t(sound::AudioAdapterBufferSize());
        record->audioParameter = uint32_t(sound::AudioAdapterChannels());
    } else {
        // Only the flags are reset for a plug-in that does not own the adapter; the buffer size
        // and parameter keep their last values.
        record->audioAdapterFlags = 0;
    }
    return err;
}

void ReleaseAudioAdapter(tbPluginRecord* record) {
    // A plug-in that is not the current owner must not disturb the adapter of another one.
    if (!record || sound::AudioAdapterOwner() != record) return;
    // Must come before the removal, while the engine still has the adapter through which the
    // device was opened. A device that does not play through the adapter is left open.
    if (sound::AudioDeviceOpen() && sound::AudioAdapterOutput()) sound::CloseAudioDevice();
    sound::RemoveAudioAdapter();
    record->audioAdapterFlags = 0;
    record->audioHandle = nullptr;
}

// ---------------------------------------------------------------- sample loans
void SetSampleLoanFunctions(SampleInfoFunction info, ReplaceSampleFunction replace) {
    gMedia.sampleInfo = info;
    gMedia.replaceSample = replace;
}

// The data handed out is always the loan's own copy: a sample freed or
// replaced by the script while the loan is open cannot leave the plug-in
// with freed memory. A borrowing plug-in's edits reach the sample when the
// loan ends.
void* LendSampleForPlugin(const tbObjectID* sample, uint32_t borrow, uint32_t, tbSampleDescription* out) {
    if (!sample || !out || !gMedia.sampleInfo) return nullptr;
    int32_t code = 0, size = 0, pitch = 0;
    const uint8_t* pcm = nullptr;
    // An empty sample may come with a null pointer; null with a size above 0 is refused.
    if (!gMedia.sampleInfo(sample, &code, &pcm, &size, &pitch) || size < 0 || (!pcm && size > 0)) return nullptr;
    // Also the divisor for the frame count below, so a format without a frame size has to be
    // turned away here.
    const uint32_t bpf = sound::BytesPerFrame(code);
    if (!bpf) return nullptr;
    auto loan = std::unique_ptr<SampleLoan>(new (std::nothrow) SampleLoan);
    if (!loan) return nullptr;
    // Running out of memory must not reach the plug-in as an exception; it becomes a null answer,
    // and the unique_ptr frees the unfinished loan.
    try {
        loan->data.assign(pcm, pcm + size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    loan->id = *sample;
    loan->borrow = borrow != 0;
    *out = tbSampleDescription{};
    out->data = loan->data.data();
    out->byteLength = uint32_t(size);
    // Whole frames only: 10 bytes of 16-bit stereo at 4 bytes a frame give 2 frames, while
    // byteLength still says 10.
    out->frames = uint32_t(size) / bpf;
    out->channels = sound::IsStereoFormat(code) ? 2 : 1;
    out->bits = sound::Is16BitFormat(code) ? 16 : 8;
    out->rate = uint32_t(pitch < 0 ? 0 : pitch);
    out->flags = code >= 2 ? 2 : 0;
    // Ownership passes to the plug-in here; the loan lives until the handle comes back through
    // EndSampleLoanForPlugin.
    return loan.release();
}

void EndSampleLoanForPlugin(void* handle) {
    // Takes ownership back, so every return below frees the loan and the handle is dead
    // afterwards. A null handle is accepted and does nothing.
    std::unique_ptr<SampleLoan> loan(static_cast<SampleLoan*>(handle));
    if (!loan || !gMedia.replaceSample) return;
    if (loan->borrow) {
        // Written back only when the plug-in changed the data.
        int32_t code = 0, size = 0, pitch = 0;
        // The sample is looked up again by its id, because the pointer seen when lending may be
        // stale by now. If the lookup fails, the edits are dropped.
        const uint8_t* pcm = nullptr;
        if (!gMedia.sampleInfo || !gMedia.sampleInfo(&loan->id, &code, &pcm, &size, &pitch)) return;
        // The sizes are compared first, so memcmp cannot read past the shorter block, and an empty
        // sample skips it because its pointer may be null.
        if (size_t(size) == loan->data.size() && (size == 0 || std::memcmp(pcm, loan->data.data(), size_t(size)) == 0))
            return;
    }
    // The plug-in's end-of-loan call has no result: a sample the script freed
    // or started playing meanwhile simply keeps its own data.
    (void)gMedia.replaceSample(&loan->id, std::move(loan->data));
}

// ---------------------------------------------------------------- video source
namespace {

// A plug-in's video behind the engine's source interface.
class PluginVideoSource final : public anim::VideoSource {
public:
    // Takes over the open video: the destructor closes it, so nobody else may. The record is only
    // borrowed and must outlive the source.
    PluginVideoSource(const tbPluginRecord* record, void* video, int32_t width)
        : record_(record), video_(video), width_(width) {}
    ~PluginVideoSource() override { Entry<tbCloseVideoFunc>(record_, kCloseVideo)(video_); }

    int32_t NextPacket(anim::VideoPacket* out) override {
        tbVideoPacket p{};
        const int32_t result = Entry<tbNextPacketFunc>(record_, kNextPacket)(video_, &p);
        // The end code and negative errors pass through unchanged; any other nonzero result
        // becomes -3, so the engine cannot take it for a packet. Nothing is freed on this path.
        if (result != 0) return result == anim::kPacketEnd ? anim::kPacketEnd : result < 0 ? result : -3;
        int32_t status = anim::kPacketOk;
        // The copy may throw, but the plug-in's packet still has to be given back. The exception
        // is therefore turned into a status, and control goes on to the free call.
        try {
            out->kind = p.kind == TB_PACKET_AUDIO ? anim::PacketKind::kAudio : anim::PacketKind::kVideo;
            out->pts = p.pts;
            const auto* bytes = static_cast<const uint8_t*>(p.data);
            if (bytes && p.size) out->data.assign(bytes, bytes + p.size);
            else out->data.clear();
        } catch (const std::bad_alloc&) {
            status = anim::kPacketNoMemory;
        }
        // Allowed only now that the bytes are in the engine's own vector.
        Entry<tbFreePacketFunc>(record_, kFreePacket)(video_, &p);
        return status;
    }
    bool DecodeVideoFrame(const anim::VideoPacket& packet, anim::VideoFrame* out) override {
        const tbVideoPacket p = View(packet);
        tbVideoFrame f{};
        // Preset to -1, so times and position the plug-in leaves alone do not read as a valid 0.
        f.pts = f.pts2 = -1.0;
        f.position = -1;
        if (!Entry<tbDecodeVideoFrameFunc>(record_, kDecodeVideoFrame)(video_, &p, &f)) return false;
        // The engine reads width x 4 bytes of every row.
        if (!f.pixels || f.bytesPerRow < size_t(width_) * 4) return false;
        // Only the pointer is handed on, so the rows remain the plug-in's memory. A video 320
        // pixels wide gets here only with at least 1280 bytes per row.
        out->pixels = f.pixels;
        out->bytesPerRow = f.bytesPerRow;
        out->pts = f.pts;
        out->pts2 = f.pts2;
        out->position = f.position;
        out->repeat = f.repeat;
        return true;
    }
    bool DecodeAudioFrame(const anim::VideoPacket& packet, std::vector<int16_t>* out) override {
        const tbVideoPacket p = View(packet);
        tbVideoAudio a{};
        if (!Entry<tbDecodeAudioFrameFunc>(record_, kDecodeAudioFrame)(video_, &p, &a)) return false;
        // A packet that decodes to no sound is a success, not an error.
        if (!a.samples || !a.count) return true;
        try {
            // Appends, so samples already waiting in the vector are kept. The count is in single
            // 16-bit values, not in stereo pairs.
            out->insert(out->end(), a.samples, a.samples + a.count);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    bool Seek(int64_t position, bool byBytes) override {
        return Entry<tbSeekVideoFunc>(record_, kSeekVideo)(video_, position, byBytes ? 1 : 0) != 0;
    }
    void FlushAudio() override { Entry<tbFlushVideoFunc>(record_, kFlushAudio)(video_); }
    void FlushVideo() override { Entry<tbFlushVideoFunc>(record_, kFlushVideo)(video_); }
    int64_t FrameCount() const override { return Entry<tbGetVideoFramesFunc>(record_, kGetVideoFrames)(video_); }
    const char* FormatName() const override {
        const char* name = Entry<tbGetVideoFormatFunc>(record_, kGetVideoFormat)(video_);
        return name ? name : "Unknown";
    }

private:
    // Lends the packet's bytes without copying; the view is valid only while the engine's packet
    // exists and is unchanged.
    static tbVideoPacket View(const anim::VideoPacket& packet) {
        tbVideoPacket p{};
        p.kind = packet.kind == anim::PacketKind::kAudio ? TB_PACKET_AUDIO : TB_PACKET_VIDEO;
        p.pts = packet.pts;
        p.data = packet.data.data();
        p.size = packet.data.size();
        return p;
    }
    const tbPluginRecord* record_;
    void* video_;
    int32_t width_;
};

}  // namespace

std::unique_ptr<anim::VideoSource> OpenPluginVideo(anim::VideoSourcePlugin* self, const char* path,
                                                   const char* adapters, anim::VideoInfo* info) {
    const auto* record = static_cast<const tbPluginRecord*>(self->record);
    if (!Callable(record)) return nullptr;
    tbVideoInfo in{};
    // Set before the call, so a plug-in that does not report a stream size leaves -2, which is
    // then passed to the engine.
    in.streamSize = -2;
    in.adapterList = adapters;
    void* video = Entry<tbOpenVideoFunc>(record, kOpenVideo)(path, &in);
    if (!video) return nullptr;
    // Frames are width x height pixels of four bytes; the sound 1 or 2
    // channels (or none).
    if (in.width < 1 || in.height < 1 || int64_t{in.width} * in.height > int64_t{INT32_MAX} / 4 ||
        in.audioChannels < 0 || in.audioChannels > 2 || (in.audioChannels && in.audioRate < 1)) {
        // No source object owns the video yet, so it is closed by hand. The pixel limit is
        // 536870911: 30000 x 20000 is refused, 16384 x 16384 passes. The product is formed in 64
        // bits so that it cannot overflow.
        Entry<tbCloseVideoFunc>(record, kCloseVideo)(video);
        return nullptr;
    }
    auto source = std::unique_ptr<PluginVideoSource>(new (std::nothrow)
                                                         PluginVideoSource(record, video, in.width));
    if (!source) {
        // The constructor never ran, so no destructor will close the video.
        Entry<tbCloseVideoFunc>(record, kCloseVideo)(video);
        return nullptr;
    }
    // The caller's info is written only once nothing can fail any more; after a null answer it is
    // untouched.
    info->width = in.width;
    info->height = in.height;
    info->duration = in.duration;
    info->audioRate = in.audioRate;
    info->audioChannels = in.audioChannels;
    info->seekByBytes = in.seekByBytes;
    info->packedPixels = in.packedPixels;
    info->flags = in.flags;
    info->frameDuration = in.frameDuration;
    info->streamSize = in.streamSize;
    return source;
}

// ---------------------------------------------------------------- vector engine
bool PluginVectorEngine::Callable() const { return plugin::Callable(record_); }

void PluginVectorEngine::GetPathExtents(draw::vector::PathExtentsRequest* request) {
    if (!Callable() || !request) return;
    // A local that the request points to, so it has to stay in scope until the plug-in returns.
    const tbVectorStyle style = ToPluginStyle(request->style);
    tbPathExtentsRequest r{};
    r.stream = request->stream;
    r.style = &style;
    r.filled = request->filled;
    r.lineWidth = request->lineWidth;
    r.offsetX = request->offsetX;
    r.offsetY = request->offsetY;
    // The box goes in as well as out: corners the plug-in does not change return with the caller's
    // values.
    r.x1 = request->x1;
    r.y1 = request->y1;
    r.x2 = request->x2;
    r.y2 = request->y2;
    // A missing matrix is replaced by the identity, so the plug-in always gets one to read.
    r.matrix = request->matrix ? request->matrix : draw::vector::kIdentity;
    r.size = request->size;
    Entry<tbGetPathExtentsFunc>(record_, kGetPathExtents)(&r);
    request->x1 = r.x1;
    request->y1 = r.y1;
    request->x2 = r.x2;
    request->y2 = r.y2;
}

bool PluginVectorEngine::DrawPath(const draw::vector::DrawPathRequest& request) {
    // The same answer as a plug-in that could not draw, so the caller needs only one failure path.
    if (!Callable()) return false;
    const tbVectorStyle style = ToPluginStyle(request.style);
    tbDrawPathRequest r{};
    r.stream = request.stream;
    r.style = &style;
    r.filled = request.filled;
    r.lineWidth = request.lineWidth;
    r.plane = request.plane;
    r.bytesPerRow = request.bytesPerRow;
    r.width = request.width;
    r.height = request.height;
    r.offsetX = request.offsetX;
    r.offsetY = request.offsetY;
    r.placeX = request.placeX;
    r.placeY = request.placeY;
    r.matrix = request.matrix ? request.matrix : draw::vector::kIdentity;
    r.size = request.size;
    return Entry<tbDrawPathFunc>(record_, kDrawPath)(&r) != 0;
}

void PluginVectorEngine::TranslatePath(const draw::vector::TranslatePathRequest& request) {
    if (!Callable()) return;
    tbTranslatePathRequest r{};
    r.stream = request.stream;
    r.dx = request.dx;
    r.dy = request.dy;
    r.size = request.size;
    Entry<tbTranslatePathFunc>(record_, kTranslatePath)(&r);
}

void PluginVectorEngine::GetCurrentPoint(const uint8_t* stream, size_t size, const draw::vector::VectorStyle* style,
                                         double* x, double* y) {
    // Here x and y stay as they were, so the caller should set them beforehand.
    if (!Callable()) return;
    const tbVectorStyle s = ToPluginStyle(style);
    Entry<tbGetCurrentPointFunc>(record_, kGetCurrentPoint)(stream, &s, x, y, size);
}

void* PluginVectorEngine::CreateVectorFont(FT_Face face) {
    if (!Callable()) return nullptr;
    return Entry<tbCreateVectorFontFunc>(record_, kCreateVectorFont)(face);
}

void PluginVectorEngine::FreeVectorFont(void* handle) {
    // The handle can only be freed by the plug-in that made it; when that is no longer callable,
    // nothing is done.
    if (Callable()) Entry<tbFreeVectorFontFunc>(record_, kFreeVectorFont)(handle);
}

void* PluginVectorEngine::OpenFont(const void* image, size_t size) {
    if (!Callable()) return nullptr;
    return Entry<tbOpenFontFunc>(record_, kOpenFont)(image, size);
}

void PluginVectorEngine::CloseFont(void* handle) {
    if (Callable()) Entry<tbCloseFontFunc>(record_, kCloseFont)(handle);
}

}  // namespace tb::plugin
