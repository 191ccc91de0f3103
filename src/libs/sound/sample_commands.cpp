// The sample commands of the `sound` library.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "events/events.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "kernel/files/file_args.h"
#include "kernel/files/stream.h"
#include "kernel/latin1_case.h"
#include "kernel/messages.h"
#include "libs/support/event_loop.h"
#include "libs/sound/sound_bindings.h"
#include "libs/sound/sound_library.h"
#include "platform/timers.h"
#include "sound/audio_engine.h"
#include "sound/loader_plugins.h"
#include "sound/sample_edit.h"
#include "sound/script_stream.h"
#include "sound/sound_stream.h"
#include "stdlib/dos/file_objects.h"
#include "stdlib/memblock/memory_blocks.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "libs/support/arg_readers.h"

namespace tb::libs {

using namespace sound_lib;
namespace snd = tb::sound;

// The largest sample the commands build, in bytes.
constexpr uint64_t kMaxSampleBytes = 1ull << 30;

namespace sound_lib {

int32_t MapPanning(double v) {
    if (v == -100000) return 128;
    if (v == -90000) return 0;
    if (v == -80000) return 255;
    return int32_t(std::clamp(v, 0.0, 255.0));
}

uint32_t PushNewObject(vm::ScriptState* L, const kernel::ObjectHeader* object) {
    if (!object->handle) return 0;
    vm::PushPointer(L, object->handle);
    return 1;
}

}  // namespace sound_lib

namespace {

const char* EmptyToNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

// A new SAMPLE record around pcm with the defaults of a new sample.
ErrorCode AddSample(const kernel::OptionalID& oid, snd::SampleBufferPtr pcm, uintptr_t loader, SampleRecord** out) {
    return snd::AddSample(oid.wasNil ? 0 : oid.id, std::move(pcm), loader, out);
}

void FreeExisting(vm::ScriptState*, const kernel::OptionalID& oid) {
    if (!oid.wasNil) (void)snd::FreeSampleById(kernel::ObjectID{oid.id, nullptr});
}

int32_t ArgInt(vm::ScriptState* L, int32_t index) { return kernel::TruncateToInt32(vm::CheckNumber(L, index)); }


uint32_t ClampVolume(double v) { return uint32_t(std::clamp(v, 0.0, 64.0)); }

}  // namespace

uint32_t CmdLoadSample(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    kernel::OptionalID oid;
    kernel::GetOptionalIDArg(&oid, L, 1);
    const std::string file = kernel::GetFileNameArg(L, 2, 0, nullptr);
    std::string loader, adapter;
    ReadLoaderOptions(L, 3, {}, &loader, &adapter);
    if (Sounds().noSound) return 0;
    FreeExisting(L, oid);
    if (!EnsureDevice(L)) return 0;
    kernel::PrintStatus(kernel::GetLocaleMessage(kernel::MSG_LOADINGSAMPLE), file.c_str(), 1);
    snd::SampleBufferPtr pcm;
    uintptr_t used = 0;
    if (ErrorCode err = snd::LoadSampleData(file.c_str(), EmptyToNull(loader), EmptyToNull(adapter), &pcm, &used)) {
        kernel::PrintStatusFailed();
        return err;
    }
    SampleRecord* s = nullptr;
    if (ErrorCode err = AddSample(oid, std::move(pcm), used, &s)) return err;
    kernel::PrintStatusDone();
    return PushNewObject(L, s);
}

uint32_t CmdCreateSample(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 5, 0, 0);
    kernel::OptionalID oid;
    kernel::GetOptionalIDArg(&oid, L, 1);
    vm::CheckTable(L, 2);
    const int32_t rate = ArgInt(L, 3);
    const int32_t format = kernel::TruncateToInt32(vm::OptNumber(L, 4, 0));
    int64_t frames = kernel::TruncateToInt32(vm::OptNumber(L, 5, 0));
    if (format < 0 || format > 3 || frames < 0) return ERR_WRONGUSAGE;
    if (rate < 256) return ERR_LOWFREQ;
    if (Sounds().noSound) return 0;
    FreeExisting(L, oid);
    if (!EnsureDevice(L)) return 0;
    char source[16] = "pcm";
    kernel::GetFieldStr(L, 2, "source", source, sizeof source, nullptr);
    const int32_t code = snd::ScriptFormatToCode(format);
    const uint32_t channels = snd::IsStereoFormat(code) ? 2 : 1;
    const bool wide = snd::Is16BitFormat(code);
    std::vector<uint8_t> data;
    if (kernel::CompareLatin1NoCase(source, "pcm") == 0) {
        if (frames == 0) {
            int64_t count = 0;
            for (;; ++count) {
                vm::RawGetIndex(L, 2, int(count));
                const bool nil = vm::GetValueType(L, -1) == vm::TYPE_NIL;
                vm::SetStackTop(L, -2);
                if (nil || count >= INT32_MAX) break;
            }
            if (count == 0 || count % channels) return ERR_WRONGUSAGE;
            frames = count / channels;
        }
        const uint64_t values = uint64_t(frames) * channels;
        if (values * (wide ? 2 : 1) > kMaxSampleBytes) return ERR_MEM;
        try {
            data.resize(size_t(values) * (wide ? 2 : 1));
        } catch (const std::bad_alloc&) {
            return ERR_MEM;
        }
        const double lo = wide ? -32768 : -128, hi = wide ? 32767 : 127;
        for (uint64_t i = 0; i < values; ++i) {
            vm::RawGetIndex(L, 2, int(i));
            double v = vm::GetValueType(L, -1) == vm::TYPE_NUMBER ? vm::GetNumberAt(L, -1) : 0;
            vm::SetStackTop(L, -2);
            v = std::trunc(v);
            if (!(v >= lo && v <= hi)) return ERR_SMPRANGE;
            if (wide) {
                const int16_t w = int16_t(v);
                std::memcpy(&data[size_t(i) * 2], &w, 2);
            } else {
                data[size_t(i)] = uint8_t(int8_t(v));
            }
        }
    } else if (kernel::CompareLatin1NoCase(source, "file") == 0 ||
               kernel::CompareLatin1NoCase(source, "memory") == 0) {
        // The bytes as they stand in an open file or a memory block.
        if (frames == 0) return ERR_WRONGUSAGE;
        kernel::ObjectID id;
        int32_t found = 0;
        kernel::GetFieldID(L, 2, "id", &id, &found);
        if (!found) return ERR_WRONGUSAGE;
        const uint64_t bytes = uint64_t(frames) * channels * (wide ? 2 : 1);
        if (bytes > kMaxSampleBytes) return ERR_MEM;
        const bool fromFile = source[0] == 'f' || source[0] == 'F';
        stdlib::dos::FileObject* file = nullptr;
        stdlib::MemoryBlock* block = nullptr;
        double offset = 0;
        if (fromFile) {
            if (ErrorCode err = stdlib::dos::FindFileObject(&id, &file)) return err;
            if (file->access == stdlib::dos::kAccessWrite) return ERR_WRITEONLY;
        } else {
            if (ErrorCode err = stdlib::FindMemBlock(&id, &block)) return err;
            kernel::GetFieldDouble(L, 2, "offset", &offset, nullptr);
            offset = std::trunc(offset);
            if (!(offset >= 0)) return ERR_WRONGUSAGE;
            if (block->size != 0 && (offset > double(block->size) || bytes > block->size - uint64_t(offset)))
                return ERR_MEMRANGE;
            // An open-ended block is read where the script points; the offset
            // must still be a value a pointer can take.
            if (offset > double(UINT32_MAX)) return ERR_MEMRANGE;
        }
        try {
            data.resize(size_t(bytes));
        } catch (const std::bad_alloc&) {
            return ERR_MEM;
        }
        if (fromFile) {
            if (kernel::FileRead(file->stream, data.data(), data.size()) != data.size()) return ERR_READ;
        } else {
            std::memcpy(data.data(), block->data + uint64_t(offset), data.size());
        }
        double swap = 0;
        kernel::GetFieldDouble(L, 2, "swap", &swap, nullptr);
        if (wide && swap != 0) {
            for (size_t i = 0; i + 1 < data.size(); i += 2) std::swap(data[i], data[i + 1]);
        }
    } else {
        return ERR_WRONGUSAGE;
    }
    snd::SampleBufferPtr pcm;
    if (ErrorCode err = snd::MakeSampleBuffer(std::move(data), uint32_t(frames), uint32_t(rate), code, &pcm, nullptr))
        return err;
    SampleRecord* s = nullptr;
    if (ErrorCode err = AddSample(oid, std::move(pcm), snd::kLoaderInbuilt, &s)) return err;
    return PushNewObject(L, s);
}

