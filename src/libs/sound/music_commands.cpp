// The music commands of the `sound` library: music streams from files and
// script-fed music.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "scene/records/display.h"
#include "events/events.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "kernel/files/file_args.h"
#include "kernel/latin1_case.h"
#include "kernel/messages.h"
#include "libs/support/event_loop.h"
#include "libs/sound/sound_bindings.h"
#include "libs/sound/sound_library.h"
#include "platform/timers.h"
#include "sound/audio_engine.h"
#include "sound/loader_plugins.h"
#include "sound/music_objects.h"
#include "sound/script_stream.h"
#include "sound/sound_stream.h"
#include "stdlib/system/system_library.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "kernel/object_range.h"
#include "libs/support/arg_readers.h"

namespace tb::libs {

using namespace sound_lib;
namespace snd = tb::sound;


namespace {

const char* EmptyToNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

// times and volume from the argument at index when it is the last one.
void ReadPlayOptions(vm::ScriptState* L, int32_t index, int32_t* times, int32_t* volume) {
    if (vm::GetStackTop(L) != index) return;
    if (vm::GetValueType(L, index) == vm::TYPE_TABLE) {
        int32_t v = 0;
        // The volume is clamped like every other volume of the library.
        if (kernel::GetFieldNum(L, index, "volume", &v, nullptr)) *volume = std::clamp(v, 0, 64);
        if (kernel::GetFieldNum(L, index, "times", &v, nullptr)) *times = std::max(0, v);
    } else if (vm::GetValueType(L, index) != vm::TYPE_NIL) {
        *times = std::max(0, kernel::TruncateToInt32(vm::CheckNumber(L, index)));
    }
}

// The music of an optional id argument, else the fallback.
ErrorCode MusicOrDefault(vm::ScriptState* L, int32_t index, MusicRecord* fallback, MusicRecord** out) {
    if (Present(L, index)) {
        kernel::ObjectID oid;
        kernel::GetObjectIDArg(&oid, L, index);
        return FindMusic(oid, out);
    }
    if (!fallback) return ERR_WRONGUSAGE;
    *out = fallback;
    return ERR_NONE;
}

ErrorCode NotPlaying(const MusicRecord* m) {
    if (m->handle) return ERR_MUSNOTPLYNG2;
    kernel::SetErrorNumArg(m->id);
    return ERR_MUSNOTPLYNG;
}

ErrorCode StopOrPause(vm::ScriptState* L, bool pause) {
    kernel::CheckArgs(L, 0, 1, 0, 0);
    if (Sounds().noSound) return ERR_NONE;
    MusicRecord* m = nullptr;
    if (ErrorCode err = MusicOrDefault(L, 1, Sounds().currentMusic, &m)) return err;
    if (m->state != kPlaying) return NotPlaying(m);
    if (display::MusicRefillActive()) return ERR_NOCALLBACK;
    return StopMusicRecord(m, pause);
}

}  // namespace

uint32_t CmdOpenMusic(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    kernel::OptionalID oid;
    kernel::GetOptionalIDArg(&oid, L, 1);
    const std::string file = kernel::GetFileNameArg(L, 2, 0, nullptr);
    if (Sounds().noSound) return 0;
    std::string loader, adapter;
    ReadLoaderOptions(L, 3, {}, &loader, &adapter);
    if (!oid.wasNil) (void)snd::CloseMusic(kernel::ObjectID{oid.id, nullptr});
    if (!EnsureDevice(L)) return 0;
    MusicRecord* m = nullptr;
    if (ErrorCode err = snd::OpenMusicFile(
            {.id = oid.wasNil ? 0 : oid.id, .fileName = file, .loader = loader, .adapter = adapter}, &m))
        return err;
    return PushNewObject(L, m);
}

uint32_t CmdCloseMusic(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    kernel::ObjectID oid;
    kernel::GetObjectIDArg(&oid, L, 1);
    if (Sounds().noSound) return 0;
    return snd::CloseMusic(oid);
}

uint32_t CmdPlayMusic(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    kernel::ObjectID oid;
    kernel::GetObjectIDArg(&oid, L, 1);
    int32_t times = 1, volume = -1;
    ReadPlayOptions(L, 2, &times, &volume);
    if (Sounds().noSound) return 0;
    MusicRecord* m = nullptr;
    if (ErrorCode err = FindMusic(oid, &m)) return err;
    return snd::PlayMusic(m, times, volume < 0 ? m->volume : volume, true);
}

uint32_t CmdStopMusic(vm::ScriptState* L) { return StopOrPause(L, false); }
uint32_t CmdPauseMusic(vm::ScriptState* L) { return StopOrPause(L, true); }

uint32_t CmdResumeMusic(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 1, 0, 0);
    if (Sounds().noSound) return 0;
    MusicRecord* m = nullptr;
    if (ErrorCode err = MusicOrDefault(L, 1, Sounds().pausedMusic, &m)) return err;
    if (m->state != kPaused) return ERR_MUSNOTPAUSED;
    return snd::PlayMusic(m, m->times, m->volume, false);
}

