// The `sound` library: its command table, constants, opener and closers,
// the runtime-attribute setter and the attribute rows of SAMPLE and MUSIC.
#include "libs/sound/sound_bindings.h"

#include <cstring>

#include "scene/records/display.h"
#include "events/events.h"
#include "libs/support/attribute_table.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "kernel/runtime_state.h"
#include "kernel/applet_info.h"
#include "libs/sound/sound_library.h"
#include "libs/support/audio_settings.h"
#include "platform/timers.h"
#include "sound/audio_engine.h"
#include "sound/loader_plugins.h"
#include "sound/sound_events.h"
#include "sound/script_stream.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "kernel/object_range.h"

namespace tb::libs {

namespace {

using namespace sound_lib;

// In the order of the library's command list; the Module names share the
// Music handlers.
const vm::CommandEntry kSoundCommands[] = {
    {"FreeSample", CmdFreeSample},
    {"LoadSample", CmdLoadSample},
    {"IsSound", CmdIsSound},
    {"GetPatternPosition", CmdGetPatternPosition},
    {"GetSongPosition", CmdGetSongPosition},
    {"PlaySubsong", CmdPlaySubsong},
    {"WaitPatternPosition", CmdWaitPatternPosition},
    {"WaitSongPosition", CmdWaitSongPosition},
    {"WaitSampleEnd", CmdWaitSampleEnd},
    {"IsSamplePlaying", CmdIsSamplePlaying},
    {"SetVolume", CmdSetVolume},
    {"SetPitch", CmdSetPitch},
    {"SetPanning", CmdSetPanning},
    {"StopSample", CmdStopSample},
    {"PlaySample", CmdPlaySample},
    {"SetMasterVolume", CmdSetMasterVolume},
    {"IsSample", CmdIsSample},
    {"CreateSample", CmdCreateSample},
    {"OpenMusic", CmdOpenMusic},
    {"CloseMusic", CmdCloseMusic},
    {"PlayMusic", CmdPlayMusic},
    {"StopMusic", CmdStopMusic},
    {"PauseMusic", CmdPauseMusic},
    {"ResumeMusic", CmdResumeMusic},
    {"SeekMusic", CmdSeekMusic},
    {"SetMusicVolume", CmdSetMusicVolume},
    {"IsMusic", CmdIsMusic},
    {"IsMusicPlaying", CmdIsMusicPlaying},
    {"PlayModule", CmdPlayMusic},
    {"StopModule", CmdStopMusic},
    {"PauseModule", CmdPauseMusic},
    {"ResumeModule", CmdResumeMusic},
    {"LoadModule", CmdOpenMusic},
    {"FreeModule", CmdCloseMusic},
    {"IsModule", CmdIsMusic},
    {"SaveSample", CmdSaveSample},
    {"GetSampleData", CmdGetSampleData},
    {"CreateMusic", CmdCreateMusic},
    {"FillMusicBuffer", CmdFillMusicBuffer},
    {"MixSample", CmdMixSample},
    {"CopySample", CmdCopySample},
    {"InsertSample", CmdInsertSample},
    {"FlushMusicBuffer", CmdFlushMusicBuffer},
    {nullptr, nullptr},
};

int SoundRuntimeSetter(void*, uint32_t tag, kernel::AttrValue value) {
    switch (tag) {
    case kernel::RTA_NOSOUND: Sounds().noSound = value ? 1 : 0; return 1;
    case kernel::RTA_ONSAMPLELOOP: tb::sound::SetAudioEventHandler("onsampleloop", uint32_t(value != 0)); return 1;
    case kernel::RTA_ONSAMPLEEND: tb::sound::SetAudioEventHandler("onsampleend", uint32_t(value != 0)); return 1;
    case kernel::RTA_ONMUSICEND: tb::sound::SetAudioEventHandler("onmusicend", uint32_t(value != 0)); return 1;
    case kernel::RTA_ONVIDEOEND: tb::sound::SetAudioEventHandler("onvideoend", uint32_t(value != 0)); return 1;
    default: return 0;
    }
}

int32_t TypeOfFormat(int32_t code) {
    static const int32_t kTypes[6] = {0, 2, 0, 2, 1, 3};
    return code >= 0 && code <= 5 ? kTypes[code] : -1;
}

const char* LoaderName(uintptr_t loader) { return tb::sound::SoundLoaderName(loader); }

ErrorCode SampleAttribute(vm::ScriptState* L, const AttributeQuery& q, uint32_t* results) {
    SampleRecord* s = nullptr;
    if (ErrorCode err = FindSample(q.id, &s)) return err;
    const bool open = tb::sound::AudioDeviceOpen();
    auto notAnswered = [&] {
        kernel::SetErrorNumArg(q.id.id);
        return q.id.handle ? ERR_FINDARRAY : ERR_FINDSAMPLE;
    };
    switch (q.attribute) {
    case display::ATTRTYPE: return AnswerNumber(L, results, TypeOfFormat(s->formatCode));
    case display::ATTRDURATION:
        return AnswerNumber(L, results, tb::sound::FramesToMs(s->pcm->frames, uint32_t(s->pitch)));
    case display::ATTRPITCH: return AnswerNumber(L, results, s->pitch);
    case display::ATTRNUMFRAMES: return AnswerNumber(L, results, s->pcm->frames);
    case display::ATTRPOSITION: {
        if (!open) return notAnswered();
        int32_t ms = -1, loops = -1;
        if (!tb::sound::GetSamplePlayPosition(s->pcm.get(), &ms, &loops)) ms = loops = -1;
        vm::PushNumber(L, ms);
        vm::PushNumber(L, loops);
        *results = 2;
        return ERR_NONE;
    }
    case display::ATTRPLAYING:
        if (!open) return notAnswered();
        return AnswerNumber(L, results, tb::sound::SampleHasChannel(s->pcm.get()) ? 1 : 0);
    case display::ATTRLOADER: return AnswerString(L, results, LoaderName(s->loader));
    default: return ERR_UNKNOWNATTR;
    }
}

ErrorCode MusicAttribute(vm::ScriptState* L, const AttributeQuery& q, uint32_t* results) {
    MusicRecord* m = nullptr;
    if (ErrorCode err = FindMusic(q.id, &m)) return err;
    switch (q.attribute) {
    case display::ATTRCANSEEK: return AnswerNumber(L, results, m->seekable);
    case display::ATTRNUMSUBSONGS: return AnswerNumber(L, results, m->subsongs);
    case display::ATTRCURSUBSONG: return AnswerNumber(L, results, m->subsong);
    case display::ATTRPLAYING: return AnswerNumber(L, results, m->state == kPlaying ? 1 : 0);
    case display::ATTRPAUSED: return AnswerNumber(L, results, m->state == kPaused ? 1 : 0);
    case display::ATTRLOADER: return AnswerString(L, results, LoaderName(m->loader));
    default: break;
    }
    if (m->kind == kMusicModule) {
        // A module renders 16-bit stereo at 48 kHz and has no duration.
        switch (q.attribute) {
        case display::ATTRFORMAT: return AnswerString(L, results, "Protracker");
        case display::ATTRTYPE: return AnswerNumber(L, results, TypeOfFormat(tb::sound::kPcm16Stereo));
        case display::ATTRPITCH: return AnswerNumber(L, results, tb::sound::kModuleRate);
        case display::ATTRDURATION:
        case display::ATTRPOSITION:
        case display::ATTRBITRATE: return AnswerNumber(L, results, -1);
        default: return ERR_UNKNOWNATTR;
        }
    }
    const tb::sound::SoundStream* s = m->source.get();
    switch (q.attribute) {
    case display::ATTRDURATION:
        return AnswerNumber(L, results,
                            s->kind == tb::sound::kStreamScriptFed ? -1 : double(tb::sound::StreamDurationMs(s)));
    case display::ATTRPOSITION: return AnswerNumber(L, results, double(tb::sound::StreamPositionMs(s)));
    case display::ATTRFORMAT: return AnswerString(L, results, tb::sound::SoundStreamName(s));
    case display::ATTRBITRATE: {
        double rate = s->bitrate;
        if (rate == 0 && s->chunkLength && s->bytesPerFrame && s->bits)
            rate = double((uint64_t(uint32_t(s->rate)) * s->bytesPerFrame) / 1024 * 8);
        return AnswerNumber(L, results, rate);
    }
    case display::ATTRPITCH: return AnswerNumber(L, results, s->rate);
    case display::ATTRTYPE: return AnswerNumber(L, results, TypeOfFormat(s->formatCode));
    case display::ATTRCANSEEK: return AnswerNumber(L, results, m->seekable);
    case display::ATTRNUMSUBSONGS: return AnswerNumber(L, results, m->subsongs);
    case display::ATTRCURSUBSONG: return AnswerNumber(L, results, m->subsong);
    case display::ATTRPLAYING: return AnswerNumber(L, results, m->state == kPlaying ? 1 : 0);
    case display::ATTRPAUSED: return AnswerNumber(L, results, m->state == kPaused ? 1 : 0);
    case display::ATTRLOADER: return AnswerString(L, results, LoaderName(m->loader));
    default: return ERR_UNKNOWNATTR;
    }
}

}  // namespace

namespace sound_lib {

bool EnsureDevice(vm::ScriptState* L) { return tb::sound::EnsureAudioDevice(AudioSettingsOf(L)); }

}  // namespace sound_lib

ErrorCode OpenSoundLibrary(vm::ScriptState* L) {
    vm::PushCopy(L, vm::GLOBALS_INDEX);
    vm::RegisterCommands(L, nullptr, kSoundCommands, 0);
    vm::SetStackTop(L, -2);
    if (const ErrorCode err = kernel::RegisterLibraryName(kSoundCommands, "sound")) return err;
    vm::RegisterConstants(L, kSoundConstants, 0);
    if (const ErrorCode err = tb::sound::OpenSoundObjects()) return err;
    tb::sound::SetSoundObjectDataFree([L](kernel::ObjectDataItem* head) { kernel::FreeObjectDataList(L, head); });
    if (const ErrorCode err = kernel::AddAttrSetter(SoundRuntimeSetter)) return err;
    RegisterAttributeHandler(kernel::OBJ_SAMPLE, SampleAttribute, 0);
    RegisterAttributeHandler(kernel::OBJ_MUSIC, MusicAttribute, 0);
    tb::sound::InstallSoundEvents();
    return tb::sound::InitAudioEngine();
}

void StopAllAudio(vm::ScriptState*) { tb::sound::StopAllSounds(); }

void FreeAllAudioObjects(vm::ScriptState*) {
    tb::sound::FreeAllSoundObjects();
    tb::sound::SetSoundObjectDataFree(nullptr);
    tb::sound::RemoveSoundEvents();
    tb::sound::CloseAudioDevice();
    tb::sound::FreeAudioEngine();
}

}  // namespace tb::libs