uint32_t CmdFreeSample(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    kernel::ObjectID oid;
    kernel::GetObjectIDArg(&oid, L, 1);
    if (Sounds().noSound) return 0;
    return snd::FreeSampleById(oid);
}

uint32_t CmdCopySample(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    kernel::ObjectID src;
    kernel::GetObjectIDArg(&src, L, 1);
    kernel::OptionalID dst;
    if (vm::GetStackTop(L) >= 2) {
        kernel::GetOptionalIDArg(&dst, L, 2);
    } else {
        dst.wasNil = 1;
    }
    if (!dst.wasNil && !src.handle && dst.id == src.id) return ERR_WRONGUSAGE;
    SampleRecord* s = nullptr;
    if (ErrorCode err = FindSample(src, &s)) return err;
    FreeExisting(L, dst);
    kernel::ObjectDataItem* items = nullptr;
    if (ErrorCode err = kernel::DupObjectDataList(L, s->data, &items)) return err;
    SampleRecord* c = nullptr;
    if (ErrorCode err = snd::CopySampleRecord(*s, dst.wasNil ? 0 : dst.id, items, &c)) {
        kernel::FreeObjectDataList(L, items);
        return err;
    }
    return PushNewObject(L, c);
}

namespace {

snd::RangeOptions ReadRangeOptions(vm::ScriptState* L, int32_t index) {
    snd::RangeOptions o;
    int32_t v = 0;
    if (kernel::GetFieldNum(L, index, "loop", &v, nullptr)) o.loop = v != 0;
    if (kernel::GetFieldNum(L, index, "offset", &v, nullptr)) o.offset = v;
    if (kernel::GetFieldNum(L, index, "start", &v, nullptr)) o.start = v;
    if (kernel::GetFieldNum(L, index, "end", &v, nullptr)) o.end = v;
    return o;
}

}  // namespace