uint32_t CmdSeekMusic(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    kernel::ObjectID oid;
    kernel::GetObjectIDArg(&oid, L, 1);
    const double ms = vm::CheckNumber(L, 2);
    if (Sounds().noSound) return 0;
    MusicRecord* m = nullptr;
    if (ErrorCode err = FindMusic(oid, &m)) return err;
    if (m->kind == kMusicModule || !m->seekable || m->scriptFed) return ERR_SEEKFORMAT;
    snd::SoundStream* s = m->source.get();
    const int64_t duration = snd::StreamDurationMs(s);
    if (!(ms >= 0 && ms <= double(duration - 1))) return ERR_SEEKRANGE;
    const bool playing = m->state == kPlaying;
    if (playing) {
        if (ErrorCode err = StopMusicRecord(m, true)) return err;
    }
    snd::SeekSoundStream(s, uint32_t(uint64_t(ms) * uint32_t(s->rate) / 1000));
    if (playing) return snd::PlayMusic(m, m->times, m->volume, false);
    return 0;
}

uint32_t CmdSetMusicVolume(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    kernel::ObjectID oid;
    kernel::GetObjectIDArg(&oid, L, 1);
    const double v = kernel::GetNumOrPercentArg(L, 2, 64, 0, nullptr);
    if (Sounds().noSound) return 0;
    MusicRecord* m = nullptr;
    if (ErrorCode err = FindMusic(oid, &m)) return err;
    m->volume = int32_t(std::clamp(v, 0.0, 64.0));
    if (m->kind == kMusicModule)
        snd::SetModuleChannelVolume(m->module.get(), m->volume);
    else
        snd::SetMusicChannelVolume(m->source.get(), m->volume);
    return 0;
}

uint32_t CmdIsMusic(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    const std::string file = kernel::GetFileNameArg(L, 1, 0, nullptr);
    std::string loader, adapter;
    ReadLoaderOptions(L, 2, {}, &loader, &adapter);
    std::string name;
    const int ok = snd::GetSoundFileFormat(file.c_str(), EmptyToNull(loader), EmptyToNull(adapter), &name);
    vm::PushNumber(L, ok);
    vm::PushString(L, name.c_str());
    return 2;
}

uint32_t CmdIsMusicPlaying(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    kernel::ObjectID oid;
    kernel::GetObjectIDArg(&oid, L, 1);
    MusicRecord* m = nullptr;
    if (ErrorCode err = FindMusic(oid, &m)) return err;
    vm::PushNumber(L, m->state == kPlaying ? 1 : 0);
    return 1;
}

uint32_t CmdPlaySubsong(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 3, 0, 0);
    const int32_t subsong = kernel::TruncateToInt32(vm::CheckNumber(L, 1));
    MusicRecord* m = nullptr;
    if (ErrorCode err = MusicOrDefault(L, 2, Sounds().currentMusic, &m)) return err;
    int32_t times = 1, volume = -1;
    ReadPlayOptions(L, 3, &times, &volume);
    if (m->kind == kMusicModule) {
        // A module jumps to the song position of that number; positions the
        // song does not have are refused before anything indexes its order.
        if (subsong < 0 || subsong >= m->module->SongLength()) return ERR_WRONGUSAGE;
        // The position was checked against the song just above.
        (void)snd::ModuleControl(m->module.get(), 0, subsong);
        if (m->state == kPlaying) return 0;
        m->times = times;
        if (volume >= 0) m->volume = volume;
        return snd::PlayMusic(m, m->times, m->volume, false);
    }
    if (subsong < 1 || uint32_t(subsong) > m->subsongs) return ERR_WRONGUSAGE;
    if (m->state != kStopped) {
        if (ErrorCode err = StopMusicRecord(m, false)) return err;
    }
    if (uint32_t(subsong) != m->subsong && !m->scriptFed) {
        // Another subsong: the file is opened again for it with the loader
        // and adapter it was opened with.
        snd::SoundStreamPtr stream;
        uintptr_t used = 0;
        const char* loaderName = snd::SoundLoaderName(m->loader);
        if (ErrorCode err = snd::OpenSoundStream(m->fileName.c_str(), loaderName, EmptyToNull(m->adapter),
                                                uint32_t(subsong - 1), 1, &stream, &used))
            return err;
        m->source = std::move(stream);
        m->seekable = m->source->seekable;
        m->loop = 1;
        m->pausedFrame = 0;
    }
    m->subsong = uint32_t(subsong);
    return snd::PlayMusic(m, times, volume < 0 ? m->volume : volume, true);
}

