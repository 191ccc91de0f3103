/*
 * Checks the music commands and passes them on to the functions that work on a MusicRecord. A
 * music is found by its id or, where the id is optional, taken from the current or paused music in
 * Sounds(). Seeking, changing subsong and flushing halt a playing music first and then go through
 * PlayMusic again. For script-fed music, CreateMusic has the first buffer asked for, and the
 * handler answers with FillMusicBuffer while the refill is active. With sound off, playing,
 * stopping, resuming, seeking and volume changes succeed without looking up the music.
 */
#include "sound/music_requests.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "common/error_codes.h"
#include "common/latin1.h"
#include "kernel/errors.h"
#include "sound/loader_plugins.h"
#include "sound/sound_stream.h"

namespace tb::sound {

namespace {

const char* EmptyToNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

// The music of a reference, else the fallback.
ErrorCode MusicOrDefault(const MusicRef& ref, MusicRecord* fallback, MusicRecord** out) {
    // A given id that is unknown returns the lookup error; it does not fall back to the current
    // music.
    if (ref.given) return FindMusic(ref.id, out);
    if (!fallback) return ERR_WRONGUSAGE;
    *out = fallback;
    return ERR_NONE;
}

// A music with a handle has no number worth reporting, so it gets its own error code; otherwise
// the number becomes the error's argument.
ErrorCode NotPlaying(const MusicRecord* m) {
    if (m->handle) return ERR_MUSNOTPLYNG2;
    kernel::SetErrorNumArg(m->id);
    return ERR_MUSNOTPLYNG;
}

// Frees a script-chosen number for the music about to be made. The result is dropped because a
// number that names no music is no error here; an automatic id has nothing to close.
void CloseNumbered(const NewSampleId& id) {
    if (!id.automatic) (void)CloseMusic(kernel::ObjectID{id.id, nullptr});
}

// Fills block with the feed's frames from the fill's values or sample.
ErrorCode FillBlock(const FillMusicCommand& r, const ScriptFeed& f, std::vector<uint8_t>* block) {
    // The block arrives zeroed and sized for the requested frames, so kMute matches no branch
    // below and leaves it silent.
    const bool wide = f.feedBits == 16;
    if (r.kind == FeedKind::kPcm) {
        if (!r.dataIsTable) return ERR_WRONGUSAGE;
        // One frame takes one value per channel. For 1000 stereo frames that is 2000 values; a
        // table with 1500 fills the first 750 frames and the rest stays 0.
        const uint64_t values = uint64_t(r.frames) * uint32_t(f.feedChannels);
        std::vector<uint8_t> raw(block->size(), 0);  // values the table lacks stay silent
        const size_t given = size_t(std::min<uint64_t>(values, r.values.size()));
        for (size_t i = 0; i < given; ++i) {
            if (wide) {
                // Values out of range wrap instead of being clamped: 40000 becomes -25536 here,
                // and 200 becomes -56 in the 8-bit branch.
                const int16_t w = int16_t(r.values[i]);
                std::memcpy(&raw[i * 2], &w, 2);
            } else {
                raw[i] = uint8_t(int8_t(r.values[i]));
            }
        }
        // The raw values already have the feed's format, but they still pass through the range
        // copy so that the options apply to them as they do to samples.
        RangeSource src{raw.data(), f.feedFormat, false, uint32_t(r.frames)};
        // The true argument asks for signed 8-bit output, which the feed uses; InsertSampleData
        // passes false for its unsigned data.
        return SampleRangeCopy(src, r.options, block->data(), uint32_t(f.feedBits), true, uint32_t(f.feedChannels),
                               uint32_t(r.frames));
    }
    if (r.kind == FeedKind::kSample) {
        if (!r.hasSample) return ERR_WRONGUSAGE;
        SampleRecord* smp = nullptr;
        if (ErrorCode err = FindSample(r.sample, &smp)) return err;
        const SampleBuffer& b = *smp->pcm;
        // The source is described by the sample's own format and byte order, and the copy converts
        // it to the feed's bits and channels.
        RangeSource src{b.data.data(), int32_t(b.formatCode), (b.flags & kPcmBigEndian) != 0, b.frames};
        if (ErrorCode err = SampleRangeCopy(src, r.options, block->data(), uint32_t(f.feedBits), true,
                                            uint32_t(f.feedChannels), uint32_t(r.frames)))
            return err;
        // Freed only after a successful copy, since src points into the sample's data until then.
        // A failed fill leaves the sample in place.
        if (r.freeSample) (void)FreeSampleById(r.sample);
    }
    return ERR_NONE;
}

}  // namespace

ErrorCode OpenMusic(const OpenMusicCommand& r, MusicRecord** out) {
    *out = nullptr;
    // The old music under this number is closed before anything is opened, so it does not come
    // back if the device or the file then fails.
    CloseNumbered(r.id);
    if (!EnsureAudioDevice(r.settings)) return ERR_NONE;
    return OpenMusicFile(
        {.id = r.id.automatic ? 0 : r.id.id, .fileName = r.file, .loader = r.loader, .adapter = r.adapter}, out);
}

ErrorCode PlayMusicById(const PlayMusicCommand& r) {
    if (Sounds().noSound) return ERR_NONE;
    MusicRecord* m = nullptr;
    if (ErrorCode err = FindMusic(r.id, &m)) return err;
    // Any negative volume keeps the record's own, not just -1.
    return PlayMusic(m, r.times, r.volume < 0 ? m->volume : r.volume, true);
}

ErrorCode StopMusic(const StopMusicCommand& r) {
    if (Sounds().noSound) return ERR_NONE;
    MusicRecord* m = nullptr;
    if (ErrorCode err = MusicOrDefault(r.music, Sounds().currentMusic, &m)) return err;
    // The state is tested before the refill, so a music that is not playing reports that even from
    // within a callback.
    if (m->state != kPlaying) return NotPlaying(m);
    if (r.refillActive) return ERR_NOCALLBACK;
    return StopMusicRecord(m, r.pause);
}

ErrorCode ResumeMusic(const MusicRef& ref) {
    if (Sounds().noSound) return ERR_NONE;
    MusicRecord* m = nullptr;
    if (ErrorCode err = MusicOrDefault(ref, Sounds().pausedMusic, &m)) return err;
    if (m->state != kPaused) return ERR_MUSNOTPAUSED;
    return PlayMusic(m, m->times, m->volume, false);
}

ErrorCode SeekMusic(const SeekMusicCommand& r) {
    if (Sounds().noSound) return ERR_NONE;
    MusicRecord* m = nullptr;
    if (ErrorCode err = FindMusic(r.id, &m)) return err;
    // Must come before source is used: a module record holds a player and no stream.
    if (m->kind == kMusicModule || !m->seekable || m->scriptFed) return ERR_SEEKFORMAT;
    SoundStream* s = m->source.get();
    const int64_t duration = StreamDurationMs(s);
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. With a
    // duration of 5000 ms, 4999 is accepted and 5000 is not; a duration of 0 accepts nothing.
    if (!(r.ms >= 0 && r.ms <= double(duration - 1))) return ERR_SEEKRANGE;
    const bool playing = m->state == kPlaying;
    if (playing) {
        // Halted with the pause flag, because playing goes on below with fromStart false.
        if (ErrorCode err = StopMusicRecord(m, true)) return err;
    }
    // Milliseconds become frames, without their fraction: 1500 ms at 44100 Hz gives frame 66150.
    // The product needs 64 bits, as at that rate 32 bits would overflow after about 97 seconds.
    SeekSoundStream(s, uint32_t(uint64_t(r.ms) * uint32_t(s->rate) / 1000));
    if (playing) return PlayMusic(m, m->times, m->volume, false);
    return ERR_NONE;
}

ErrorCode SetMusicVolume(const MusicVolumeCommand& r) {
    if (Sounds().noSound) return ERR_NONE;
    MusicRecord* m = nullptr;
    if (ErrorCode err = FindMusic(r.id, &m)) return err;
    // Clamped while still a double, so that a huge value becomes 64 instead of overflowing the
    // conversion; 12.7 becomes 12. The record keeps the result for later starts that give no
    // volume.
    m->volume = int32_t(std::clamp(r.volume, 0.0, 64.0));
    if (m->kind == kMusicModule)
        SetModuleChannelVolume(m->module.get(), m->volume);
    else
        SetMusicChannelVolume(m->source.get(), m->volume);
    return ERR_NONE;
}

ErrorCode IsMusicPlaying(const kernel::ObjectID& id, bool* playing) {
    MusicRecord* m = nullptr;
    if (ErrorCode err = FindMusic(id, &m)) return err;
    *playing = m->state == kPlaying;
    return ERR_NONE;
}

ErrorCode FindSubsongMusic(const MusicRef& ref, MusicRecord** out) {
    return MusicOrDefault(ref, Sounds().currentMusic, out);
}

ErrorCode PlaySubsong(const PlaySubsongCommand& r, MusicRecord* m) {
    const int32_t subsong = r.subsong;
    if (m->kind == kMusicModule) {
        // A module jumps to the song position of that number; positions the
        // song does not have are refused before anything indexes its order.
        if (subsong < 0 || subsong >= m->module->SongLength()) return ERR_WRONGUSAGE;
        // The position was checked against the song just above.
        (void)ModuleControl(m->module.get(), 0, subsong);
        // A playing module just carries on from the new position, and the request's times and
        // volume are not applied.
        if (m->state == kPlaying) return ERR_NONE;
        m->times = r.times;
        if (r.volume >= 0) m->volume = r.volume;
        // With fromStart false PlayMusic takes times and volume from the record, which is why they
        // are stored first. A paused module starts this way too, as the paused check is skipped.
        return PlayMusic(m, m->times, m->volume, false);
    }
    // Subsongs count from 1, unlike module positions, which count from 0. The stream opening below
    // counts from 0 again, so subsong 3 is opened as 2.
    if (subsong < 1 || uint32_t(subsong) > m->subsongs) return ERR_WRONGUSAGE;
    // Paused music is stopped as well, since PlayMusic from the start refuses both playing and
    // paused music.
    if (m->state != kStopped) {
        if (ErrorCode err = StopMusicRecord(m, false)) return err;
    }
    // The same subsong reuses the open stream. Script-fed music has no file to open again.
    if (uint32_t(subsong) != m->subsong && !m->scriptFed) {
        // Another subsong: the file is opened again for it with the loader
        // and adapter it was opened with.
        SoundStreamPtr stream;
        uintptr_t used = 0;
        const char* loaderName = SoundLoaderName(m->loader);
        // Opened into a local first: on failure the record keeps its old source and subsong,
        // though the music has already been stopped.
        if (ErrorCode err = OpenSoundStream(m->fileName.c_str(), loaderName, EmptyToNull(m->adapter),
                                            uint32_t(subsong - 1), 1, &stream, &used))
            return err;
        m->source = std::move(stream);
        m->seekable = m->source->seekable;
        m->loop = 1;
        m->pausedFrame = 0;
    }
    m->subsong = uint32_t(subsong);
    return PlayMusic(m, r.times, r.volume < 0 ? m->volume : r.volume, true);
}

int32_t CurrentModulePosition(int32_t op) {
    MusicRecord* m = Sounds().currentMusic;
    if (!m || m->kind != kMusicModule) return -1;
    return ModuleControl(m->module.get(), op, 0);
}

bool ModuleBeforePosition(int32_t op, int32_t target) {
    // The current music is tested first because the position is -1 without one, which would count
    // as before any target from 0 up and keep the wait going.
    return Sounds().currentMusic && CurrentModulePosition(op) < target;
}

ErrorCode CreateMusic(const CreateMusicCommand& r, MusicRecord** out) {
    *out = nullptr;
    // These checks come before the sound test, so a wrong request is reported even with sound off.
    // They also come before CloseNumbered, so a refused request leaves the music under that number
    // alone.
    if (r.refillActive) return ERR_NOCALLBACK;
    if (!r.hasFillHandler) return ERR_NOFMBHANDLER;
    if (r.format < 0 || r.format > 3) return ERR_WRONGUSAGE;
    if (r.rate < 256) return ERR_LOWFREQ;
    if (Sounds().noSound) return ERR_NONE;
    CloseNumbered(r.id);
    if (!EnsureAudioDevice(r.settings)) return ERR_NONE;
    return CreateScriptFedMusic(r.id.automatic ? 0 : r.id.id, r.rate, r.format, out);
}

uint64_t FeedValueLimit(int64_t frames) {
    // At most two channels; blocks beyond the largest feed block are refused.
    if (frames <= 0) return 0;
    // For example, 1000 frames allow 2000 values. The cap loses nothing, as a value takes at least
    // one byte and a larger block would be refused anyway.
    return std::min<uint64_t>(uint64_t(frames) * 2, kMaxFeedBlockBytes);
}

ErrorCode FillMusicBuffer(const FillMusicCommand& r) {
    if (!r.refillActive) return ERR_NOMUSICCB;
    MusicRecord* m = nullptr;
    if (ErrorCode err = FindMusic(r.id, &m)) return err;
    if (!m->scriptFed) return ERR_WRONGUSAGE;
    SoundStream* s = m->source.get();
    const ScriptFeed& f = *s->feed;
    // The end needs neither table nor block, so it is handled before those checks; a negative
    // frame count is taken as 0.
    if (r.kind == FeedKind::kEnd) return QueueFeedEnd(s, uint32_t(std::max<int64_t>(0, r.frames)));
    if (r.kind == FeedKind::kUnknown) return ERR_WRONGUSAGE;
    if (r.kind != FeedKind::kMute && !r.hasTable) return ERR_WRONGUSAGE;
    // Byte counts in 64 bits; oversized blocks are refused.
    const uint64_t bytes = uint64_t(std::max<int64_t>(r.frames, 0)) * uint32_t(f.feedFrameBytes);
    if (r.frames <= 0 || bytes > kMaxFeedBlockBytes) return ERR_MEM;
    std::vector<uint8_t> block;
    try {
        block.assign(size_t(bytes), 0);  // the stream's 8-bit data is signed: silence is 0
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    // A failed fill returns before the queueing, so a partly filled block never reaches the
    // stream.
    if (ErrorCode err = FillBlock(r, f, &block)) return err;
    return QueueFeedBlock(s, std::move(block), uint32_t(r.frames));
}

ErrorCode FlushMusicBuffer(const kernel::ObjectID& id) {
    MusicRecord* m = nullptr;
    if (ErrorCode err = FindMusic(id, &m)) return err;
    if (!m->scriptFed || m->kind != 1) return ERR_WRONGUSAGE;
    if (m->state != kStopped) {
        if (ErrorCode err = StopMusicRecord(m, false)) return err;
    }
    // Starts over with a single pass at the music's own volume. The stop above comes first because
    // a start from the beginning is refused while the music plays or is paused.
    return PlayMusic(m, 1, m->volume, true);
}

FeedKind FeedKindOf(const char* type) {
    if (StrICmp(type, "end") == 0) return FeedKind::kEnd;
    if (StrICmp(type, "pcm") == 0) return FeedKind::kPcm;
    if (StrICmp(type, "mute") == 0) return FeedKind::kMute;
    if (StrICmp(type, "sample") == 0) return FeedKind::kSample;
    return FeedKind::kUnknown;
}

}  // namespace tb::sound