uint32_t CmdInsertSample(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 5, 0, 0);
    kernel::ObjectID src, dst;
    kernel::GetObjectIDArg(&src, L, 1);
    kernel::GetObjectIDArg(&dst, L, 2);
    int64_t position = ArgInt(L, 3);
    int64_t frames = Present(L, 4) ? ArgInt(L, 4) : 0;
    const bool hasOptions = vm::GetStackTop(L) >= 5;
    if (hasOptions) vm::CheckTable(L, 5);
    if (src.id == dst.id && src.handle == dst.handle) return ERR_WRONGUSAGE;
    SampleRecord *s = nullptr, *d = nullptr;
    if (ErrorCode err = FindSample(src, &s)) return err;
    if (ErrorCode err = FindSample(dst, &d)) return err;
    if (snd::AudioDeviceOpen() && snd::SampleHasChannel(d->pcm.get())) return ERR_MODIFYPSMP;
    if (frames <= 0 || frames > int64_t(s->pcm->frames)) frames = s->pcm->frames;
    position = std::clamp<int64_t>(position, 0, d->pcm->frames);
    if ((uint64_t(frames) + d->pcm->frames) * d->pcm->bytesPerFrame > kMaxSampleBytes) return ERR_MEM;
    const snd::RangeOptions o = hasOptions ? ReadRangeOptions(L, 5) : snd::RangeOptions{};
    if (ErrorCode err = snd::InsertSampleData(*s->pcm, d->pcm.get(), uint32_t(position), uint32_t(frames), o))
        return err;
    d->pcm->rate = uint32_t(d->pitch);
    d->size = int32_t(std::min<size_t>(d->pcm->data.size(), INT32_MAX));
    return 0;
}

uint32_t CmdMixSample(vm::ScriptState* L) {
    const int32_t n = vm::GetStackTop(L);
    kernel::CheckArgs(L, 6, -1, 0, 0);
    kernel::OptionalID oid;
    kernel::GetOptionalIDArg(&oid, L, 1);
    const int64_t frames = ArgInt(L, 2);
    const int32_t rate = ArgInt(L, 3);
    const int32_t format = ArgInt(L, 4);
    if (format < 0 || format > 3 || (n - 4) % 2 != 0 || frames <= 0) return ERR_WRONGUSAGE;
    if (rate < 256) return ERR_LOWFREQ;
    if (uint64_t(frames) * snd::BytesPerFrame(snd::ScriptFormatToCode(format)) > kMaxSampleBytes) return ERR_MEM;
    std::vector<snd::MixSource> sources;
    for (int32_t i = 5; i < n; i += 2) {
        kernel::ObjectID sid;
        kernel::GetObjectIDArg(&sid, L, i);
        vm::CheckTable(L, i + 1);
        SampleRecord* s = nullptr;
        if (ErrorCode err = FindSample(sid, &s)) return err;
        snd::MixSource m;
        m.sample = s->pcm.get();
        m.pitch = s->pitch;
        kernel::GetFieldDouble(L, i + 1, "pitch", &m.pitch, nullptr);
        if (!(m.pitch >= 1)) return ERR_WRONGUSAGE;
        kernel::GetFieldDouble(L, i + 1, "offset", &m.offset, nullptr);
        if (!(m.offset >= 0)) return ERR_SMPRANGE;
        kernel::GetFieldDouble(L, i + 1, "threshold", &m.threshold, nullptr);
        double length = -1;
        kernel::GetFieldDouble(L, i + 1, "length", &length, nullptr);
        m.length = length < 0 ? -1 : int64_t(std::min(length, 9.0e18));
        int32_t loop = 1;
        kernel::GetFieldNum(L, i + 1, "loop", &loop, nullptr);
        m.loop = loop != 0;
        kernel::GetFieldDouble(L, i + 1, "scale", &m.scale, nullptr);
        sources.push_back(m);
    }
    std::vector<uint8_t> data;
    if (ErrorCode err = snd::MixSamples(sources, uint32_t(frames), uint32_t(rate), format, &data)) return err;
    FreeExisting(L, oid);
    snd::SampleBufferPtr pcm;
    if (ErrorCode err = snd::MakeSampleBuffer(std::move(data), uint32_t(frames), uint32_t(rate),
                                             snd::ScriptFormatToCode(format), &pcm, nullptr))
        return err;
    SampleRecord* s = nullptr;
    if (ErrorCode err = AddSample(oid, std::move(pcm), snd::kLoaderInbuilt, &s)) return err;
    return PushNewObject(L, s);
}