namespace {

// The position the script can read of the current music when it is a
// module that plays; else -1.
int32_t CurrentModulePosition(int32_t op) {
    MusicRecord* m = Sounds().currentMusic;
    if (!m || m->kind != kMusicModule) return -1;
    return snd::ModuleControl(m->module.get(), op, 0);
}

ErrorCode WaitPosition(vm::ScriptState* L, int32_t op) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const int32_t target = kernel::TruncateToInt32(vm::CheckNumber(L, 1));
    while (Sounds().currentMusic) {
        ErrorCode err = ERR_NONE;
        if (CheckEvents(L, 2, &err)) return err;
        if (!Sounds().currentMusic || CurrentModulePosition(op) >= target) break;
        platform::DelayMS(10);
    }
    return ERR_NONE;
}

}  // namespace

uint32_t CmdGetSongPosition(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    vm::PushNumber(L, CurrentModulePosition(2));
    return 1;
}

uint32_t CmdGetPatternPosition(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    vm::PushNumber(L, CurrentModulePosition(1));
    return 1;
}

uint32_t CmdWaitSongPosition(vm::ScriptState* L) { return WaitPosition(L, 2); }
uint32_t CmdWaitPatternPosition(vm::ScriptState* L) { return WaitPosition(L, 1); }

uint32_t CmdCreateMusic(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 3, 0, 0);
    kernel::OptionalID oid;
    kernel::GetOptionalIDArg(&oid, L, 1);
    const int32_t rate = kernel::TruncateToInt32(vm::CheckNumber(L, 2));
    const int32_t format = kernel::TruncateToInt32(vm::CheckNumber(L, 3));
    if (display::MusicRefillActive()) return ERR_NOCALLBACK;
    if (display::GlobalHandlers()[display::G_FILLMUSICBUFFER].functionRef == -1) return ERR_NOFMBHANDLER;
    if (format < 0 || format > 3) return ERR_WRONGUSAGE;
    if (rate < 256) return ERR_LOWFREQ;
    if (Sounds().noSound) return 0;
    if (!oid.wasNil) (void)snd::CloseMusic(kernel::ObjectID{oid.id, nullptr});
    if (!EnsureDevice(L)) return 0;
    MusicRecord* m = nullptr;
    if (ErrorCode err = snd::CreateScriptFedMusic(oid.wasNil ? 0 : oid.id, rate, format, &m)) return err;
    return PushNewObject(L, m);
}

