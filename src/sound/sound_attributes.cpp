/*
 * Answers attribute queries on samples and musics by appending typed values to the caller's
 * answer, and takes the runtime switches for sound. A query first resolves the id and returns a
 * lookup error unchanged. A music is then tried against the answers both kinds share, before the
 * code splits into module and stream. Number and Text append their value and return ERR_NONE, so a
 * case can end with them; an attribute with two results adds the first value itself.
 */
#include "sound/sound_attributes.h"

#include <string>

#include "common/error_codes.h"
#include "kernel/errors.h"
#include "scene/records/attribute_numbers.h"
#include "sound/audio_engine.h"
#include "sound/loader_plugins.h"
#include "sound/module_player.h"
#include "sound/sample_buffer.h"
#include "sound/sound_events.h"
#include "sound/sound_objects.h"
#include "sound/sound_stream.h"

namespace tb::sound {

namespace {

using display::AttributeAnswer;

void Add(AttributeAnswer* answer, double value) { answer->values.emplace_back(value); }

// A null text still appends an empty value, so the answer has an entry for the attribute either
// way.
void AddText(AttributeAnswer* answer, const char* value) {
    if (value)
        answer->values.emplace_back(std::string(value));
    else
        answer->values.emplace_back(std::monostate{});
}

// The whole answer: one number or one text.
ErrorCode Number(AttributeAnswer* answer, double value) {
    Add(answer, value);
    return ERR_NONE;
}

ErrorCode Text(AttributeAnswer* answer, const char* value) {
    AddText(answer, value);
    return ERR_NONE;
}

// What modules and streams answer alike.
bool CommonMusicAttribute(const MusicRecord& m, int32_t attribute, AttributeAnswer* answer) {
    // False means that nothing was added, so the caller can go on to the switch of its own kind.
    switch (attribute) {
    case display::ATTRCANSEEK: Add(answer, m.seekable); return true;
    case display::ATTRNUMSUBSONGS: Add(answer, m.subsongs); return true;
    case display::ATTRCURSUBSONG: Add(answer, m.subsong); return true;
    case display::ATTRPLAYING: Add(answer, m.state == kPlaying ? 1 : 0); return true;
    case display::ATTRPAUSED: Add(answer, m.state == kPaused ? 1 : 0); return true;
    case display::ATTRLOADER: AddText(answer, SoundLoaderName(m.loader)); return true;
    default: return false;
    }
}

}  // namespace

int32_t SampleTypeOfFormat(int32_t code) {
    // Signed and unsigned 8-bit codes share a type: 0 and 2 give 0, 1 and 3 give 2. For codes 2 to
    // 5 this reverses ScriptFormatToCode, for example 1 to 4 and back to 1.
    static const int32_t kTypes[6] = {0, 2, 0, 2, 1, 3};
    return code >= 0 && code <= 5 ? kTypes[code] : -1;
}

ErrorCode SampleAttribute(const display::RecordAttributeRequest& request, AttributeAnswer* answer) {
    SampleRecord* s = nullptr;
    if (ErrorCode err = FindSample(request.id, &s)) return err;
    const bool open = AudioDeviceOpen();
    auto notAnswered = [&] {
        kernel::SetErrorNumArg(request.id.id);
        return request.id.handle ? ERR_FINDARRAY : ERR_FINDSAMPLE;
    };
    switch (request.attribute) {
    case display::ATTRTYPE: return Number(answer, SampleTypeOfFormat(s->formatCode));
    // The record's pitch is used, not the rate of the PCM, so the answer follows the pitch set for
    // the sample.
    case display::ATTRDURATION: return Number(answer, FramesToMs(s->pcm->frames, uint32_t(s->pitch)));
    case display::ATTRPITCH: return Number(answer, s->pitch);
    case display::ATTRNUMFRAMES: return Number(answer, s->pcm->frames);
    case display::ATTRPOSITION: {
        if (!open) return notAnswered();
        int32_t ms = -1, loops = -1;
        // Both values go back to -1 on failure, so the answer is a position with its loops or -1
        // twice, not a mixture.
        if (!GetSamplePlayPosition(s->pcm.get(), &ms, &loops)) ms = loops = -1;
        Add(answer, ms);
        return Number(answer, loops);
    }
    case display::ATTRPLAYING:
        if (!open) return notAnswered();
        return Number(answer, SampleHasChannel(s->pcm.get()) ? 1 : 0);
    case display::ATTRLOADER: return Text(answer, SoundLoaderName(s->loader));
    default: return ERR_UNKNOWNATTR;
    }
}

ErrorCode MusicAttribute(const display::RecordAttributeRequest& request, AttributeAnswer* answer) {
    MusicRecord* m = nullptr;
    if (ErrorCode err = FindMusic(request.id, &m)) return err;
    if (CommonMusicAttribute(*m, request.attribute, answer)) return ERR_NONE;
    if (m->kind == kMusicModule) {
        // A module renders 16-bit stereo at 48 kHz and has no duration.
        switch (request.attribute) {
        case display::ATTRFORMAT: return Text(answer, "Protracker");
        case display::ATTRTYPE: return Number(answer, SampleTypeOfFormat(kPcm16Stereo));
        case display::ATTRPITCH: return Number(answer, kModuleRate);
        case display::ATTRDURATION:
        case display::ATTRPOSITION:
        case display::ATTRBITRATE: return Number(answer, -1);
        default: return ERR_UNKNOWNATTR;
        }
    }
    const SoundStream* s = m->source.get();
    switch (request.attribute) {
    case display::ATTRDURATION:
        // Script-fed streams are caught here because StreamDurationMs gives 0 for them, while the
        // answer for an unknown duration is -1.
        return Number(answer, s->kind == kStreamScriptFed ? -1 : double(StreamDurationMs(s)));
    case display::ATTRPOSITION: return Number(answer, double(StreamPositionMs(s)));
    case display::ATTRFORMAT: return Text(answer, SoundStreamName(s));
    case display::ATTRBITRATE: {
        double rate = s->bitrate;
        // Without a stored bit rate it is derived from the layout. The division comes first and
        // drops the remainder: 44100 frames of 4 bytes are 176400 bytes, 172 after dividing by
        // 1024, and 1376 after multiplying by 8.
        if (rate == 0 && s->chunkLength && s->bytesPerFrame && s->bits)
            rate = double((uint64_t(uint32_t(s->rate)) * s->bytesPerFrame) / 1024 * 8);
        return Number(answer, rate);
    }
    case display::ATTRPITCH: return Number(answer, s->rate);
    case display::ATTRTYPE: return Number(answer, SampleTypeOfFormat(s->formatCode));
    default: return ERR_UNKNOWNATTR;
    }
}

int SetSoundRuntimeAttr(void*, uint32_t tag, kernel::AttrValue value) {
    switch (tag) {
    // EnsureAudioDevice sets the same flag when the output cannot be opened, so a value of 0 here
    // also lets it try again.
    case kernel::RTA_NOSOUND: Sounds().noSound = value ? 1 : 0; return 1;
    case kernel::RTA_ONSAMPLELOOP: SetAudioEventHandler("onsampleloop", uint32_t(value != 0)); return 1;
    case kernel::RTA_ONSAMPLEEND: SetAudioEventHandler("onsampleend", uint32_t(value != 0)); return 1;
    case kernel::RTA_ONMUSICEND: SetAudioEventHandler("onmusicend", uint32_t(value != 0)); return 1;
    case kernel::RTA_ONVIDEOEND: SetAudioEventHandler("onvideoend", uint32_t(value != 0)); return 1;
    default: return 0;
    }
}

}  // namespace tb::sound