uint32_t CmdSaveSample(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    kernel::ObjectID oid;
    kernel::GetObjectIDArg(&oid, L, 1);
    const std::string file = kernel::GetFileNameArg(L, 2, 0, nullptr);
    const int32_t format = kernel::TruncateToInt32(vm::OptNumber(L, 3, 0));
    SampleRecord* s = nullptr;
    if (ErrorCode err = FindSample(oid, &s)) return err;
    // Other formats come from saver plug-ins.
    if (format != 0) return snd::SaveSampleWithSavers(file.c_str(), *s->pcm, uint32_t(s->pitch), uint32_t(format));
    return snd::SaveWaveFile(file.c_str(), *s->pcm, uint32_t(s->pitch));
}

uint32_t CmdGetSampleData(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    kernel::ObjectID oid;
    kernel::GetObjectIDArg(&oid, L, 1);
    SampleRecord* s = nullptr;
    if (ErrorCode err = FindSample(oid, &s)) return err;
    const std::vector<int32_t> values = snd::SampleValues(*s->pcm);
    vm::NewSizedTable(L, int(std::min<size_t>(values.size(), INT32_MAX)), 0);
    for (size_t i = 0; i < values.size(); ++i) {
        vm::PushNumber(L, values[i]);
        vm::RawSetIndex(L, -2, int(i));
    }
    vm::PushNumber(L, s->pcm->frames);
    return 2;
}

uint32_t CmdPlaySample(vm::ScriptState* L) {
    const int32_t n = vm::GetStackTop(L);
    kernel::CheckArgs(L, 1, -1, 0, 0);
    if (Sounds().noSound || !snd::AudioDeviceOpen()) return 0;
    if ((n + 1) / 2 > 4) return ERR_WRONGUSAGE;
    // The samples of one call start together when it ends, however it ends:
    // the first error (returned or raised) stops the command, and the pairs
    // before it play.
    struct StartOnExit {
        ~StartOnExit() { snd::StartReservedChannels(); }
    } start;
    for (int32_t i = 1; i <= n; i += 2) {
        kernel::ObjectID oid;
        kernel::GetObjectIDArg(&oid, L, i);
        int32_t times = 1, time = -1;
        double volume = -1, pitch = -1, panning = -1;
        if (i + 1 <= n) {
            const int type = vm::GetValueType(L, i + 1);
            if (type == vm::TYPE_TABLE) {
                double t = 0;
                if (kernel::GetFieldDouble(L, i + 1, "time", &t, nullptr)) {
                    if (!(t > 0)) return ERR_WRONGUSAGE;
                    time = int32_t(std::min(t, 2147483647.0));
                }
                if (kernel::GetFieldDouble(L, i + 1, "volume", &volume, nullptr)) volume = ClampVolume(volume);
                double pan = 0;
                if (kernel::GetFieldDouble(L, i + 1, "panning", &pan, nullptr)) panning = MapPanning(pan);
                int32_t tm = 0;
                if (kernel::GetFieldNum(L, i + 1, "times", &tm, nullptr)) {
                    times = std::max(0, tm);
                    time = -1;
                }
                kernel::GetFieldDouble(L, i + 1, "pitch", &pitch, nullptr);
            } else if (type != vm::TYPE_NIL) {
                times = std::max(0, ArgInt(L, i + 1));
            }
        }
        SampleRecord* s = nullptr;
        ErrorCode err = FindSample(oid, &s);
        if (!err && pitch != -1 && pitch < 256) err = ERR_LOWFREQ;
        if (!err) {
            const uint32_t p = pitch == -1 ? uint32_t(s->pitch) : uint32_t(std::min(pitch, 4.0e9));
            err = snd::PlaySampleChannel(s->pcm.get(), oid, p, volume == -1 ? s->volume : int32_t(volume),
                                         panning == -1 ? s->panning : int32_t(panning), time, times);
        }
        if (err) return err;
    }
    return 0;
}