uint32_t CmdFillMusicBuffer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    kernel::ObjectID oid;
    kernel::GetObjectIDArg(&oid, L, 1);
    const char* type = vm::CheckString(L, 2, nullptr);
    const int64_t frames = kernel::TruncateToInt32(vm::CheckNumber(L, 3));
    const bool hasTable = vm::GetStackTop(L) >= 4;
    if (hasTable) vm::CheckTable(L, 4);
    if (!display::MusicRefillActive()) return ERR_NOMUSICCB;
    MusicRecord* m = nullptr;
    if (ErrorCode err = FindMusic(oid, &m)) return err;
    if (!m->scriptFed) return ERR_WRONGUSAGE;
    snd::SoundStream* s = m->source.get();
    snd::ScriptFeed& f = *s->feed;
    if (kernel::CompareLatin1NoCase(type, "end") == 0)
        return snd::QueueFeedEnd(s, uint32_t(std::max<int64_t>(0, frames)));
    const bool pcm = kernel::CompareLatin1NoCase(type, "pcm") == 0;
    const bool mute = kernel::CompareLatin1NoCase(type, "mute") == 0;
    const bool sample = kernel::CompareLatin1NoCase(type, "sample") == 0;
    if (!pcm && !mute && !sample) return ERR_WRONGUSAGE;
    if ((pcm || sample) && !hasTable) return ERR_WRONGUSAGE;
    // Byte counts in 64 bits; oversized blocks are refused.
    const uint64_t bytes = uint64_t(std::max<int64_t>(frames, 0)) * uint32_t(f.feedFrameBytes);
    if (frames <= 0 || bytes > snd::kMaxFeedBlockBytes) return ERR_MEM;
    std::vector<uint8_t> block;
    try {
        block.assign(size_t(bytes), 0);  // the stream's 8-bit data is signed: silence is 0
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    const snd::RangeOptions none;
    snd::RangeOptions options;
    if (hasTable) {
        int32_t v = 0;
        if (kernel::GetFieldNum(L, 4, "loop", &v, nullptr)) options.loop = v != 0;
        if (kernel::GetFieldNum(L, 4, "offset", &v, nullptr)) options.offset = v;
        if (kernel::GetFieldNum(L, 4, "start", &v, nullptr)) options.start = v;
        if (kernel::GetFieldNum(L, 4, "end", &v, nullptr)) options.end = v;
    }
    const bool wide = f.feedBits == 16;
    if (pcm) {
        vm::PushString(L, "data");
        vm::GetTable(L, 4);
        if (vm::GetValueType(L, -1) != vm::TYPE_TABLE) {
            vm::SetStackTop(L, -2);
            return ERR_WRONGUSAGE;
        }
        const int data = vm::GetStackTop(L);
        const uint64_t values = uint64_t(frames) * uint32_t(f.feedChannels);
        std::vector<uint8_t> raw(size_t(bytes), 0);  // values the table lacks stay silent
        for (uint64_t i = 0; i < values; ++i) {
            vm::RawGetIndex(L, data, int(i));
            const bool number = vm::GetValueType(L, -1) == vm::TYPE_NUMBER;
            const double v = number ? vm::GetNumberAt(L, -1) : 0;
            vm::SetStackTop(L, -2);
            if (!number) break;
            const int32_t iv = kernel::TruncateToInt32(v);
            if (wide) {
                const int16_t w = int16_t(iv);
                std::memcpy(&raw[size_t(i) * 2], &w, 2);
            } else {
                raw[size_t(i)] = uint8_t(int8_t(iv));
            }
        }
        vm::SetStackTop(L, -2);
        snd::RangeSource src{raw.data(), f.feedFormat, false, uint32_t(frames)};
        if (ErrorCode err = snd::SampleRangeCopy(src, options, block.data(), uint32_t(f.feedBits), true,
                                                uint32_t(f.feedChannels), uint32_t(frames)))
            return err;
    } else if (sample) {
        kernel::ObjectID sid;
        int32_t found = 0;
        kernel::GetFieldID(L, 4, "id", &sid, &found);
        if (!found) return ERR_WRONGUSAGE;
        SampleRecord* smp = nullptr;
        if (ErrorCode err = FindSample(sid, &smp)) return err;
        const snd::SampleBuffer& b = *smp->pcm;
        snd::RangeSource src{b.data.data(), int32_t(b.formatCode), (b.flags & snd::kPcmBigEndian) != 0, b.frames};
        if (ErrorCode err = snd::SampleRangeCopy(src, options, block.data(), uint32_t(f.feedBits), true,
                                                uint32_t(f.feedChannels), uint32_t(frames)))
            return err;
        int32_t freeIt = 0;
        kernel::GetFieldNum(L, 4, "free", &freeIt, nullptr);
        if (freeIt) (void)snd::FreeSampleById(sid);
    }
    (void)none;
    return snd::QueueFeedBlock(s, std::move(block), uint32_t(frames));
}

uint32_t CmdFlushMusicBuffer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    kernel::ObjectID oid;
    kernel::GetObjectIDArg(&oid, L, 1);
    MusicRecord* m = nullptr;
    if (ErrorCode err = FindMusic(oid, &m)) return err;
    if (!m->scriptFed || m->kind != 1) return ERR_WRONGUSAGE;
    if (m->state != kStopped) {
        if (ErrorCode err = StopMusicRecord(m, false)) return err;
    }
    return snd::PlayMusic(m, 1, m->volume, true);
}

}  // namespace tb::libs
