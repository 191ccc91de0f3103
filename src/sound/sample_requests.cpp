/*
 * Carries out the sample commands on requests whose script values have already been read. New
 * samples take one path: raw PCM bytes are gathered or mixed, MakeSampleBuffer wraps them, and Add
 * registers the record; loading gets its buffer from LoadSampleData instead. CreateSample relies
 * on an earlier PrepareNewSample call to free the old number and open the output, whereas
 * LoadSample makes that call itself and MixSample frees the number only after mixing. Commands on
 * existing samples go through FindSample to a record, whose pitch, volume and panning serve as
 * defaults. Stopping, querying, watching and changing settings succeed without a lookup when the
 * output is closed.
 */
#include "sound/sample_requests.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "common/error_codes.h"
#include "common/latin1.h"
#include "kernel/errors.h"
#include "kernel/messages.h"
#include "kernel/script_data.h"
#include "platform/files/stream.h"
#include "sound/loader_plugins.h"
#include "sound/sample_edit.h"
#include "sound/sound_stream.h"
#include "stdlib/dos/file_objects.h"
#include "stdlib/memblock/memory_blocks.h"

namespace tb::sound {

namespace {

// Turns a string the script left out into the null that LoadSampleData is given for it. The
// pointer is borrowed from s, so s must outlive its use unchanged.
const char* EmptyToNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

// The result is dropped on purpose: a failure to free the number does not stop the command.
void FreeNumbered(const NewSampleId& id) {
    if (!id.automatic) (void)FreeSampleById(kernel::ObjectID{id.id, nullptr});
}

// An automatic id goes to AddSample as 0, whatever id.id holds.
ErrorCode Add(const NewSampleId& id, SampleBufferPtr pcm, uintptr_t loader, SampleRecord** out) {
    return AddSample(id.automatic ? 0 : id.id, std::move(pcm), loader, out);
}

// The bytes of a new sample as they stand in an open file or a memory block.
ErrorCode ReadSourceBytes(const CreateSampleRequest& r, bool wide, uint64_t bytes, std::vector<uint8_t>* data) {
    if (!r.hasObject) return ERR_WRONGUSAGE;
    // Checked before the resize, so an oversized request fails without an allocation attempt.
    if (bytes > kMaxSampleBytes) return ERR_MEM;
    stdlib::dos::FileObject* file = nullptr;
    stdlib::MemoryBlock* block = nullptr;
    double offset = 0;
    if (r.source == SampleSource::kFile) {
        if (ErrorCode err = stdlib::dos::FindFileObject(&r.object, &file)) return err;
        if (file->access == stdlib::dos::kAccessWrite) return ERR_WRITEONLY;
    } else {
        if (ErrorCode err = stdlib::FindMemBlock(&r.object, &block)) return err;
        offset = std::trunc(r.offset);
        // Written as a negated comparison so that NaN is refused too. Truncation comes first, so
        // -0.5 counts as 0 while -1 is an error.
        if (!(offset >= 0)) return ERR_WRONGUSAGE;
        // A size of 0 marks an open-ended block and skips this test. The offset is compared first
        // because the unsigned subtraction would wrap for an offset past the end. With a size of
        // 100 and an offset of 96, 4 bytes pass and 8 give ERR_MEMRANGE.
        if (block->size != 0 && (offset > double(block->size) || bytes > block->size - uint64_t(offset)))
            return ERR_MEMRANGE;
        // An open-ended block is read where the script points; the offset
        // must still be a value a pointer can take.
        if (offset > double(UINT32_MAX)) return ERR_MEMRANGE;
    }
    try {
        data->resize(size_t(bytes));
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    if (file) {
        // Reads from wherever the stream stands, as r.offset applies to memory blocks only. A
        // short read is an error, not a shorter sample.
        if (platform::FileRead(file->stream, data->data(), data->size()) != data->size()) return ERR_READ;
    } else {
        std::memcpy(data->data(), block->data + uint64_t(offset), data->size());
    }
    if (wide && r.swap) {
        for (size_t i = 0; i + 1 < data->size(); i += 2) std::swap((*data)[i], (*data)[i + 1]);
    }
    return ERR_NONE;
}

// The values as PCM bytes of the format: 8-bit signed or 16-bit native.
ErrorCode PackValues(const CreateSampleRequest& r, uint32_t channels, bool wide, int64_t* frames,
                     std::vector<uint8_t>* data) {
    // Without a frame count the values decide it, and they must fill whole frames: 10 stereo
    // values make 5 frames, 11 are refused. The result goes back through frames because
    // CreateSample needs it for the buffer.
    if (*frames == 0) {
        if (r.valueCount == 0 || r.valueCount % channels) return ERR_WRONGUSAGE;
        *frames = r.valueCount / channels;
    }
    const uint64_t values = uint64_t(*frames) * channels;
    if (values * (wide ? 2 : 1) > kMaxSampleBytes) return ERR_MEM;
    try {
        // Zero is silence in both signed layouts, so places without a given value stay silent.
        data->assign(size_t(values) * (wide ? 2 : 1), 0);
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    // Must come before packing: values then holds only the numbers ahead of the bad one, and the
    // rest would turn into silence.
    if (r.valuesOutOfRange) return ERR_SMPRANGE;
    const size_t given = std::min<size_t>(r.values.size(), size_t(values));
    for (size_t i = 0; i < given; ++i) {
        if (wide) {
            const int16_t w = r.values[i];
            std::memcpy(&(*data)[i * 2], &w, 2);
        } else {
            (*data)[i] = uint8_t(int8_t(r.values[i]));
        }
    }
    return ERR_NONE;
}

}  // namespace

// The three named positions are matched before the clamp, which would make each of them 0. Other
// values lose their fraction: 200.7 gives 200, and 300 gives 255.
int32_t MapPanning(double v) {
    if (v == -100000) return 128;
    if (v == -90000) return 0;
    if (v == -80000) return 255;
    return int32_t(std::clamp(v, 0.0, 255.0));
}

uint32_t ClampVolume(double v) { return uint32_t(std::clamp(v, 0.0, 64.0)); }

// The caller works out framesFit because the commands differ: CreateSample accepts 0 frames for
// values but not for a file or a memory block.
ErrorCode CheckNewSampleShape(int32_t format, bool framesFit, int32_t rate) {
    if (format < 0 || format > 3 || !framesFit) return ERR_WRONGUSAGE;
    return rate < 256 ? ERR_LOWFREQ : ERR_NONE;
}

// The old sample is freed before the device is tried, so a failed open still leaves the number
// empty. With noSound set the old sample is kept.
bool PrepareNewSample(const NewSampleId& id, const EngineSettings& settings) {
    if (Sounds().noSound) return false;
    FreeNumbered(id);
    return EnsureAudioDevice(settings);
}

// The numbered sample is gone before the file is read, so a failed load does not bring it back.
ErrorCode LoadSample(const LoadSampleRequest& r, SampleRecord** out) {
    *out = nullptr;
    if (!PrepareNewSample(r.id, r.settings)) return ERR_NONE;
    kernel::PrintStatus(kernel::GetLocaleMessage(kernel::MSG_LOADINGSAMPLE), r.file.c_str(), 1);
    SampleBufferPtr pcm;
    uintptr_t used = 0;
    if (ErrorCode err = LoadSampleData(r.file.c_str(), EmptyToNull(r.loader), EmptyToNull(r.adapter), &pcm, &used)) {
        kernel::PrintStatusFailed();
        return err;
    }
    if (ErrorCode err = Add(r.id, std::move(pcm), used, out)) return err;
    kernel::PrintStatusDone();
    return ERR_NONE;
}

// On false, *out keeps its old value.
bool SampleSourceOf(const char* name, SampleSource* out) {
    if (StrICmp(name, "pcm") == 0) {
        *out = SampleSource::kValues;
    } else if (StrICmp(name, "file") == 0) {
        *out = SampleSource::kFile;
    } else if (StrICmp(name, "memory") == 0) {
        *out = SampleSource::kMemory;
    } else {
        return false;
    }
    return true;
}

// The limit is on bytes, not values: 2^28 frames of STEREO16 are 2^29 values and exactly 2^30
// bytes, which passes, and one frame more returns 0. ReadSampleValues then reads nothing, and
// PackValues meets the same limit and reports ERR_MEM.
uint64_t CreateSampleValueCount(int32_t format, int64_t frames) {
    const int32_t code = ScriptFormatToCode(format);
    const uint64_t values = uint64_t(frames) * (IsStereoFormat(code) ? 2 : 1);
    return values * (Is16BitFormat(code) ? 2 : 1) > kMaxSampleBytes ? 0 : values;
}

void SampleValueLimits(int32_t format, double* low, double* high) {
    const bool wide = Is16BitFormat(ScriptFormatToCode(format));
    *low = wide ? -32768 : -128;
    *high = wide ? 32767 : 127;
}

// format and frames must be set in the request beforehand, since they choose the limits and the
// way of counting. Values are appended, so the vector should start empty.
void ReadSampleValues(CreateSampleRequest* r, const std::function<std::optional<double>(int64_t i)>& at) {
    double low = 0, high = 0;
    SampleValueLimits(r->format, &low, &high);
    // Kept as 16-bit numbers: a table can ask for up to 2^30 of them.
    auto keep = [&](double v) {
        if (r->valuesOutOfRange) return;
        // Truncating before the range test lets 127.9 pass as 127 in an 8-bit format, while 128
        // fails. NaN fails both comparisons and lands in the else branch.
        v = std::trunc(v);
        if (v >= low && v <= high) r->values.push_back(int16_t(v));
        else r->valuesOutOfRange = true;
    };
    if (r->frames == 0) {
        int64_t count = 0;
        // The bound ends the loop for a table that never yields nil.
        for (; count < INT32_MAX; ++count) {
            const std::optional<double> v = at(count);
            if (!v) break;
            keep(*v);
        }
        r->valueCount = count;
        return;
    }
    const uint64_t count = CreateSampleValueCount(r->format, r->frames);
    r->values.reserve(size_t(count));
    for (uint64_t i = 0; i < count && !r->valuesOutOfRange; ++i) keep(at(int64_t(i)).value_or(0));
    // The full count is stored even if the loop stopped early at a value out of range.
    r->valueCount = int64_t(count);
}

ErrorCode CreateSample(const CreateSampleRequest& r, SampleRecord** out) {
    *out = nullptr;
    const int32_t code = ScriptFormatToCode(r.format);
    const uint32_t channels = IsStereoFormat(code) ? 2 : 1;
    const bool wide = Is16BitFormat(code);
    // A local copy, because PackValues replaces a 0 with the count it derives.
    int64_t frames = r.frames;
    std::vector<uint8_t> data;
    if (r.source == SampleSource::kValues) {
        if (ErrorCode err = PackValues(r, channels, wide, &frames, &data)) return err;
    } else {
        if (frames == 0) return ERR_WRONGUSAGE;
        if (ErrorCode err = ReadSourceBytes(r, wide, uint64_t(frames) * channels * (wide ? 2 : 1), &data))
            return err;
    }
    SampleBufferPtr pcm;
    if (ErrorCode err = MakeSampleBuffer(std::move(data), uint32_t(frames), uint32_t(r.rate), code, &pcm, nullptr))
        return err;
    return Add(r.id, std::move(pcm), kLoaderInbuilt, out);
}

ErrorCode PrepareSampleCopy(const CopySampleRequest& r, SampleRecord** source) {
    // Tested before anything is freed, since freeing the target number would destroy the source.
    if (!r.target.automatic && !r.source.handle && r.target.id == r.source.id) return ERR_WRONGUSAGE;
    // The lookup precedes the free, so a missing source leaves the target's sample in place.
    if (ErrorCode err = FindSample(r.source, source)) return err;
    FreeNumbered(r.target);
    return ERR_NONE;
}

ErrorCode CopySample(const CopySampleRequest& r, const SampleRecord& source, kernel::ObjectDataItem* items,
                     SampleRecord** out) {
    return CopySampleRecord(source, r.target.automatic ? 0 : r.target.id, items, out);
}

ErrorCode CopySampleWithData(const CopySampleRequest& r, SampleRecord** out) {
    SampleRecord* s = nullptr;
    if (ErrorCode err = PrepareSampleCopy(r, &s)) return err;
    kernel::ObjectDataItem* items = nullptr;
    // PrepareSampleCopy has already freed the target number, so a failure from here on leaves it
    // empty.
    if (ErrorCode err = kernel::CloneObjectData(s->data, &items)) return err;
    if (ErrorCode err = CopySample(r, *s, items, out)) {
        kernel::ReleaseObjectData(items);
        return err;
    }
    return ERR_NONE;
}

ErrorCode InsertSample(const InsertSampleRequest& r) {
    if (r.source.id == r.dest.id && r.source.handle == r.dest.handle) return ERR_WRONGUSAGE;
    SampleRecord *s = nullptr, *d = nullptr;
    if (ErrorCode err = FindSample(r.source, &s)) return err;
    if (ErrorCode err = FindSample(r.dest, &d)) return err;
    // Refused while a channel uses the destination, whose PCM is about to change.
    if (AudioDeviceOpen() && SampleHasChannel(d->pcm.get())) return ERR_MODIFYPSMP;
    int64_t frames = r.frames;
    if (frames <= 0 || frames > int64_t(s->pcm->frames)) frames = s->pcm->frames;
    // A position equal to the destination's frame count is allowed and appends.
    const int64_t position = std::clamp<int64_t>(r.position, 0, d->pcm->frames);
    // The destination's frame size counts for both parts because the source is converted to its
    // format: 1000 frames plus 500 at 4 bytes need 6000 bytes.
    if ((uint64_t(frames) + d->pcm->frames) * d->pcm->bytesPerFrame > kMaxSampleBytes) return ERR_MEM;
    if (ErrorCode err = InsertSampleData(*s->pcm, d->pcm.get(), uint32_t(position), uint32_t(frames), r.options))
        return err;
    // The buffer's rate is brought in line with the record's pitch, which ChangeSampleSetting
    // alters without writing the rate itself. The record's size is a separate byte count and has
    // to follow the new data.
    d->pcm->rate = uint32_t(d->pitch);
    d->size = int32_t(std::min<size_t>(d->pcm->data.size(), INT32_MAX));
    return ERR_NONE;
}

ErrorCode MixSample(const MixSampleRequest& r, SampleRecord** out) {
    *out = nullptr;
    const int32_t code = ScriptFormatToCode(r.format);
    if (uint64_t(r.frames) * BytesPerFrame(code) > kMaxSampleBytes) return ERR_MEM;
    std::vector<MixSource> sources;
    for (const MixSourceRequest& q : r.sources) {
        SampleRecord* s = nullptr;
        if (ErrorCode err = FindSample(q.id, &s)) return err;
        MixSource m;
        // Borrowed from the record, so the source samples must stay alive until MixSamples
        // returns.
        m.sample = s->pcm.get();
        m.pitch = q.hasPitch ? q.pitch : s->pitch;
        if (!(m.pitch >= 1)) return ERR_WRONGUSAGE;
        m.offset = q.offset;
        if (!(m.offset >= 0)) return ERR_SMPRANGE;
        m.threshold = q.threshold;
        // Any negative length becomes the -1 that means unlimited. The cap of 9.0e18 lies just
        // under the int64_t maximum, so huge lengths still convert.
        m.length = q.length < 0 ? -1 : int64_t(std::min(q.length, 9.0e18));
        m.loop = q.loop;
        m.scale = q.scale;
        sources.push_back(m);
    }
    std::vector<uint8_t> data;
    if (ErrorCode err = MixSamples(sources, uint32_t(r.frames), uint32_t(r.rate), r.format, &data)) return err;
    // The target number may also be one of the sources, so it is freed only once their PCM has
    // been read. A failed mix therefore leaves the old sample intact; the pointers in sources must
    // not be used after this.
    FreeNumbered(r.id);
    SampleBufferPtr pcm;
    if (ErrorCode err = MakeSampleBuffer(std::move(data), uint32_t(r.frames), uint32_t(r.rate), code, &pcm, nullptr))
        return err;
    return Add(r.id, std::move(pcm), kLoaderInbuilt, out);
}

ErrorCode SaveSample(const SaveSampleRequest& r) {
    SampleRecord* s = nullptr;
    if (ErrorCode err = FindSample(r.id, &s)) return err;
    // Other formats come from saver plug-ins.
    if (r.format != 0) return SaveSampleWithSavers(r.file.c_str(), *s->pcm, uint32_t(s->pitch), uint32_t(r.format));
    // The record's pitch is saved as the rate, so a changed pitch ends up in the file.
    return SaveWaveFile(r.file.c_str(), *s->pcm, uint32_t(s->pitch));
}

ErrorCode GetSampleData(const kernel::ObjectID& id, SampleData* out) {
    SampleRecord* s = nullptr;
    if (ErrorCode err = FindSample(id, &s)) return err;
    // Stereo frames give two numbers each, so 100 frames yield 200 values.
    out->values = SampleValues(*s->pcm);
    out->frames = s->pcm->frames;
    return ERR_NONE;
}

ErrorCode PlaySample(const PlaySampleRequest& r) {
    SampleRecord* s = nullptr;
    if (ErrorCode err = FindSample(r.id, &s)) return err;
    // The -1 for "not given" is exempted first, or each call without a pitch would fail as too
    // low.
    if (r.pitch != -1 && r.pitch < 256) return ERR_LOWFREQ;
    // The cap keeps the conversion within uint32_t. Settings given here apply to this call and are
    // not stored in the record.
    const uint32_t pitch = r.pitch == -1 ? uint32_t(s->pitch) : uint32_t(std::min(r.pitch, 4.0e9));
    const int32_t volume = r.hasVolume ? int32_t(ClampVolume(r.volume)) : s->volume;
    const int32_t panning = r.hasPanning ? MapPanning(r.panning) : s->panning;
    return PlaySampleChannel(s->pcm.get(), r.id, pitch, volume, panning, r.time, r.times);
}

// With the output closed, even an id that names no sample returns ERR_NONE.
ErrorCode StopSample(const kernel::ObjectID& id) {
    if (!AudioDeviceOpen()) return ERR_NONE;
    SampleRecord* s = nullptr;
    if (ErrorCode err = FindSample(id, &s)) return err;
    StopSampleChannels(s->pcm.get());
    return ERR_NONE;
}

ErrorCode IsSamplePlaying(const kernel::ObjectID& id, bool* playing) {
    *playing = false;
    if (!AudioDeviceOpen()) return ERR_NONE;
    SampleRecord* s = nullptr;
    if (ErrorCode err = FindSample(id, &s)) return err;
    *playing = SampleHasChannel(s->pcm.get());
    return ERR_NONE;
}

// The pointer is borrowed and dies with the sample; after script code may have run, ask
// SampleHolds before using it again.
ErrorCode WatchSample(const kernel::ObjectID& id, const SampleBuffer** pcm) {
    *pcm = nullptr;
    if (!AudioDeviceOpen()) return ERR_NONE;
    SampleRecord* s = nullptr;
    if (ErrorCode err = FindSample(id, &s)) return err;
    *pcm = s->pcm.get();
    return ERR_NONE;
}

// Compares addresses without dereferencing pcm, so it can be asked about a buffer that has since
// been freed.
bool SampleHolds(const kernel::ObjectID& id, const SampleBuffer* pcm) {
    SampleRecord* s = nullptr;
    return !FindSample(id, &s) && s->pcm.get() == pcm;
}

ErrorCode ChangeSampleSetting(const SampleSettingRequest& r) {
    if (!AudioDeviceOpen()) return ERR_NONE;
    SampleRecord* s = nullptr;
    if (ErrorCode err = FindSample(r.id, &s)) return err;
    // Stays -1 unless the pitch is what changes, whereas volume and panning are passed on from the
    // record each time.
    int32_t pitch = -1;
    switch (r.what) {
    case SampleSetting::kVolume: s->volume = int32_t(ClampVolume(r.value)); break;
    case SampleSetting::kPitch:
        if (r.value < 256) return ERR_LOWFREQ;
        // Capped to what the record's int32_t can hold: 3e9 is stored as 2147483647.
        s->pitch = int32_t(std::min(r.value, 2147483647.0));
        pitch = s->pitch;
        break;
    case SampleSetting::kPanning: s->panning = MapPanning(r.value); break;
    }
    SetSampleChannelAttrs(s->pcm.get(), pitch, s->volume, s->panning);
    return ERR_NONE;
}

// A successful check has a side effect: the output it opened stays open.
bool CanPlaySound(const EngineSettings& settings) {
    if (Sounds().noSound) return false;
    if (AudioDeviceOpen()) return true;
    // A failed attempt is not remembered here.
    const uint32_t before = Sounds().noSound;
    const bool ok = EnsureAudioDevice(settings);
    // noSound was 0 on reaching the attempt, so restoring it lets a later PrepareNewSample try the
    // device again instead of giving up at once.
    Sounds().noSound = before;
    return ok;
}

}  // namespace tb::sound