uint32_t CmdStopSample(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    kernel::ObjectID oid;
    kernel::GetObjectIDArg(&oid, L, 1);
    if (!snd::AudioDeviceOpen()) return 0;
    SampleRecord* s = nullptr;
    if (ErrorCode err = FindSample(oid, &s)) return err;
    snd::StopSampleChannels(s->pcm.get());
    return 0;
}

uint32_t CmdIsSamplePlaying(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    kernel::ObjectID oid;
    kernel::GetObjectIDArg(&oid, L, 1);
    if (!snd::AudioDeviceOpen()) {
        vm::PushNumber(L, 0);
        return 1;
    }
    SampleRecord* s = nullptr;
    if (ErrorCode err = FindSample(oid, &s)) return err;
    vm::PushNumber(L, snd::SampleHasChannel(s->pcm.get()) ? 1 : 0);
    return 1;
}

uint32_t CmdWaitSampleEnd(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    kernel::ObjectID oid;
    kernel::GetObjectIDArg(&oid, L, 1);
    if (!snd::AudioDeviceOpen()) return 0;
    SampleRecord* s = nullptr;
    if (ErrorCode err = FindSample(oid, &s)) return err;
    snd::SampleBuffer* pcm = s->pcm.get();
    while (snd::SampleHasChannel(pcm)) {
        ErrorCode err = ERR_NONE;
        if (CheckEvents(L, 2, &err)) return err;
        // The pump may have run a handler that freed the sample.
        if (FindSample(oid, &s) || s->pcm.get() != pcm) break;
        platform::DelayMS(10);
    }
    return 0;
}

namespace {

enum AttrChange { kVolume, kPitch, kPanning };

ErrorCode ChangeSampleAttr(vm::ScriptState* L, AttrChange what) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    kernel::ObjectID oid;
    kernel::GetObjectIDArg(&oid, L, 1);
    double v = what == kVolume ? kernel::GetNumOrPercentArg(L, 2, 64, 0, nullptr) : vm::CheckNumber(L, 2);
    if (!snd::AudioDeviceOpen()) return ERR_NONE;
    SampleRecord* s = nullptr;
    if (ErrorCode err = FindSample(oid, &s)) return err;
    int32_t pitch = -1;
    switch (what) {
    case kVolume: s->volume = int32_t(ClampVolume(v)); break;
    case kPitch:
        if (v < 256) return ERR_LOWFREQ;
        s->pitch = int32_t(std::min(v, 2147483647.0));
        pitch = s->pitch;
        break;
    case kPanning: s->panning = MapPanning(v); break;
    }
    snd::SetSampleChannelAttrs(s->pcm.get(), pitch, s->volume, s->panning);
    return ERR_NONE;
}

}  // namespace

uint32_t CmdSetVolume(vm::ScriptState* L) { return ChangeSampleAttr(L, kVolume); }
uint32_t CmdSetPitch(vm::ScriptState* L) { return ChangeSampleAttr(L, kPitch); }
uint32_t CmdSetPanning(vm::ScriptState* L) { return ChangeSampleAttr(L, kPanning); }

uint32_t CmdIsSample(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    const std::string file = kernel::GetFileNameArg(L, 1, 0, nullptr);
    std::string loader, adapter;
    ReadLoaderOptions(L, 2, {}, &loader, &adapter);
    vm::PushNumber(L, snd::IsSoundFile(file.c_str(), EmptyToNull(loader), EmptyToNull(adapter)));
    return 1;
}

uint32_t CmdIsSound(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    bool ok = false;
    if (!Sounds().noSound) {
        ok = snd::AudioDeviceOpen();
        if (!ok) {
            // A failed attempt is not remembered here.
            const uint32_t before = Sounds().noSound;
            ok = EnsureDevice(L);
            Sounds().noSound = before;
        }
    }
    vm::PushNumber(L, ok ? 1 : 0);
    return 1;
}

uint32_t CmdSetMasterVolume(vm::ScriptState*) { return 0; }

}  // namespace tb::libs
